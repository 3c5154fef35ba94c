#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Odd and huge inputs, end to end against the real fwsealcode binary on Linux.

    odd_inputs.py --tool build/release/src/fwsealcode          the odd inputs
    odd_inputs.py --tool build/release/src/fwsealcode --huge   only the images over 4 GiB
    odd_inputs.py --tool valgrind --tool=-q --tool build/release/src/fwsealcode
    odd_inputs.py --tool build/release/src/fwsealcode -k parallel   the tests named so

The command line is that of harness.py (--tool, one word each, the last
one the binary; -k; --huge). Every expectation is worked out apart from the
tool: the layout and the checksums (zlib's CRC-32, plain sums) by the model
in harness.py, the texts here. Cases that need what the machine does not
give (root for a small tmpfs or an ext4 file system on a loop device, disk
space for the huge images) are skipped with the reason; when every one is,
the exit status is 77. Under valgrind the parallel rounds are fewer and
smaller, and the memory limits are skipped there and in AddressSanitizer
builds, whose own memory hides the tool's.
"""

import fcntl
import os
import random
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (GIB, MIB, NOBODY, E2ETest, ends_under_limits, entries,  # noqa: E402
                     file_state, least_limit, main, nobody_prefix, panic, seal, word)
from harness import tag as stamp_of  # noqa: E402

class FifoFeeder:
    """Puts one content into a FIFO image for each time the tool opens it.
    The second goes in only once the copy of the first has reached the
    working file (`copy_size` bytes), so that the two readings are apart.
    A content larger than a pipe holds makes each write return only once
    the tool is reading it."""

    def __init__(self, fifo, contents, working, copy_size):
        self.fifo = fifo
        self.contents = contents
        self.working = working
        self.copy_size = copy_size
        self.problems = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.feed, daemon=True)
        self.thread.start()

    def feed(self):
        try:
            for reading, content in enumerate(self.contents):
                if reading > 0:
                    deadline = time.monotonic() + 60
                    while (not os.path.exists(self.working)
                           or os.path.getsize(self.working) < self.copy_size):
                        if time.monotonic() > deadline or self.stop.is_set():
                            self.problems.append("the copy never reached the file")
                            return
                        time.sleep(0.01)
                with open(self.fifo, "wb") as f:
                    f.write(content)
        except OSError as e:
            self.problems.append(repr(e))

    def finish(self):
        """Waits for the writer once the tool has ended and gives the
        problems seen. A writer still waiting for the tool to open or read
        the FIFO is let go (a reader that closes at once fails its write)."""
        self.thread.join(5)
        if self.thread.is_alive():
            self.problems.append("the tool did not read every content put into the FIFO")
            self.stop.set()
            try:
                os.close(os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK))
            except OSError:
                pass
            self.thread.join(5)
        return self.problems


class Scratch(E2ETest):
    """Each test gets an empty directory that any user can enter."""

    def run_tool(self, args, cwd, as_nobody=False, tool=None, **options):
        """Runs the tool (or the given copy of it) with its streams in files
        and measures that one process's peak memory (see harness.Tool.run).
        The umask is 0, so a file's mode is the one the tool asked for."""
        return (tool or self.tool).run(args, cwd, mode="file", umask=0,
                                       prefix=nobody_prefix() if as_nobody else (), **options)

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
                expected = seal(content, kind, "big" in args, block)
                working = os.path.join(work, f"img.fifo.{kind}")
                copy_size = len(expected) - 4
                feeder = FifoFeeder(fifo, [content, content], working, copy_size)
                run = self.run_tool(["-n", "img.fifo"] + args, cwd=work, timeout=120)
                self.assertEqual(feeder.finish(), [])
                self.assertEqual(run.status, 0, run)
                # The bytes sealed, though a FIFO's size reads 0.
                self.assertEqual(run.out, f"img.fifo {len(content)} {kind} "
                                          f"{stamp_of(expected)}\n".encode())
                self.assertEqual(run.err, b"")
                stamped = os.path.join(work, f"img.fifo.{kind}[{stamp_of(expected)}]")
                self.assertEqual(self.read(stamped), expected)

    def test_odd_file_names(self):
        image = bytes(range(256)) * 3
        expected = seal(image, "crc32", True, 100)
        tag = stamp_of(expected).encode()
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
                run = self.run_tool(args + [b"-t", b"crc32", b"-e", b"big", b"-s", b"100"], cwd=work)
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
        run = self.run_tool(["-n", image], cwd=work)
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.out, b"")
        self.assertEqual(run.err, panic(b"open " + name.encode() + b".sum32: " +
                                        self.message('ENAMETOOLONG').encode(),
                                        b"create the working file"))
        self.assertEqual(os.listdir(work), [])

    def test_a_name_whose_stamped_name_is_too_long(self):
        # Refused before anything is made, not found by the rename after the copy.
        name_max = os.pathconf(self.dir, "PC_NAME_MAX")
        name = "s" * (name_max - 15) + ".bin"  # working name 5 below the limit, stamped 5 over
        self.write(os.path.join(self.dir, name), b"abc")
        run = self.run_tool(["-n", name], cwd=self.dir)
        working = name + ".sum32"
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.out, b"")
        self.assertEqual(run.err, panic(b"open " + working.encode() + b": " +
                                        self.message('ENAMETOOLONG').encode(),
                                        b"create the working file"))
        self.assertEqual(os.listdir(self.dir), [name])

    def test_a_read_only_working_directory(self):
        as_nobody = os.geteuid() == 0
        if as_nobody and shutil.which("setpriv") is None:
            self.skipTest("running as root and setpriv is missing: root writes anywhere")
        images = self.subdir("images")
        self.write(os.path.join(images, "fw.bin"), b"\x01\x02\x03")
        work = self.subdir("work", 0o555)
        tool = self.tool.copied_to(os.path.join(self.dir, "bin")) if as_nobody else self.tool
        run = self.run_tool(["-n", os.path.join(images, "fw.bin")], cwd=work, as_nobody=as_nobody,
                            tool=tool)
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.out, b"")
        self.assertEqual(run.err, panic(b"open fw.bin.sum32: " +
                                        self.message('EACCES').encode(),
                                        b"create the working file"))
        self.assertEqual(os.listdir(work), [])

    def test_a_working_directory_that_cannot_be_read(self):
        # Write and search permission only: the file is made and stamped, but
        # the directory cannot be opened to be synced (nor locked), so the
        # name may not survive a crash, and the run says so and ends with 1.
        as_nobody = os.geteuid() == 0
        if as_nobody and shutil.which("setpriv") is None:
            self.skipTest("running as root and setpriv is missing: root opens any directory")
        images = self.subdir("images")
        image = os.path.join(images, "fw.bin")
        self.write(image, b"\x01\x02\x03")
        work = self.subdir("work", 0o333)
        tool = self.tool.copied_to(os.path.join(self.dir, "bin")) if as_nobody else self.tool
        run = self.run_tool(["-n", image], cwd=work, as_nobody=as_nobody, tool=tool)
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.out, (f"{image} 3 sum32 06000000\nsync fw.bin.sum32[06000000]: "
                                   f"{self.message('EACCES')}\n").encode())
        self.assertEqual(run.err, b"")
        # Not readable to the tool, nor to this test when it is not root: read
        # back once the run is over.
        os.chmod(work, 0o755)
        self.assertEqual(os.listdir(work), ["fw.bin.sum32[06000000]"])
        self.assertEqual(self.read(os.path.join(work, "fw.bin.sum32[06000000]")),
                         b"\x01\x02\x03\x06\x00\x00\x00")

    def test_standard_output_a_pipe_whose_reader_has_gone(self):
        # A log reader that quit before the report: its write fails and is
        # ignored, and the run still stamps its file. The tool starts with
        # SIGPIPE at its default, as a shell leaves it.
        self.write(os.path.join(self.dir, "fw.bin"), b"\x01\x02\x03")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            run = self.run_tool(["-n", "fw.bin"], cwd=self.dir, stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.err, b"")
        self.assertEqual(sorted(os.listdir(self.dir)), ["fw.bin", "fw.bin.sum32[06000000]"])
        self.assertEqual(self.read(os.path.join(self.dir, "fw.bin.sum32[06000000]")),
                         b"\x01\x02\x03\x06\x00\x00\x00")

    def test_a_read_only_stamped_file_is_replaced(self):
        as_nobody = os.geteuid() == 0 and shutil.which("setpriv") is not None
        work = self.subdir("work", 0o777)
        self.write(os.path.join(work, "fw.bin"), b"\x01\x02\x03")
        stamped = os.path.join(work, "fw.bin.sum32[06000000]")
        self.write(stamped, b"an older build", 0o444)
        if as_nobody:
            os.chown(stamped, NOBODY, NOBODY)
        tool = self.tool.copied_to(os.path.join(self.dir, "bin")) if as_nobody else self.tool
        run = self.run_tool(["-n", "fw.bin"], cwd=work, as_nobody=as_nobody, tool=tool)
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
            run = self.run_tool(["-n", image], cwd=full)
            self.assertEqual(run.status, 2, run)
            self.assertEqual(run.out, b"")
            self.assertEqual(run.err, panic(b"write fw.bin.sum32: " +
                                            self.message('ENOSPC').encode(),
                                            b"write the working file"))
            self.assertEqual(os.listdir(full), ["fw.bin.sum32"])
            left = self.read(os.path.join(full, "fw.bin.sum32"))
            self.assertLessEqual(len(left), 64 * 1024)
            self.assertEqual(left, (bytes(range(256)) * 1024)[:len(left)])
        finally:
            subprocess.run(["umount", full], check=True)


