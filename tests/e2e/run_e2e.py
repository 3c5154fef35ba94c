#!/usr/bin/env python3
"""End-to-end cases for the real fwsealcode binary.

Every case runs the tool once in a fresh temporary directory (the working
directory) and checks the exact bytes of standard output and standard error,
the exit status, and every file left in that directory afterwards (names and
exact bytes, the image included, so a changed image is caught too).

The tool is started by the words given with --tool, one word per --tool, in
order; no word is split further, so a path with blanks stays one word. A
word that begins with "-" is given as --tool=WORD. A word that names an
existing file is made absolute, as the cases run in other directories.

    run_e2e.py --tool build/release/src/fwsealcode
    run_e2e.py --platform windows --tool fwsealcode.exe
    run_e2e.py --platform wine --tool /usr/lib/wine/wine64 --tool fwsealcode.exe

--platform picks only the expected system messages (system_message below);
cases that need a facility of one system alone are skipped on the other.
"wine" is Windows with Wine's wording of the system messages.
The last line printed is "N passed, M failed"; the exit status is 1 when any
case failed.
"""

import errno
import getopt
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Optional, Union

FIXTURES = Path(__file__).resolve().parent / "fixtures"
HELP_SCREEN = (FIXTURES / "help_screen.txt").read_bytes()
ERROR_SCREEN = (FIXTURES / "error_screen_required.txt").read_bytes()
# Everything below the message line of an error screen.
ERROR_SCREEN_BODY = ERROR_SCREEN.split(b"\n", 1)[1]

# The operating system's own texts (FormatMessageW, US English), by errno
# name, for the Windows build: on Windows itself, and under Wine, whose
# message table words them differently. Windows has no EISDIR: renaming onto
# a directory fails with ERROR_ACCESS_DENIED.
WINDOWS_MESSAGES = {
    "ENOENT": "The system cannot find the file specified.",  # ERROR_FILE_NOT_FOUND
    "EACCES": "Access is denied.",  # ERROR_ACCESS_DENIED
    "EISDIR": "Access is denied.",  # ERROR_ACCESS_DENIED
    "ENOSPC": "There is not enough space on the disk.",  # ERROR_DISK_FULL
}
WINE_MESSAGES = {
    "ENOENT": "File not found.",
    "EACCES": "Access denied.",
    "EISDIR": "Access denied.",
    "ENOSPC": "Disk full.",
}


def system_message(platform: str, name: str) -> str:
    """The text the tool is expected to print for the error `name`; a name
    with no known text yields a marker that no output matches, so its cases
    fail until the table is filled."""
    if platform == "linux":
        return os.strerror(getattr(errno, name))
    table = WINE_MESSAGES if platform == "wine" else WINDOWS_MESSAGES
    return table.get(name, f"<no {platform} text for {name}>")


class Dir:
    """A directory in a file tree."""

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Dir)

    def __repr__(self) -> str:
        return "<dir>"


DIR = Dir()


@dataclass(frozen=True)
class Link:
    """A symbolic link and where it points."""

    target: str


Tree = dict[str, Union[bytes, Dir, Link]]


@dataclass
class Panic:
    """An aborted run's standard error: the exact first two lines, then a
    trace that runs through ReadBinFile and then main."""

    error: str

    def mismatch(self, actual: bytes) -> Optional[str]:
        head = f"panic: {self.error}\n\ntrace:\n".encode()
        if not actual.startswith(head):
            return f"expected to start with {head!r}, got {actual[:200]!r}"
        trace = actual[len(head):].decode("utf-8", "replace").split("\n")
        if trace[-1] != "" or not all(trace[:-1]):
            return f"trace is not whole non-empty lines: {actual[len(head):]!r}"
        where = [i for i, line in enumerate(trace) if "ReadBinFile" in line]
        if not where or not any("main" in line for line in trace[where[0] + 1:]):
            return f"trace lacks ReadBinFile followed by main: {trace!r}"
        return None


@dataclass
class Case:
    """One run of the tool: its arguments, the files before it, and what it
    must leave behind."""

    name: str
    args: list[str]
    stdout: Union[bytes, Panic] = b""
    stderr: Union[bytes, Panic] = b""
    status: int = 0
    before: Tree = field(default_factory=dict)
    after: Optional[Tree] = None  # None: the tree is left as it was
    cwd: str = ""  # working directory, relative to the case's root
    prepare: Optional[Callable[[Path], None]] = None
    prefix: list[str] = field(default_factory=list)
    skip: Optional[str] = None


