#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Seals the upgrade files of the device test with the real fwsealcode and
writes them as C arrays, each with what checking it must give.

    make_fixtures.py --tool PATH/TO/fwsealcode --out fixtures.c

Every file is first compared with the layout worked out here (Python's
zlib.crc32 and plain sums), so that the tool's output is known to be what the
expectations assume. The expectations come from how each file was made or
damaged (which byte or word was flipped, where the file was cut), never from
the checker under test. Standard library only.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import zlib

BLOCK_MAX = 0x7FFFFFFF


def checksum(kind, data):
    if kind == "crc32":
        return zlib.crc32(data) & 0xFFFFFFFF
    return sum(data) & 0xFFFFFFFF


def word_bytes(kind, order, data):
    return checksum(kind, data).to_bytes(4, "big" if order == "big" else "little")


def word_value(order, four):
    return int.from_bytes(four, "big" if order == "big" else "little")


class Layout:
    """Where everything lies in the upgrade file of an image of n bytes."""

    def __init__(self, n, block):
        self.n = n
        self.block = block
        # (image offset, length, file offset of the block's word), in order.
        self.blocks = []
        if block > 0:
            pos = 0
            for start in range(0, n, block):
                length = min(block, n - start)
                self.blocks.append((start, length, pos + length))
                pos += length + 4
        self.file_length = n + 4 * len(self.blocks) + 4
        self.trailing_offset = self.file_length - 4

    def file_offset_of_image_byte(self, p):
        if self.block <= 0:
            return p
        k = p // self.block
        return k * (self.block + 4) + (p - k * self.block)

    def block_of(self, p):
        return p // self.block

    def blocks_when_done(self):
        # Sealed whole, the image counts as one block once its word matched.
        if self.block <= 0:
            return 1 if self.n > 0 else 0
        return len(self.blocks)

    def seal(self, image, kind, order):
        out = bytearray()
        if self.block <= 0:
            out += image
        for start, length, _ in self.blocks:
            out += image[start : start + length] + word_bytes(kind, order, image[start : start + length])
        out += word_bytes(kind, order, image)
        return bytes(out)


def image_length_for(file_length, block):
    """The image length whose file is file_length bytes long, or None: by
    trying every image length, not by the checker's arithmetic."""
    for n in range(file_length + 1):
        if Layout(n, block).file_length == file_length:
            return n
    return None


def seal_with_tool(tool, workdir, name, image, kind, order, block):
    case_dir = tempfile.mkdtemp(dir=workdir)
    with open(os.path.join(case_dir, name), "wb") as f:
        f.write(image)
    args = [tool, "-n", name, "-t", kind, "-e", order, "-s", str(block)]
    subprocess.run(args, cwd=case_dir, check=True, stdout=subprocess.DEVNULL)
    stamped = [e for e in os.listdir(case_dir) if e != name]
    if len(stamped) != 1:
        sys.exit(f"make_fixtures: {' '.join(args)} left {stamped}")
    with open(os.path.join(case_dir, stamped[0]), "rb") as f:
        return stamped[0], f.read()


# The good files: (name, kind, order, block as given to the tool, image length).
GOOD = [
    ("fw.bin", "crc32", "big", 0, 300),
    ("app.img", "sum32", "little", 0, 300),
    ("boot.bin", "crc32", "little", 1, 40),
    ("radio.bin", "sum32", "big", 7, 100),
    ("main.bin", "crc32", "big", 256, 1000),
    ("even.bin", "sum32", "little", 256, 512),
    ("seven.bin", "crc32", "little", 7, 49),
    ("large.bin", "crc32", "big", 4096, 300),
    ("empty.bin", "sum32", "big", 0, 0),
    ("max.bin", "crc32", "little", BLOCK_MAX, 10),
    ("neg.bin", "sum32", "big", -5, 33),
]


class Fixture:
    def __init__(self, label, base, data, stated=None):
        self.label = label
        self.base = base
        self.data = data
        self.stated = len(data) if stated is None else stated
        self.image_length = base["layout"].n
        self.outcome = "FWSV_OK"
        self.fail = dict(block=0, image_offset=0, file_offset=0, found=0, computed=0, received=0)
        layout = base["layout"]
        self.verified = layout.n
        self.blocks = layout.blocks_when_done()
        self.has_trailing_word = True


