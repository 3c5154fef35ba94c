#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The CMake package as a firmware project meets it: this build is
installed to a scratch prefix (`cmake --install`), the install layout is
checked, and the sample project in sample/ is configured against the
installed package (CMAKE_PREFIX_PATH) and built with Ninja, round after
round:

    sample_test.py --cmake cmake --build-dir build/release --sample tests/package/sample \\
        [--programs fwsealcode ...]

1. first build: both upgrade files are sealed, each alone in its directory,
   holding what an independent model of the upgrade file gives, and each
   record names its file; the deploy step copies the current one;
2. nothing changed: Ninja has no work to do;
3. the image rebuilt with the same bytes: it is sealed again, but the
   record stays untouched, so the deploy step does not run again, and the
   build after it has no work;
4. the image changed: sealed again, the record names the new file, the old
   one is gone, and the deploy step follows with the new file;
5. nothing changed again: no work;
6. another block size (the same stamped name): the record is rewritten and
   the deploy step follows;
7. two bytes of the sum32 image swapped (the same stamped name): the
   record is rewritten;
8. two upgrade files given one directory: configuring is refused.

The last line is "N passed, M failed"; the exit status is 1 on a failure."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

# Besides bin/<program> and share/man/man1/<program>.1 for every program.
LAYOUT = [
    "share/doc/fwsealcode/README.md",
    "share/doc/fwsealcode/LICENSE",
    "share/doc/fwsealcode/docs/windows.md",
    "share/bash-completion/completions/fwsealcode",
    "share/bash-completion/completions/fwsealcheck",
    "lib/cmake/fwsealcode/fwsealcodeConfig.cmake",
    "lib/cmake/fwsealcode/fwsealcodeConfigVersion.cmake",
    "share/fwsealcode/verifier/fwseal_verify.h",
    "share/fwsealcode/verifier/fwseal_verify.c",
]


def checksum(kind: str, data: bytes) -> int:
    return zlib.crc32(data) if kind == "crc32" else sum(data) & 0xFFFFFFFF


def seal(image: bytes, kind: str, big: bool, block: int) -> bytes:
    """The upgrade file: the image (in blocks, each followed by its word when
    block > 0), then the word of the whole image."""
    order = "big" if big else "little"
    out = bytearray()
    if block > 0:
        for start in range(0, len(image), block):
            piece = image[start:start + block]
            out += piece + checksum(kind, piece).to_bytes(4, order)
    else:
        out += image
    return bytes(out + checksum(kind, image).to_bytes(4, order))


class Check:
    def __init__(self) -> None:
        self.passed = 0
        self.failed = 0

    def __call__(self, name: str, ok: bool, detail: str = "") -> bool:
        if ok:
            self.passed += 1
            print(f"PASS {name}")
        else:
            self.failed += 1
            print(f"FAIL {name}" + (f": {detail}" if detail else ""))
        return ok


def run(command: list, cwd=None) -> subprocess.CompletedProcess:
    return subprocess.run([str(word) for word in command], cwd=cwd, capture_output=True,
                          text=True)