# --- Images and their upgrade files -------------------------------------

TEN = bytes(range(1, 11))
FF300 = b"\xff" * 300
DIGITS = b"123456789"


def word(value: int, big: bool) -> bytes:
    return value.to_bytes(4, "big" if big else "little")


def seal(image: bytes, kind: str, big: bool, block: int) -> bytes:
    """The upgrade file for an image, computed independently of the tool."""
    check = {"sum32": lambda b: sum(b) & 0xFFFFFFFF, "crc32": zlib.crc32}[kind]
    out = b""
    if block > 0:
        for at in range(0, len(image), block):
            piece = image[at:at + block]
            out += piece + word(check(piece), big)
    else:
        out = image
    return out + word(check(image), big)


def hexbytes(text: str) -> bytes:
    return bytes.fromhex(text.replace("·", " "))


def sealed(name: str, path: str, image: bytes, args: list[str], kind: str,
           upgrade: bytes, tag: Optional[str] = None, on_disk: Optional[str] = None,
           cwd: str = "") -> Case:
    """A successful build: report line, stamped file in the working directory
    holding exactly `upgrade`, the image left alone."""
    tag = tag if tag is not None else upgrade[-4:].hex()
    assert upgrade[-4:].hex() == tag, name
    base = path.replace("\\", "/").rsplit("/", 1)[-1]
    image_at = on_disk if on_disk is not None else os.path.normpath(
        os.path.join(cwd, path)).replace(os.sep, "/")
    before: Tree = {image_at: image}
    if cwd:
        before[cwd] = DIR
    after = dict(before)
    after[(cwd + "/" if cwd else "") + f"{base}.{kind}[{tag}]"] = upgrade
    report = f"{path} {len(image)} {kind} {tag}\n".encode()
    return Case(name, ["-n", path] + args, stdout=report, before=before, after=after, cwd=cwd)


