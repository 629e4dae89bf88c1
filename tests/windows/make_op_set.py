#!/usr/bin/env python3
"""Writes a small OP archive set (INDEX.PAK and OP.PAK) into a folder.

Every OP entry with a directory is empty but for entry 16 (one 320x240 block
named four times) and entry 21 (one 160x120 block); entries 24 to 49 are whole
320x240 blocks. Used to check the Windows program against the Linux one while
no other sample set is at hand.
"""
import os
import sys

INDEX_SIZE = 0x15E8
OP_TABLE_START = 1325
OP_ENTRIES = 76


def block(w, h, seed):
    return bytes((i * 3 + seed) & 0xFF for i in range(532 + w * h))


def le(v, n):
    return bytes((v >> (8 * k)) & 0xFF for k in range(n))


def main(out):
    index = bytearray(INDEX_SIZE)
    pak = bytearray()
    for j in range(OP_ENTRIES):
        index[4 * (OP_TABLE_START + j):4 * (OP_TABLE_START + j) + 4] = le(len(pak), 4)
        if j == 16:
            e = bytearray(16)
            for s in range(4):
                e[4 * s:4 * s + 3] = le(16, 3)
            e += block(320, 240, 16)
        elif j == 21:
            e = bytearray(4)
            e[0:3] = le(4, 3)
            e += block(160, 120, 21)
        elif 24 <= j <= 49:
            e = block(320, 240, j)
        else:
            e = b"\0"
        pak += e
    end = 4 * (OP_TABLE_START + OP_ENTRIES)
    index[end:end + 4] = le(len(pak), 4)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "INDEX.PAK"), "wb") as f:
        f.write(index)
    with open(os.path.join(out, "OP.PAK"), "wb") as f:
        f.write(pak)


if __name__ == "__main__":
    main(sys.argv[1])
