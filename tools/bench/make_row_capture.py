#!/usr/bin/env python3
"""Writes a capture that is heavy in rows, for the replay's throughput on a
busy file server: many connections of the recorded lab session (client
10.99.0.2, server 10.99.0.1:445, session 1334002323 of
tests/data/smb2-ts.sessions.json), each connecting a tree and then opening and
closing files one after another. Every CREATE gives a row; with its CLOSE and
the acknowledgements a row comes about every 4 frames.

  make_row_capture.py OUT.pcap FRAMES [FILES_PER_CONNECTION]

The TCP streams are whole (handshake, sequence and acknowledgement numbers,
checksums), so the replay follows them as it would a live server's.
"""
import struct
import sys

CLIENT, SERVER = bytes([10, 99, 0, 2]), bytes([10, 99, 0, 1])
SESSION = 1334002323
T0 = 1797044736  # 2026-12-11 03:05:36 UTC, the recorded session's day


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def frame(src, dst, sport, dport, seq, ack, flags, payload):
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0) + payload
    pseudo = src + dst + struct.pack("!BBH", 0, 6, len(tcp))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0x4000, 64, 6, 0, src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    eth = b"\x02\0\0\0\0\x01" + b"\x02\0\0\0\0\x02" + b"\x08\x00"
    return eth + ip + tcp


def smb2(command, message_id, tree_id, body, response=False):
    flags = 1 if response else 0
    header = (b"\xfeSMB" + struct.pack("<HHIHHIIQII", 64, 1, 0, command, 1, flags, 0, message_id,
                                       0xFEFF, tree_id) +
              struct.pack("<Q", SESSION) + bytes(16))
    msg = header + body
    return struct.pack("!I", len(msg)) + msg


def tree_connect_request(path):
    name = path.encode("utf-16-le")
    return struct.pack("<HHHH", 9, 0, 72, len(name)) + name


def tree_connect_response():
    return struct.pack("<HBBIII", 16, 1, 0, 0, 0, 0x1F01FF)


def create_request(name):
    raw = name.encode("utf-16-le")
    return (struct.pack("<HBBIQQIIIIIHHII", 57, 0, 0, 2, 0, 0, 0x120089, 0x80, 7, 1, 0x40, 120,
                        len(raw), 0, 0) + raw)


def create_response(file_id):
    return (struct.pack("<HBBI", 89, 0, 0, 1) + bytes(32) + struct.pack("<QQII", 4096, 10, 0x20,
                                                                         0) +
            struct.pack("<QQII", file_id, file_id, 0, 0))


def close_request(file_id):
    return struct.pack("<HHIQQ", 24, 0, 0, file_id, file_id)


def close_response():
    return struct.pack("<HHI", 60, 0, 0) + bytes(52)


class Writer:
    def __init__(self, out):
        self.f = out
        self.count = 0
        self.usec = 0

    def put(self, data):
        self.usec += 50
        sec, usec = T0 + self.usec // 1000000, self.usec % 1000000
        self.f.write(struct.pack("<IIII", sec, usec, len(data), len(data)) + data)
        self.count += 1


def connection(w, port, files, first_id):
    c_seq, s_seq = 1000, 5000
    w.put(frame(CLIENT, SERVER, port, 445, c_seq, 0, 0x02, b""))
    w.put(frame(SERVER, CLIENT, 445, port, s_seq, c_seq + 1, 0x12, b""))
    c_seq, s_seq = c_seq + 1, s_seq + 1
    w.put(frame(CLIENT, SERVER, port, 445, c_seq, s_seq, 0x10, b""))
    tree_id = 0x1000 + port
    exchanges = [(3, tree_connect_request(r"\\10.99.0.1\data"), tree_connect_response())]
    for i in range(files):
        fid = first_id + i
        exchanges.append((5, create_request(r"bench\file%06d.txt" % fid), create_response(fid)))
        exchanges.append((6, close_request(fid), close_response()))
    for mid, (command, request, answer) in enumerate(exchanges, start=1):
        req = smb2(command, mid, tree_id if command != 3 else 0, request)
        w.put(frame(CLIENT, SERVER, port, 445, c_seq, s_seq, 0x18, req))
        c_seq += len(req)
        res = smb2(command, mid, tree_id, answer, response=True)
        w.put(frame(SERVER, CLIENT, 445, port, s_seq, c_seq, 0x18, res))
        s_seq += len(res)
    w.put(frame(CLIENT, SERVER, port, 445, c_seq, s_seq, 0x10, b""))


def main():
    out, want = sys.argv[1], int(sys.argv[2])
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        w = Writer(f)
        port, first_id = 20000, 1
        while w.count < want:
            connection(w, port, files, first_id)
            port = 20000 + (port - 19999) % 40000
            first_id += files
    print("%s: %d frames" % (out, w.count))


if __name__ == "__main__":
    main()
