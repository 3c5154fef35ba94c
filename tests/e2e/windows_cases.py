#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end cases that only the Windows build has: Windows path forms,
UTF-16 file names, the console, raw command lines as Windows hands them
over, what stands at the working name, an image that changes between its two
readings, and runs started at once in one directory.

    windows_cases.py --platform wine --tool build/windows/wine-run.sh \\
        --tool build/windows/src/fwsealcode.exe

The last --tool word is fwsealcode.exe; the words before it start a Windows
program (the Wine loader, or nothing on Windows itself). --platform is wine
(the default) or windows. Every case runs in a fresh temporary directory and
checks standard output, standard error, the exit status and every file left
behind, like run_e2e.py. How the tool is reached differs per case (pipe,
file, console or batch: see Tool.run in harness.py).

Runs started at once (Together) share one fresh directory per round; each
must exit 0 with its own report line and leave its stamped file, holding the
upgrade file the model in harness.py computes, and no working file.

The command line and the output are those of harness.py: the last line is
"N passed, M failed"; the exit status is 1 when any case failed.
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from functools import cache
from pathlib import Path
from typing import Callable, Optional, Union

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (DIR, ERROR_SCREEN_BODY, HELP_SCREEN, Case, E2ETest, Panic,  # noqa: E402
                     Tree, big_endian, compare, compare_trees, main, make_tree, read_tree,
                     Tool, report, seal, stamped_name, system_message, tag, unlock,
                     wine_did_not_start)

FF300 = b"\xff" * 300
FF300_SUM32 = FF300 + bytes.fromhex("d42a0100")
DIGITS_CRC32_BIG = b"123456789" + bytes.fromhex("cbf43926")


@dataclass
class Together:
    """Runs started at once in one working directory, `rounds` times. Each
    run is (image path, kind, byte order, block size)."""

    name: str
    runs: list[tuple[str, str, str, int]]
    rounds: int = 3


def built(path: str, image: bytes, upgrade: bytes, stamped: str, report_kind: str = "sum32",
          image_at: Optional[str] = None, **more) -> dict:
    """The before and after trees and the report line of a successful build of
    `image` found at `image_at` (default: `path`) and named `path`."""
    image_at = image_at or path
    before: Tree = {image_at: image}
    parent = image_at.rsplit("/", 1)[0] if "/" in image_at else ""
    while parent:
        before[parent] = DIR
        parent = parent.rsplit("/", 1)[0] if "/" in parent else ""
    cwd = more.get("cwd", "")
    if cwd:
        before[cwd] = DIR
    after = dict(before)
    after[(cwd + "/" if cwd else "") + stamped] = upgrade
    return {"before": before, "after": after, **more,
            "stdout": lambda root: report(path(root) if callable(path) else path, len(image),
                                          report_kind, tag(upgrade))}


