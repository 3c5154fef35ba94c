#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end cases for the real fwsealcode binary, on every platform.

Every case runs the tool once in a fresh temporary directory (the working
directory) and checks the exact bytes of standard output and standard error,
the exit status, and every file left in that directory afterwards (names and
exact bytes, the image included, so a changed image is caught too).

    run_e2e.py --tool build/release/src/fwsealcode
    run_e2e.py --platform windows --tool fwsealcode.exe
    run_e2e.py --platform wine --tool /usr/lib/wine/wine64 --tool fwsealcode.exe
    run_e2e.py --tool build/release/src/fwsealcode -k "byte order"

--platform (linux by default) picks only the expected system messages;
cases that need a facility of one system alone are skipped on the other.
The command line and the output are those of harness.py: the last line is
"N passed, M failed"; the exit status is 1 when any case failed.
"""

import os
import shutil
import sys
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (DIR, ERROR_SCREEN, ERROR_SCREEN_BODY, HELP_SCREEN, PLATFORMS,  # noqa: E402
                     Case, E2ETest, Link, Panic, Tree, hexbytes, main, nobody_prefix, report,
                     seal, stamped_name, tag)

TEN = bytes(range(1, 11))
FF300 = b"\xff" * 300
DIGITS = b"123456789"
FF300_SUM32 = FF300 + hexbytes("d4 2a 01 00")


def sealed(name: str, path: str, image: bytes, args: list[str], kind: str,
           upgrade: bytes, stamp: Optional[str] = None, on_disk: Optional[str] = None,
           cwd: str = "") -> Case:
    """A successful build: report line, stamped file in the working directory
    holding exactly `upgrade`, the image left alone."""
    stamp = stamp if stamp is not None else upgrade[-4:].hex()
    assert upgrade[-4:].hex() == stamp, name
    image_at = on_disk if on_disk is not None else os.path.normpath(
        os.path.join(cwd, path)).replace(os.sep, "/")
    before: Tree = {image_at: image}
    if cwd:
        before[cwd] = DIR
    after = dict(before)
    after[(cwd + "/" if cwd else "") + stamped_name(path, kind, stamp)] = upgrade
    return Case(name, ["-n", path] + args, stdout=report(path, len(image), kind, stamp),
                before=before, after=after, cwd=cwd)


def lock_dir(root: Path) -> None:
    # The case's root stays reachable for the unprivileged user; only the
    # working directory refuses new files.
    root.chmod(0o755)
    (root / "w" / "fw.bin").chmod(0o644)
    (root / "w").chmod(0o555)


class Builds(E2ETest):
    """Images sealed in every layout; the upgrade file is as listed, or as
    the model in harness.py computes it."""

    def test_the_ten_byte_image_in_every_layout(self):
        for kind, order, block, upgrade in [
            ("sum32", "little", "0", "01 02 03 04 05 06 07 08 09 0A · 37 00 00 00"),
            ("sum32", "little", "-3", "01 02 03 04 05 06 07 08 09 0A · 37 00 00 00"),
            ("sum32", "big", "4", "01 02 03 04 · 00 00 00 0A · 05 06 07 08 · 00 00 00 1A · 09 0A"
                                  " · 00 00 00 13 · 00 00 00 37"),
            ("sum32", "little", "5", "01 02 03 04 05 · 0F 00 00 00 · 06 07 08 09 0A · 28 00 00 00"
                                     " · 37 00 00 00"),
            ("sum32", "little", "1024",
             "01 02 03 04 05 06 07 08 09 0A · 37 00 00 00 · 37 00 00 00"),
            ("crc32", "big", "0", "01 02 03 04 05 06 07 08 09 0A · 25 20 57 7B"),
            ("crc32", "little", "0", "01 02 03 04 05 06 07 08 09 0A · 7B 57 20 25"),
        ]:
            self.check(sealed(f"ten {kind} {order} {block}", "fw.bin", TEN,
                              ["-t", kind, "-e", order, "-s", block], kind, hexbytes(upgrade)))

    def test_known_upgrade_files(self):
        for case in [
            sealed("ff300 defaults", "fw.bin", FF300, [], "sum32", FF300_SUM32, "d42a0100"),
            sealed("ff300 big", "fw.bin", FF300, ["-e", "big"], "sum32",
                   FF300 + hexbytes("00 01 2a d4"), "00012ad4"),
            sealed("digits crc32 little", "a.bin", DIGITS, ["-t", "crc32"], "crc32",
                   DIGITS + hexbytes("26 39 f4 cb"), "2639f4cb"),
            sealed("digits crc32 big", "a.bin", DIGITS, ["--type=crc32", "--en=big"], "crc32",
                   DIGITS + hexbytes("cb f4 39 26"), "cbf43926"),
            sealed("empty sum32", "e.bin", b"", [], "sum32", bytes(4), "00000000"),
            sealed("empty crc32 blocks", "e.bin", b"", ["-t", "crc32", "-s", "4"], "crc32",
                   bytes(4), "00000000"),
            sealed("eight bytes in blocks of 4", "fw.bin", TEN[:8], ["-s", "4"], "sum32",
                   hexbytes("01 02 03 04 · 0a 00 00 00 · 05 06 07 08 · 1a 00 00 00 · 24 00 00 00")),
        ]:
            self.check(case)

    def test_whole_and_block_mode_share_the_tag(self):
        # Only the files differ: the tag and the report line are the same.
        for kind, stamp in [("sum32", "d42a0100"), ("crc32", "81180a1c")]:
            for block in [0, 7, 300, 1000]:
                self.check(sealed(f"ff300 {kind} block {block}", "fw.bin", FF300,
                                  ["-t", kind, "-s", str(block)], kind,
                                  seal(FF300, kind, False, block), stamp))

    def test_only_big_selects_big_endian(self):
        # Only the exact three bytes "big" select big-endian words; every
        # other name but "little" says so in one line on standard error, and
        # the report, the file and the status stay as they were.
        for order, shown in [("Big", "Big"), ("BIG", "BIG"), ("bigg", "bigg"),
                             ("Little", "Little"), ("le", "le"), ("big ", '"big "'), ("", '""'),
                             ("middle", "middle"), ("大端", "大端"), ("little", None)]:
            for spelling in (["-e", order], ["--en", order]):
                case = sealed(f"byte order {' '.join(spelling)!r} is little", "fw.bin", TEN,
                              spelling + ["-t", "crc32", "-s", "4"], "crc32",
                              seal(TEN, "crc32", False, 4))
                if shown is not None:
                    case.stderr = (f'warning: -e {shown} is not "big": '
                                   "the words are little-endian\n").encode()
                self.check(case)
        self.check(sealed("byte order 'big' is big, with no warning", "fw.bin", TEN,
                          ["-e", "big", "-t", "crc32", "-s", "4"], "crc32",
                          seal(TEN, "crc32", True, 4)))

    def test_the_byte_order_warning_comes_before_a_panic(self):
        msg = self.message
        self.check(Case("warning, then the panic", ["-n", "nope.bin", "-e", "BIG"],
                        stderr=Panic(f"open nope.bin: {msg('ENOENT')}",
                                     b'warning: -e BIG is not "big": the words are little-endian\n'),
                        status=2))


class Files(E2ETest):
    """Where the upgrade file lands and what it replaces."""

    def test_image_paths_with_directories(self):
        # The upgrade file lands in the working directory under the image's
        # base name, never beside the image.
        linux = self.settings.platform == "linux"
        nested = sealed("path sub/dir/fw.bin", "sub/dir/fw.bin", FF300, [], "sum32", FF300_SUM32)
        nested.before.update({"sub": DIR, "sub/dir": DIR})
        nested.after.update({"sub": DIR, "sub/dir": DIR})
        backslash = sealed("path sub\\fw.bin", "sub\\fw.bin", FF300, [], "sum32", FF300_SUM32,
                           on_disk="sub\\fw.bin" if linux else "sub/fw.bin")
        if not linux:
            backslash.before["sub"] = backslash.after["sub"] = DIR
        parent = sealed("path ../fw.bin", "../fw.bin", FF300, [], "sum32", FF300_SUM32,
                        cwd="work")
        for case in [nested, backslash, parent]:
            self.check(case)

    def test_earlier_files_are_replaced(self):
        # Earlier files of the same names are replaced by exactly the new bytes.
        stamped = sealed("replaces a longer stamped file", "fw.bin", FF300, [], "sum32",
                         FF300_SUM32)
        stamped.before["fw.bin.sum32[d42a0100]"] = b"old" * 400
        working = sealed("replaces a longer working file", "fw.bin", FF300, [], "sum32",
                         FF300_SUM32)
        working.before["fw.bin.sum32"] = b"\xee" * 5000
        for case in [stamped, working]:
            self.check(case)


class Sizes(E2ETest):
    """The report's size is the count of image bytes in the upgrade file."""

    def test_a_file_whose_size_reads_0(self):
        # /proc/version reads 0 as its size and gives its bytes all the same.
        skip = None if self.settings.platform != "windows" else "needs /proc"
        path = "Z:\\proc\\version" if self.settings.platform == "wine" else "/proc/version"
        image = Path("/proc/version").read_bytes() if skip is None else b""
        for args, block, big in [([], 0, False), (["-t", "crc32", "-e", "big", "-s", "64"], 64,
                                                   True)]:
            kind = "crc32" if args else "sum32"
            upgrade = seal(image, kind, big, block)
            self.check(Case(f"{path} {' '.join(args)}", ["-n", path] + args,
                            stdout=report(path, len(image), kind, tag(upgrade)),
                            after={stamped_name(path, kind, tag(upgrade)): upgrade}, skip=skip))


