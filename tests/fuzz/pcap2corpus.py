#!/usr/bin/env python3
"""Turns capture files (Ethernet, pcap format) into seed inputs for the fuzz
targets, one file per input, named by the SHA-1 of its content.

  pcap2corpus.py wire     OUT CAPTURE...   each frame, and runs of frames
  pcap2corpus.py reassembly OUT CAPTURE... each IP frame cut into IP fragments
  pcap2corpus.py pipeline OUT CAPTURE...   each frame, and runs of frames
  pcap2corpus.py smb2     OUT CAPTURE...   each SMB2 message, and runs of them

wire: each frame is a byte of link type choice (0: Ethernet), two bytes of
length, a byte of extra wire length (zero) and the captured bytes (see
wire_fuzz.cpp); its runs are of consecutive frames, handshakes included, so
that the framer sees streams. reassembly: as wire, each IPv4 frame, and the
same as IPv6, cut into fragments of 16 and 64 bytes of data, in order, last
first, or with its first fragment twice; the fourth byte of a frame is the capture time before
it (see reassembly_fuzz.cpp). pipeline: each frame is two bytes of length, two bytes of extra wire length
(zero) and the captured bytes (see pipeline_fuzz.cpp). smb2: each message is a
byte of flags (bit 0: server to client), two bytes of length and the bytes
from the SMB2 header on (see smb2_fuzz.cpp).

Runs are consecutive frames (or messages) of one capture that fit in
--max-len bytes, starting at every frame, made of the SMB2 commands the
program handles (session setup, tree connect and disconnect, create, set
info): a tree connect followed by CREATE requests and responses is a run,
which single frames cannot show. Single frames longer than --max-len are left
out: they are data transfers (READ, WRITE), which the program passes over.
The fuzzer grows its inputs from the seeds' lengths up to its -max_len.

Besides the captures, crafted sign-ins are seeded: SESSION_SETUP requests
whose security blob carries an NTLMSSP AUTHENTICATE in the forms the lab's
clients do not send (a GSS-API initial token, raw NTLMSSP with OEM names, an
anonymous one), each with its successful response.
"""
import argparse
import hashlib
import os
import struct

SERVER = bytes([10, 99, 0, 1])
HANDLED = {0x0001, 0x0003, 0x0004, 0x0005, 0x0011}


def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return
    magic = data[:4]
    endian = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    at = 24
    while at + 16 <= len(data):
        _, _, incl, _ = struct.unpack(endian + "IIII", data[at:at + 16])
        at += 16
        yield data[at:at + incl]
        at += incl


def smb2_offset(frame):
    """Where the SMB2 header starts, as the loop head finds it; None when the
    frame does not carry one."""
    if len(frame) < 34:
        return None
    ihl = (frame[14] & 0x0F) * 4
    tcp = 14 + ihl
    if len(frame) < tcp + 13:
        return None
    off = tcp + (frame[tcp + 12] >> 4) * 4 + 4
    if frame[off:off + 4] != b"\xfeSMB":
        return None
    return off


def handled(frame):
    off = smb2_offset(frame)
    return off is not None and len(frame) >= off + 14 and \
        (frame[off + 12] | frame[off + 13] << 8) in HANDLED


def wire_piece(frame):
    return struct.pack(">BHB", 0, len(frame), 0) + frame


