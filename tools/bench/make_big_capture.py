#!/usr/bin/env python3
"""Joins recorded captures, repeated with shifted times and client ports, into
one large capture for replay throughput figures.

  make_big_capture.py OUT.pcap FRAMES CAPTURE...

Each repetition moves every frame by one second per round and gives the
client side a fresh port, so the copies are separate TCP connections whose
tree ids and rows the replay tracks as it would a busy server's.
"""
import struct
import sys


def read(path):
    data = open(path, "rb").read()
    assert data[:4] == b"\xd4\xc3\xb2\xa1", "little-endian microsecond pcap expected"
    frames, at = [], 24
    while at + 16 <= len(data):
        sec, usec, incl, orig = struct.unpack("<IIII", data[at:at + 16])
        frames.append((sec, usec, orig, bytearray(data[at + 16:at + 16 + incl])))
        at += 16 + incl
    return data[:24], frames


def main():
    out, want, paths = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    header, sources = None, []
    for p in paths:
        header, frames = read(p)
        sources.append(frames)
    written, rnd = 0, 0
    with open(out, "wb") as f:
        f.write(header)
        while written < want:
            for frames in sources:
                port_shift = (rnd * len(sources) + sources.index(frames)) % 20000
                for sec, usec, orig, b in frames:
                    b = bytearray(b)
                    ihl = (b[14] & 0x0F) * 4
                    t = 14 + ihl
                    for side in (0, 2):
                        port = b[t + side] << 8 | b[t + side + 1]
                        if port != 445:
                            port = 10000 + (port + port_shift) % 50000
                            b[t + side], b[t + side + 1] = port >> 8, port & 0xFF
                    f.write(struct.pack("<IIII", sec + rnd, usec, len(b), orig))
                    f.write(b)
                    written += 1
            rnd += 1
    print("%s: %d frames" % (out, written))


if __name__ == "__main__":
    main()
