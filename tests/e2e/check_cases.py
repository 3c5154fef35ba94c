#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end cases for fwsealcheck, the checker of upgrade files, on every
platform: files sealed by the real fwsealcode verify; corrupted ones report
the block, the offsets and the words that the model in harness.py gives, and
exit 1; --detect finds the options of files sealed with known options;
--extract gives back the image byte for byte; unreadable files and refused
command lines exit 2.

    check_cases.py --sealer build/release/src/fwsealcode \\
        --tool build/release/src/fwsealcheck
    check_cases.py --platform wine --sealer build/windows/wine-run.sh \\
        --sealer build/windows/src/fwsealcode.exe \\
        --tool build/windows/wine-run.sh --tool build/windows/src/fwsealcheck.exe

--sealer WORD gives the words that start fwsealcode, as --tool does for
fwsealcheck (one word each, in order); every other option is harness.py's.
The last line is "N passed, M failed"; the exit status is 1 when any failed.
"""

import functools
import hashlib
import json
import os
import re
import resource
import shutil
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (MIB, PLATFORMS, E2ETest, Tool, big_endian, checksum,  # noqa: E402
                     ends_under_limits, least_limit, main, nobody_prefix, seal, system_message,
                     tag, windows_path, word)

LARGEST = 2147483647
TEN = bytes(range(1, 11))


def random_bytes(size: int, seed: int) -> bytes:
    """Reproducible bytes, without the random module's version drift."""
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        out += (state >> 32).to_bytes(4, "little")
    return bytes(out[:size])


IMAGE = random_bytes(3000, 5)


def sealer_words(argv: list[str]) -> tuple[list[str], list[str]]:
    """Takes the --sealer words out of the command line."""
    words, rest = [], []
    i = 0
    while i < len(argv):
        if argv[i] == "--sealer" and i + 1 < len(argv):
            words.append(argv[i + 1])
            i += 2
        elif argv[i].startswith("--sealer="):
            words.append(argv[i][len("--sealer="):])
            i += 1
        else:
            rest.append(argv[i])
            i += 1
    return words, rest


SEALER: Optional[Tool] = None