class Failures(E2ETest):
    """Runs that fail: the message, the exit status, the files left."""

    def test_failures(self):
        msg = self.message
        linux = self.settings.platform == "linux"
        image = {"fw.bin": FF300}
        for case in [
            Case("missing image", ["-n", "nope.bin"],
                 stderr=Panic(f"open nope.bin: {msg('ENOENT')}"), status=2),
            # A link at the working name loses its name; the device it points
            # to is never written.
            Case("link to a full device at the working name", ["-n", "fw.bin"],
                 stdout=b"fw.bin 300 sum32 d42a0100\n",
                 before={**image, "fw.bin.sum32": Link("/dev/full")},
                 after={**image, "fw.bin.sum32[d42a0100]": FF300_SUM32},
                 skip=None if linux else "needs /dev/full"),
            Case("directory at the stamped name", ["-n", "fw.bin"],
                 stdout="fw.bin 300 sum32 d42a0100\n重命名文件出错： rename fw.bin.sum32 "
                        f"fw.bin.sum32[d42a0100]: {msg('EISDIR')}\n".encode(),
                 status=1, before={**image, "fw.bin.sum32[d42a0100]": DIR,
                                   "fw.bin.sum32[d42a0100]/keep": b"kept"},
                 after={**image, "fw.bin.sum32[d42a0100]": DIR,
                        "fw.bin.sum32[d42a0100]/keep": b"kept", "fw.bin.sum32": FF300_SUM32}),
            # A directory opens on Linux; its read fails before anything is made.
            Case("directory as image", ["-n", "d"], stderr=Panic(f"read d: {msg('EISDIR')}"),
                 status=2, before={"d": DIR}, after={"d": DIR})
            if linux else
            # Windows opens no directory as a file: the first open fails.
            Case("directory as image", ["-n", "d"], stderr=Panic(f"open d: {msg('EACCES')}"),
                 status=2, before={"d": DIR}),
            self.unwritable_directory(),
        ]:
            self.check(case)

    def test_the_abort_the_documents_show(self):
        # README.md and fwsealcode(1) show one abort's standard error whole,
        # trace lines included: it must be what the tool prints.
        if self.settings.platform != "linux":
            self.skipTest("the documents show Linux's system message")
        command = "$ fwsealcode -n missing.bin -t crc32\n"
        root = Path(__file__).resolve().parents[2]
        readme = (root / "README.md").read_text(encoding="utf-8")
        page = (root / "docs" / "man" / "fwsealcode.1.in").read_text(encoding="utf-8")
        self.assertIn(command, readme)
        self.assertIn(command.replace("-", "\\-"), page)
        shown = readme.split(command, 1)[1].split("```\n", 1)[0]
        self.assertEqual(page.split(command.replace("-", "\\-"), 1)[1].split(".EE\n", 1)[0],
                         shown)
        self.check(Case("the documented abort", ["-n", "missing.bin", "-t", "crc32"],
                        stderr=shown.encode(), status=2))

    def test_stamped_names_at_the_limit_and_past_it(self):
        # The stamped name is the base name and 16 bytes (".sum32[", the tag,
        # "]"); the limit is 255 bytes on Linux, 255 UTF-16 units on
        # Windows. A name past it is refused before anything is made, with
        # the system's error for a name too long.
        windows = self.settings.platform != "linux"
        for image, fits_linux, fits_windows in [
            ("a" * 239, True, True),
            ("a" * 240, False, False),
            ("固" * 79 + "ab", True, True),  # 239 bytes, 81 units
            ("固" * 79 + "abc", False, True),  # 240 bytes, 82 units
            ("é" + "a" * 238, False, True),  # 240 bytes, 239 units
            ("é" + "a" * 239, False, False),  # 241 bytes, 240 units
        ]:
            fits = fits_windows if windows else fits_linux
            # Wine keeps Windows names as Unix names of as many bytes of UTF-8.
            skip = ("past the limit of Wine's Unix file names"
                    if self.settings.platform == "wine" and fits and not fits_linux else None)
            title = f"a stamped name of {len(image.encode()) + 16} bytes, " \
                    f"{len(image.encode('utf-16-le')) // 2 + 16} units"
            if fits:
                case = sealed(title, image, FF300, [], "sum32", FF300_SUM32)
                case.skip = skip
            else:
                case = Case(title, ["-n", image], status=2, before={image: FF300},
                            stderr=Panic(f"open {image}.sum32: {self.message('ENAMETOOLONG')}"))
            self.check(case)

    def unwritable_directory(self) -> Case:
        """A working directory the tool may read but not write to. Root
        writes anywhere, so as root the tool runs as nobody."""
        prefix: list[str] = []
        skip = None
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            if shutil.which("setpriv"):
                prefix = nobody_prefix()
            else:
                skip = "running as root and setpriv is missing, so permissions are not enforced"
        elif not hasattr(os, "geteuid"):
            skip = "needs POSIX permissions"
        if self.settings.platform != "linux":
            # A read-only directory does not stop Windows from creating files.
            skip = "needs POSIX permissions"
        return Case("unwritable working directory", ["-n", "fw.bin"],
                    stderr=Panic(f"open fw.bin.sum32: {self.message('EACCES')}"), status=2,
                    before={"w": DIR, "w/fw.bin": FF300}, cwd="w", prepare=lock_dir,
                    prefix=prefix, skip=skip)

    def test_links(self):
        # The report gives the size of the file a linked image names.
        # Whatever stands at the working name is removed, its name only,
        # except the image's own entry (a hard link to it), which is refused
        # untouched.
        linux_only = None if self.settings.platform == "linux" else "needs POSIX links"
        image = {"fw.bin": FF300}
        stamped_ff300 = {"fw.bin.sum32[d42a0100]": FF300_SUM32}
        itself = Panic("open fw.bin.sum32: the working name leads to the image itself")
        for case in [
            Case("image given by a symbolic link", ["-n", "link.bin"],
                 stdout=b"link.bin 300 sum32 d42a0100\n",
                 before={"target.bin": FF300, "link.bin": Link("target.bin")},
                 after={"target.bin": FF300, "link.bin": Link("target.bin"),
                        "link.bin.sum32[d42a0100]": FF300_SUM32},
                 skip=linux_only),
            # A symbolic link only points: it is removed like anything else
            # at the working name, and the image it points to stays whole.
            Case("working name a symbolic link to the image", ["-n", "fw.bin"],
                 stdout=b"fw.bin 300 sum32 d42a0100\n",
                 before={**image, "fw.bin.sum32": Link("fw.bin")},
                 after={**image, **stamped_ff300}, skip=linux_only),
            Case("working name a hard link to the image", ["-n", "fw.bin"], stderr=itself,
                 status=2, before=dict(image), after={**image, "fw.bin.sum32": FF300},
                 prepare=lambda root: os.link(root / "fw.bin", root / "fw.bin.sum32"),
                 skip=linux_only),
            # Started with standard input and output closed: the report is
            # lost, but it must not land in the upgrade file through a reused
            # descriptor.
            Case("standard input and output closed", ["-n", "fw.bin"],
                 prefix=["/bin/sh", "-c", 'exec "$@" <&- >&-', "sh"],
                 before=dict(image), after={**image, **stamped_ff300}, skip=linux_only),
        ]:
            self.check(case)