def flip(data, offset, bit):
    out = bytearray(data)
    out[offset] ^= 1 << bit
    return bytes(out)


def good_fixture(base):
    return Fixture(base["label"], base, base["file"])


def image_byte_fixture(base, p, bit):
    layout, kind, order = base["layout"], base["kind"], base["order"]
    damaged_image = flip(base["image"], p, bit)
    fx = Fixture(f"{base['label']} image byte {p} flipped", base,
                 flip(base["file"], layout.file_offset_of_image_byte(p), bit))
    if layout.block <= 0:
        # Sealed whole, the damage shows only at the trailing word.
        fx.outcome = "FWSV_ERR_TRAILING"
        fx.fail.update(block=0, file_offset=layout.trailing_offset,
                       found=checksum(kind, base["image"]),
                       computed=checksum(kind, damaged_image))
        fx.verified = 0
        fx.blocks = 0
        return fx
    k = layout.block_of(p)
    start, length, word_at = layout.blocks[k]
    fx.outcome = "FWSV_ERR_BLOCK"
    fx.fail.update(block=k, image_offset=start, file_offset=word_at,
                   found=checksum(kind, base["image"][start : start + length]),
                   computed=checksum(kind, damaged_image[start : start + length]))
    fx.verified = start
    fx.blocks = k
    fx.has_trailing_word = False
    return fx


def block_word_fixture(base, k, byte, bit):
    layout, kind, order = base["layout"], base["kind"], base["order"]
    start, length, word_at = layout.blocks[k]
    data = flip(base["file"], word_at + byte, bit)
    fx = Fixture(f"{base['label']} word of block {k} flipped", base, data)
    fx.outcome = "FWSV_ERR_BLOCK"
    fx.fail.update(block=k, image_offset=start, file_offset=word_at,
                   found=word_value(order, data[word_at : word_at + 4]),
                   computed=checksum(kind, base["image"][start : start + length]))
    fx.verified = start
    fx.blocks = k
    fx.has_trailing_word = False
    return fx


def trailing_word_fixture(base, byte, bit):
    layout, kind, order = base["layout"], base["kind"], base["order"]
    at = layout.trailing_offset
    data = flip(base["file"], at + byte, bit)
    fx = Fixture(f"{base['label']} trailing word flipped", base, data)
    fx.outcome = "FWSV_ERR_TRAILING"
    fx.fail.update(block=len(layout.blocks), file_offset=at,
                   found=word_value(order, data[at:]), computed=checksum(kind, base["image"]))
    # Sealed whole, nothing is verified before the trailing word matches.
    fx.verified = layout.n if layout.block > 0 else 0
    fx.blocks = len(layout.blocks)
    return fx


def short_fixture(base, keep):
    """The receiver is told the whole length but only `keep` bytes come."""
    layout = base["layout"]
    fx = Fixture(f"{base['label']} cut to {keep} of {layout.file_length} bytes", base,
                 base["file"][:keep], stated=layout.file_length)
    fx.outcome = "FWSV_ERR_SHORT"
    fx.fail.update(received=keep)
    whole = [(s, l) for s, l, w in layout.blocks if w + 4 <= keep]
    fx.verified = sum(l for _, l in whole)
    fx.blocks = len(whole)
    fx.has_trailing_word = False
    return fx


def length_fixture(base, keep):
    """A file cut to `keep` bytes, and told so: no image gives that length."""
    if image_length_for(keep, base["layout"].block) is not None:
        sys.exit(f"make_fixtures: {keep} bytes is a possible length for {base['label']}")
    fx = Fixture(f"{base['label']} cut to {keep} bytes, told so", base, base["file"][:keep])
    fx.image_length = 0
    fx.outcome = "FWSV_ERR_LENGTH"
    fx.verified = 0
    fx.blocks = 0
    fx.has_trailing_word = False
    return fx