def cases(platform: str) -> list[Case]:
    msg = lambda name: system_message(platform, name)  # noqa: E731
    out: list[Case] = []

    # The 10-byte image in every layout, with the upgrade file as listed.
    for kind, order, block, upgrade in [
        ("sum32", "little", "0", "01 02 03 04 05 06 07 08 09 0A · 37 00 00 00"),
        ("sum32", "little", "-3", "01 02 03 04 05 06 07 08 09 0A · 37 00 00 00"),
        ("sum32", "big", "4", "01 02 03 04 · 00 00 00 0A · 05 06 07 08 · 00 00 00 1A · 09 0A"
                              " · 00 00 00 13 · 00 00 00 37"),
        ("sum32", "little", "5", "01 02 03 04 05 · 0F 00 00 00 · 06 07 08 09 0A · 28 00 00 00"
                                 " · 37 00 00 00"),
        ("sum32", "little", "1024", "01 02 03 04 05 06 07 08 09 0A · 37 00 00 00 · 37 00 00 00"),
        ("crc32", "big", "0", "01 02 03 04 05 06 07 08 09 0A · 25 20 57 7B"),
        ("crc32", "little", "0", "01 02 03 04 05 06 07 08 09 0A · 7B 57 20 25"),
    ]:
        out.append(sealed(f"ten {kind} {order} {block}", "fw.bin", TEN,
                          ["-t", kind, "-e", order, "-s", block], kind, hexbytes(upgrade)))

    out += [
        sealed("ff300 defaults", "fw.bin", FF300, [], "sum32",
               FF300 + hexbytes("d4 2a 01 00"), "d42a0100"),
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
    ]
    # Whole and block mode: the same tag and report line, only the files differ.
    for kind, tag in [("sum32", "d42a0100"), ("crc32", "81180a1c")]:
        for block in [0, 7, 300, 1000]:
            out.append(sealed(f"ff300 {kind} block {block}", "fw.bin", FF300,
                              ["-t", kind, "-s", str(block)], kind,
                              seal(FF300, kind, False, block), tag))
    # Only the exact three bytes "big" select big-endian words.
    for order in ["Big", "BIG", "big ", "", "little", "middle"]:
        out.append(sealed(f"byte order {order!r} is little", "fw.bin", TEN, ["-e", order],
                          "sum32", TEN + hexbytes("37 00 00 00")))

    # Image paths with directories: the upgrade file lands in the working
    # directory under the image's base name, never beside the image.
    backslash_on_disk = "sub\\fw.bin" if platform == "linux" else "sub/fw.bin"
    nested = sealed("path sub/dir/fw.bin", "sub/dir/fw.bin", FF300, [], "sum32",
                    FF300 + hexbytes("d42a0100"))
    nested.before.update({"sub": DIR, "sub/dir": DIR})
    nested.after.update({"sub": DIR, "sub/dir": DIR})
    backslash = sealed("path sub\\fw.bin", "sub\\fw.bin", FF300, [], "sum32",
                       FF300 + hexbytes("d42a0100"), on_disk=backslash_on_disk)
    if platform != "linux":
        backslash.before["sub"] = backslash.after["sub"] = DIR
    out += [nested, backslash,
            sealed("path ../fw.bin", "../fw.bin", FF300, [], "sum32",
                   FF300 + hexbytes("d42a0100"), cwd="work")]

    # Earlier files of the same names are replaced by exactly the new bytes.
    stamped = sealed("replaces a longer stamped file", "fw.bin", FF300, [], "sum32",
                     FF300 + hexbytes("d42a0100"))
    stamped.before["fw.bin.sum32[d42a0100]"] = b"old" * 400
    working = sealed("replaces a longer working file", "fw.bin", FF300, [], "sum32",
                     FF300 + hexbytes("d42a0100"))
    working.before["fw.bin.sum32"] = b"\xee" * 5000
    out += [stamped, working]

    # Failures.
    image = {"fw.bin": FF300}
    out += [
        Case("missing image", ["-n", "nope.bin"], stderr=Panic(f"open nope.bin: {msg('ENOENT')}"),
             status=2),
        # A link at the working name loses its name; the device it points to
        # is never written.
        Case("link to a full device at the working name", ["-n", "fw.bin"],
             stdout=b"fw.bin 300 sum32 d42a0100\n",
             before={**image, "fw.bin.sum32": Link("/dev/full")},
             after={**image, "fw.bin.sum32[d42a0100]": FF300 + hexbytes("d42a0100")},
             skip=None if platform == "linux" else "needs /dev/full"),
        Case("directory at the stamped name", ["-n", "fw.bin"],
             stdout="fw.bin 300 sum32 d42a0100\n重命名文件出错： rename fw.bin.sum32 "
                    f"fw.bin.sum32[d42a0100]: {msg('EISDIR')}\n".encode(),
             status=1, before={**image, "fw.bin.sum32[d42a0100]": DIR,
                               "fw.bin.sum32[d42a0100]/keep": b"kept"},
             after={**image, "fw.bin.sum32[d42a0100]": DIR,
                    "fw.bin.sum32[d42a0100]/keep": b"kept",
                    "fw.bin.sum32": FF300 + hexbytes("d42a0100")},
),
        Case("directory as image", ["-n", "d"], stderr=Panic(f"read d: {msg('EISDIR')}"),
             status=2, before={"d": DIR}, after={"d": DIR, "d.sum32": b""},
             ) if platform == "linux" else
        # Windows opens no directory as a file: the first open fails.
        Case("directory as image", ["-n", "d"], stderr=Panic(f"open d: {msg('EACCES')}"),
             status=2, before={"d": DIR}),
        unwritable_directory(platform, msg),
    ]

    # Links. The report gives the size of the file a linked image names.
    # Whatever stands at the working name is removed, its name only, except
    # the image's own entry (a hard link to it), which is refused untouched.
    linux_only = None if platform == "linux" else "needs POSIX links"
    stamped_ff300 = {"fw.bin.sum32[d42a0100]": FF300 + hexbytes("d42a0100")}
    itself = Panic("open fw.bin.sum32: the working name leads to the image itself")
    out += [
        Case("image given by a symbolic link", ["-n", "link.bin"],
             stdout=b"link.bin 300 sum32 d42a0100\n",
             before={"target.bin": FF300, "link.bin": Link("target.bin")},
             after={"target.bin": FF300, "link.bin": Link("target.bin"),
                    "link.bin.sum32[d42a0100]": FF300 + hexbytes("d42a0100")},
             skip=linux_only),
        # A symbolic link only points: it is removed like anything else at
        # the working name, and the image it points to stays whole.
        Case("working name a symbolic link to the image", ["-n", "fw.bin"],
             stdout=b"fw.bin 300 sum32 d42a0100\n",
             before={**image, "fw.bin.sum32": Link("fw.bin")},
             after={**image, **stamped_ff300}, skip=linux_only),
        Case("working name a hard link to the image", ["-n", "fw.bin"], stderr=itself,
             status=2, before=dict(image), after={**image, "fw.bin.sum32": FF300},
             prepare=lambda root: os.link(root / "fw.bin", root / "fw.bin.sum32"),
             skip=linux_only),
        # Started with standard input and output closed: the report is lost,
        # but it must not land in the upgrade file through a reused descriptor.
        Case("standard input and output closed", ["-n", "fw.bin"],
             prefix=["/bin/sh", "-c", 'exec "$@" <&- >&-', "sh"],
             before=dict(image), after={**image, **stamped_ff300}, skip=linux_only),
    ]

    # Refused command lines: the error screen on standard output, exit 2.
    for args, message in [
        ([], "[-n|--name] is required"),
        (["-n", "fw.bin", "extra.txt"], "unknown arguments extra.txt"),
        (["-n", "fw.bin", "-s", "1k"], "[-s|--section] bad integer value [1k]"),
        (["-hh", "-n", "fw.bin"], "[-h|--help] can only be present once"),
    ]:
        screen = ERROR_SCREEN if not args else message.encode() + b"\n" + ERROR_SCREEN_BODY
        out.append(Case(f"refused {' '.join(args) or '(no arguments)'}", args, stdout=screen,
                        status=2, before=dict(image)))

    # The help flag wins over everything else on the line, exit 0.
    for args in [["-h"], ["--help"], ["-n", "fw.bin", "-h"], ["--help", "-n", "fw.bin"],
                 ["-s", "abc", "-xh"]]:
        out.append(Case(f"help {' '.join(args)}", args, stdout=HELP_SCREEN, before=dict(image)))

    # A kind the tool does not know is refused before anything is opened.
    for kind in ["md5", "CRC32", ""]:
        out.append(Case(f"unknown kind {kind!r}", ["-n", "fw.bin", "-t", kind, "-s", "4"],
                        stderr=f"unKown type: {kind}\n".encode(), status=2, before=dict(image)))
    return out