def stamped_files(directory: Path) -> list[str]:
    return sorted(p.name for p in directory.iterdir() if re.search(r"\[[0-9a-f]{8}\]$", p.name))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--programs", nargs="+", default=["fwsealcode"],
                        help="the programs the install ships")
    args = parser.parse_args()
    cmake = args.cmake
    check = Check()
    scratch = Path(tempfile.mkdtemp(prefix="fwsealcode-sample-"))
    try:
        prefix = scratch / "prefix"
        done = run([cmake, "--install", args.build_dir, "--prefix", prefix])
        if not check("cmake --install", done.returncode == 0, done.stdout + done.stderr):
            return 1
        for path in LAYOUT + [f"share/man/man1/{p}.1" for p in args.programs]:
            check(f"installed {path}", (prefix / path).is_file())
        for program in args.programs:
            check(f"bin/{program} is executable", os.access(prefix / "bin" / program, os.X_OK))

        payload = scratch / "payload.bin"
        image = bytes(range(256)) * 3 + b"tail"
        payload.write_bytes(image)
        build = scratch / "build"
        done = run([cmake, "-S", args.sample, "-B", build, "-G", "Ninja",
                    f"-DCMAKE_PREFIX_PATH={prefix}", f"-DSAMPLE_PAYLOAD={payload}"])
        if not check("configure the sample against the installed package",
                     done.returncode == 0, done.stdout + done.stderr):
            return 1

        def build_once(label: str) -> str:
            done = run([cmake, "--build", build, "--", "-j4"])
            check(f"{label}: build", done.returncode == 0, done.stdout + done.stderr)
            return done.stdout

        uses = {"app_upgrade": ["crc32", True, 16, build / "app_upgrade"],
                "app_plain": ["sum32", False, 0, build / "plain"]}

        def check_sealed(label: str, data: bytes) -> None:
            for name, (kind, big, block, directory) in uses.items():
                record = build / f"{name}.stamped"
                expected = seal(data, kind, big, block)
                stamp = expected[-4:].hex()
                want = directory / f"app.bin.{kind}[{stamp}]"
                text = record.read_text() if record.is_file() else "(no record)"
                check(f"{label}: {name}.stamped names {want.name}", text == f"{want}\n", text)
                check(f"{label}: {name} directory holds only the current file",
                      stamped_files(directory) == [want.name] if directory.is_dir() else False,
                      str(stamped_files(directory)) if directory.is_dir() else "no directory")
                check(f"{label}: {name} holds the upgrade file of the model",
                      want.is_file() and want.read_bytes() == expected)
            deployed = build / "deploy"
            name = (build / "app_upgrade.stamped").read_text().strip().rsplit("/", 1)[-1]
            check(f"{label}: deploy/ holds the recorded file, as sealed",
                  deployed.is_dir() and sorted(os.listdir(deployed)) == [name]
                  and (deployed / name).read_bytes()
                  == seal(data, "crc32", uses["app_upgrade"][1], uses["app_upgrade"][2]))

        def deploy_runs() -> int:
            log = build / "deploy-runs.txt"
            return len(log.read_text().splitlines()) if log.is_file() else 0

        out = build_once("first build")
        check("first build: both seals ran",
              "Sealing app_upgrade" in out and "Sealing app_plain" in out, out)
        check_sealed("first build", image)
        check("first build: deploy ran once", deploy_runs() == 1, str(deploy_runs()))

        out = build_once("nothing changed")
        check("nothing changed: no work", "no work to do" in out, out)

        record = build / "app_upgrade.stamped"
        before = record.stat().st_mtime_ns
        # Same bytes, newer time: what a relink that changed nothing gives.
        time.sleep(1.1)
        payload.write_bytes(image)
        out = build_once("same bytes again")
        check("same bytes again: sealed again", "Sealing app_upgrade" in out, out)
        check("same bytes again: record untouched", record.stat().st_mtime_ns == before)
        check("same bytes again: deploy did not run again", deploy_runs() == 1,
              str(deploy_runs()))
        check_sealed("same bytes again", image)
        out = build_once("after the same bytes")
        check("after the same bytes: no work", "no work to do" in out, out)

        changed = image[:100] + b"\x00new code\x00" + image[100:]
        payload.write_bytes(changed)
        out = build_once("image changed")
        check("image changed: both sealed again",
              "Sealing app_upgrade" in out and "Sealing app_plain" in out, out)
        check_sealed("image changed", changed)
        check("image changed: deploy followed", deploy_runs() == 2, str(deploy_runs()))

        out = build_once("nothing changed again")
        check("nothing changed again: no work", "no work to do" in out, out)

        # Another block size: the tag covers the image alone, so the name
        # stays; the record must change all the same, or the deploy step
        # would keep the file of the old block size.
        done = run([cmake, "-S", args.sample, "-B", build, "-DSAMPLE_SECTION=32"])
        check("another block size: reconfigure", done.returncode == 0, done.stdout + done.stderr)
        uses["app_upgrade"][2] = 32
        before = record.stat().st_mtime_ns
        out = build_once("another block size")
        check("another block size: sealed again", "Sealing app_upgrade" in out, out)
        check("another block size: the record was rewritten", record.stat().st_mtime_ns != before)
        check_sealed("another block size", changed)
        check("another block size: deploy followed", deploy_runs() == 3, str(deploy_runs()))

        # Two bytes swapped: the same sum32, so the same stamped name of
        # app_plain, with other content.
        swapped = bytearray(changed)
        swapped[0], swapped[1] = swapped[1], swapped[0]
        swapped = bytes(swapped)
        plain_record = build / "app_plain.stamped"
        before = plain_record.stat().st_mtime_ns
        time.sleep(0.01)
        payload.write_bytes(swapped)
        build_once("sum32 bytes moved")
        check("sum32 bytes moved: the same stamped name",
              seal(swapped, "sum32", False, 0)[-4:] == seal(changed, "sum32", False, 0)[-4:])
        check("sum32 bytes moved: the record was rewritten",
              plain_record.stat().st_mtime_ns != before)
        check_sealed("sum32 bytes moved", swapped)
        out = build_once("after the moved bytes")
        check("after the moved bytes: no work", "no work to do" in out, out)

        # A byte order that is neither big nor little seals little-endian
        # words, and the build shows the tool's warning.
        done = run([cmake, "-S", args.sample, "-B", build, "-DSAMPLE_EN=BIG"])
        check("byte order BIG: reconfigure", done.returncode == 0, done.stdout + done.stderr)
        uses["app_upgrade"][1] = False
        out = build_once("byte order BIG")
        check("byte order BIG: the warning is shown",
              'warning: -e BIG is not "big": the words are little-endian\n' in out, out)
        check_sealed("byte order BIG", swapped)

        # One directory for two upgrade files is refused before anything runs.
        shared = scratch / "shared"
        done = run([cmake, "-S", args.sample, "-B", shared, "-G", "Ninja",
                    f"-DCMAKE_PREFIX_PATH={prefix}", f"-DSAMPLE_PAYLOAD={payload}",
                    "-DSAMPLE_SHARE_DIRECTORY=ON"])
        check("a shared directory is refused",
              done.returncode != 0
              and "is already the one of app_plain" in " ".join(done.stderr.split()),
              done.stdout + done.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{check.passed} passed, {check.failed} failed")
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