def cut_reread_fixture(base, keep):
    """A file cut to `keep` bytes, and told so, where that length is one of a
    shorter image: the receiver reads the cut file with that image's layout,
    and the first word that disagrees with the bytes before it fails."""
    kind, order = base["kind"], base["order"]
    data = base["file"][:keep]
    n = image_length_for(keep, base["layout"].block)
    if n is None:
        sys.exit(f"make_fixtures: {keep} bytes is no possible length for {base['label']}")
    layout = Layout(n, base["layout"].block)
    fx = Fixture(f"{base['label']} cut to {keep} bytes, told so, read as {n} image bytes",
                 base, data)
    fx.image_length = n
    image = bytearray()
    pos = 0
    for k, (start, length, word_at) in enumerate(layout.blocks):
        block = data[pos : pos + length]
        image += block
        found = word_value(order, data[word_at : word_at + 4])
        pos = word_at + 4
        if found != checksum(kind, block):
            fx.outcome = "FWSV_ERR_BLOCK"
            fx.fail.update(block=k, image_offset=start, file_offset=word_at, found=found,
                           computed=checksum(kind, block))
            fx.verified = start
            fx.blocks = k
            fx.has_trailing_word = False
            return fx
    sys.exit(f"make_fixtures: every block word of {fx.label} matches; choose another cut")


def extra_fixture(base):
    layout = base["layout"]
    fx = Fixture(f"{base['label']} with a byte too many", base, base["file"] + b"\x5a",
                 stated=layout.file_length)
    fx.outcome = "FWSV_ERR_EXTRA"
    fx.fail.update(received=layout.file_length + 1)
    return fx


def other_tag_digit(c):
    return "0" if c != "0" else "1"


def name_cases(index, base, fx):
    """Names held against the trailing word that checking fx leaves."""
    name, kind = base["stamped"], base["kind"]
    other = "sum32" if kind == "crc32" else "crc32"
    trailing = fx.data[base["layout"].trailing_offset : base["layout"].trailing_offset + 4]
    matches = trailing == base["file"][-4:]
    yield index, name, "FWSV_OK" if matches else "FWSV_ERR_TAG"
    if not matches or fx.outcome != "FWSV_OK":
        return
    tag = name[-9:-1]
    yield index, name.replace("." + kind + "[", "." + other + "["), "FWSV_ERR_NAME"
    yield index, name[:-2] + other_tag_digit(name[-2]) + "]", "FWSV_ERR_TAG"
    upper = tag.upper() if tag.upper() != tag else "A" + tag[1:]
    yield index, name[:-9] + upper + "]", "FWSV_ERR_NAME"
    yield index, "." + kind + "[" + tag + "]", "FWSV_ERR_NAME"  # no base name


def c_string(text):
    out = '"'
    for b in text.encode("utf-8"):
        ch = chr(b)
        out += ch if 0x20 <= b < 0x7F and ch not in '"\\?' else f"\\{b:03o}"
    return out + '"'