class CommandLines(E2ETest):
    """What the command line alone decides: nothing is opened."""

    def test_refused_command_lines(self):
        # The error screen on standard output, exit 2.
        for args, message in [
            ([], "[-n|--name] is required"),
            (["-n", "fw.bin", "extra.txt"], "unknown arguments extra.txt"),
            (["-n", "fw.bin", "-s", "1k"], "[-s|--section] bad integer value [1k]"),
            (["-hh", "-n", "fw.bin"], "[-h|--help] can only be present once"),
        ]:
            screen = ERROR_SCREEN if not args else message.encode() + b"\n" + ERROR_SCREEN_BODY
            self.check(Case(f"refused {' '.join(args) or '(no arguments)'}", args, stdout=screen,
                            status=2, before={"fw.bin": FF300}))

    def test_help_wins(self):
        # The help flag wins over everything else on the line, exit 0.
        for args in [["-h"], ["--help"], ["-n", "fw.bin", "-h"], ["--help", "-n", "fw.bin"],
                     ["-s", "abc", "-xh"]]:
            self.check(Case(f"help {' '.join(args)}", args, stdout=HELP_SCREEN,
                            before={"fw.bin": FF300}))

    def test_unknown_kind(self):
        # A kind the tool does not know is refused before anything is opened.
        for kind in ["md5", "CRC32", ""]:
            self.check(Case(f"unknown kind {kind!r}", ["-n", "fw.bin", "-t", kind, "-s", "4"],
                            stderr=f"unKown type: {kind}\n".encode(), status=2,
                            before={"fw.bin": FF300}))


if __name__ == "__main__":
    sys.exit(main([Builds, Files, Sizes, Failures, CommandLines], PLATFORMS, __doc__))
