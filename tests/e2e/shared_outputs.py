#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end cases of runs that share an output, on Linux and under Wine:
checks started together with one --extract OUT, a sealer whose standard
output does not drain beside another run in its directory, runs whose copy
fails while the second reading waits beside it, and image names that would
put the upgrade file outside the current directory.

    shared_outputs.py --sealer build/release/src/fwsealcode \\
        --tool build/release/src/fwsealcheck
    shared_outputs.py --platform wine --sealer build/windows/wine-run.sh \\
        --sealer build/windows/src/fwsealcode.exe \\
        --tool build/windows/wine-run.sh --tool build/windows/src/fwsealcheck.exe

--sealer WORD gives the words that start fwsealcode, as --tool does for
fwsealcheck; every other option is harness.py's. The upgrade files come from
harness.py's own model, never from the sealer. The last line is "N passed,
M failed"; the exit status is 1 when any failed.
"""

import errno
import fcntl
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_cases import sealer_words  # noqa: E402
from harness import MIB, E2ETest, Tool, main, seal, started_while_wine_fails  # noqa: E402

SEALER: Optional[Tool] = None


def digest(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


class Scratch(E2ETest):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="fwsealcode-shared-"))

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def wine(self) -> bool:
        return self.settings.platform == "wine"


class ExtractRaces(Scratch):
    """Checks with one OUT started together take turns: at the moment a run
    ends with 0, OUT holds exactly the image that run checked or the image
    of a good run that ended after it; never a partial file, never the
    image of a file that failed its check; and no working file stays."""

    def race(self, plans: list[tuple[str, bytes, bool]], stagger: float,
             apart: bool = False) -> None:
        """Runs one check per plan (its file's name, its image, whether its
        file is good), each started `stagger` seconds after the one before
        has made its working file (0: all at once),
        all with -x OUT, and checks every end against what OUT held then.
        Runs `apart` start each in a directory of its own below OUT's, with
        -x ../OUT: they take turns by the lock of OUT's directory, not of
        their own."""
        work = self.root / f"round-{len(list(self.root.iterdir()))}"
        work.mkdir()
        out_name = "../OUT" if apart else "OUT"
        cwds = []
        for index, (name, image, good) in enumerate(plans):
            upgrade = bytearray(seal(image, "crc32", block=4096))
            if not good:
                upgrade[-1] ^= 0x01
            cwd = work / f"run-{index}" if apart else work
            cwd.mkdir(exist_ok=True)
            (cwd / name).write_bytes(upgrade)
            cwds.append(cwd)
        ends = []  # (start, end, run, status, digest of OUT at the end, stdout, stderr)
        lock = threading.Lock()

        def one(index: int, name: str) -> None:
            def start_run() -> tuple[float, subprocess.CompletedProcess]:
                # The start of the run that ran: a good run that ended
                # after it may hold OUT.
                start = time.monotonic()
                return start, subprocess.run(list(self.tool.words) + ["-t", "crc32", "-s", "4096",
                                                                      "-x", out_name, name],
                                             cwd=cwds[index], stdin=subprocess.DEVNULL,
                                             capture_output=True, timeout=300)

            start, done = started_while_wine_fails(
                self.wine(), start_run,
                lambda run: (run[1].returncode, run[1].stdout, run[1].stderr))
            out, err = done.stdout, done.stderr
            end = time.monotonic()
            try:
                held = digest((work / "OUT").read_bytes())
            except FileNotFoundError:
                held = None
            with lock:
                ends.append((start, end, index, done.returncode, held, out, err))

        threads = []
        for index, (name, _, _) in enumerate(plans):
            thread = threading.Thread(target=one, args=(index, name))
            thread.start()
            threads.append(thread)
            if stagger:
                # The next run starts once this one writes its working file
                # (or has ended), however slow the machine.
                deadline = time.monotonic() + 30
                while (thread.is_alive() and not (work / "OUT.part").exists()
                       and time.monotonic() < deadline):
                    time.sleep(0.005)
                time.sleep(stagger)
        for thread in threads:
            thread.join()

        images = [digest(image) for _, image, _ in plans]
        for start, _, index, status, held, out, err in ends:
            name, _, good = plans[index]
            if good:
                self.assertEqual((status, out, err), (0, f"{name}: ok\n".encode(), b""),
                                 f"{name} is good")
                # A good run that ended before this one began cannot be at
                # OUT now: this run's rename came after it.
                later_good = {images[i] for _, e, i, s, _, _, _ in ends if s == 0 and e > start}
                self.assertIn(held, {images[index]} | later_good,
                              f"{name} ended with 0 while OUT held "
                              f"{'nothing' if held is None else 'another image'}")
            else:
                self.assertEqual(status, 1, f"{name} is bad: {out!r} {err!r}")
                self.assertTrue(out.startswith(f"{name}: BAD ".encode()), out)
        left = sorted(str(p.relative_to(work)) for p in work.rglob("*") if p.is_file())
        files = sorted(str((cwds[i] / name).relative_to(work))
                       for i, (name, _, _) in enumerate(plans))
        self.assertEqual(left, sorted(files + ["OUT"]) if any(g for _, _, g in plans) else files,
                         "no working file stays")
        if "OUT" in left:
            self.assertIn(digest((work / "OUT").read_bytes()),
                          {images[i] for i, (_, _, good) in enumerate(plans) if good})

    def test_a_good_and_a_bad_file_with_one_out(self):
        # The good file's run is well under way when the bad one starts:
        # a run that cleared the other's working file and created its own
        # under it would let the first rename a file still being written.
        size_good, size_bad = (8 * MIB, 32 * MIB) if self.wine() else (64 * MIB, 256 * MIB)
        rng = random.Random(0x0A7)
        good = rng.randbytes(size_good)
        bad = rng.randbytes(4 * MIB) * (size_bad // (4 * MIB))
        for order in range(3):
            with self.subTest(order=order):
                plans = [("good.upg", good, True), ("bad.upg", bad, False)]
                self.race(plans if order != 1 else plans[::-1], 0.05)

    def test_rounds_of_many_runs_with_one_out(self):
        rng = random.Random(0x0E0)
        rounds, low, high = (6, 64 * 1024, 2 * MIB) if self.wine() else (25, 256 * 1024,
                                                                          16 * MIB)
        started = time.monotonic()
        for number in range(rounds):
            width = rng.randint(4, 8)
            plans = [(f"f{i}.upg", rng.randbytes(rng.randint(low, high)), rng.random() < 0.6)
                     for i in range(width)]
            with self.subTest(round=number, width=width):
                self.race(plans, 0.0, apart=number % 2 == 1)
        print(f"    {rounds} rounds of 4-8 checks with one OUT, files of "
              f"{low // 1024}-{high // 1024} KiB, {time.monotonic() - started:.1f} s",
              file=sys.stderr)


class StalledOutput(Scratch):
    """A sealer whose standard output is a full pipe that no one reads holds
    up no other run in its directory: the other seals its file while the
    first still waits to print; the first prints exactly its line once the
    pipe drains."""

    def test_a_stalled_standard_output_holds_up_no_other_run(self):
        image = bytes(range(256)) * 40
        (self.root / "fw.bin").write_bytes(image)
        upgrade = seal(image)
        stamped = f"fw.bin.sum32[{upgrade[-4:].hex()}]"
        report = f"fw.bin {len(image)} sum32 {upgrade[-4:].hex()}\n".encode()
        reader, writer = os.pipe()
        stalled = None
        try:
            # Fill the pipe: the first run's report line cannot go in.
            fcntl.fcntl(writer, fcntl.F_SETFL, os.O_NONBLOCK)
            filler = 0
            try:
                while True:
                    filler += os.write(writer, b"x" * 4096)
            except BlockingIOError:
                pass
            fcntl.fcntl(writer, fcntl.F_SETFL, 0)
            stalled = subprocess.Popen(list(SEALER.words) + ["-n", "fw.bin"], cwd=self.root,
                                       stdin=subprocess.DEVNULL, stdout=writer,
                                       stderr=subprocess.DEVNULL)
            # The first run has stamped its file and now waits on the pipe.
            deadline = time.monotonic() + 30
            while not (self.root / stamped).exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue((self.root / stamped).exists(), "the first run stamped nothing")
            (self.root / stamped).unlink()
            second = SEALER.run(["-n", "fw.bin"], self.root, mode="pipe", timeout=60)
            self.assertEqual((second.status, second.out, second.err),
                             (0, report, b""), "the second run")
            self.assertEqual((self.root / stamped).read_bytes(), upgrade)
            self.assertIsNone(stalled.poll(), "the first run no longer waits on its pipe")
            os.close(writer)
            writer = -1
            got = b""
            while len(got) < filler + len(report):
                chunk = os.read(reader, 65536)
                if not chunk:
                    break
                got += chunk
            self.assertEqual(stalled.wait(timeout=60), 0)
            self.assertEqual(got[filler:], report, "the first run's line")
            self.assertEqual(sorted(p.name for p in self.root.iterdir()),
                             sorted(["fw.bin", stamped]))
        finally:
            if writer >= 0:
                os.close(writer)
            os.close(reader)
            if stalled is not None and stalled.poll() is None:
                stalled.kill()
                stalled.wait()


class FailingCopies(Scratch):
    """A copy that fails at its first read while the second reading waits
    beside it for the copy to get ahead (/proc/self/mem opens as a file of
    bytes, but has none at its start): a few hundred runs, two at a time in
    each of three directories, and every run ends within a bound with its
    own failure and lets go of its directory's lock. Under Wine such a run
    now and then waited for ever, and every later run in its directory
    waited behind it."""

    RUNS = 300
    DIRECTORIES = 3
    AT_ONCE = 2  # runs at a time in each directory
    BOUND = 20  # seconds for one run, which takes well under one

    def test_every_run_ends(self):
        path = "Z:\\proc\\self\\mem" if self.wine() else "/proc/self/mem"
        # Wine gives the Unix EIO of that read as ERROR_NOT_READY.
        message = "Not ready." if self.wine() else os.strerror(errno.EIO)
        first_line = f"panic: read {path}: {message}".encode()
        layouts = [["-t", "sum32"], ["-t", "crc32", "-s", "4096"]]
        directories = [self.root / f"d{k}" for k in range(self.DIRECTORIES)]
        for directory in directories:
            directory.mkdir()
        hung: list[int] = []
        wrong: list[tuple] = []
        lock = threading.Lock()

        def runs(directory: Path, numbers: range) -> None:
            for number in numbers:
                try:
                    done = SEALER.run(["-n", path] + layouts[number % 2], directory,
                                      mode="pipe", timeout=self.BOUND)
                except subprocess.TimeoutExpired:
                    with lock:
                        hung.append(number)
                    continue
                if (done.status, done.out, done.err.split(b"\n")[0]) != (2, b"", first_line):
                    with lock:
                        wrong.append((number, done.status, done.out, done.err[:300]))

        started = time.monotonic()
        workers = self.DIRECTORIES * self.AT_ONCE
        threads = [threading.Thread(target=runs, args=(directories[k % self.DIRECTORIES],
                                                       range(k, self.RUNS, workers)))
                   for k in range(workers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(hung, [], f"{len(hung)} of {self.RUNS} runs did not end within "
                                   f"{self.BOUND} s")
        self.assertEqual(wrong[:3], [], f"{len(wrong)} runs ended otherwise")
        # Each directory keeps the working files, with nothing in them.
        for directory in directories:
            self.assertEqual({p.name: p.read_bytes() for p in directory.iterdir()},
                             {"mem.sum32": b"", "mem.crc32": b""})
        print(f"    {self.RUNS} runs of a copy that fails at once, "
              f"{time.monotonic() - started:.1f} s", file=sys.stderr)


def wine_drive_c(tool: Tool) -> Optional[Path]:
    """The C: drive of the Wine prefix that the tool's runner script sets."""
    for word in tool.words[:-1]:
        try:
            text = Path(word).read_text()
        except (OSError, UnicodeDecodeError):
            continue
        found = re.search(r"WINEPREFIX='([^']+)'", text)
        if found:
            return Path(found.group(1)) / "drive_c"
    return None