def unwritable_directory(platform: str, msg: Callable[[str], str]) -> Case:
    """A working directory the tool may read but not write to. Root writes
    anywhere, so as root the tool runs as nobody."""
    prefix: list[str] = []
    skip = None
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        if shutil.which("setpriv"):
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        else:
            skip = "running as root and setpriv is missing, so permissions are not enforced"
    elif not hasattr(os, "geteuid"):
        skip = "needs POSIX permissions"
    if platform != "linux":
        # A read-only directory does not stop Windows from creating files.
        skip = "needs POSIX permissions"

    return Case("unwritable working directory", ["-n", "fw.bin"],
                stderr=Panic(f"open fw.bin.sum32: {msg('EACCES')}"), status=2,
                before={"w": DIR, "w/fw.bin": FF300}, cwd="w", prepare=lock_dir,
                prefix=prefix, skip=skip)


def lock_dir(root: Path) -> None:
    # The case's root stays reachable for the unprivileged user; only the
    # working directory refuses new files.
    root.chmod(0o755)
    (root / "w" / "fw.bin").chmod(0o644)
    (root / "w").chmod(0o555)


# --- Running ------------------------------------------------------------

def make_tree(root: Path, tree: Tree) -> None:
    for rel, item in sorted(tree.items()):
        path = root / rel
        if isinstance(item, Dir):
            path.mkdir(parents=True, exist_ok=True)
        elif isinstance(item, Link):
            path.parent.mkdir(parents=True, exist_ok=True)
            path.symlink_to(item.target)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(item)


def read_tree(root: Path) -> Tree:
    tree: Tree = {}

    def walk(directory: Path, rel: str) -> None:
        for entry in sorted(os.scandir(directory), key=lambda e: e.name):
            name = rel + entry.name
            if entry.is_symlink():
                tree[name] = Link(os.readlink(entry.path))
            elif entry.is_dir():
                tree[name] = DIR
                walk(Path(entry.path), name + "/")
            else:
                tree[name] = Path(entry.path).read_bytes()

    walk(root, "")
    return tree


def show(data: object) -> str:
    text = repr(data)
    return text if len(text) <= 300 else text[:300] + "..."


