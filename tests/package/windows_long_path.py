#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""fwsealcode.exe with paths past MAX_PATH (260 characters), which its
manifest declares it handles (longPathAware):

    windows_long_path.py --platform wine --tool build/windows/wine-run.sh \\
        --tool build/windows/src/fwsealcode.exe

An image lies in a directory whose full Windows path is over 300
characters. The tool seals it from a short directory by its long full path
(with "\\" and with "/"), by a long relative path, and from the long
directory itself; each run must exit 0 with its report line and leave
exactly its stamped file, holding the upgrade file the model in harness.py
computes, in its current directory.

Windows honours longPathAware from Windows 10 1607 on, where the
LongPathsEnabled policy is set. Wine opens files by paths of any length,
but refuses a current directory past MAX_PATH (SetCurrentDirectoryW: "File
name is too long"; a program started from a longer Unix directory runs in
C:\\windows instead), so under Wine the case run from the long directory
is skipped: the others show that the tool's own path handling (the image
path, its base name, the working and stamped names) does not break on long
paths.

The command line and the output are those of harness.py."""

import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import E2ETest, main, report, seal, stamped_name, tag, unlock, windows_path  # noqa: E402

IMAGE = bytes(range(256)) * 5 + b"end of image"


class LongPaths(E2ETest):
    def test_paths_past_max_path(self):
        root = Path(tempfile.mkdtemp(prefix="fwsealcode-long-"))
        try:
            deep = root
            for i in range(6):
                deep = deep / (f"level{i}-" + "firmware-build-output-directory-" * 2)
            deep.mkdir(parents=True)
            short = root / "short"
            short.mkdir()
            image = deep / "fw.bin"
            image.write_bytes(IMAGE)
            long_image = windows_path(image)
            self.assertGreater(len(windows_path(deep)), 300)

            relative = "..\\" + str(image.relative_to(root)).replace("/", "\\")
            self.assertGreater(len(relative), 300)
            wine = self.settings.platform == "wine"
            cases = [
                ("a short directory, the image by its long full path", short, long_image,
                 ["-t", "crc32", "-e", "big", "-s", "100"], ("crc32", True, 100)),
                ("a short directory, the long full path with /", short,
                 long_image.replace("\\", "/"), ["-t", "sum32"], ("sum32", False, 0)),
                ("a short directory, the image by a long relative path", short, relative,
                 ["-t", "crc32"], ("crc32", False, 0)),
                ("the long directory, the image by its name", deep, "fw.bin",
                 ["-t", "crc32", "-s", "7"], ("crc32", False, 7)),
            ]
            for name, cwd, path, options, (kind, big, block) in cases:
                with self.subTest(name):
                    if wine and cwd == deep:
                        self.skipTest("Wine refuses a current directory past MAX_PATH")
                    before = {p.name for p in cwd.iterdir()}
                    run = self.tool.run(["-n", path] + options, cwd=cwd, mode="pipe")
                    expected = seal(IMAGE, kind, big, block)
                    stamped = stamped_name(path, kind, tag(expected))
                    problems = []
                    if run.status != 0:
                        problems.append(f"exit status {run.status}, stderr {run.err!r}")
                    want = report(path, len(IMAGE), kind, tag(expected))
                    if run.out != want:
                        problems.append(f"report {run.out!r}, expected {want!r}")
                    new = {p.name for p in cwd.iterdir()} - before
                    if new != {stamped}:
                        problems.append(f"new files {sorted(new)}, expected [{stamped!r}]")
                    elif (cwd / stamped).read_bytes() != expected:
                        problems.append(f"{stamped} does not hold the model's upgrade file")
                    for entry in new:
                        (cwd / entry).unlink()
                    if problems:
                        self.fail("\n".join(problems))
        finally:
            unlock(root)
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main([LongPaths], ["wine", "windows"], __doc__))
