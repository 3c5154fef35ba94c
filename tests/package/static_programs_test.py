#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the Linux archive's programs where no shared library exists and
compares what they do with the .deb's programs, byte for byte:

    static_programs_test.py --static DIR --dynamic DIR [--emulator QEMU]

DIR holds fwsealcode and fwsealcheck: --static the archive's (linked
statically), --dynamic the .deb's of this machine. The static programs run
in an empty root (chroot; through a user namespace, unshare --map-root-user,
when not root) that holds nothing but them and the files of the cases: no
loader, no libc, no /proc, /dev or /etc. The dynamic ones run outside it, in
a directory of the same layout. Every case gives both the same command line
from the same relative directory, and must give the same exit status,
standard output and standard error, and leave the same files with the same
bytes: sealing whole and in blocks, checks that pass and fail, --detect,
--extract, the usage screens, a refused command line and the system's error
texts (strerror, from the C library each carries). The large image is
checked and searched in parts side by side, on threads, when the process may
use more than one processor. A dynamic program copied into the root must
fail to start there, which shows the root is empty indeed; and the sealed
files match a model of the upgrade file (zlib's CRC-32, a byte sum), so that
two equal wrong outputs cannot pass.

With --emulator, the static programs are another architecture's (the
aarch64 archive's), run by that QEMU user-mode emulator (qemu-aarch64) on
its most capable processor, so that every checksum kernel the programs pick
at run time is the one they would pick on the newest Arm processors. QEMU is
itself linked dynamically, so no empty root can hold it: the programs run in
a directory of the same layout as the dynamic ones'. They still load no
library: QEMU maps a program without a program interpreter alone (which
limits_test.py checks in their ELF headers), and an emulated program cannot
use the host's libraries. They are compared with this machine's dynamic
programs, the same cases byte for byte: the same tool on two architectures.

Exit status 77 (skipped) when neither chroot (root) nor a user namespace is
available, or the emulator is not installed."""

import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

PROGRAMS = ("fwsealcode", "fwsealcheck")
# Both programs read no environment; they get the same small one all the same.
ENVIRONMENT = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
SMALL = "fw.bin"
LARGE = "big.bin"
# Past the size from which fwsealcheck reads a file in parts side by side.
LARGE_LENGTH = 24 * 1024 * 1024 + 123


def word(value: int, order: str) -> bytes:
    return struct.pack(">I" if order == "big" else "<I", value & 0xFFFFFFFF)


def model(image: bytes, kind: str, order: str, block: int) -> bytes:
    """The upgrade file, from its description: the blocks, each followed by
    its own checksum word, then the trailing word over the whole image."""
    total = zlib.crc32 if kind == "crc32" else sum
    out = bytearray()
    if block > 0:
        for start in range(0, len(image), block):
            piece = image[start:start + block]
            out += piece + word(total(piece), order)
    else:
        out += image
    return bytes(out + word(total(image), order))


def stamped(path: str, image: bytes, kind: str, order: str) -> str:
    tag = word((zlib.crc32 if kind == "crc32" else sum)(image), order).hex()
    return f"{path}.{kind}[{tag}]"


class Roots:
    """The empty root of the static programs and the directory of the
    dynamic ones, each with the programs in bin/ and the cases' files on
    top, where the programs run (chroot starts them in the root; the
    sealer writes its file in the directory it runs in)."""

    def __init__(self, scratch: str, static_dir: str, dynamic_dir: str, isolation: list[str],
                 emulator: list[str] | None = None):
        self.static = os.path.join(scratch, "empty-root")
        self.dynamic = os.path.join(scratch, "dynamic")
        self.isolation = isolation
        self.emulator = emulator
        for root, programs in ((self.static, static_dir), (self.dynamic, dynamic_dir)):
            os.makedirs(os.path.join(root, "bin"))
            for program in PROGRAMS:
                shutil.copy2(os.path.join(programs, program), os.path.join(root, "bin", program))

    def put(self, path: str, data: bytes) -> None:
        for root in (self.static, self.dynamic):
            with open(os.path.join(root, path), "wb") as out:
                out.write(data)

    def run_static(self, argv: list[str]) -> subprocess.CompletedProcess:
        if self.emulator:
            # -0: the program sees the same argv[0] as in the root.
            program = os.path.join(self.static, argv[0].lstrip("/"))
            return subprocess.run(self.emulator + ["-0", argv[0], program] + argv[1:],
                                  cwd=self.static, capture_output=True, env=ENVIRONMENT,
                                  check=False)
        return subprocess.run(self.isolation + [self.static] + argv, capture_output=True,
                              env=ENVIRONMENT, check=False)

    def run_dynamic(self, argv: list[str]) -> subprocess.CompletedProcess:
        return subprocess.run(argv, executable=os.path.join(self.dynamic, argv[0].lstrip("/")),
                              cwd=self.dynamic, capture_output=True, env=ENVIRONMENT, check=False)

    def files(self, root: str) -> dict[str, bytes]:
        found = {}
        for name in sorted(os.listdir(root)):
            if name == "bin":
                continue
            path = os.path.join(root, name)
            if os.path.isdir(path):
                found[name] = b"(a directory)"
                continue
            with open(path, "rb") as f:
                found[name] = f.read()
        return found


def find_isolation(scratch: str) -> tuple[list[str] | None, str]:
    """The command that runs a program in a root of ours, or None and why
    there is none. chroot reports its own failure with 125 and a program it
    could not start with 127: an empty root and a missing program tell
    which one happened."""
    empty = os.path.join(scratch, "probe")
    os.mkdir(empty)
    tries = []
    if os.geteuid() == 0:
        tries.append(["chroot"])
    if shutil.which("unshare"):
        tries.append(["unshare", "--map-root-user", "chroot"])
    reasons = []
    for command in tries:
        done = subprocess.run(command + [empty, "/nothing"], capture_output=True, text=True,
                              check=False)
        if done.returncode == 127:
            return command, ""
        reasons.append(f"{' '.join(command)}: {done.stderr.strip() or f'exit {done.returncode}'}")
    if not tries:
        reasons.append("not root, and no unshare for a user namespace")
    return None, "; ".join(reasons)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--static", required=True)
    parser.add_argument("--dynamic", required=True)
    parser.add_argument("--emulator")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="fwsealcode-static-")
    try:
        if args.emulator:
            emulator = shutil.which(args.emulator)
            if emulator is None:
                print(f"skipped: the static programs under {args.emulator}: not installed")
                return 77
            return run_cases(Roots(scratch, args.static, args.dynamic, [],
                                   [emulator, "-cpu", "max"]))
        isolation, why = find_isolation(scratch)
        if isolation is None:
            print(f"skipped: the static programs in an empty root: no chroot ({why})")
            return 77
        return run_cases(Roots(scratch, args.static, args.dynamic, isolation))
    finally:
        shutil.rmtree(scratch)


def kernels_told_apart(out: bytes) -> bytes:
    """fwsealcheck --version's output with its kernels line cut to its
    lead: the kernels are the processor's, which differ between the
    architectures, while every other byte must be the same."""
    return re.sub(rb"(?m)^kernels: .+$", b"kernels: ...", out)


def run_cases(roots: Roots) -> int:
    generator = random.Random(20)
    small = generator.randbytes(3000)
    large = generator.randbytes(LARGE_LENGTH)
    roots.put(SMALL, small)
    roots.put(LARGE, large)
    os.mkdir(os.path.join(roots.static, "folder"))
    os.mkdir(os.path.join(roots.dynamic, "folder"))

    whole = stamped(SMALL, small, "crc32", "big")
    blocks = stamped(SMALL, small, "sum32", "little")
    large_sealed = stamped(LARGE, large, "crc32", "big")
    # What the seals must leave, from the model.
    sealed = {whole: model(small, "crc32", "big", 0), blocks: model(small, "sum32", "little", 1024),
              large_sealed: model(large, "crc32", "big", 4096)}

    # A copy of a sealed file with one bit changed, in both roots.
    def corrupt(name: str, source: str, at: int) -> None:
        data = bytearray(sealed[source])
        data[at] ^= 0x40
        roots.put(name, bytes(data))

    seal, check = "/bin/fwsealcode", "/bin/fwsealcheck"
    small_options = ["-t", "sum32", "-e", "little", "-s", "1024"]
    large_options = ["-t", "crc32", "-e", "big", "-s", "4096"]
    # (what it shows, exit status, command line, set-up before it runs)
    cases = [
        ("the sealer's usage screen, no option", 2, [seal], None),
        ("the sealer's usage screen, --help", 0, [seal, "--help"], None),
        ("an unknown kind refused", 2, [seal, "-n", SMALL, "-t", "bogus"], None),
        ("a missing image (ENOENT)", 2, [seal, "-n", "missing.bin", "-t", "crc32"], None),
        ("an image below a file (ENOTDIR)", 2, [seal, "-n", SMALL + "/x"], None),
        ("a directory as the image (EISDIR)", 2, [seal, "-n", "folder"], None),
        ("sealing whole", 0, [seal, "-n", SMALL, "-t", "crc32", "-e", "big"], None),
        ("sealing in blocks", 0, [seal, "-n", SMALL] + small_options, None),
        ("sealing a large image in blocks", 0, [seal, "-n", LARGE] + large_options, None),
        ("the checker's usage screen", 0, [check, "--help"], None),
        ("the checker's version", 0, [check, "--version"], None),
        ("an unknown option refused", 2, [check, "-q", SMALL], None),
        ("no file to check", 2, [check], None),
        ("a missing file (ENOENT)", 2, [check, "missing.bin"], None),
        ("a directory as the file (EISDIR)", 2, [check, "folder"], None),
        ("a whole file checked", 0, [check, "-t", "crc32", "-e", "big", whole], None),
        ("a block file checked with its options", 0, [check] + small_options + [blocks], None),
        ("a block file checked without them: BAD, and the hint", 1, [check, blocks], None),
        ("a corrupted block file: BAD", 1, [check] + small_options + ["corrupt.bin"],
         lambda: corrupt("corrupt.bin", blocks, 2000)),
        ("--detect of both small files", 0, [check, "--detect", whole, blocks], None),
        ("a large file checked in parts", 0, [check] + large_options + [large_sealed], None),
        ("a large corrupted file checked in parts: BAD", 1,
         [check] + large_options + ["corrupt-big.bin"],
         lambda: corrupt("corrupt-big.bin", large_sealed, LARGE_LENGTH - 5000)),
        ("--detect of a large file, searched in parts", 0, [check, "--detect", large_sealed], None),
        ("--extract of the large image", 0,
         [check] + large_options + ["-x", "extracted.bin", large_sealed], None),
    ]

    failures = 0
    for what, status, argv, setup in cases:
        if setup:
            setup()
        static = roots.run_static(argv)
        dynamic = roots.run_dynamic(argv)
        if roots.emulator:
            # The one answer that tells the architectures apart: --version's
            # line of the kernels each processor runs.
            static.stdout = kernels_told_apart(static.stdout)
            dynamic.stdout = kernels_told_apart(dynamic.stdout)
        problems = []
        for field in ("returncode", "stdout", "stderr"):
            if getattr(static, field) != getattr(dynamic, field):
                problems.append(f"{field}: static {getattr(static, field)!r:.400}\n"
                                f"          dynamic {getattr(dynamic, field)!r:.400}")
        if dynamic.returncode != status:
            problems.append(f"exit {dynamic.returncode}, not {status}")
        if roots.files(roots.static) != roots.files(roots.dynamic):
            problems.append(f"files differ: static {sorted(roots.files(roots.static))}, "
                            f"dynamic {sorted(roots.files(roots.dynamic))}")
        if problems:
            failures += 1
            print(f"FAIL {what}: {' '.join(argv)}")
            for problem in problems:
                print(f"  {problem}")
        else:
            print(f"PASS {what} (exit {status}, {len(static.stdout)}+{len(static.stderr)} bytes out)")

    files = roots.files(roots.static)
    for path, data in list(sealed.items()) + [("extracted.bin", large)]:
        name = os.path.basename(path)
        if files.get(name) != data:
            failures += 1
            print(f"FAIL {name}: missing, or other bytes than the model's")

    # A program that needs the loader cannot start in the root (under the
    # emulator there is no root: the programs' ELF headers show it instead).
    if not roots.emulator:
        shutil.copy2(os.path.join(roots.dynamic, "bin", "fwsealcheck"),
                     os.path.join(roots.static, "bin", "dynamic-fwsealcheck"))
        control = roots.run_static(["/bin/dynamic-fwsealcheck", "--version"])
        if control.returncode != 127:
            failures += 1
            print(f"FAIL the root is not empty: the dynamic fwsealcheck ran there "
                  f"(exit {control.returncode}, {control.stdout!r})")

    processors = len(os.sched_getaffinity(0))
    sides = ("in parts on threads" if processors > 1
             else "in one reading (one processor: no threads)")
    where = (f"emulator: {' '.join(roots.emulator)}" if roots.emulator
             else f"isolation: {' '.join(roots.isolation)}")
    print(f"{len(cases)} cases, large files {sides}, {where}")
    if failures:
        print(f"{failures} failed")
        return 1
    print("static programs: same outputs and files as the dynamic ones, "
          + ("under the emulator" if roots.emulator else "in an empty root"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
