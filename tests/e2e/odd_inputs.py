#!/usr/bin/env python3
"""Odd and huge inputs, end to end against the real fwsealcode binary on Linux.

    odd_inputs.py --tool build/release/src/fwsealcode          the odd inputs
    odd_inputs.py --tool build/release/src/fwsealcode --huge   only the images over 4 GiB
    odd_inputs.py --tool valgrind --tool=-q --tool build/release/src/fwsealcode

The tool is started by the words given with --tool, one word per --tool, in
order (a word that begins with "-" is given as --tool=WORD); a word that names
an existing file is made absolute, and the last word is the binary. Every
expectation is worked out here, apart from the tool: the layout, the
checksums (zlib's CRC-32, plain sums) and the texts. Cases that need what the machine does not
give (root for a small tmpfs, disk space for the huge images) are skipped
with the reason.
"""

import errno
import getopt
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

TOOL: list = []
GIB = 1 << 30
MIB = 1 << 20
NOBODY = 65534


class Run:
    def __init__(self, status, out, err, max_rss_kib, own_peak_kib, seconds):
        self.status = status
        self.out = out
        self.err = err
        # ru_maxrss of the process: an upper bound, since it also counts what
        # the launching process held when it started the tool.
        self.max_rss_kib = max_rss_kib
        # VmHWM of the tool's own memory, sampled while it ran.
        self.own_peak_kib = own_peak_kib
        self.seconds = seconds

    def __repr__(self):
        return f"exit {self.status}, stdout {self.out!r}, stderr {self.err[:2000]!r}"


def sample_peak(pid, done, peaks):
    while not done.is_set():
        try:
            with open(f"/proc/{pid}/status", "rb") as f:
                for line in f:
                    if line.startswith(b"VmHWM:"):
                        peaks.append(int(line.split()[1]))
        except OSError:
            return
        done.wait(0.02)


def run_tool(args, cwd, as_nobody=False, timeout=600):
    """Runs the tool and measures that one process's peak memory. The umask is
    0, so a file's mode is the one the tool asked for."""
    command = list(TOOL) + list(args)
    if as_nobody:
        command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err, umask=0)
        timer = threading.Timer(timeout, process.kill)
        timer.start()
        done = threading.Event()
        peaks = []
        sampler = threading.Thread(target=sample_peak, args=(process.pid, done, peaks))
        sampler.start()
        try:
            _, wait_status, usage = os.wait4(process.pid, 0)
        finally:
            timer.cancel()
            done.set()
            sampler.join()
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        seconds = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        return Run(process.returncode, out.read(), err.read(), usage.ru_maxrss,
                   max(peaks, default=0), seconds)


def word(value, big):
    return (value & 0xFFFFFFFF).to_bytes(4, "big" if big else "little")


def checksum(kind, data):
    return zlib.crc32(data) if kind == "crc32" else sum(data) & 0xFFFFFFFF


def sealed(image, kind="sum32", block=0, big=False):
    """The upgrade file of an image held in memory."""
    parts = []
    if block > 0:
        for start in range(0, len(image), block):
            piece = image[start:start + block]
            parts += [piece, word(checksum(kind, piece), big)]
    else:
        parts.append(image)
    parts.append(word(checksum(kind, image), big))
    return b"".join(parts)


def tag_of(upgrade_file):
    return upgrade_file[-4:].hex().encode()


def panic(error, step):
    return b"panic: " + error + b"\n\ntrace:\n    ReadBinFile: " + step + b"\n    main\n"


def portable_tool_copy(directory):
    """The tool command with the binary copied where any user may run it."""
    binary = TOOL[-1]
    if not os.path.isfile(binary):
        return list(TOOL)
    os.makedirs(directory, exist_ok=True)
    os.chmod(directory, 0o755)
    copy = os.path.join(directory, os.path.basename(binary))
    shutil.copy2(binary, copy)
    os.chmod(copy, 0o755)
    return list(TOOL[:-1]) + [copy]