def cases(platform: str) -> list[Case]:
    msg = lambda name: system_message(platform, name)  # noqa: E731
    out: list[Case] = []

    # Windows path forms: the report line shows the path as typed, the
    # upgrade file lands in the working directory under the base name.
    def success(name: str, arg: Union[str, Callable[[str], str]], image_at: str,
                cwd: str = "", mode: str = "pipe") -> Case:
        shape = built(arg, FF300, FF300_SUM32, "fw.bin.sum32[d42a0100]", image_at=image_at,
                      cwd=cwd)
        args = (lambda root: ["-n", arg(root)]) if callable(arg) else ["-n", arg]
        return Case(name, args, stdout=shape["stdout"], before=shape["before"],
                       after=shape["after"], cwd=cwd, mode=mode)

    out += [
        success("backslashes", "img\\sub\\fw.bin", "img/sub/fw.bin"),
        success("backslash and slash mixed", "img/sub\\fw.bin", "img/sub/fw.bin"),
        success("parent directory with backslashes", "..\\img\\fw.bin", "img/fw.bin",
                cwd="work"),
        success("absolute with drive and backslashes",
                lambda root: root + "\\img\\fw.bin", "img/fw.bin", cwd="work"),
        success("absolute with drive and slashes",
                lambda root: root.replace("\\", "/") + "/img/fw.bin", "img/fw.bin",
                cwd="work"),
        success("rooted without drive", lambda root: root[2:] + "\\img\\fw.bin", "img/fw.bin",
                cwd="work"),
        success("drive-relative: the drive's current directory", lambda root: root[:2] + "fw.bin",
                "fw.bin"),
        success("extended-length path", lambda root: "\\\\?\\" + root + "\\img\\fw.bin",
                "img/fw.bin", cwd="work"),
        Case("missing directory", ["-n", "nodir\\fw.bin"],
                stderr=Panic(f"open nodir\\fw.bin: {msg('PATH_NOT_FOUND')}"), status=2),
        Case("invalid name", ["-n", "fw?.bin"],
                stderr=Panic(f"open fw?.bin: {msg('INVALID_NAME')}"), status=2),
    ]

    # File names travel as UTF-16: Chinese, blanks, and a character beyond
    # the BMP (a surrogate pair) through open, create and rename.
    for name, image_name in [("Chinese name with a blank", "固件 升级.bin"),
                             ("name beyond the BMP", "\U0001F600.bin")]:
        shape = built(image_name, b"123456789", DIGITS_CRC32_BIG,
                      f"{image_name}.crc32[cbf43926]", report_kind="crc32")
        out.append(Case(name, ["-n", image_name, "-t", "crc32", "-e", "big"], **shape))
    shape = built("目录\\固件.bin", FF300, FF300_SUM32, "固件.bin.sum32[d42a0100]",
                  image_at="目录/固件.bin")
    out.append(Case("Chinese directory", ["-n", "目录\\固件.bin"], **shape))
    out.append(Case("missing Chinese name", ["-n", "缺失.bin"],
                       stderr=Panic(f"open 缺失.bin: {msg('ENOENT')}"), status=2))

    # Files and pipes get the UTF-8 bytes unchanged: no BOM, no carriage
    # return.
    image = {"fw.bin": FF300}
    out += [
        Case("help to a file", ["-h"], stdout=HELP_SCREEN, before=dict(image), mode="file"),
        Case("report to a file", ["-n", "固件.bin"],
                **built("固件.bin", FF300, FF300_SUM32, "固件.bin.sum32[d42a0100]"), mode="file"),
        Case("unknown kind to a file", ["-n", "fw.bin", "-t", "校验"],
                stderr="unKown type: 校验\n".encode(), status=2, before=dict(image), mode="file"),
        Case("panic to a file", ["-n", "缺失.bin"],
                stderr=Panic(f"open 缺失.bin: {msg('ENOENT')}"), status=2, mode="file"),
    ]

    # A console: the text is decoded and written as UTF-16, and arrives
    # whole, Chinese included.
    out += [
        Case("help on a console", ["-h"], stdout=HELP_SCREEN, before=dict(image),
                mode="console"),
        Case("report on a console", ["-n", "固件.bin"],
                **built("固件.bin", FF300, FF300_SUM32, "固件.bin.sum32[d42a0100]"),
                mode="console"),
        Case("unknown kind on a console", ["-n", "fw.bin", "-t", "校验"],
                stdout="unKown type: 校验\n".encode(), status=2, before=dict(image),
                mode="console"),
        Case("refused line on a console", ["-n", "fw.bin", "多余"],
                stdout="unknown arguments 多余\n".encode() + ERROR_SCREEN_BODY, status=2,
                before=dict(image), mode="console"),
    ]

    # Raw command lines, split by the classic run-time rules; the program
    # path itself is quoted.
    out += [
        Case("doubled quote closes the stretch", [], raw='-n fw.bin -t "a""b c"',
                stdout=b"unknown arguments c\n" + ERROR_SCREEN_BODY, status=2,
                before=dict(image), mode="batch"),
        Case("escaped quotes", [], raw='-n fw.bin -t \\"crc32\\"',
                stderr=b'unKown type: "crc32"\n', status=2, before=dict(image), mode="batch"),
        Case("tabs separate", [], raw="-n\tfw.bin\t-t\tcrc32",
                **built("fw.bin", FF300, FF300 + bytes.fromhex("81180a1c"),
                        "fw.bin.crc32[81180a1c]", report_kind="crc32"), mode="batch"),
        Case("quoted path with a blank, 2n backslashes before the quote", [],
                raw='-n "sub dir\\\\"fw.bin',
                **built("sub dir\\fw.bin", FF300, FF300_SUM32, "fw.bin.sum32[d42a0100]",
                        image_at="sub dir/fw.bin"), mode="batch"),
        Case("empty quoted argument as the value", [], raw='-n fw.bin -t ""',
                stderr=b"unKown type: \n", status=2, before=dict(image), mode="batch"),
    ]
    out += working_name_cases(msg)
    out.append(changed_image_case(platform))
    return out