def ip_fragments(frame, size, ident):
    """The IPv4 fragments of an Ethernet frame, size bytes of data each; None
    when the frame holds no IPv4 packet with more data than that."""
    if len(frame) < 34 or frame[12:14] != b"\x08\x00":
        return None
    ihl = (frame[14] & 0x0F) * 4
    total = frame[16] << 8 | frame[17]
    if total < ihl or total - ihl <= size or 14 + total > len(frame):
        return None
    data = frame[14 + ihl:14 + total]
    out = []
    for offset in range(0, len(data), size):
        chunk = data[offset:offset + size]
        more = 0x2000 if offset + len(chunk) < len(data) else 0
        header = bytearray(frame[:14 + ihl])
        struct.pack_into(">HHH", header, 16, ihl + len(chunk), ident, more | offset // 8)
        out.append(bytes(header) + chunk)
    return out


def as_ipv6(frame):
    """The IPv4 packet of an Ethernet frame as IPv6 (fd00::2 and fd00::1 for
    the lab's addresses), or None."""
    if len(frame) < 34 or frame[12:14] != b"\x08\x00":
        return None
    ihl = (frame[14] & 0x0F) * 4
    total = frame[16] << 8 | frame[17]
    if total < ihl or 14 + total > len(frame):
        return None
    data = frame[14 + ihl:14 + total]
    src = bytes([0xFD]) + bytes(14) + frame[29:30]
    dst = bytes([0xFD]) + bytes(14) + frame[33:34]
    header = struct.pack(">IHBB", 0x60000000, len(data), frame[23], 64) + src + dst
    return frame[:12] + b"\x86\xdd" + header + data


def ipv6_fragments(frame, size, ident):
    """The IPv6 fragments (Fragment header right after the fixed one) of an
    Ethernet frame of IPv6, size bytes of data each; None when it has no
    more data than that."""
    data = frame[54:]
    if len(data) <= size:
        return None
    out = []
    for offset in range(0, len(data), size):
        chunk = data[offset:offset + size]
        more = 1 if offset + len(chunk) < len(data) else 0
        header = bytearray(frame[:54])
        struct.pack_into(">H", header, 18, 8 + len(chunk))
        header[20] = 44
        fragment = struct.pack(">BBHI", frame[20], 0, offset | more, ident)
        out.append(bytes(header) + fragment + chunk)
    return out


def reassembly_seeds(frame, ident):
    """The frame's fragments of 16 and 64 bytes, as IPv4 and as IPv6: in
    order, last first, or with the first twice, by turns."""
    six = as_ipv6(frame)
    for size in (16, 64):
        for pieces in (ip_fragments(frame, size, ident),
                       six and ipv6_fragments(six, size, ident)):
            if not pieces:
                continue
            order = (pieces, pieces[::-1], pieces[:1] + pieces)[(ident + size) % 3]
            yield b"".join(wire_piece(p) for p in order)


def pipeline_piece(frame):
    return struct.pack(">HH", len(frame), 0) + frame


def smb2_piece(frame):
    off = smb2_offset(frame)
    message = frame[off:]
    response = 1 if frame[26:30] == SERVER else 0
    return struct.pack(">BH", response, len(message)) + message


def der(tag, value):
    n = len(value)
    if n < 0x80:
        head = bytes([tag, n])
    elif n < 0x100:
        head = bytes([tag, 0x81, n])
    else:
        head = bytes([tag, 0x82, n >> 8, n & 0xFF])
    return head + value


def ntlm_authenticate(user, domain, workstation, unicode=True):
    enc = (lambda s: s.encode("utf-16-le")) if unicode else (lambda s: s.encode("ascii"))
    fields = [(28, enc(domain)), (36, enc(user)), (44, enc(workstation)),
              (12, bytes(24)), (20, bytes([0x5A]) * 24)]
    head = bytearray(b"NTLMSSP\0" + bytes(80))
    struct.pack_into("<I", head, 8, 3)
    payload = b""
    for at, value in fields:
        struct.pack_into("<HHI", head, at, len(value), len(value), 88 + len(payload))
        payload += value
    struct.pack_into("<I", head, 60, (1 if unicode else 2) | 0x00088200)
    return bytes(head) + payload


def gss_spnego_init(token):
    ntlm_oid = der(0x06, bytes.fromhex("2b0601040182370202 0a".replace(" ", "")))
    items = der(0xA0, der(0x30, ntlm_oid)) + der(0xA2, der(0x04, token))
    spnego_oid = der(0x06, bytes.fromhex("2b0601050502"))
    return der(0x60, spnego_oid + der(0xA0, der(0x30, items)))


def smb2_session_setup(response, session, blob=b""):
    header = bytearray(64)
    header[0:4] = b"\xfeSMB"
    struct.pack_into("<HHIHHII", header, 4, 64, 0, 0, 1, 1, 1 if response else 0, 0)
    struct.pack_into("<Q", header, 40, session)
    if response:
        body = struct.pack("<HHHH", 9, 0, 0, 0)
    else:
        body = struct.pack("<HBBIIHHQ", 25, 0, 1, 0, 0, 64 + 24, len(blob), 0) + blob
    return bytes(header) + body


def tcp_frame(response, payload, seq):
    client, port = bytes([10, 99, 0, 2]), 49152
    src, dst = (SERVER, client) if response else (client, SERVER)
    sport, dport = (445, port) if response else (port, 445)
    pdu = struct.pack(">I", len(payload)) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 40 + len(pdu), 0, 0, 64, 6, 0, src, dst)
    tcp = struct.pack(">HHIIBBHHH", sport, dport, seq, 0, 0x50, 0x18, 0xFFFF, 0, 0)
    return bytes(12) + b"\x08\x00" + ip + tcp + pdu


def crafted_sign_ins():
    """Lists of frames: a sign-in request and its successful response."""
    blobs = [gss_spnego_init(ntlm_authenticate("labuser", "LAB", "CLIENT1")),
             ntlm_authenticate("oemuser", "LAB", "CLIENT1", unicode=False),
             ntlm_authenticate("", "", "CLIENT1")]
    for i, blob in enumerate(blobs):
        session = 0x1111 + i
        yield [tcp_frame(False, smb2_session_setup(False, session, blob), 1000),
               tcp_frame(True, smb2_session_setup(True, session), 1000)]


def runs(pieces, max_len):
    for start in range(len(pieces)):
        run = b""
        count = 0
        for piece in pieces[start:]:
            if len(run) + len(piece) > max_len:
                break
            run += piece
            count += 1
        if count > 1:
            yield run


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kind", choices=["wire", "reassembly", "pipeline", "smb2"])
    ap.add_argument("out")
    ap.add_argument("captures", nargs="+")
    ap.add_argument("--max-len", type=int, default=1024, help="longest seed (bytes)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)

    seeds = set()
    for path in args.captures:
        all_frames = list(frames(path))
        smb2_frames = [f for f in all_frames if smb2_offset(f) is not None]
        if args.kind == "wire":
            singles = [wire_piece(f) for f in all_frames]
            pieces = singles
        elif args.kind == "reassembly":
            singles = [s for i, f in enumerate(all_frames) for s in reassembly_seeds(f, i)]
            pieces = []
        elif args.kind == "pipeline":
            singles = [pipeline_piece(f) for f in all_frames]
            pieces = [pipeline_piece(f) for f in smb2_frames if handled(f)]
        else:
            singles = [smb2_piece(f) for f in smb2_frames]
            pieces = [smb2_piece(f) for f in smb2_frames if handled(f)]
        seeds.update(s for s in singles if len(s) <= args.max_len)
        seeds.update(runs(pieces, args.max_len))
    piece = {"wire": wire_piece, "reassembly": wire_piece, "pipeline": pipeline_piece,
             "smb2": smb2_piece}[args.kind]
    for sign_in in crafted_sign_ins():
        seeds.add(b"".join(piece(f) for f in sign_in))
    for seed in seeds:
        with open(os.path.join(args.out, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)
    print("%s: %d seeds" % (args.kind, len(seeds)))


if __name__ == "__main__":
    main()