def compare(label: str, expected: Union[bytes, Panic], actual: bytes) -> list[str]:
    if isinstance(expected, Panic):
        problem = expected.mismatch(actual)
        return [f"{label}: {problem}"] if problem else []
    if expected == actual:
        return []
    at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
              min(len(expected), len(actual)))
    return [f"{label}: differs at byte {at} (expected {len(expected)} bytes, got {len(actual)})",
            f"  expected {show(expected)}", f"  actual   {show(actual)}"]


def compare_trees(expected: Tree, actual: Tree) -> list[str]:
    problems = []
    for name in sorted(set(expected) | set(actual)):
        if name not in actual:
            problems.append(f"files: missing {name!r}")
        elif name not in expected:
            problems.append(f"files: unexpected {name!r} = {show(actual[name])}")
        elif expected[name] != actual[name]:
            problems.append(f"files: {name!r} expected {show(expected[name])}, "
                            f"got {show(actual[name])}")
    return problems


def unlock(root: Path) -> None:
    for directory, _, _ in os.walk(root):
        os.chmod(directory, stat.S_IRWXU)


def run_case(case: Case, tool: list[str]) -> list[str]:
    root = Path(tempfile.mkdtemp(prefix="fwsealcode-e2e-"))
    try:
        make_tree(root, case.before)
        if case.prepare:
            case.prepare(root)
        try:
            done = subprocess.run(case.prefix + tool + case.args, cwd=root / case.cwd,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            return [f"could not run the tool: {error}"]
        problems = compare("stdout", case.stdout, done.stdout)
        problems += compare("stderr", case.stderr, done.stderr)
        if done.returncode != case.status:
            problems.append(f"exit status: expected {case.status}, got {done.returncode}")
        after = case.after if case.after is not None else case.before
        problems += compare_trees(after, read_tree(root))
        return problems
    finally:
        unlock(root)
        shutil.rmtree(root, ignore_errors=True)


def tool_words(words: list[str]) -> list[str]:
    """The --tool words, with those that name a file made absolute: the cases
    run in other directories."""
    return [os.path.abspath(w) if os.path.isfile(w) else w for w in words]


def run_selected(all_cases: list, k: str, run: Callable[[Any], list[str]],
                 skip_reason: Callable[[Any], Optional[str]]) -> int:
    """Runs the cases whose name contains `k`, a PASS, FAIL or SKIP line each
    (a failure's problems indented below it), then "N passed, M failed".
    Gives 1 when a case failed or no case was selected."""
    selected = [case for case in all_cases if k in case.name]
    if not selected:
        print(f"no case name contains {k!r}", file=sys.stderr)
    passed = failed = 0
    for case in selected:
        reason = skip_reason(case)
        if reason:
            print(f"SKIP {case.name}: {reason}")
            continue
        problems = run(case)
        print(f"{'FAIL' if problems else 'PASS'} {case.name}")
        for problem in problems:
            print(f"    {problem}")
        failed += bool(problems)
        passed += not problems
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not selected else 0


def runner_options(argv: list[str], platforms: list[str],
                   doc: str) -> Optional[tuple[list[str], str, str]]:
    """Reads `--tool WORD` (repeated, at least once), `--platform NAME` (the
    first of `platforms` by default) and `-k SUBSTRING`; gives (tool words,
    platform, substring), or None after printing the usage for a bad line or
    for -h/--help."""
    try:
        pairs, rest = getopt.getopt(argv, "hk:", ["tool=", "platform=", "help"])
    except getopt.GetoptError as error:
        print(f"{error}\n{doc}", file=sys.stderr)
        return None
    tool: list[str] = []
    platform, k = platforms[0], ""
    for name, value in pairs:
        if name in ("-h", "--help"):
            print(doc)
            return None
        if name == "--tool":
            tool.append(value)
        elif name == "--platform":
            platform = value
        else:
            k = value
    if not tool or rest or platform not in platforms:
        print(f"needs --tool WORD..., --platform one of {platforms}, no other words\n{doc}",
              file=sys.stderr)
        return None
    return tool_words(tool), platform, k


def main() -> int:
    options = runner_options(sys.argv[1:], ["linux", "windows", "wine"], __doc__)
    if options is None:
        return 2
    tool, platform, k = options
    return run_selected(cases(platform), k, lambda case: run_case(case, tool),
                        lambda case: case.skip)


if __name__ == "__main__":
    sys.exit(main())