def working_name_cases(msg: Callable[[str], str]) -> list[Case]:
    """What stands at the working name: anything but the image's own entry
    loses its name, and the working file is new; a name that cannot be
    removed ends the run untouched. (Symbolic links are left out: Wine 8
    follows a Unix symbolic link even for DeleteFileW and for an open with
    FILE_FLAG_OPEN_REPARSE_POINT, so it removes the target, where Windows
    removes the link.)"""
    image = {"fw.bin": FF300}
    stamped = {"fw.bin.sum32[d42a0100]": FF300_SUM32}
    other = b"another file, linked at the working name\n" * 20
    report = b"fw.bin 300 sum32 d42a0100\n"

    def hard_link(source: str) -> Callable[[Path], None]:
        return lambda root: os.link(root / source, root / "fw.bin.sum32")

    def read_only(root: Path) -> None:
        # Windows sees the read-only attribute and refuses to delete.
        (root / "fw.bin.sum32").chmod(0o444)

    return [
        Case("working name a hard link to the image", ["-n", "fw.bin"],
                stderr=Panic("open fw.bin.sum32: the working name leads to the image itself"),
                status=2, before=dict(image), after={**image, "fw.bin.sum32": FF300},
                prepare=hard_link("fw.bin")),
        Case("working name a hard link to another file", ["-n", "fw.bin"], stdout=report,
                before={**image, "other.bin": other},
                after={**image, "other.bin": other, **stamped}, prepare=hard_link("other.bin")),
        Case("directory at the working name", ["-n", "fw.bin"],
                stderr=Panic(f"open fw.bin.sum32: {msg('EACCES')}"), status=2,
                before={**image, "fw.bin.sum32": DIR, "fw.bin.sum32/keep": b"kept"}),
        Case("read-only file at the working name", ["-n", "fw.bin"],
                stderr=Panic(f"open fw.bin.sum32: {msg('EACCES')}"), status=2,
                before={**image, "fw.bin.sum32": b"old"}, prepare=read_only),
    ]


UUID_LINE = re.compile(rb"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\n")


def changed_image_case(platform: str) -> Case:
    """An image that changes between its two readings: every reading of the
    kernel's random UUID file is another UUID line of 37 bytes. The working
    file keeps the first copy, in blocks of 16 with their words, and no
    trailing word."""

    def first_copy(left: Tree) -> Tree:
        kept = left.get("uuid.sum32")
        if isinstance(kept, bytes) and len(kept) == 37 + 3 * 4:
            line = kept[0:16] + kept[20:36] + kept[40:45]
            if UUID_LINE.fullmatch(line):
                return {"uuid.sum32": seal(line, "sum32", False, 16)[:-4]}
        return {"uuid.sum32": b"<a UUID line in blocks of 16 with their words, no trailing word>"}

    return Case("image changed between its two readings",
                   ["-n", "/proc/sys/kernel/random/uuid", "-s", "16"],
                   stderr=Panic("read /proc/sys/kernel/random/uuid: "
                                "the image changed between its two readings"),
                   status=2, after_of=first_copy,
                   skip=None if platform == "wine" else "needs Wine's view of /proc")