class Scratch(unittest.TestCase):
    """Each test gets an empty directory that any user can enter."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fwsealcode-odd-")
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir)

    def subdir(self, name, mode=0o755):
        path = os.path.join(self.dir, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def write(self, path, data, mode=0o644):
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()


class OddInputs(Scratch):
    def test_fifo_image_is_read_once_per_open(self):
        # The tool opens the image twice: a FIFO gives what a writer puts in
        # after each open. The content is larger than a pipe holds, so a
        # write returns only once the tool is reading it.
        content = bytes((i * 131 + i // 4093) & 0xFF for i in range(3 * MIB // 2))
        for mode, args, block in (("whole", [], 0), ("blocks", ["-s", "4096", "-e", "big"], 4096),
                                  ("crc32", ["-t", "crc32"], 0)):
            with self.subTest(mode=mode):
                work = self.subdir(f"fifo-{mode}")
                fifo = os.path.join(work, "img.fifo")
                os.mkfifo(fifo)
                kind = "crc32" if "crc32" in args else "sum32"
                expected = sealed(content, kind, block, "big" in args)
                working = os.path.join(work, f"img.fifo.{kind}")
                copy_size = len(expected) - 4
                problems = []

                def feed():
                    try:
                        for reading in range(2):
                            if reading == 1:
                                deadline = time.monotonic() + 60
                                while (not os.path.exists(working)
                                       or os.path.getsize(working) < copy_size):
                                    if time.monotonic() > deadline:
                                        problems.append("the copy never reached the file")
                                        return
                                    time.sleep(0.01)
                            with open(fifo, "wb") as f:
                                f.write(content)
                    except OSError as e:
                        problems.append(repr(e))

                writer = threading.Thread(target=feed, daemon=True)
                writer.start()
                run = run_tool(["-n", "img.fifo"] + args, cwd=work, timeout=120)
                writer.join(5)
                self.assertEqual(problems, [])
                self.assertEqual(run.status, 0, run)
                # The size query of a FIFO reports 0.
                self.assertEqual(run.out, b"img.fifo 0 " + kind.encode() + b" " +
                                 tag_of(expected) + b"\n")
                self.assertEqual(run.err, b"")
                stamped = os.path.join(work, f"img.fifo.{kind}[{tag_of(expected).decode()}]")
                self.assertEqual(self.read(stamped), expected)

    def test_odd_file_names(self):
        image = bytes(range(256)) * 3
        expected = sealed(image, "crc32", 100, True)
        tag = tag_of(expected)
        cases = [
            ("blanks", b"my fw image.bin", [b"-n", b"my fw image.bin"], b"my fw image.bin"),
            ("a leading dash, separate", b"-x.bin", [b"-n", b"-x.bin"], b"-x.bin"),
            ("a leading dash, attached", b"-x.bin", [b"-n=-x.bin"], b"-x.bin"),
            ("a leading dash, with a directory", b"-x.bin", [b"-n", b"./-x.bin"], b"./-x.bin"),
            ("Chinese", "固件.bin".encode(), ["-n", "固件.bin"], "固件.bin".encode()),
            ("bytes that are not UTF-8", b"fw\xff\xfe.bin", [b"-n", b"fw\xff\xfe.bin"],
             b"fw\xff\xfe.bin"),
        ]
        for number, (title, name, args, shown) in enumerate(cases):
            with self.subTest(name=title):
                work = self.subdir(f"names-{number}")
                self.write(os.path.join(os.fsencode(work), name), image)
                run = run_tool(args + [b"-t", b"crc32", b"-e", b"big", b"-s", b"100"], cwd=work)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.out, shown + b" 768 crc32 " + tag + b"\n")
                self.assertEqual(run.err, b"")
                stamped = name + b".crc32[" + tag + b"]"
                self.assertEqual(sorted(os.listdir(os.fsencode(work))), sorted([name, stamped]))
                self.assertEqual(self.read(os.path.join(os.fsencode(work), stamped)), expected)

    def test_a_name_whose_working_name_is_too_long(self):
        name_max = os.pathconf(self.dir, "PC_NAME_MAX")
        name = "w" * (name_max - 9) + ".bin"  # the working name adds 6 bytes: one too many
        image_dir = self.subdir("image")
        image = os.path.join(image_dir, name)
        self.write(image, b"abc")
        work = self.subdir("work")
        run = run_tool(["-n", image], cwd=work)
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.out, b"")
        self.assertEqual(run.err, panic(b"open " + name.encode() + b".sum32: " +
                                        os.strerror(errno.ENAMETOOLONG).encode(),
                                        b"create the working file"))
        self.assertEqual(os.listdir(work), [])

    def test_a_name_whose_stamped_name_is_too_long(self):
        name_max = os.pathconf(self.dir, "PC_NAME_MAX")
        name = "s" * (name_max - 15) + ".bin"  # working name 5 below the limit, stamped 5 over
        self.write(os.path.join(self.dir, name), b"abc")
        run = run_tool(["-n", name], cwd=self.dir)
        working = name + ".sum32"
        stamped = working + "[26010000]"
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.out, (f"{name} 3 sum32 26010000\n重命名文件出错： rename {working} "
                                   f"{stamped}: {os.strerror(errno.ENAMETOOLONG)}\n").encode())
        self.assertEqual(run.err, b"")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted([name, working]))
        self.assertEqual(self.read(os.path.join(self.dir, working)), b"abc\x26\x01\x00\x00")

    def test_a_read_only_working_directory(self):
        global TOOL
        as_nobody = os.geteuid() == 0
        if as_nobody and shutil.which("setpriv") is None:
            self.skipTest("running as root and setpriv is missing: root writes anywhere")
        images = self.subdir("images")
        self.write(os.path.join(images, "fw.bin"), b"\x01\x02\x03")
        work = self.subdir("work", 0o555)
        saved = TOOL
        TOOL = portable_tool_copy(os.path.join(self.dir, "bin")) if as_nobody else TOOL
        try:
            run = run_tool(["-n", os.path.join(images, "fw.bin")], cwd=work, as_nobody=as_nobody)
        finally:
            TOOL = saved
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.out, b"")
        self.assertEqual(run.err, panic(b"open fw.bin.sum32: " +
                                        os.strerror(errno.EACCES).encode(),
                                        b"create the working file"))
        self.assertEqual(os.listdir(work), [])

    def test_a_read_only_stamped_file_is_replaced(self):
        global TOOL
        as_nobody = os.geteuid() == 0 and shutil.which("setpriv") is not None
        work = self.subdir("work", 0o777)
        self.write(os.path.join(work, "fw.bin"), b"\x01\x02\x03")
        stamped = os.path.join(work, "fw.bin.sum32[06000000]")
        self.write(stamped, b"an older build", 0o444)
        if as_nobody:
            os.chown(stamped, NOBODY, NOBODY)
        saved = TOOL
        TOOL = portable_tool_copy(os.path.join(self.dir, "bin")) if as_nobody else TOOL
        try:
            run = run_tool(["-n", "fw.bin"], cwd=work, as_nobody=as_nobody)
        finally:
            TOOL = saved
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.out, b"fw.bin 3 sum32 06000000\n")
        self.assertEqual(self.read(stamped), b"\x01\x02\x03\x06\x00\x00\x00")
        self.assertEqual(stat.S_IMODE(os.stat(stamped).st_mode), 0o644)
        self.assertEqual(sorted(os.listdir(work)), ["fw.bin", "fw.bin.sum32[06000000]"])

    def test_a_full_disk(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        full = self.subdir("full")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
        try:
            image = os.path.join(self.dir, "fw.bin")
            self.write(image, bytes(range(256)) * 1024)  # 256 KiB, four times the room
            run = run_tool(["-n", image], cwd=full)
            self.assertEqual(run.status, 2, run)
            self.assertEqual(run.out, b"")
            self.assertEqual(run.err, panic(b"write fw.bin.sum32: " +
                                            os.strerror(errno.ENOSPC).encode(),
                                            b"write the working file"))
            self.assertEqual(os.listdir(full), ["fw.bin.sum32"])
            left = self.read(os.path.join(full, "fw.bin.sum32"))
            self.assertLessEqual(len(left), 64 * 1024)
            self.assertEqual(left, (bytes(range(256)) * 1024)[:len(left)])
        finally:
            subprocess.run(["umount", full], check=True)


class HugeImages(Scratch):
    """Images over 4 GiB: sparse, with a few known non-zero runs."""

    SIZE = 4 * GIB + 4099
    # (offset, byte, count): 32 MiB of 0xFF make the sum wrap past 2^32 by
    # themselves. Kept as counts, so that this process stays small.
    RUNS = [
        (0, 0x01, 1),
        (GIB - 16 * MIB, 0xFF, 32 * MIB),
        (2 ** 31 - 2, 0x7F, 1),  # the last byte of the first 2^31 - 1 block
        (2 ** 31 - 1, 0x80, 1),  # the first byte of the second
        (4 * GIB - 1, 0x55, 1),
        (4 * GIB + 4098, 0xEE, 1),  # the last byte
    ]
    FREE_NEEDED = 12 * GIB

    def setUp(self):
        super().setUp()
        free = shutil.disk_usage(self.dir).free
        if free < self.FREE_NEEDED:
            self.skipTest(f"only {free / GIB:.1f} GiB free in {self.dir}; the huge images need "
                          f"{self.FREE_NEEDED // GIB} GiB")
        self.image = os.path.join(self.dir, "huge.bin")
        with open(self.image, "wb") as f:
            f.truncate(self.SIZE)
            for offset, value, count in self.RUNS:
                for start in range(0, count, MIB):
                    f.seek(offset + start)
                    f.write(bytes([value]) * min(MIB, count - start))

    def total(self):
        return sum(value * count for _, value, count in self.RUNS)

    def block_sums(self, block):
        sums = {}
        for offset, value, count in self.RUNS:
            # A run may straddle block boundaries.
            while count:
                index = offset // block
                take = min(count, (index + 1) * block - offset)
                sums[index] = (sums.get(index, 0) + value * take) & 0xFFFFFFFF
                offset += take
                count -= take
        return sums

    def streamed_crc(self, path, length):
        crc = 0
        with open(path, "rb") as f:
            left = length
            while left:
                chunk = f.read(min(left, MIB))
                crc = zlib.crc32(chunk, crc)
                left -= len(chunk)
        return crc

    def check_memory(self, run):
        print(f"    {run.seconds:.1f} s, peak memory {run.own_peak_kib} KiB "
              f"(ru_maxrss {run.max_rss_kib} KiB)", file=sys.stderr)
        self.assertGreater(run.own_peak_kib, 0, "no sample of the tool's memory")
        self.assertLess(run.own_peak_kib, 64 * 1024, "peak memory of the tool")
        self.assertLess(run.max_rss_kib, 64 * 1024, "peak memory with the launcher's share")

    def test_whole_image_crc32(self):
        work = self.subdir("work")
        run = run_tool(["-n", self.image, "-t", "crc32", "-e", "big"], cwd=work)
        self.assertEqual(run.status, 0, run)
        crc = self.streamed_crc(self.image, self.SIZE)
        tag = word(crc, True).hex()
        self.assertEqual(run.out, f"{self.image} {self.SIZE} crc32 {tag}\n".encode())
        self.check_memory(run)
        out = os.path.join(work, f"huge.bin.crc32[{tag}]")
        try:
            self.assertEqual(os.path.getsize(out), self.SIZE + 4)
            self.assertEqual(self.streamed_crc(out, self.SIZE), crc)
            with open(out, "rb") as f:
                f.seek(self.SIZE)
                self.assertEqual(f.read(), word(crc, True))
        finally:
            os.remove(out)

    def test_blocks_sum32(self):
        total = self.total() & 0xFFFFFFFF
        self.assertLess(total, self.total())  # the sum does wrap
        for block in (2 ** 31 - 1, MIB):
            with self.subTest(block=block):
                work = self.subdir(f"work-{block}")
                run = run_tool(["-n", self.image, "-s", str(block)], cwd=work)
                self.assertEqual(run.status, 0, run)
                tag = word(total, False).hex()
                self.assertEqual(run.out, f"{self.image} {self.SIZE} sum32 {tag}\n".encode())
                self.check_memory(run)
                out = os.path.join(work, f"huge.bin.sum32[{tag}]")
                try:
                    blocks = -(-self.SIZE // block)
                    self.assertEqual(os.path.getsize(out), self.SIZE + 4 * blocks + 4)
                    sums = self.block_sums(block)
                    with open(out, "rb") as f:
                        for index in range(blocks):
                            length = min(block, self.SIZE - index * block)
                            f.seek(index * (block + 4) + length)
                            self.assertEqual(f.read(4), word(sums.get(index, 0), False),
                                             f"word of block {index}")
                        for offset, value, _ in self.RUNS:
                            f.seek(offset + 4 * (offset // block))
                            self.assertEqual(f.read(1), bytes([value]), f"image byte {offset}")
                        f.seek(self.SIZE + 4 * blocks)
                        self.assertEqual(f.read(), word(total, False))
                finally:
                    os.remove(out)


def main():
    global TOOL
    usage = ("odd_inputs.py --tool WORD [--tool WORD ...] [--huge]\n"
             "  --tool WORD  one word of the command that runs fwsealcode (repeatable)\n"
             "  --huge       run only the images over 4 GiB")
    try:
        pairs, rest = getopt.getopt(sys.argv[1:], "h", ["tool=", "huge", "help"])
    except getopt.GetoptError as error:
        print(f"{error}\n{usage}", file=sys.stderr)
        return 2
    words = [value for name, value in pairs if name == "--tool"]
    huge = any(name == "--huge" for name, _ in pairs)
    if any(name in ("-h", "--help") for name, _ in pairs) or not words or rest:
        print(usage, file=sys.stderr)
        return 2
    TOOL = [os.path.abspath(w) if os.path.isfile(w) else w for w in words]

    suite = unittest.defaultTestLoader.loadTestsFromTestCase(HugeImages if huge else OddInputs)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stderr).run(suite)
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    print(f"odd_inputs: {passed} passed, {failed} failed, {skipped} skipped")
    if not result.wasSuccessful():
        return 1
    # Nothing could run here (CTest shows the test as skipped).
    return 77 if skipped == result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main())