def write_c(path, fixtures, names):
    lines = [
        "/* Generated by verifier/device/make_fixtures.py: upgrade files sealed by",
        " * fwsealcode, and what checking each must give. */",
        '#include "device_fixtures.h"',
        "",
    ]
    for i, fx in enumerate(fixtures):
        lines.append(f"static const uint8_t fwsd_file_{i}[{len(fx.data)}] = {{")
        for row in range(0, len(fx.data), 16):
            lines.append("    " + ", ".join(f"0x{b:02x}" for b in fx.data[row : row + 16]) + ",")
        lines.append("};")
    lines.append("")
    lines.append("const fwsd_fixture fwsd_fixtures[] = {")
    for i, fx in enumerate(fixtures):
        base = fx.base
        f = fx.fail
        kind = "FWSV_CRC32" if base["kind"] == "crc32" else "FWSV_SUM32"
        order = "FWSV_BIG" if base["order"] == "big" else "FWSV_LITTLE"
        lines.append(
            f"    {{{c_string(fx.label)}, fwsd_file_{i}, {len(fx.data)}u, {kind}, {order}, "
            f"{base['layout'].block}u, {fx.stated}u, {fx.image_length}u, {fx.outcome}, "
            f"{f['block']}u, {f['image_offset']}u, {f['file_offset']}u, 0x{f['found']:08x}u, "
            f"0x{f['computed']:08x}u, {f['received']}u, {fx.verified}u, {fx.blocks}u, "
            f"{1 if fx.has_trailing_word else 0}}},")
    lines.append("};")
    lines.append(f"const uint32_t fwsd_fixture_count = {len(fixtures)}u;")
    lines.append("")
    lines.append("const fwsd_name_case fwsd_name_cases[] = {")
    for index, name, status in names:
        lines.append(f"    {{{index}u, {c_string(name)}, {status}}},")
    lines.append("};")
    lines.append(f"const uint32_t fwsd_name_case_count = {len(names)}u;")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    rng = random.Random(20261221)

    bases = {}
    with tempfile.TemporaryDirectory() as workdir:
        for name, kind, order, tool_block, n in GOOD:
            image = bytes(rng.randrange(256) for _ in range(n))
            block = max(tool_block, 0)
            layout = Layout(n, block)
            stamped, sealed = seal_with_tool(tool, workdir, name, image, kind, order, tool_block)
            if sealed != layout.seal(image, kind, order):
                sys.exit(f"make_fixtures: {name} -t {kind} -e {order} -s {tool_block}: the tool's "
                         "file differs from the layout")
            tag = sealed[-4:].hex()
            if stamped != f"{name}.{kind}[{tag}]":
                sys.exit(f"make_fixtures: {name}: stamped {stamped!r}, tag {tag}")
            label = f"{name} {kind} {order} -s {tool_block}"
            bases[name] = dict(label=label, kind=kind, order=order, layout=layout, image=image,
                               file=sealed, stamped=stamped)

    b = bases
    fixtures = [good_fixture(base) for base in b.values()]
    fixtures += [
        image_byte_fixture(b["fw.bin"], 123, 0),
        image_byte_fixture(b["app.img"], 299, 7),
        image_byte_fixture(b["boot.bin"], 0, 3),
        image_byte_fixture(b["radio.bin"], 50, 5),
        image_byte_fixture(b["radio.bin"], 99, 1),
        image_byte_fixture(b["main.bin"], 999, 6),
        image_byte_fixture(b["main.bin"], 256, 2),
        image_byte_fixture(b["large.bin"], 150, 4),
        image_byte_fixture(b["max.bin"], 9, 0),
        block_word_fixture(b["main.bin"], 1, 0, 0),
        block_word_fixture(b["radio.bin"], 14, 3, 7),
        block_word_fixture(b["boot.bin"], 39, 2, 4),
        block_word_fixture(b["seven.bin"], 6, 1, 1),
        trailing_word_fixture(b["app.img"], 0, 0),
        trailing_word_fixture(b["main.bin"], 3, 7),
        trailing_word_fixture(b["empty.bin"], 2, 5),
        trailing_word_fixture(b["even.bin"], 1, 3),
        short_fixture(b["main.bin"], 600),
        short_fixture(b["main.bin"], b["main.bin"]["layout"].file_length - 1),
        short_fixture(b["radio.bin"], 11),
        short_fixture(b["fw.bin"], 200),
        length_fixture(b["boot.bin"], b["boot.bin"]["layout"].file_length - 1),
        length_fixture(b["radio.bin"], b["radio.bin"]["layout"].file_length - 2),
        length_fixture(b["main.bin"], b["main.bin"]["layout"].file_length - 232),
        cut_reread_fixture(b["main.bin"], b["main.bin"]["layout"].file_length - 3),
        length_fixture(b["fw.bin"], 3),
        extra_fixture(b["even.bin"]),
        extra_fixture(b["fw.bin"]),
    ]
    names = []
    for i, fx in enumerate(fixtures):
        if fx.has_trailing_word:
            names += name_cases(i, fx.base, fx)
    write_c(args.out, fixtures, names)
    print(f"make_fixtures: {len(fixtures)} files, {len(names)} names, "
          f"{sum(len(fx.data) for fx in fixtures)} bytes")


if __name__ == "__main__":
    main()
