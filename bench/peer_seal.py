#!/usr/bin/env python3
"""The same job as fwsealcode, in a few lines of Python with zlib.crc32: the
peer the end-to-end measurement compares against.

    peer_seal.py IMAGE KIND(crc32|sum32) BYTE_ORDER BLOCK
"""
import os
import sys
import zlib

CHUNK = 1 << 20


def checksum(kind, data, value=None):
    if kind == "crc32":
        return zlib.crc32(data, 0 if value is None else value)
    return ((value or 0) + sum(data)) & 0xFFFFFFFF


def main():
    image, kind, order, block = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    order = "big" if order == "big" else "little"
    working = os.path.basename(image) + "." + kind
    with open(image, "rb") as src, open(working, "wb") as out:
        if block > 0:
            while piece := src.read(block):
                out.write(piece)
                out.write(checksum(kind, piece).to_bytes(4, order))
        else:
            while piece := src.read(CHUNK):
                out.write(piece)
        value = None
        with open(image, "rb") as again:
            while piece := again.read(CHUNK):
                value = checksum(kind, piece, value)
        word = (value or 0).to_bytes(4, order)
        out.write(word)
    size = os.stat(image).st_size
    print(image, size, kind, word.hex())
    os.rename(working, working + "[" + word.hex() + "]")


if __name__ == "__main__":
    main()