class NamesOutsideTheCurrentDirectory(Scratch):
    """Image paths whose base name would name a drive, a root, a stream or
    no file at all: every file a run makes lies in its current directory,
    and none anywhere else (the scratch directory around it, the root, and
    under Wine the C: drive)."""

    # The image path, the files to make first in the current directory
    # under Linux and under Wine (in Linux's names), and under Linux the base
    # of the stamped name (None: nothing is made). Under Wine each is
    # refused, or is no image Windows opens.
    CASES = [
        ("sub\\c:fw.bin", {"sub\\c:fw.bin": b"1"}, {"sub/c:fw.bin": b"1"}, "c:fw.bin"),
        ("sub/c:fw.bin", {"sub/c:fw.bin": b"1"}, {"sub/c:fw.bin": b"1"}, "c:fw.bin"),
        ("sub\\d:fw.bin", {"sub\\d:fw.bin": b"1"}, {"sub/d:fw.bin": b"1"}, "d:fw.bin"),
        ("\\\\.\\NUL", {"\\\\.\\NUL": b"1"}, {}, "\\"),
        ("\\\\server\\share", {"\\\\server\\share": b"1"}, {}, "\\"),
        ("C:", {"C:": b"1"}, {}, "\\"),
        ("dir\\", {"dir\\": b"1"}, {"dir": b"1"}, "dir"),
        ("NUL", {"NUL": b"1"}, {}, "NUL"),
        ("sub\\lpt\u00b3.bin", {"sub\\lpt\u00b3.bin": b"1"}, {"sub/lpt\u00b3.bin": b"1"},
         "lpt\u00b3.bin"),
        ("COM0", {"COM0": b"1"}, {"COM0": b"1"}, "COM0"),
        ("/", {}, {}, None),
    ]

    def watched(self) -> list[Path]:
        places = [self.root, Path("/")]
        if self.wine():
            drive = wine_drive_c(SEALER)
            if drive is not None:
                places.append(drive)
        return places

    def test_every_file_a_run_makes_lies_in_its_current_directory(self):
        for path, linux_files, wine_files, linux_base in self.CASES:
            if not self.settings.selects(self.id(), path):
                continue
            with self.subTest(path=path):
                shutil.rmtree(self.root / "work", ignore_errors=True)
                work = self.root / "work"
                work.mkdir()
                for name, data in (wine_files if self.wine() else linux_files).items():
                    (work / name).parent.mkdir(parents=True, exist_ok=True)
                    (work / name).write_bytes(data)
                outside = {place: sorted(os.listdir(place)) for place in self.watched()}
                inside = set(os.listdir(work))
                done = SEALER.run(["-n", path, "-t", "crc32"], work, mode="pipe", timeout=60)
                for place, before in outside.items():
                    self.assertEqual(sorted(os.listdir(place)), before,
                                     f"{path}: files appeared in {place}")
                made = set(os.listdir(work)) - inside
                if self.wine() or linux_base is None:
                    # Refused, or not an image Windows opens: nothing made.
                    self.assertEqual(done.status, 2, done)
                    self.assertEqual(made, set(), f"{path}: {done}")
                    self.assertTrue(done.err.startswith(b"panic: "), done.err)
                    if self.wine() and (":fw.bin" in path or "\u00b3" in path):
                        working = path.split("\\")[-1].split("/")[-1] + ".crc32"
                        self.assertEqual(done.err.split(b"\n")[0],
                                         f"panic: open {working}: not a file name in the "
                                         f"current directory".encode())
                else:
                    self.assertEqual(done.status, 0, done)
                    self.assertEqual(len(made), 1, made)
                    self.assertRegex(made.pop(), "^" + re.escape(linux_base + ".crc32[")
                                     + "[0-9a-f]{8}\\]$")


if __name__ == "__main__":
    SEALER_WORDS, ARGS = sealer_words(sys.argv[1:])
    if not SEALER_WORDS:
        print(f"needs --sealer WORD...\n{__doc__}", file=sys.stderr)
        sys.exit(2)
    SEALER = Tool.of(SEALER_WORDS)
    sys.exit(main([ExtractRaces, StalledOutput, FailingCopies,
                   NamesOutsideTheCurrentDirectory],
                  ["linux", "wine"], __doc__, ARGS))
