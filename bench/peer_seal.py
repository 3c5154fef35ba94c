#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The same job as fwsealcode, in a few lines of Python with zlib.crc32: the
peer the end-to-end measurement compares against. The upgrade file's layout
and checksums are those of the tests' model (tests/e2e/harness.py).

    peer_seal.py IMAGE KIND(crc32|sum32) BYTE_ORDER BLOCK
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import big_endian, body, report, stamped_name, tag, trailing_word, working_name  # noqa: E402,E501


def main():
    image, kind, order, block = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    big = big_endian(order)
    working = working_name(image, kind)
    with open(image, "rb") as src, open(working, "wb") as out:
        for piece in body(src.read, kind, big, block):
            out.write(piece)
        # The trailing word comes from a second reading, as the tool's does.
        with open(image, "rb") as again:
            word = trailing_word(again.read, kind, big)
        out.write(word)
    sys.stdout.buffer.write(report(image, os.stat(image).st_size, kind, tag(word)))
    os.rename(working, stamped_name(image, kind, tag(word)))


if __name__ == "__main__":
    main()