class WorkingName(Scratch):
    """Whatever stands at the working name when a run starts."""

    def run_as_nobody(self, args, cwd, **options):
        return self.run_tool(args, cwd=cwd, as_nobody=True,
                             tool=self.tool.copied_to(os.path.join(self.dir, "bin")), **options)

    def test_what_stands_at_the_working_name(self):
        # Every case checks the image (bytes, inode, links, times) and every
        # file outside the working directory: a link at the working name is
        # never a way to write through to what it leads to.
        image = bytes((i * 7 + i // 251) & 0xFF for i in range(5000))
        args = ["-s", "1000", "-e", "big"]
        expected = seal(image, "sum32", True, 1000)
        tag = stamp_of(expected)
        outside_bytes = b"a file outside the working directory, not to be written"
        itself = "the working name leads to the image itself"

        def image_here(work, outside):
            self.write(os.path.join(work, "fw.bin"), image)
            return "fw.bin"

        def symbolic_link_outside(work, outside):
            self.write(os.path.join(outside, "victim"), outside_bytes)
            os.symlink(os.path.join(outside, "victim"), os.path.join(work, "fw.bin.sum32"))
            return image_here(work, outside)

        def dangling_link(work, outside):
            os.symlink(os.path.join(outside, "nothing"), os.path.join(work, "fw.bin.sum32"))
            return image_here(work, outside)

        def link_to_directory(work, outside):
            os.mkdir(os.path.join(outside, "d"))
            self.write(os.path.join(outside, "d", "keep"), outside_bytes)
            os.symlink(os.path.join(outside, "d"), os.path.join(work, "fw.bin.sum32"))
            return image_here(work, outside)

        def hard_link_outside(work, outside):
            self.write(os.path.join(outside, "other"), outside_bytes)
            os.link(os.path.join(outside, "other"), os.path.join(work, "fw.bin.sum32"))
            return image_here(work, outside)

        def symbolic_link_to_image(work, outside):
            os.symlink("fw.bin", os.path.join(work, "fw.bin.sum32"))
            return image_here(work, outside)

        def hard_link_to_image(work, outside):
            name = image_here(work, outside)
            os.link(os.path.join(work, "fw.bin"), os.path.join(work, "fw.bin.sum32"))
            return name

        def image_link_reaching_the_working_name(work, outside):
            # The image is given by a symbolic link whose file is the one
            # standing at the working name.
            self.write(os.path.join(work, "link.bin.sum32"), image)
            os.symlink(os.path.join(work, "link.bin.sum32"), os.path.join(outside, "link.bin"))
            return os.path.join(outside, "link.bin")

        def hard_link_to_what_the_image_link_reaches(work, outside):
            self.write(os.path.join(outside, "real.bin"), image)
            os.symlink(os.path.join(outside, "real.bin"), os.path.join(work, "link.bin"))
            os.link(os.path.join(outside, "real.bin"), os.path.join(work, "link.bin.sum32"))
            return "link.bin"

        def fifo(work, outside):
            os.mkfifo(os.path.join(work, "fw.bin.sum32"))
            return image_here(work, outside)

        def directory(work, outside):
            os.mkdir(os.path.join(work, "fw.bin.sum32"))
            self.write(os.path.join(work, "fw.bin.sum32", "keep"), outside_bytes)
            return image_here(work, outside)

        def sticky_directory(work, outside):
            # Root's file, writable by all, in a directory like /tmp: the
            # tool, run as nobody, may write it but not remove its name.
            os.chmod(work, 0o1777)
            self.write(os.path.join(work, "fw.bin.sum32"), outside_bytes, 0o666)
            return image_here(work, outside)

        # (title, preparation, the refusal's error text or None for a
        # stamped file, run as nobody)
        cases = [
            ("a symbolic link to a file outside", symbolic_link_outside, None, False),
            ("a dangling symbolic link", dangling_link, None, False),
            ("a symbolic link to a directory", link_to_directory, None, False),
            ("a hard link to a file outside", hard_link_outside, None, False),
            ("a symbolic link to the image", symbolic_link_to_image, None, False),
            ("a hard link to the image", hard_link_to_image, f"open fw.bin.sum32: {itself}", False),
            ("the file an image given by a symbolic link is",
             image_link_reaching_the_working_name, f"open link.bin.sum32: {itself}", False),
            ("a hard link to the file an image's symbolic link leads to",
             hard_link_to_what_the_image_link_reaches, f"open link.bin.sum32: {itself}", False),
            ("a FIFO", fifo, None, False),
            ("a directory", directory, f"open fw.bin.sum32: {self.message('EISDIR')}", False),
            ("another user's file in a sticky world-writable directory", sticky_directory,
             f"open fw.bin.sum32: {self.message('EPERM')}", True),
        ]
        for number, (title, prepare, refusal, as_nobody) in enumerate(cases):
            with self.subTest(title):
                if as_nobody and (os.geteuid() != 0 or shutil.which("setpriv") is None):
                    self.skipTest("needs root and setpriv to run the tool as another user")
                work = self.subdir(f"case-{number}")
                outside = self.subdir(f"outside-{number}")
                image_arg = prepare(work, outside)
                image_path = os.path.join(work, image_arg)
                working = os.path.basename(image_arg) + ".sum32"
                stamped = f"{working}[{tag}]"
                image_before = file_state(image_path)
                work_before = entries(work)
                outside_before = entries(outside)
                run = (self.run_as_nobody if as_nobody else self.run_tool)(
                    ["-n", image_arg] + args, cwd=work, timeout=60)

                self.assertGreaterEqual(run.status, 0, f"ended by a signal (a hang?): {run}")
                self.assertEqual(file_state(image_path), image_before, "the image")
                self.assertEqual(entries(outside), outside_before, "the files outside")
                if refusal is not None:
                    self.assertEqual(run.status, 2, run)
                    self.assertEqual(run.out, b"")
                    self.assertEqual(run.err, panic(refusal.encode(), b"create the working file"))
                    self.assertEqual(entries(work), work_before, "the working directory")
                    continue
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.out, f"{image_arg} {len(image)} sum32 {tag}\n".encode())
                self.assertEqual(run.err, b"")
                left = entries(work)
                made = left.pop(stamped, None)
                work_before.pop(working)
                self.assertEqual(left, work_before, "the working directory but the stamped file")
                self.assertIsNotNone(made, f"no {stamped}")
                self.assertEqual(made[0], stat.S_IFREG, "the stamped file's kind")
                self.assertEqual(made[3], expected)
                st = os.lstat(os.path.join(work, stamped))
                self.assertEqual((stat.S_IMODE(st.st_mode), st.st_nlink), (0o644, 1),
                                 "a new file of its own")


class TwoReadings(Scratch):
    """The trailing word comes from a second reading of the image, which must
    give what the first gave."""

    def test_a_fifo_image_fed_other_bytes_the_second_time(self):
        base = bytes((i * 131 + i // 4093) & 0xFF for i in range(3 * MIB // 2))
        changed = bytearray(base)
        changed[MIB] ^= 0x5A
        padded = base + bytes(5000)  # zero bytes: the sum of `base`, more bytes
        cases = [
            ("other bytes of the same length", base, bytes(changed),
             ["-t", "crc32", "-s", "4096", "-e", "big"], 4096),
            ("the same sum, more bytes", base, padded, [], 0),
            ("the same sum, fewer bytes", padded, base, ["-s", "4096"], 4096),
        ]
        for number, (title, first, second, args, block) in enumerate(cases):
            with self.subTest(title):
                kind = "crc32" if "crc32" in args else "sum32"
                first_copy = seal(first, kind, "big" in args, block)[:-4]
                work = self.subdir(f"changed-{number}")
                fifo = os.path.join(work, "img.fifo")
                os.mkfifo(fifo)
                working = os.path.join(work, f"img.fifo.{kind}")
                feeder = FifoFeeder(fifo, [first, second], working, len(first_copy))
                run = self.run_tool(["-n", "img.fifo"] + args, cwd=work, timeout=120)
                # The tool may stop reading the second content once it is
                # too long: the writer's problems do not count here.
                feeder.finish()
                self.assertEqual(run.status, 2, run)
                self.assertEqual(run.out, b"")
                self.assertEqual(run.err, panic(b"read img.fifo: the image changed between its two "
                                                b"readings",
                                                b"read the image again for the trailing word"))
                self.assertEqual(sorted(os.listdir(work)), ["img.fifo", f"img.fifo.{kind}"])
                self.assertEqual(self.read(working), first_copy, "the first copy, no trailing word")

    def test_dev_stdin_from_a_pipe(self):
        # `cat fw.bin | fwsealcode -n /dev/stdin`: opening /dev/stdin again
        # gives the same pipe, already read to its end.
        data = bytes((i * 29 + 1) & 0xFF for i in range(3000))  # less than a pipe holds
        read_end, write_end = os.pipe()
        try:
            os.write(write_end, data)
            os.close(write_end)
            run = self.run_tool(["-n", "/dev/stdin", "-s", "1000"], cwd=self.dir, stdin=read_end,
                           timeout=60)
        finally:
            os.close(read_end)
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.out, b"")
        self.assertEqual(run.err, panic(b"read /dev/stdin: the image changed between its two "
                                        b"readings", b"read the image again for the trailing word"))
        self.assertEqual(os.listdir(self.dir), ["stdin.sum32"])
        self.assertEqual(self.read(os.path.join(self.dir, "stdin.sum32")),
                         seal(data, "sum32", block=1000)[:-4])


class Limits(Scratch):
    """Limits the caller sets (ulimit -f, ulimit -v) end a run cleanly."""

    def test_a_file_size_limit_on_the_working_file(self):
        limit = 64 * 1024
        image = bytes((i * 13 + i // 251) & 0xFF for i in range(256 * 1024))
        for mode, args, block in (("whole", [], 0),
                                  ("blocks", ["-t", "crc32", "-s", "1000"], 1000)):
            with self.subTest(mode=mode):
                kind = "crc32" if "crc32" in args else "sum32"
                work = self.subdir(f"fsize-{mode}")
                self.write(os.path.join(work, "fw.bin"), image)
                run = self.run_tool(["-n", "fw.bin"] + args, cwd=work,
                               limits=[(resource.RLIMIT_FSIZE, limit)])
                self.assertGreaterEqual(run.status, 0, f"ended by a signal: {run}")
                self.assertEqual(run.status, 2, run)
                self.assertEqual(run.out, b"")
                self.assertEqual(run.err, panic(f"write fw.bin.{kind}: "
                                                f"{self.message('EFBIG')}".encode(),
                                                b"write the working file"))
                self.assertEqual(sorted(os.listdir(work)), ["fw.bin", f"fw.bin.{kind}"])
                left = self.read(os.path.join(work, f"fw.bin.{kind}"))
                self.assertLessEqual(len(left), limit)
                self.assertEqual(left, seal(image, kind, block=block)[:len(left)])

    def test_a_file_size_limit_on_redirected_output(self):
        # The stream's file is already as large as the limit allows: every
        # write to it fails, and the run ends as it would without the limit.
        limit = 16 * 1024
        image = bytes(range(256)) * 4
        expected = seal(image)
        stamped = f"fw.bin.sum32[{stamp_of(expected)}]"

        def directory_at_stamped_name(work):
            os.mkdir(os.path.join(work, stamped))
            self.write(os.path.join(work, stamped, "keep"), b"kept")

        # (title, the full stream, image argument, preparation, exit status,
        # files the run leaves besides the image)
        cases = [
            ("standard output of a stamped run", "stdout", "fw.bin", None, 0,
             {stamped: expected}),
            ("standard output of a failed rename", "stdout", "fw.bin", directory_at_stamped_name, 1,
             {stamped: None, f"{stamped}/keep": b"kept", "fw.bin.sum32": expected}),
            ("standard error of an abort", "stderr", "nope.bin", None, 2, {}),
        ]
        for number, (title, stream, name, prepare, status, files) in enumerate(cases):
            with self.subTest(title):
                work = self.subdir(f"redirected-{number}")
                self.write(os.path.join(work, "fw.bin"), image)
                if prepare:
                    prepare(work)
                full = os.path.join(self.dir, f"full-{number}")
                self.write(full, b"x" * limit)
                with open(full, "ab") as sink:
                    run = self.run_tool(["-n", name], cwd=work, limits=[(resource.RLIMIT_FSIZE, limit)],
                                   **{stream: sink})
                self.assertGreaterEqual(run.status, 0, f"ended by a signal: {run}")
                self.assertEqual(run.status, status, run)
                self.assertEqual(run.err if stream == "stdout" else run.out, b"")
                self.assertEqual(self.read(full), b"x" * limit)
                left = {name: content for name, (_, _, _, content) in entries(work).items()}
                self.assertEqual(left, {"fw.bin": image, **files})

    def test_a_memory_limit(self):
        if self.tool.valgrind():
            self.skipTest("under valgrind the address space is valgrind's own: no limit on it "
                          "says anything about the tool")
        if self.tool.emulated():
            self.skipTest("under QEMU the address space is the emulator's own, which maps the "
                          "guest's besides: no limit on it says anything about the tool")
        if self.tool.address_sanitizer():
            self.skipTest("an AddressSanitizer build reserves terabytes of address space: it "
                          "cannot start under a limit that the tool's buffers would meet")
        image = bytes((i * 31 + i // 509) & 0xFF for i in range(300 * 1000))
        page = resource.getpagesize()
        for mode, args, block in (("whole", [], 0),
                                  ("blocks", ["-t", "crc32", "-s", "4096"], 4096)):
            with self.subTest(mode=mode):
                kind = "crc32" if "crc32" in args else "sum32"
                expected = seal(image, kind, block=block)
                stamped = f"fw.bin.{kind}[{stamp_of(expected)}]"
                report = f"fw.bin {len(image)} {kind} {stamp_of(expected)}\n".encode()
                work = self.subdir(f"memory-{mode}")
                self.write(os.path.join(work, "fw.bin"), image)

                def outcome(limit):
                    for name in os.listdir(work):
                        if name != "fw.bin":
                            os.remove(os.path.join(work, name))
                    try:
                        run = self.run_tool(["-n", "fw.bin"] + args, cwd=work, timeout=60,
                                       limits=[(resource.RLIMIT_AS, limit)])
                    except OSError as error:  # the kernel could not start the program
                        return "not started", error
                    files = sorted(os.listdir(work))
                    if run.status == 127:
                        # The dynamic loader or the C library gave up before
                        # the tool's own code ran (the tool never exits 127).
                        return "not started", run
                    if (run.status, run.out, run.err, files) == (0, report, b"",
                                                                 ["fw.bin", stamped]):
                        if self.read(os.path.join(work, stamped)) == expected:
                            return "stamped", run
                    # Short of the buffers, or, with less still, of the
                    # System itself: the abort's text either way, and nothing
                    # created.
                    if (run.status, run.out, files) == (2, b"", ["fw.bin"]) and run.err in (
                            panic(b"out of memory", b"make the copy buffers"),
                            b"panic: out of memory\n\ntrace:\n    main\n"):
                        return "out of memory", run
                    return "wrong", (run, files)

                # The least limit that stamps, to a page.
                self.assertEqual(outcome(GIB)[0], "stamped", outcome(GIB)[1])
                threshold = least_limit(lambda limit: outcome(limit)[0] == "stamped", MIB, GIB,
                                        page)
                # Then every page just around it, and further below in larger
                # steps, down to the first limit at which the program does
                # not start at all; every end on the way is told.
                limits = list(range(threshold + 32 * 1024, threshold - 128 * 1024, -page))
                limits += list(range(limits[-1] - 32 * 1024, threshold - 8 * MIB, -32 * 1024))
                seen, first_wrong, bottom = ends_under_limits(outcome, limits)

                def span(name):
                    found = seen.get(name, [])
                    return f"{len(found)} ({min(found)}-{max(found)} KiB)" if found else "0"

                print(f"    {mode}: stamped from {threshold // 1024} KiB of address space; of the "
                      f"limits tried around it, stamped {span('stamped')}, out of memory "
                      f"{span('out of memory')}, another end {span('wrong')}; the program does "
                      f"not start at {bottom if bottom else '-'} KiB", file=sys.stderr)
                self.assertEqual(seen["wrong"], [], first_wrong)
                self.assertNotEqual(seen["out of memory"], [],
                                    f"no limit between {bottom} KiB, where the program does not "
                                    f"start, and {threshold // 1024} KiB ended with the "
                                    f"out-of-memory abort")


class ParallelRuns(Scratch):
    """Runs at the same time in one directory, all with the same working
    name: each one's stamped file is whole and its own."""

    # Block sizes for the runs that seal one image in several ways.
    BLOCKS = [0, 512, 1000, 4096, 65536, 100000, MIB, 3 * MIB]

    def test_parallel_runs_in_one_directory(self):
        slow = self.tool.valgrind()
        rounds = 4 if slow else 10  # per number of runs at once
        low, high = (256 * 1024, MIB) if slow else (MIB, 4 * MIB)
        seed = 0x5EA1
        rng = random.Random(seed)
        runs = 0
        started = time.monotonic()
        for width in (2, 8):
            for number in range(rounds):
                same_image = number % 2 == 1
                runs += width
                with self.subTest(width=width, round=number, same_image=same_image):
                    self.one_round(rng, width, same_image, low, high, f"{width}-{number}")
        print(f"    {2 * rounds} rounds ({rounds} of 2 runs at once, {rounds} of 8), {runs} "
              f"runs, images of {low // 1024}-{high // 1024} KiB, seed {seed:#x}, "
              f"{time.monotonic() - started:.1f} s", file=sys.stderr)

    def one_round(self, rng, width, same_image, low, high, label):
        root = self.subdir(f"round-{label}")
        work = self.subdir(f"round-{label}/work")
        plans = []  # (arguments, upgrade file, report line)
        if same_image:
            image = rng.randbytes(rng.randint(low, high))
            path = os.path.join(root, "fw.bin")
            self.write(path, image)
            for block in rng.sample(self.BLOCKS, width):
                upgrade = seal(image, "sum32", block=block)
                plans.append((["-n", path, "-s", str(block)], upgrade,
                              f"{path} {len(image)} sum32 {stamp_of(upgrade)}\n".encode()))
        else:
            for i in range(width):
                image = rng.randbytes(rng.randint(low, high))
                path = os.path.join(self.subdir(f"round-{label}/image-{i}"), "fw.bin")
                self.write(path, image)
                block = rng.choice([0, 4096, 65536])
                upgrade = seal(image, "crc32", block=block)
                plans.append((["-n", path, "-t", "crc32", "-s", str(block)], upgrade,
                              f"{path} {len(image)} crc32 {stamp_of(upgrade)}\n".encode()))

        results = [None] * width
        start_together = threading.Barrier(width)

        def one(i):
            start_together.wait()
            results[i] = self.run_tool(plans[i][0], cwd=work, timeout=300)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(width)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

        # Runs of one image share their stamped name: the last one stamped
        # wins, and the file is whole, one run's from its first byte to its
        # last.
        by_name = {}
        for (args, upgrade, report), run in zip(plans, results):
            self.assertIsNotNone(run, f"{args}: the run did not take place")
            self.assertEqual((run.status, run.out, run.err), (0, report, b""),
                             f"{' '.join(args[2:])}: {run}")
            kind = "crc32" if "crc32" in args else "sum32"
            by_name.setdefault(f"fw.bin.{kind}[{stamp_of(upgrade)}]", []).append(upgrade)
        self.assertEqual(sorted(os.listdir(work)), sorted(by_name), "the stamped files only")
        for name, candidates in by_name.items():
            path = os.path.join(work, name)
            self.assertTrue(stat.S_ISREG(os.lstat(path).st_mode), name)
            got = self.read(path)
            self.assertTrue(any(got == upgrade for upgrade in candidates),
                            f"{name}: {len(got)} bytes, the whole file of none of its "
                            f"{len(candidates)} runs")


class Crash(Scratch):
    """The machine stops right after a run: the stamped file is on the disk."""

    # EXT4_IOC_SHUTDOWN, _IOR('X', 125, __u32): stops the file system at once.
    # EXT4_GOING_FLAGS_LOGFLUSH commits its journal first (names, sizes), but
    # writes none of the file data still in memory: a file not flushed is
    # empty after it. EXT4_GOING_FLAGS_NOLOGFLUSH commits nothing more, so a
    # rename whose directory was not flushed is lost as well.
    SHUTDOWN = (2 << 30) | (4 << 16) | (ord("X") << 8) | 125
    LOGFLUSH = 1
    NOLOGFLUSH = 2

    def attach(self, backing):
        attached = subprocess.run(["losetup", "--find", "--show", backing], capture_output=True,
                                  text=True)
        if attached.returncode != 0 and shutil.which("modprobe"):
            subprocess.run(["modprobe", "loop"], capture_output=True)
            attached = subprocess.run(["losetup", "--find", "--show", backing],
                                      capture_output=True, text=True)
        if attached.returncode != 0:
            self.skipTest(f"no loop device to be had: {attached.stderr.strip()}")
        return attached.stdout.strip()

    def shut_down(self, mount_point, how):
        fd = os.open(mount_point, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.ioctl(fd, self.SHUTDOWN, struct.pack("I", how))
        finally:
            os.close(fd)

    def test_a_crash_right_after_the_run(self):
        if os.geteuid() != 0:
            self.skipTest("an ext4 file system on a loop device needs root")
        for program, package in (("mkfs.ext4", "e2fsprogs"), ("losetup", "util-linux"),
                                 ("mount", "mount"), ("umount", "mount")):
            if shutil.which(program) is None:
                self.skipTest(f"{program} is missing (Debian package {package})")
        scale = 4 if self.tool.valgrind() else 1
        # (image size, arguments, block size, how the crash comes): three runs
        # and crashes that lose the data, three that lose the names too.
        rounds = [(MIB + 3, ["-t", "crc32"], 0, self.LOGFLUSH),
                  (3 * MIB, ["-s", "4096"], 4096, self.LOGFLUSH),
                  (2 * MIB + 17, ["-t", "crc32", "-e", "big", "-s", "65536"], 65536,
                   self.LOGFLUSH),
                  (MIB + 5, ["-t", "crc32", "-s", "1000"], 1000, self.NOLOGFLUSH),
                  (2 * MIB + 1, [], 0, self.NOLOGFLUSH),
                  (MIB + 77, ["-e", "big", "-s", "8192"], 8192, self.NOLOGFLUSH)]
        backing = os.path.join(self.dir, "ext4.img")
        with open(backing, "wb") as f:
            f.truncate(64 * MIB)
        made = subprocess.run(["mkfs.ext4", "-q", "-F", backing], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest(f"mkfs.ext4 failed: {made.stderr.strip()}")
        mount_point = self.subdir("mnt")
        device = self.attach(backing)
        mounted = False
        try:
            def mount(first=False):
                nonlocal mounted
                done = subprocess.run(["mount", "-t", "ext4", device, mount_point],
                                      capture_output=True, text=True)
                if done.returncode != 0 and first:
                    self.skipTest(f"mounting ext4 from {device} is refused: "
                                  f"{done.stderr.strip()}")
                self.assertEqual(done.returncode, 0, f"mounting again: {done.stderr.strip()}")
                mounted = True

            def unmount():
                nonlocal mounted
                subprocess.run(["umount", mount_point], check=True, capture_output=True)
                mounted = False

            mount(first=True)
            os.chmod(mount_point, 0o755)
            stamped = {}
            for number, (size, args, block, how) in enumerate(rounds):
                image = bytes((i * 37 + number + i // 4099) & 0xFF for i in range(size // scale))
                path = os.path.join(self.subdir(f"image-{number}"), "fw.bin")
                self.write(path, image)
                kind = "crc32" if "crc32" in args else "sum32"
                upgrade = seal(image, kind, "big" in args, block)
                tag = stamp_of(upgrade)
                run = self.run_tool(["-n", path] + args, cwd=mount_point)
                self.shut_down(mount_point, how)
                unmount()
                mount()
                self.assertEqual((run.status, run.out, run.err),
                                 (0, f"{path} {len(image)} {kind} {tag}\n".encode(), b""),
                                 f"crash {number + 1}: {run}")
                stamped[f"fw.bin.{kind}[{tag}]"] = upgrade
                self.assertEqual(sorted(os.listdir(mount_point)),
                                 sorted(["lost+found", *stamped]), f"after crash {number + 1}")
                for name, content in stamped.items():
                    got = self.read(os.path.join(mount_point, name))
                    self.assertTrue(got == content, f"after crash {number + 1}: {name} holds "
                                    f"{len(got)} bytes, not its {len(content)}")
        finally:
            if mounted:
                if subprocess.run(["umount", mount_point], capture_output=True).returncode != 0:
                    subprocess.run(["umount", "-l", mount_point], capture_output=True)
            subprocess.run(["losetup", "--detach", device], capture_output=True)


class HugeImages(Scratch):
    """Images over 4 GiB: sparse, with a few known non-zero runs."""

    huge = True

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
        run = self.run_tool(["-n", self.image, "-t", "crc32", "-e", "big"], cwd=work)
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
                run = self.run_tool(["-n", self.image, "-s", str(block)], cwd=work)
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


if __name__ == "__main__":
    sys.exit(main([OddInputs, WorkingName, TwoReadings, Limits, ParallelRuns, Crash, HugeImages],
                  ["linux"], __doc__))