def layout_of(length: int, block: int) -> Optional[int]:
    """The image length that gives a file of `length` bytes in blocks of
    `block` (0: whole), worked out the slow way; None when none does."""
    for n in range(length - 3):
        blocks = 0 if block <= 0 else -(-n // block)
        if n + 4 * blocks + 4 == length:
            return n
    return None


def image_of(upgrade: bytes, block: int) -> Optional[bytes]:
    n = layout_of(len(upgrade), block)
    if n is None:
        return None
    if block <= 0:
        return upgrade[:n]
    out, at = bytearray(), 0
    while len(out) < n:
        take = min(block, n - len(out))
        out += upgrade[at:at + take]
        at += take + 4
    return bytes(out)


def slow_detect(upgrade: bytes, name: str) -> list[str]:
    """Every line --detect must print: each kind, order and block size under
    which taking the file apart and sealing it again by the model gives it
    back; block sizes past the file's length all give what it gives."""
    lines = []
    for kind in ("sum32", "crc32"):
        for order in ("little", "big"):
            head = f"{name}: -t {kind} -e {order} -s "
            image = image_of(upgrade, 0)
            if image is not None and seal(image, kind, big_endian(order), 0) == upgrade:
                lines.append(head + "0")
            top = len(upgrade) + 1
            start = 0
            for block in range(1, top + 2):
                image = image_of(upgrade, block) if block <= top else None
                good = image is not None and seal(image, kind, big_endian(order),
                                                  block) == upgrade
                if good and not start:
                    start = block
                if not good and start:
                    end = LARGEST if block - 1 == top else block - 1
                    lines.append(head + (str(start) if end == start else f"{start}..{end}"))
                    start = 0
    return sorted(lines)


def bad_block_line(name: str, upgrade: bytes, kind: str, order: str, block: int) -> str:
    """The report of the first block whose word does not match, by the model."""
    big = big_endian(order)
    n = layout_of(len(upgrade), block)
    at, image_at, number = 0, 0, 0
    while image_at < n:
        take = min(block, n - image_at)
        data = upgrade[at:at + take]
        found = upgrade[at + take:at + take + 4]
        computed = checksum(kind, data)
        if word(computed, big) != found:
            return (f"{name}: BAD block {number} at image offset {image_at}: word at file "
                    f"offset {at + take} is {int.from_bytes(found, 'big' if big else 'little'):08x}"
                    f", computed {computed:08x}\n")
        at += take + 4
        image_at += take
        number += 1
    raise AssertionError("no bad block")


@dataclass
class Sealed:
    name: str  # the stamped name fwsealcode gave it
    upgrade: bytes


class CheckTest(E2ETest):
    """A test with a fresh directory and the real sealing tool at hand."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="fwsealcheck-e2e-"))

    def tearDown(self):
        for directory, _, _ in os.walk(self.dir):
            os.chmod(directory, 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def seal_with_tool(self, image: bytes, kind: str, order: str, block: int,
                       name: str = "fw.bin") -> Sealed:
        where = self.dir / f"seal-{kind}-{order}-{block}"
        where.mkdir(exist_ok=True)
        (where / name).write_bytes(image)
        done = SEALER.run(["-n", name, "-t", kind, "-e", order, "-s", str(block)], where,
                          mode="pipe")
        self.assertEqual(done.status, 0, f"fwsealcode: {done}")
        stamped = [p for p in where.iterdir() if p.name != name]
        self.assertEqual(len(stamped), 1, stamped)
        upgrade = stamped[0].read_bytes()
        # The sealing tool against the model, so that a fault of either shows.
        self.assertEqual(upgrade, seal(image, kind, big_endian(order), block))
        target = self.dir / stamped[0].name
        shutil.move(str(stamped[0]), target)
        shutil.rmtree(where)
        return Sealed(stamped[0].name, upgrade)

    def check(self, args: list[str], **more):
        return self.tool.run(args, self.dir, mode="pipe", **more)


LAYOUTS = [
    ("sum32", "little", 0), ("sum32", "big", 4), ("sum32", "little", 1024),
    ("crc32", "big", 1024), ("crc32", "little", 7), ("crc32", "big", 0),
    ("crc32", "little", 1), ("sum32", "big", 5000),
]


class Verifies(CheckTest):
    """Files sealed by fwsealcode verify, with the options they were sealed
    with (in fwsealcode's long spellings too), and with the kind taken from
    their stamped name."""

    def test_sealed_files_verify(self):
        for kind, order, block in self.rows(LAYOUTS, lambda row: f"{row}"):
            with self.subTest(f"{kind} {order} {block}"):
                sealed = self.seal_with_tool(IMAGE, kind, order, block)
                for args in (["-t", kind, "-e", order, "-s", str(block)],
                             ["-e", order, "-s", str(block)],
                             ["--type", kind, "--en", order, "--section", str(block)],
                             [f"--type={kind}", f"--en={order}", f"--section={block}"]):
                    done = self.check(args + [sealed.name])
                    self.assertEqual((done.status, done.out, done.err),
                                     (0, f"{sealed.name}: ok\n".encode(), b""), args)
                # Only read: the file is as it was.
                self.assertEqual((self.dir / sealed.name).read_bytes(), sealed.upgrade)

    def test_several_files_and_their_status(self):
        a = self.seal_with_tool(TEN, "crc32", "little", 0, "a.bin")
        b = self.seal_with_tool(TEN, "sum32", "little", 0, "b.bin")
        done = self.check([a.name, b.name])
        self.assertEqual((done.status, done.out), (0, f"{a.name}: ok\n{b.name}: ok\n".encode()))
        (self.dir / "bad.upg").write_bytes(TEN + bytes(4))
        done = self.check([a.name, "bad.upg", b.name])
        self.assertEqual(done.status, 1, done)
        self.assertEqual(done.out.decode().splitlines()[1],
                         "bad.upg: BAD trailing word at file offset 10 is 00000000, "
                         "computed 00000037")


class Corrupted(CheckTest):
    """A changed byte in a sealed file: the right block, offsets and words."""

    def test_changed_bytes(self):
        for kind, order, block in self.rows(
                [("crc32", "big", 1024), ("sum32", "little", 7), ("crc32", "little", 100)],
                lambda row: f"{row}"):
            sealed = self.seal_with_tool(IMAGE, kind, order, block)
            for at in (5, 2 * (block + 4) + 3, block + 1, len(sealed.upgrade) // 2):
                with self.subTest(f"{kind} {order} {block} byte {at}"):
                    bad = bytearray(sealed.upgrade)
                    bad[at] ^= 0x40
                    (self.dir / "bad.upg").write_bytes(bad)
                    done = self.check(["-t", kind, "-e", order, "-s", str(block), "bad.upg"])
                    expected = bad_block_line("bad.upg", bytes(bad), kind, order, block)
                    self.assertEqual((done.status, done.out.decode(), done.err),
                                     (1, expected, b""))

    def test_large_files_read_in_parts(self):
        # Past 16 MiB the check reads parts of the file side by side, each
        # through a handle of its own: changes anywhere, near the middle
        # included, are found as in one reading.
        image = hashlib.shake_256(b"large image").digest(20 * 1024 * 1024 + 333)
        for kind, order, block in self.rows([("crc32", "big", 1024), ("sum32", "little", 0),
                                             ("crc32", "little", 0)], lambda row: f"{row}"):
            sealed = self.seal_with_tool(image, kind, order, block)
            args = ["-t", kind, "-e", order, "-s", str(block)]
            done = self.check(args + [sealed.name])
            self.assertEqual((done.status, done.out, done.err),
                             (0, f"{sealed.name}: ok\n".encode(), b""))
            size = len(sealed.upgrade)
            for at in (size // 4 + 1, size // 2 - 1, size // 2, 3 * size // 4, size - 5, size - 2):
                with self.subTest(f"{kind} {order} {block} byte {at}"):
                    bad = bytearray(sealed.upgrade)
                    bad[at] ^= 0x40
                    (self.dir / "bad.upg").write_bytes(bad)
                    done = self.check(args + ["bad.upg"])
                    if block == 0 or at >= size - 4:
                        # The whole image as the changed file holds it.
                        computed = checksum(kind, bytes(bad[:-4]) if block == 0 else image)
                        found = int.from_bytes(bad[-4:], "big" if big_endian(order) else "little")
                        expected = (f"bad.upg: BAD trailing word at file offset {size - 4} is "
                                    f"{found:08x}, computed {computed:08x}\n")
                    else:
                        expected = bad_block_line("bad.upg", bytes(bad), kind, order, block)
                    self.assertEqual((done.status, done.out.decode(), done.err),
                                     (1, expected, b""))

    def test_trailing_word_length_and_name(self):
        sealed = self.seal_with_tool(TEN, "sum32", "big", 4)
        cases = [
            ("bad.upg", sealed.upgrade[:-1] + b"\x38",
             "BAD trailing word at file offset 22 is 00000038, computed 00000037"),
            ("bad.upg", sealed.upgrade[:-2],
             "BAD length 24: no image gives a file of this length in blocks of 4 bytes"),
            ("fw.bin.sum32[00000038]", sealed.upgrade,
             "BAD name tag 00000038, trailing word 00000037"),
            ("fw.bin.crc32[00000037]", sealed.upgrade,
             "BAD name is stamped crc32, checked as sum32"),
        ]
        for name, data, line in cases:
            with self.subTest(line):
                (self.dir / name).write_bytes(data)
                done = self.check(["-t", "sum32", "-e", "big", "-s", "4", name])
                self.assertEqual((done.status, done.out, done.err),
                                 (1, f"{name}: {line}\n".encode(), b""))
                os.remove(self.dir / name)


def model_hint(name: str, upgrade: bytes) -> str:
    """The hint's lines for a failed check of `upgrade` named `name`, from
    the model's slow search: only the ways under which the whole check
    passes (a stamped name's kind the way's, its tag the file's last four
    bytes), each as options that can be pasted and a range in words."""
    stamp = STAMPED.match(name)
    lines, every = [], slow_detect(upgrade, "")
    for line in every:
        kind, order, start, end = WAY.match(line[2:]).groups()
        if stamp and (stamp.group(1) != kind or stamp.group(2) != upgrade[-4:].hex()):
            continue
        words = f" (or any block size from {start} to {end})" if end else ""
        lines.append(f"{name}: verifies with -t {kind} -e {order} -s {start}{words}\n")
    if every and not lines:
        lines.append(f"{name}: its bytes verify, but not with its stamped name's kind and tag\n")
    return "".join(sorted(lines))


class Hint(CheckTest):
    """A check that fails with -t, -e or -s left out says on standard error
    how the file verifies; its line and its status stay the check's. It
    names only options under which the whole check passes, the stamped name
    included, each as it can be pasted: pasted into a second check, each
    gives ok."""

    def test_a_failed_check_says_how_the_file_verifies(self):
        sealed = self.seal_with_tool(IMAGE, "crc32", "big", 1024)
        # Checked as its name says, crc32, and the defaults: little, whole.
        found = int.from_bytes(sealed.upgrade[-4:], "little")
        bad = (f"{sealed.name}: BAD trailing word at file offset {len(sealed.upgrade) - 4} is "
               f"{found:08x}, computed {checksum('crc32', sealed.upgrade[:-4]):08x}\n")
        hint = f"{sealed.name}: verifies with -t crc32 -e big -s 1024\n"
        self.assertEqual(slow_detect(sealed.upgrade, sealed.name),
                         [f"{sealed.name}: -t crc32 -e big -s 1024"])
        for args in ([], ["-t", "crc32"], ["-e", "little", "-s", "0"]):
            with self.subTest(f"{args}"):
                done = self.check(args + [sealed.name])
                self.assertEqual((done.status, done.out.decode(), done.err.decode()),
                                 (1, bad, hint))
        # Every option given: the check as asked, and no more.
        done = self.check(["-t", "crc32", "-e", "little", "-s", "0", sealed.name])
        self.assertEqual((done.status, done.out.decode(), done.err), (1, bad, b""))

    def test_a_file_that_verifies_in_no_way_says_so(self):
        (self.dir / "noise.bin").write_bytes(IMAGE[:777])
        done = self.check(["noise.bin"])
        self.assertEqual((done.status, done.err),
                         (1, b"noise.bin: no kind, byte order and block size verify it\n"))
        self.assertTrue(done.out.startswith(b"noise.bin: BAD trailing word "), done.out)

    def test_each_way_the_hint_names_passes_the_check(self):
        small = self.seal_with_tool(random_bytes(600, 7), "sum32", "big", 100)
        short = self.seal_with_tool(random_bytes(300, 8), "crc32", "big", 1024)
        tiny = self.seal_with_tool(b"\x05", "sum32", "little", 2)
        tag_of = small.upgrade[-4:].hex()
        rows = [
            # Its name says crc32: every way of its bytes is sum32.
            (f"x.crc32[{tag_of}]", small.upgrade, []),
            # Its kind, but a tag no way gives.
            ("y.sum32[00000000]", small.upgrade, []),
            (f"y.sum32[{tag_of}]", small.upgrade, ["-e", "little"]),
            # One block holds the image: a range, pasted as its first size.
            (short.name, short.upgrade, []),
            # Several ways, of both kinds: the name's kind alone.
            (tiny.name, tiny.upgrade, ["-e", "big"]),
            ("plain.upg", tiny.upgrade, ["-t", "crc32"]),
        ]
        for name, upgrade, args in rows:
            with self.subTest(name):
                (self.dir / name).write_bytes(upgrade)
                hint = model_hint(name, upgrade)
                done = self.check(args + [name])
                self.assertEqual((done.status, "".join(sorted(done.err.decode().splitlines(True)))),
                                 (1, hint))
                self.assertTrue(done.out.startswith(f"{name}: BAD ".encode()), done.out)
                obj = json.loads(self.check(["--json"] + args + [name]).out)
                pasted = [way["options_text"] for way in obj["search"]["ways"]]
                self.assertEqual(obj["search"]["name_fits_no_way"], "but not" in hint)
                for line in hint.splitlines():
                    if ": verifies with " in line:
                        options = line.split(": verifies with ", 1)[1].split(" (")[0]
                        self.assertIn(options, pasted)
                for options in pasted:
                    again = self.check(options.split() + [name])
                    self.assertEqual((again.status, again.out, again.err),
                                     (0, f"{name}: ok\n".encode(), b""), options)
                os.remove(self.dir / name)


DETECT_TABLE = [
    ("crc32", "big", 1024, IMAGE), ("sum32", "little", 0, IMAGE), ("crc32", "little", 3, TEN),
    ("sum32", "big", 64, IMAGE[:500]),
    # One block holds the whole image: every size from its length on.
    ("crc32", "little", 5000, IMAGE),
    # A tiny image: several ways give the same file.
    ("sum32", "little", 2, b"\x05"),
]


class Detect(CheckTest):
    """--detect finds the options of files sealed with known options, and
    exactly what a slow search by the model finds."""

    def test_detect_table(self):
        for kind, order, block, image in self.rows(DETECT_TABLE, lambda row: f"{row[:3]}"):
            with self.subTest(f"{kind} {order} {block} ({len(image)} bytes)"):
                sealed = self.seal_with_tool(image, kind, order, block)
                done = self.check(["--detect", sealed.name])
                self.assertEqual(done.status, 0, done)
                lines = sorted(done.out.decode().splitlines())
                self.assertEqual(lines, slow_detect(sealed.upgrade, sealed.name))
                sealed_as = f"-t {kind} -e {order} -s "
                self.assertTrue(any(line.split(": ", 1)[1].startswith(sealed_as)
                                    for line in lines), lines)

    def test_the_large_block_range(self):
        sealed = self.seal_with_tool(IMAGE, "crc32", "big", 1 << 20)
        done = self.check(["-d", sealed.name])
        self.assertEqual((done.status, done.out),
                         (0, f"{sealed.name}: -t crc32 -e big -s 3000..2147483647\n".encode()))

    def test_nothing_verifies(self):
        (self.dir / "noise.bin").write_bytes(IMAGE[:777])
        done = self.check(["--detect", "noise.bin"])
        self.assertEqual((done.status, done.out),
                         (1, b"noise.bin: BAD no kind, byte order and block size verify it\n"))

    def test_zero_bytes_are_refused_not_searched_for_hours(self):
        # Every offset is a sum32 candidate, each a reading of the whole file:
        # hours at this size if all were checked. The file sealed by the tool
        # from a zero image, and the bare zeros beside a file that verifies.
        sealed = self.seal_with_tool(bytes(4 << 20), "sum32", "little", 4096)
        (self.dir / "zeros.bin").write_bytes(bytes(8 << 20))
        good = self.seal_with_tool(TEN, "crc32", "little", 3)
        done = self.check(["--detect", sealed.name, "zeros.bin", good.name])
        refusal = ": BAD verifies in too many ways to list them all; check it with -t, -e and -s\n"
        self.assertEqual((done.status, done.out.decode()),
                         (2, sealed.name + refusal + "zeros.bin" + refusal
                          + f"{good.name}: -t crc32 -e little -s 3\n"))
        # With the options given it is checked as usual.
        done = self.check(["-e", "little", "-s", "4096", sealed.name])
        self.assertEqual((done.status, done.out.decode()), (0, f"{sealed.name}: ok\n"))


    def test_leading_zero_bytes_are_searched_as_any_other(self):
        # Every offset among leading zero bytes passes the first-block test
        # under sum32: the files of the issue, which the model's search
        # (in the unit tests) finds in one way and in none, are answered so
        # by --detect and by the hint alike.
        sealed = self.seal_with_tool(bytes(16384) + random_bytes(1000000, 9), "crc32", "big", 0)
        (self.dir / "tail.upg").write_bytes(bytes(524288) + b"tail-bytes-here")
        done = self.check(["--detect", sealed.name, "tail.upg"])
        self.assertEqual((done.status, done.out.decode()),
                         (1, f"{sealed.name}: -t crc32 -e big -s 0\n"
                             "tail.upg: BAD no kind, byte order and block size verify it\n"))
        done = self.check(["tail.upg"])
        self.assertEqual((done.status, done.err),
                         (1, b"tail.upg: no kind, byte order and block size verify it\n"))

    def test_a_long_zero_run_before_a_short_tail_ends_soon(self):
        # Zero bytes up to the file's last few: the block sizes whose last
        # block starts among the zeros verify only where the last block's
        # word and the trailing word hold; here neither order has them, so
        # they are not one by one tried (minutes for a GiB, once).
        with open(self.dir / "zeros1.upg", "wb") as out:
            out.truncate(1 << 30)
            out.seek(1 << 30)
            out.write(b"\x01")
        done = self.check(["--detect", "zeros1.upg"], timeout=20)
        self.assertEqual((done.status, done.out),
                         (1, b"zeros1.upg: BAD no kind, byte order and block size verify it\n"))
        os.remove(self.dir / "zeros1.upg")

    def test_what_is_no_regular_file_is_refused(self):
        # A device has no length that fixes the layouts and no end: refused
        # at once like an unreadable file, the next file still searched.
        if self.settings.platform != "linux":
            self.skipTest("Linux devices")
        good = self.seal_with_tool(TEN, "crc32", "little", 3)
        (self.dir / "sub").mkdir()
        # A FIFO that no one writes to: its open must not wait for a writer.
        os.mkfifo(self.dir / "fifo")
        for name in ("/dev/zero", "/dev/urandom", "sub", "fifo"):
            with self.subTest(name):
                done = self.check(["--detect", name, good.name], timeout=20)
                self.assertEqual((done.status, done.out, done.err),
                                 (2, f"{good.name}: -t crc32 -e little -s 3\n".encode(),
                                  f"fwsealcheck: open {name}: not a regular file\n".encode()))
        # The check refuses them alike, at once.
        for name in ("/dev/zero", "fifo"):
            with self.subTest(f"check {name}"):
                done = self.check([name], timeout=20)
                self.assertEqual((done.status, done.out, done.err),
                                 (2, b"", f"fwsealcheck: open {name}: not a regular "
                                          f"file\n".encode()))


class Extract(CheckTest):
    """--extract gives back the image byte for byte, and only after a good check."""

    def test_image_back(self):
        for kind, order, block in self.rows(LAYOUTS[:5], lambda row: f"{row}"):
            with self.subTest(f"{kind} {order} {block}"):
                sealed = self.seal_with_tool(IMAGE, kind, order, block)
                out = f"image-{kind}-{order}-{block}.bin"
                done = self.check(["-e", order, "-s", str(block), "-x", out, sealed.name])
                self.assertEqual((done.status, done.out), (0, f"{sealed.name}: ok\n".encode()))
                self.assertEqual((self.dir / out).read_bytes(), IMAGE)
                self.assertFalse((self.dir / (out + ".part")).exists())

    def test_no_image_after_a_bad_check(self):
        sealed = self.seal_with_tool(IMAGE, "crc32", "little", 100)
        bad = bytearray(sealed.upgrade)
        bad[-1] ^= 1
        (self.dir / "bad.upg").write_bytes(bad)
        done = self.check(["-t", "crc32", "-s", "100", "--extract=image.bin", "bad.upg"])
        self.assertEqual(done.status, 1, done)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), sorted([sealed.name, "bad.upg"]))


    def test_out_is_held_to_the_rule_of_the_working_name(self):
        """On Windows an OUT whose last element holds a colon (on NTFS a
        stream of another file) or is a device name is refused before
        anything is touched; Linux reads each as a plain name."""
        sealed = self.seal_with_tool(IMAGE, "crc32", "big", 64)
        names = ["out.bin:ads", "out.bin::$DATA", "NUL", "nul.bin", "COM1.bin", "com0",
                 "LPT0.img", "lpt9", "COM\u00b9.bin", "com\u00b2", "LPT\u00b3.x"]
        for out in self.rows(names, lambda name: name):
            with self.subTest(out):
                (self.dir / "out.bin").write_bytes(b"precious data")
                before = sorted(p.name for p in self.dir.iterdir())
                done = self.check(["-t", "crc32", "-e", "big", "-s", "64", "-x", out,
                                   sealed.name])
                if self.settings.platform == "linux":
                    self.assertEqual(done.status, 0, done)
                    self.assertEqual((self.dir / out).read_bytes(), IMAGE)
                    (self.dir / out).unlink()
                    continue
                self.assertEqual((done.status, done.out), (2, b""), done)
                self.assertEqual(done.err, f"fwsealcheck: extract to {out}: not a file name in "
                                           f"its directory\n".encode())
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), before)
                self.assertEqual((self.dir / "out.bin").read_bytes(), b"precious data")
        for out in self.rows(["COM10.bin", "LPT", "NULL", "out.NUL", "COM\u2074"],
                             lambda name: name):
            with self.subTest(out):
                done = self.check(["-t", "crc32", "-e", "big", "-s", "64", "-x", out,
                                   sealed.name])
                self.assertEqual(done.status, 0, done)
                self.assertEqual((self.dir / out).read_bytes(), IMAGE)

    def test_a_stale_working_file_goes_whatever_the_verdict(self):
        # A working file an earlier run left is cleared by every run that
        # takes OUT's lock, and OUT appears only after a good check.
        sealed = self.seal_with_tool(IMAGE, "crc32", "little", 1024)
        sum32 = seal(IMAGE, "sum32", False, 1024)
        bad = bytearray(sealed.upgrade)
        bad[-1] ^= 1
        rows = [
            ("good", sealed.name, sealed.upgrade, 0),
            # In blocks of 1024 no image gives 1033 to 1036 bytes.
            ("a length no image gives", "odd.upg", sealed.upgrade[:1034], 1),
            ("a 3-byte file", "short.upg", b"abc", 1),
            ("a name of another kind", f"fw.bin.sum32[{tag(sum32)}]", sum32, 1),
            ("a wrong tag", "fw.bin.crc32[00000000]", sealed.upgrade, 1),
            ("a bad trailing word", "bad.upg", bytes(bad), 1),
        ]
        for label, name, data, status in rows:
            with self.subTest(label):
                if name != sealed.name:
                    (self.dir / name).write_bytes(data)
                (self.dir / "image.bin.part").write_bytes(b"stale\n")
                done = self.check(["-t", "crc32", "-s", "1024", "-x", "image.bin", name])
                self.assertEqual(done.status, status, done)
                self.assertFalse((self.dir / "image.bin.part").exists())
                self.assertEqual((self.dir / "image.bin").exists(), status == 0)
                if status == 0:
                    self.assertEqual((self.dir / "image.bin").read_bytes(), IMAGE)
                    os.remove(self.dir / "image.bin")
                if name != sealed.name:
                    os.remove(self.dir / name)


class Refused(CheckTest):
    """Unreadable files and refused command lines: exit 2."""

    def test_unreadable(self):
        (self.dir / "sub").mkdir()
        rows = [("missing.upg", "open missing.upg: " + self.message("ENOENT"))]
        if self.settings.platform == "linux":
            rows.append(("sub", "open sub: not a regular file"))
        else:
            rows.append(("sub", "open sub: " + self.message("EACCES")))
        for name, error in rows:
            with self.subTest(name):
                done = self.check([name])
                self.assertEqual((done.status, done.out, done.err),
                                 (2, b"", f"fwsealcheck: {error}\n".encode()))

    def test_unreadable_for_the_user(self):
        if self.settings.platform != "linux" or os.geteuid() != 0:
            self.skipTest("needs root on Linux to run as nobody")
        os.chmod(self.dir, 0o755)
        (self.dir / "secret.upg").write_bytes(TEN + bytes(4))
        os.chmod(self.dir / "secret.upg", 0)
        done = self.tool.copied_to(str(self.dir / "bin")).run(
            ["secret.upg"], self.dir, mode="pipe", prefix=nobody_prefix())
        self.assertEqual((done.status, done.out, done.err),
                         (2, b"", f"fwsealcheck: open secret.upg: {self.message('EACCES')}\n"
                          .encode()))

    def test_what_is_no_regular_file_is_refused_as_detect_refuses_it(self):
        # A good file through a pipe or a FIFO has no length that fixes its
        # layout, and its bytes cannot be read twice: refused with --detect's
        # line and status 2, never judged BAD by a length of 0; the same one
        # answer with --json and with -x, which writes nothing. /dev/stdin
        # redirected from the file is the file, and is checked.
        if self.settings.platform != "linux":
            self.skipTest("Linux pipes and FIFOs")
        sealed = self.seal_with_tool(IMAGE, "crc32", "big", 1024)
        options = ["-t", "crc32", "-e", "big", "-s", "1024"]
        os.mkfifo(self.dir / "fifo")
        refusal = "fwsealcheck: open {}: not a regular file\n"

        def through(source, name, args):
            # The bytes wait in the pipe or the FIFO, which has a writer.
            if source == "regular file":
                with open(self.dir / sealed.name, "rb") as stdin:
                    return self.check(args + [name], stdin=stdin, timeout=20)
            if source == "pipe":
                read, write = os.pipe()
            else:
                read = os.open(self.dir / "fifo", os.O_RDWR)
                write = os.dup(read)
            try:
                os.write(write, sealed.upgrade)
                os.close(write)
                write = -1
                return self.check(args + [name], stdin=read, timeout=20)
            finally:
                os.close(read)
                if write >= 0:
                    os.close(write)

        for source, name in (("pipe", "/dev/stdin"), ("FIFO", "fifo"), ("FIFO", "/dev/stdin"),
                             ("regular file", "/dev/stdin")):
            regular = source == "regular file"
            for args in (options, [], ["--detect"], options + ["-x", "image.bin"]):
                with self.subTest(f"{source} as {name}, {' '.join(args)}"):
                    done = through(source, name, args)
                    if not regular:
                        self.assertEqual((done.status, done.out, done.err),
                                         (2, b"", refusal.format(name).encode()))
                    elif "--detect" in args:
                        self.assertEqual((done.status, done.out), (
                            0, f"{name}: -t crc32 -e big -s 1024\n".encode()))
                    elif args:
                        self.assertEqual((done.status, done.out, done.err),
                                         (0, f"{name}: ok\n".encode(), b""))
                    if "-x" in args:
                        self.assertEqual((self.dir / "image.bin").exists(), regular)
                        if regular:
                            self.assertEqual((self.dir / "image.bin").read_bytes(), IMAGE)
                            os.remove(self.dir / "image.bin")
                    self.assertFalse((self.dir / "image.bin.part").exists())
                    # One answer in JSON too.
                    got = json.loads(through(source, name, ["--json"] + args).out)
                    if not regular:
                        self.assertEqual(
                            (got["verdict"], got["error"]),
                            ("error", {"operation": "open", "path": name,
                                       "message": "not a regular file"}))
                        self.assertIsNone(got.get("search"))
                    else:
                        self.assertEqual(got["error"], None)
                    if (self.dir / "image.bin").exists():
                        os.remove(self.dir / "image.bin")

    def test_refused_command_lines(self):
        (self.dir / "f").write_bytes(TEN + bytes(4))
        for args, message in [
            ([], "no FILE to check"),
            (["-t", "md5", "f"], "unknown kind 'md5' (sum32 or crc32)"),
            (["--end=big", "f"], "unknown option --end"),
            (["--en", "big", "--endian", "big", "f"], "option --endian given more than once"),
            (["-s", "1k", "f"], "bad block size '1k' (a whole number from -2147483648 to "
                                "2147483647; 0 or a negative value: the image whole)"),
            (["-d", "-s", "4", "f"],
             "--detect finds the kind, byte order and block size itself: it takes no -t, -e "
             "or -s"),
        ]:
            with self.subTest(" ".join(args)):
                done = self.check(args)
                self.assertEqual((done.status, done.out), (2, b""))
                text = done.err.decode()
                self.assertTrue(text.startswith(f"fwsealcheck: {message}\nusage: fwsealcheck "),
                                text)

    def test_help_and_version(self):
        done = self.check(["--help"])
        self.assertEqual((done.status, done.err), (0, b""))
        self.assertTrue(done.out.startswith(b"usage: fwsealcheck "), done.out)
        done = self.check(["--version"])
        self.assertEqual((done.status, done.err), (0, b""))
        # The version, then the kernels this processor runs: the program's
        # own answer, which the unit tests hold against the dispatch.
        self.assertRegex(done.out.decode(),
                         r"^fwsealcheck \d+\.\d+\.\d+\n"
                         r"kernels: crc32 [^,\n]+, sum32 [^,\n]+, prefix scan [^,\n]+\n$")


class OutOfMemory(CheckTest):
    """Short of memory at any point, a run ends with its normal answer or
    with the one line and status 2: never by a signal, never with half an
    answer, never leaving OUT or its working file."""

    OUT_OF_MEMORY = b"fwsealcheck: out of memory\n"

    def test_under_address_space_limits(self):
        if self.settings.platform != "linux":
            self.skipTest("address-space limits are Linux's")
        if self.tool.valgrind() or self.tool.emulated() or self.tool.address_sanitizer():
            self.skipTest("the address space is not the tool's own: no limit on it says "
                          "anything about the tool")
        # Checked without options, so that the failed check searches.
        sealed = self.seal_with_tool(IMAGE, "crc32", "little", 100)
        page = resource.getpagesize()
        for mode, args in (("check", []), ("--detect", ["--detect"]), ("--json", ["--json"]),
                           ("-x", ["-x", "image.bin"])):
            with self.subTest(mode):
                normal = self.tool.run(args + [sealed.name], self.dir)
                self.assertIn(normal.status, (0, 1), normal)

                def outcome(limit):
                    try:
                        done = self.tool.run(args + [sealed.name], self.dir, timeout=60,
                                             limits=[(resource.RLIMIT_AS, limit)])
                    except OSError as error:  # the kernel could not start the program
                        return "not started", error
                    left = sorted(p.name for p in self.dir.iterdir() if p.name != sealed.name)
                    if done.status == 127:
                        # The dynamic loader or the C library gave up before
                        # the tool's own code ran (the tool never exits 127).
                        return "not started", done
                    if left:
                        return "wrong", (done, left)
                    if (done.status, done.out, done.err) == (normal.status, normal.out,
                                                             normal.err):
                        return "normal", done
                    # What went out before is whole lines of the normal
                    # answer; with --json, no object at all.
                    if (done.status == 2 and done.err.endswith(self.OUT_OF_MEMORY)
                            and normal.err.startswith(done.err[:-len(self.OUT_OF_MEMORY)])
                            and normal.out.startswith(done.out)
                            and (done.out == b"" or done.out.endswith(b"\n"))
                            and (mode != "--json" or done.out == b"")
                            and (done.err == self.OUT_OF_MEMORY
                                 or done.err.count(b"\n") > 1)):
                        return "out of memory", done
                    return "wrong", done

                # The least limit that gives the normal answer, to a page.
                self.assertEqual(outcome(256 * MIB)[0], "normal", outcome(256 * MIB)[1])
                high = least_limit(lambda limit: outcome(limit)[0] == "normal", MIB, 256 * MIB,
                                   page)
                # Then down from just above it, until the program does not
                # start at all: every end on the way is told.
                seen, first_wrong, _ = ends_under_limits(
                    outcome, list(range(high + 64 * 1024, high - 8 * MIB, -16 * 1024)))
                print(f"    {mode}: its answer from {high // 1024} KiB of address space; "
                      f"below, {len(seen.get('normal', []))} limits answered, "
                      f"{len(seen['out of memory'])} short of memory, "
                      f"{len(seen['wrong'])} otherwise", file=sys.stderr)
                self.assertEqual(seen["wrong"], [], first_wrong)
                self.assertNotEqual(seen["out of memory"], [],
                                    f"no limit below {high // 1024} KiB ended short of memory")


# --- --json, against a model of its own --------------------------------------

STAMPED = re.compile(r"^.+\.(sum32|crc32)\[([0-9a-f]{8})\]$", re.S)
WAY = re.compile(r"^-t (sum32|crc32) -e (little|big) -s (\d+)(?:\.\.(\d+))?$")


def name_bytes(name: str) -> bytes:
    """A name's bytes on the command line: its UTF-8, where the bytes that
    are not UTF-8 stand in the str as Python's surrogateescape puts them (a
    Windows program gets the name as UTF-16 and turns it into UTF-8)."""
    return os.fsencode(name)


def model_words(data: bytes, kind: str, big: bool, block: int) -> Optional[dict]:
    """What fails first when `data` is checked, by the model, as the fields
    of the object's "failure"; None when every word matches."""
    order = "big" if big else "little"
    if len(data) < 4:
        return {"what": "length", "length": len(data)}
    n = layout_of(len(data), block)
    if n is None:
        return {"what": "length", "length": len(data)}
    at = image_at = number = 0
    while block > 0 and image_at < n:
        take = min(block, n - image_at)
        computed = checksum(kind, data[at:at + take])
        found = data[at + take:at + take + 4]
        if word(computed, big) != found:
            return {"what": "block", "block": number, "image_offset": image_at,
                    "file_offset": at + take, "found": f"{int.from_bytes(found, order):08x}",
                    "computed": f"{computed:08x}"}
        at += take + 4
        image_at += take
        number += 1
    computed = checksum(kind, image_of(data, block))
    if word(computed, big) != data[-4:]:
        return {"what": "trailing_word", "file_offset": len(data) - 4,
                "found": f"{int.from_bytes(data[-4:], order):08x}", "computed": f"{computed:08x}"}
    return None


def reason_of(failure: dict, block: int) -> str:
    """The text of the report line after "BAD ", from the failure's fields."""
    what = failure["what"]
    if what == "length":
        if failure["length"] < 4:
            return f"length {failure['length']}: shorter than the trailing word"
        return (f"length {failure['length']}: no image gives a file of this length in blocks "
                f"of {block} bytes")
    if what == "block":
        return (f"block {failure['block']} at image offset {failure['image_offset']}: word at "
                f"file offset {failure['file_offset']} is {failure['found']}, computed "
                f"{failure['computed']}")
    if what == "trailing_word":
        return (f"trailing word at file offset {failure['file_offset']} is {failure['found']}, "
                f"computed {failure['computed']}")
    if what == "name_tag":
        return f"name tag {failure['name_tag']}, trailing word {failure['trailing_word']}"
    return f"name is stamped {failure['name_kind']}, checked as {failure['checked_as']}"


@functools.cache
def model_ways(data: bytes) -> tuple:
    """Every way `data` verifies, as the objects' "ways" hold them, from the
    slow search of the model (seconds for a few KiB: worked out once)."""
    ways = []
    for line in slow_detect(data, ""):
        match = WAY.match(line[2:])
        assert match, line
        kind, order, start, end = match.groups()
        # The options as they can be pasted: a range by its first size.
        ways.append({"kind": kind, "endian": order, "block": int(start),
                     "block_to": int(end or start),
                     "options_text": f"-t {kind} -e {order} -s {start}"})
    return tuple(ways)


def by_options(ways: list) -> list:
    return sorted(ways, key=lambda way: way["options_text"])


def model_check(name: str, data: Optional[bytes], args: list[str], message) -> dict:
    """The object of `fwsealcheck --json ARGS NAME`, worked out from the
    model: `data` the file's bytes (None: no such file), `message` the
    system's text for an error name."""
    given = {"kind": "-t" in args, "endian": "-e" in args, "block": "-s" in args}

    def value(option: str, default: str) -> str:
        return args[args.index(option) + 1] if option in args else default

    stamp = STAMPED.match(re.split(r"[\\/]", name)[-1])
    kind = value("-t", stamp.group(1) if stamp else "sum32")
    order = value("-e", "little")
    block = max(int(value("-s", "0")), 0)
    kind_from = "given" if given["kind"] else "name" if stamp else "default"
    out = {"file": name, "mode": "check",
           "options": {"kind": kind, "endian": order, "block": block},
           "options_from": {"kind": kind_from,
                            "endian": "given" if given["endian"] else "default",
                            "block": "given" if given["block"] else "default"},
           "verdict": "ok", "reason": None, "failure": None, "tag": None,
           "stamp": {"kind": stamp.group(1), "tag": stamp.group(2)} if stamp else None,
           "error": None, "extract": None, "search": None}
    if "-x" in args:
        out["extract"] = {"to": value("-x", ""), "written": False}
    if data is None:
        out.update(verdict="error", error={"operation": "open", "path": name,
                                            "message": message("ENOENT")})
        return out
    if stamp and stamp.group(1) != kind:
        failure = {"what": "name_kind", "name_kind": stamp.group(1), "checked_as": kind}
    else:
        failure = model_words(data, kind, big_endian(order), block)
        if failure is None:
            out["tag"] = data[-4:].hex()
            if stamp and stamp.group(2) != out["tag"]:
                failure = {"what": "name_tag", "name_tag": stamp.group(2),
                           "trailing_word": out["tag"]}
    if failure is None:
        if out["extract"]:
            out["extract"]["written"] = True
        return out
    out.update(verdict="bad", failure=failure, reason=reason_of(failure, block))
    if not all(given.values()) and failure["what"] != "name_tag":
        # Only the ways under which the whole check passes: a stamped name's
        # kind the way's, its tag the file's last four bytes.
        ways = [way for way in model_ways(data)
                if not stamp or (way["kind"] == stamp.group(1)
                                 and stamp.group(2) == data[-4:].hex())]
        out["search"] = {"ways": ways, "too_many": False,
                         "name_fits_no_way": bool(model_ways(data)) and not ways,
                         "error": None}
    return out


def model_detect(name: str, data: Optional[bytes], message) -> dict:
    """The object of `fwsealcheck --detect --json NAME`, from the model."""
    out = {"file": name, "mode": "detect", "verdict": "ok", "reason": None, "ways": [],
           "error": None}
    if data is None:
        out.update(verdict="error", error={"operation": "open", "path": name,
                                            "message": message("ENOENT")})
        return out
    out["ways"] = list(model_ways(data))
    if not out["ways"]:
        out.update(verdict="bad", reason="no kind, byte order and block size verify it")
    return out


def status_of(objects: list[dict]) -> int:
    """The exit status the verdicts give, by the documented table."""
    worst = 0
    for obj in objects:
        worst = max(worst, {"ok": 0, "bad": 1}.get(obj["verdict"], 2))
    return worst


@dataclass
class JsonRow:
    label: str
    name: str
    data: Optional[bytes]  # None: no such file
    args: list[str]
    platforms: tuple[str, ...] = ("linux", "windows", "wine")


def changed(data: bytes, at: int) -> bytes:
    bad = bytearray(data)
    bad[at] ^= 0x40
    return bytes(bad)


CRC_BIG_1024 = seal(IMAGE, "crc32", True, 1024)
# Searched by the model too: smaller, so that its slow search stays short.
CRC_BIG_256 = seal(IMAGE[:1200], "crc32", True, 256)
SUM_BIG_4 = seal(TEN, "sum32", True, 4)
CRC_LITTLE_100 = seal(IMAGE, "crc32", False, 100)
LINUX = ("linux",)
WINDOWS = ("windows", "wine")


def json_rows() -> list[JsonRow]:
    crc_tag = tag(CRC_BIG_1024)
    return [
        # Names a line could not carry safely: ": ", quotes, a line end,
        # bytes that are not UTF-8 (overlong, an encoded surrogate, cut
        # short, 0xFF), a backslash. Only Linux has such names.
        JsonRow("good, ': ' and quotes", f'fw: ok "1".bin.crc32[{crc_tag}]', CRC_BIG_1024,
                ["-e", "big", "-s", "1024"], LINUX),
        JsonRow("good, a newline", "new\nline: ok", SUM_BIG_4, ["-e", "big", "-s", "4"], LINUX),
        JsonRow("bad in a block, not UTF-8",
                b"\xff\xc0\xaf-\xed\xa0\x80-\xe4\xb8 \\ \x01.upg".decode("utf-8",
                                                                         "surrogateescape"),
                changed(CRC_LITTLE_100, 150), ["-t", "crc32", "-e", "little", "-s", "100"],
                LINUX),
        JsonRow("bad trailing word", "bad.upg", changed(SUM_BIG_4, len(SUM_BIG_4) - 1),
                ["-t", "sum32", "-e", "big", "-s", "4"]),
        JsonRow("options left out: the ways it verifies", f"fw.bin.crc32[{tag(CRC_BIG_256)}]",
                CRC_BIG_256, []),
        JsonRow("short file, verifies in no way", "short.upg", b"\x01\x02\x03", []),
        JsonRow("a length no image gives", "odd.upg", SUM_BIG_4[:-2],
                ["-t", "sum32", "-e", "big", "-s", "4"]),
        JsonRow("wrong tag alone", "fw.bin.sum32[00000038]", SUM_BIG_4, ["-e", "big", "-s", "4"]),
        JsonRow("stamped with the other kind", "fw.bin.crc32[00000037]", SUM_BIG_4,
                ["-t", "sum32", "-s", "4"]),
        JsonRow("missing file", "missing.upg", None, []),
        JsonRow("extract", "fw.upg", SUM_BIG_4, ["-e", "big", "-s", "4", "-x", "image.bin"]),
        # The bytes verify and the image was written out whole: the name
        # alone keeps it from OUT, and the object says so.
        JsonRow("extract, wrong tag alone", "fw.bin.sum32[00000038]", SUM_BIG_4,
                ["-e", "big", "-s", "4", "-x", "image.bin"]),
        JsonRow("extract, bad trailing word", "bad.upg", changed(SUM_BIG_4, len(SUM_BIG_4) - 1),
                ["-t", "sum32", "-e", "big", "-s", "4", "-x", "image.bin"]),
        # UTF-16 names on Windows come out as their UTF-8.
        JsonRow("good, Chinese and beyond the BMP", "固件 升级\U0001F600.bin", SUM_BIG_4,
                ["-e", "big", "-s", "4"], WINDOWS),
        JsonRow("bad, Chinese", "坏.upg", changed(CRC_LITTLE_100, 7),
                ["-t", "crc32", "-e", "little", "-s", "100"], WINDOWS),
        JsonRow("missing, beyond the BMP", "\U0001F600.upg", None, [], WINDOWS),
    ]


DETECT_ROWS = [
    # A zero image whole: its word is 0 in either order.
    JsonRow("several ways", "zero: \"4\".upg", bytes(8), [], LINUX),
    JsonRow("several ways", "零.upg", bytes(8), [], WINDOWS),
    JsonRow("a tiny image, every block size", "tiny.upg", seal(b"\x05", "sum32", False, 2), []),
    JsonRow("a range", "range.upg", seal(IMAGE[:500], "crc32", False, 5000), []),
    JsonRow("one way", "way.upg", CRC_BIG_256, []),
    JsonRow("no way", "noise\n.bin", IMAGE[:777], [], LINUX),
    JsonRow("no way", "噪声.bin", IMAGE[:777], [], WINDOWS),
    JsonRow("missing", "missing.upg", None, []),
]


class Json(CheckTest):
    """--json: one object per file, parsed by Python's json module, every
    field as the model says, the name back to its exact bytes; the lines
    without --json as they were, and the same status."""

    def write(self, row: JsonRow) -> None:
        if row.data is not None:
            (self.dir / row.name).write_bytes(row.data)

    def objects(self, done) -> list[dict]:
        self.assertEqual(done.err, b"")
        self.assertTrue(done.out.endswith(b"\n"), done.out)
        lines = done.out.split(b"\n")[:-1]
        # A line is UTF-8 (strict) and JSON (strict: no raw control
        # character in a string).
        return [json.loads(line.decode("utf-8")) for line in lines]

    def decodes_back(self, obj: dict, row: JsonRow) -> None:
        # The documented rule: each \udcXX is the byte XX, the rest UTF-8.
        self.assertEqual(obj["file"].encode("utf-8", "surrogateescape"), name_bytes(row.name))
        if obj["error"]:
            self.assertEqual(obj["error"]["path"].encode("utf-8", "surrogateescape"),
                             name_bytes(row.name))

    def for_platform(self, rows: list[JsonRow]) -> list[JsonRow]:
        return [row for row in self.rows(rows, lambda row: row.label)
                if self.settings.platform in row.platforms]

    def test_check(self):
        self.assertEqual(sys.getfilesystemencoding(), "utf-8")
        for row in self.for_platform(json_rows()):
            with self.subTest(row.label):
                self.write(row)
                expected = model_check(row.name, row.data, row.args, self.message)
                done = self.check(["--json"] + row.args + [row.name])
                got = self.objects(done)
                self.assertEqual(len(got), 1, got)
                obj = got[0]
                if obj.get("search") and expected["search"]:
                    obj["search"]["ways"] = by_options(obj["search"]["ways"])
                    expected["search"]["ways"] = by_options(expected["search"]["ways"])
                self.assertEqual(obj, expected)
                self.assertEqual(done.status, status_of([expected]))
                self.decodes_back(obj, row)
                if row.data is not None:
                    self.assertEqual((self.dir / row.name).read_bytes(), row.data)
                if "-x" in row.args:
                    out = self.dir / row.args[row.args.index("-x") + 1]
                    self.assertEqual(out.exists(), expected["verdict"] == "ok")
                    if out.exists():
                        self.assertEqual(out.read_bytes(), TEN)
                        out.unlink()
                # Without --json: the line as it always was, the same status.
                lines = self.check(row.args + [row.name])
                self.assertEqual(lines.status, done.status)
                if expected["verdict"] == "error":
                    self.assertEqual((lines.out, lines.err),
                                     (b"", f"fwsealcheck: open {row.name}: "
                                           f"{self.message('ENOENT')}\n".encode()))
                else:
                    text = "ok" if expected["verdict"] == "ok" else "BAD " + expected["reason"]
                    self.assertEqual(lines.out, name_bytes(row.name) + f": {text}\n".encode())
                if row.data is not None:
                    (self.dir / row.name).unlink()
                if "-x" in row.args:
                    (self.dir / row.args[row.args.index("-x") + 1]).unlink(missing_ok=True)

    def test_detect(self):
        for row in self.for_platform(DETECT_ROWS):
            with self.subTest(row.label):
                self.write(row)
                done = self.check(["--detect", "--json", row.name])
                got = self.objects(done)
                self.assertEqual(len(got), 1, got)
                obj = got[0]
                obj["ways"] = by_options(obj["ways"])
                expected = model_detect(row.name, row.data, self.message)
                expected["ways"] = by_options(expected["ways"])
                self.assertEqual(obj, expected)
                self.assertEqual(done.status, status_of([expected]))
                self.decodes_back(obj, row)
                if row.data is not None:
                    (self.dir / row.name).unlink()

    def test_a_windows_path(self):
        # A drive, backslashes: the path as given, escaped only as JSON asks.
        if self.settings.platform == "linux":
            self.skipTest("Windows only")
        (self.dir / "固件.upg").write_bytes(SUM_BIG_4)
        path = windows_path(self.dir / "固件.upg")
        done = self.check(["-j", "-e", "big", "-s", "4", path])
        self.assertIn(b'"file":"' + path.replace("\\", "\\\\").encode() + b'"', done.out)
        obj = self.objects(done)[0]
        self.assertEqual((obj["file"], obj["verdict"], obj["tag"], done.status),
                         (path, "ok", tag(SUM_BIG_4), 0))

    def test_several_files_and_too_many_ways(self):
        # One line per file in order, the worst status; a file of zero bytes
        # verifies in too many ways to list and is refused (status 2).
        (self.dir / "zeros.bin").write_bytes(bytes(1 << 20))
        (self.dir / "way.upg").write_bytes(CRC_BIG_1024)
        done = self.check(["-d", "-j", "way.upg", "zeros.bin", "way.upg"])
        got = self.objects(done)
        self.assertEqual([obj["file"] for obj in got], ["way.upg", "zeros.bin", "way.upg"])
        self.assertEqual(got[1], {
            "file": "zeros.bin", "mode": "detect", "verdict": "too_many",
            "reason": "verifies in too many ways to list them all; check it with -t, -e and -s",
            "ways": [], "error": None})
        self.assertEqual(got[0], got[2])
        self.assertEqual(done.status, 2)
        done = self.check(["-j", "-t", "crc32", "-e", "big", "-s", "1024", "way.upg",
                           "missing.upg"])
        self.assertEqual([obj["verdict"] for obj in self.objects(done)], ["ok", "error"])
        self.assertEqual(done.status, 2)


class WindowsNames(CheckTest):
    """Names travel as UTF-16 on Windows: Chinese and beyond the BMP; the
    report comes out whole on a console."""

    def test_names(self):
        if self.settings.platform == "linux":
            self.skipTest("Windows only")
        for name in ("固件 升级.bin", "\U0001F600.bin"):
            with self.subTest(name):
                sealed = self.seal_with_tool(TEN, "crc32", "big", 4, name)
                done = self.check(["-e", "big", "-s", "4", sealed.name])
                self.assertEqual((done.status, done.out), (0, f"{sealed.name}: ok\n".encode()))

    def test_every_alias_gets_the_verdict_of_the_files_own_name(self):
        # Windows opens one file under several names: trailing dots and
        # spaces dropped, "\." after it, another case. The check judges the
        # name of the file it opened, so each alias gets the exact name's
        # verdict (a wrong tag; a kind the bytes do not have), the same
        # object with --json, and -x writes no OUT for any of them.
        if self.settings.platform == "linux":
            self.skipTest("Windows only")
        crc = seal(TEN, "crc32", False, 0)
        sum32 = seal(TEN, "sum32", False, 0)
        stamp = f"fw.bin.crc32[{tag(sum32)}]"
        rows = [
            ("a wrong tag", "w.crc32[00000000]", crc,
             ["w.crc32[00000000].", "w.crc32[00000000] ", "w.crc32[00000000]\\.",
              "W.CRC32[00000000]", "w.crc32[00000000]. ."]),
            ("a kind the bytes do not have", stamp, sum32, [stamp + ".", stamp.upper()]),
        ]
        for label, own, data, aliases in rows:
            (self.dir / own).write_bytes(data)
            for args in ([], ["-t", "crc32", "-e", "little", "-s", "0"], ["-t", "sum32"],
                         ["-x", "image.bin"]):
                exact = self.check(args + [own])
                self.assertEqual(exact.status, 1, exact)
                for alias in aliases:
                    with self.subTest(f"{label}: {alias!r} {' '.join(args)}"):
                        done = self.check(args + [alias])
                        self.assertEqual(
                            (done.status, done.out.replace(alias.encode(), own.encode()),
                             done.err.replace(alias.encode(), own.encode())),
                            (exact.status, exact.out, exact.err))
                        self.assertFalse((self.dir / "image.bin").exists())
                        self.assertFalse((self.dir / "image.bin.part").exists())
                        got = json.loads(self.check(["--json"] + args + [alias]).out)
                        want = json.loads(self.check(["--json"] + args + [own]).out)
                        self.assertEqual(got.pop("file"), alias)
                        want.pop("file")
                        self.assertEqual(got, want)
                        self.assertFalse((self.dir / "image.bin").exists())
            os.remove(self.dir / own)

    def test_console(self):
        if self.settings.platform == "linux":
            self.skipTest("Windows only")
        sealed = self.seal_with_tool(TEN, "sum32", "little", 0, "固件.bin")
        done = self.tool.run([sealed.name], self.dir, mode="console")
        self.assertEqual((done.status, done.out), (0, f"{sealed.name}: ok\n".encode()))


if __name__ == "__main__":
    words, rest = sealer_words(sys.argv[1:])
    if not words:
        print(f"needs --sealer WORD...\n{__doc__}", file=sys.stderr)
        sys.exit(2)
    SEALER = Tool.of(words)
    sys.exit(main([Verifies, Corrupted, Hint, Detect, Extract, Refused, OutOfMemory, Json,
                   WindowsNames],
                  PLATFORMS,
                  __doc__, rest))