# Two images under one base name, so that every run below works under the
# working name fw.bin.sum32. Big enough that the runs overlap.
IMAGE_SIZES = {"a/fw.bin": 8 << 20, "b/fw.bin": (6 << 20) + 7}


@cache
def together_image(path: str) -> bytes:
    return random.Random(path).randbytes(IMAGE_SIZES[path])


def together_cases() -> list[Together]:
    return [
        Together("two at once, two images, one working name",
                 [("a\\fw.bin", "sum32", "little", 0), ("b\\fw.bin", "sum32", "little", 0)],
                 rounds=4),
        # Two of them share the image and the stamped name: the one left
        # there must be exactly either's.
        Together("four at once, one image with other blocks and byte order, and another",
                 [("a\\fw.bin", "sum32", "little", 0), ("a\\fw.bin", "sum32", "little", 1000003),
                  ("a\\fw.bin", "sum32", "big", 0), ("b\\fw.bin", "sum32", "little", 0)]),
    ]


# --- Running ------------------------------------------------------------

def run_together(case: Together, tool: Tool) -> list[str]:
    images: Tree = {"a": DIR, "b": DIR}
    images.update({path: together_image(path) for path in IMAGE_SIZES})
    # What each run must print, and every upgrade file that may stand under
    # each stamped name.
    reports: list[bytes] = []
    stamped: dict[str, list[bytes]] = {}
    for path, kind, order, block in case.runs:
        image = together_image(path.replace("\\", "/"))
        upgrade = seal(image, kind, big_endian(order), block)
        reports.append(report(path, len(image), kind, tag(upgrade)))
        stamped.setdefault(stamped_name(path, kind, tag(upgrade)), []).append(upgrade)
    problems: list[str] = []
    for round_number in range(1, case.rounds + 1):
        root = Path(tempfile.mkdtemp(prefix="fwsealcode-win-"))
        try:
            make_tree(root, images)
            arguments = [["-n", path, "-t", kind, "-e", order, "-s", str(block)]
                         for path, kind, order, block in case.runs]
            runs = [subprocess.Popen(list(tool.words) + args, cwd=root, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for args in arguments]
            found: list[str] = []
            for number, (run, line, args) in enumerate(zip(runs, reports, arguments), 1):
                try:
                    stdout, stderr = run.communicate(timeout=120)
                except subprocess.TimeoutExpired:
                    run.kill()
                    stdout, stderr = run.communicate()
                    found.append(f"run {number}: still running after 120 s")
                if wine_did_not_start(run.returncode, stdout, stderr):
                    # It did nothing, so it runs again, now after the others.
                    again = tool.run(args, root, mode="pipe", timeout=120)
                    run.returncode, stdout, stderr = again.status, again.out, again.err
                found += [f"run {number}: {problem}" for problem in
                          compare("stdout", line, stdout) + compare("stderr", b"", stderr)]
                if run.returncode != 0:
                    found.append(f"run {number}: exit status: expected 0, got {run.returncode}")
            left = read_tree(root)
            after = dict(images)
            for name, upgrades in stamped.items():
                # Where runs share a stamped name, the last rename wins.
                after[name] = left[name] if left.get(name) in upgrades else upgrades[0]
            found += compare_trees(after, left)
            problems += [f"round {round_number}: {problem}" for problem in found]
        finally:
            unlock(root)
            shutil.rmtree(root, ignore_errors=True)
    return problems


class WindowsOnly(E2ETest):
    """Cases only the Windows build has; each run in a fresh directory."""

    def test_windows_cases(self):
        on_windows = os.name == "nt"
        for case in cases(self.settings.platform):
            if case.mode == "console" and on_windows:
                case.skip = "needs a terminal driven by `script`"
            self.check(case)

    def test_runs_started_at_once(self):
        for case in together_cases():
            if not self.settings.selects(self.id(), case.name):
                continue
            with self.subTest(case.name):
                problems = run_together(case, self.tool)
                if problems:
                    self.fail("\n".join(problems))


if __name__ == "__main__":
    sys.exit(main([WindowsOnly], ["wine", "windows"], __doc__))
