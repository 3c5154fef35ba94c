# SPDX-License-Identifier: MIT
"""The harness of the end-to-end test programs (run_e2e.py, windows_cases.py,
odd_inputs.py): how the real fwsealcode binary is started, the files a run
leaves, the system's own messages, an upgrade-file model of its own, the one
command line the programs share, and the loop that runs their tests.

Every program takes:

    --tool WORD      one word of the command that starts the tool, one word
                     per --tool, in order; no word is split further, so a
                     path with blanks stays one word. A word that begins with
                     "-" is given as --tool=WORD. A word that names an
                     existing file is made absolute, as the tests run in
                     other directories. The last word is the binary.
    --platform NAME  which system's messages to expect (linux, windows, or
                     wine: Windows with Wine's wording); the first a program
                     knows is the default
    --huge           only the tests of images over 4 GiB (odd_inputs.py)
    -k TEXT          only the tests and table rows whose name contains TEXT
                     (repeatable: any of them)

Each test row prints PASS, FAIL (its problems indented below) or SKIP with
the reason. The last line is "N passed, M failed", with ", K skipped" after
it when some were; the exit status is 1 when any failed or none was
selected, 77 (CTest's SKIP_RETURN_CODE) when every one skipped, 2 for a bad
command line.
"""

import errno
import getopt
import io
import os
import re
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import unittest
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable, Iterator, Optional, Union

MIB = 1 << 20
GIB = 1 << 30
NOBODY = 65534
SKIP_RETURN_CODE = 77

FIXTURES = Path(__file__).resolve().parent / "fixtures"
HELP_SCREEN = (FIXTURES / "help_screen.txt").read_bytes()
ERROR_SCREEN = (FIXTURES / "error_screen_required.txt").read_bytes()
# Everything below the message line of an error screen.
ERROR_SCREEN_BODY = ERROR_SCREEN.split(b"\n", 1)[1]


# --- The upgrade file, worked out apart from the tool -------------------

CHUNK = MIB


def big_endian(order: str) -> bool:
    """Only the exact three bytes "big" select big-endian words."""
    return order == "big"


def word(value: int, big: bool) -> bytes:
    return (value & 0xFFFFFFFF).to_bytes(4, "big" if big else "little")


def checksum(kind: str, data: bytes, start: int = 0) -> int:
    """zlib's CRC-32 or the plain byte sum modulo 2^32, carried on from the
    value of the bytes before `data`."""
    if kind == "crc32":
        return zlib.crc32(data, start)
    return (start + sum(data)) & 0xFFFFFFFF


def body(read: Callable[[int], bytes], kind: str, big: bool, block: int) -> Iterator[bytes]:
    """The upgrade file up to its trailing word: with `block` > 0 the image in
    blocks of that size, each followed by its own word; otherwise the image
    as it is."""
    if block > 0:
        while piece := read(block):
            yield piece
            yield word(checksum(kind, piece), big)
    else:
        while piece := read(CHUNK):
            yield piece


def trailing_word(read: Callable[[int], bytes], kind: str, big: bool) -> bytes:
    """The word of the whole image, which ends every upgrade file."""
    value = 0
    while piece := read(CHUNK):
        value = checksum(kind, piece, value)
    return word(value, big)


def seal(image: bytes, kind: str = "sum32", big: bool = False, block: int = 0) -> bytes:
    """The upgrade file of an image held in memory."""
    return (b"".join(body(io.BytesIO(image).read, kind, big, block))
            + trailing_word(io.BytesIO(image).read, kind, big))


def tag(upgrade: bytes) -> str:
    """The stamp: the trailing word's bytes in hex, as they stand in the file."""
    return upgrade[-4:].hex()


def base_name(path: str) -> str:
    """The last part of an image path; "/" and "\\" both separate."""
    return path.replace("\\", "/").rsplit("/", 1)[-1]


def working_name(path: str, kind: str) -> str:
    return f"{base_name(path)}.{kind}"


def stamped_name(path: str, kind: str, stamp: str) -> str:
    """Where the upgrade file ends up, in the working directory."""
    return f"{working_name(path, kind)}[{stamp}]"


def report(path: str, size: int, kind: str, stamp: str) -> bytes:
    """The line a successful run prints."""
    return f"{path} {size} {kind} {stamp}\n".encode()


def hexbytes(text: str) -> bytes:
    """Bytes written in hex, with "·" marking where the blocks meet."""
    return bytes.fromhex(text.replace("·", " "))


# --- The system's own messages -------------------------------------------

# The operating system's own texts (FormatMessageW, US English) for the
# Windows build, by errno name, or the Windows error's name where errno has
# none: on Windows itself, and under Wine, whose message table words them
# differently. Windows has no EISDIR: renaming onto a directory fails with
# ERROR_ACCESS_DENIED.
WINDOWS_MESSAGES = {
    "ENOENT": "The system cannot find the file specified.",  # ERROR_FILE_NOT_FOUND
    "EACCES": "Access is denied.",  # ERROR_ACCESS_DENIED
    "EISDIR": "Access is denied.",  # ERROR_ACCESS_DENIED
    "ENOSPC": "There is not enough space on the disk.",  # ERROR_DISK_FULL
    "PATH_NOT_FOUND": "The system cannot find the path specified.",
    "INVALID_NAME": "The filename, directory name, or volume label syntax is incorrect.",
    "ENAMETOOLONG": "The filename or extension is too long.",  # ERROR_FILENAME_EXCED_RANGE
}
WINE_MESSAGES = {
    "ENOENT": "File not found.",
    "EACCES": "Access denied.",
    "EISDIR": "Access denied.",
    "ENOSPC": "Disk full.",
    "PATH_NOT_FOUND": "Path not found.",
    "INVALID_NAME": "Invalid name.",
    "ENAMETOOLONG": "File name is too long.",
}
PLATFORMS = ["linux", "windows", "wine"]


def system_message(platform: str, name: str) -> str:
    """The text the tool is expected to print for the error `name`; a name
    with no known text yields a marker that no output matches, so its tests
    fail until the table is filled."""
    if platform == "linux":
        return os.strerror(getattr(errno, name))
    table = WINE_MESSAGES if platform == "wine" else WINDOWS_MESSAGES
    return table.get(name, f"<no {platform} text for {name}>")


def panic(error: bytes, step: bytes) -> bytes:
    """An aborted run's standard error on Linux, to the byte: the error, then
    the trace of the step it happened in."""
    return b"panic: " + error + b"\n\ntrace:\n    ReadBinFile: " + step + b"\n    main\n"


@dataclass
class Panic:
    """An aborted run's standard error where the steps' wording is not the
    point: the exact first two lines, then a trace that runs through
    ReadBinFile and then main. `first`: the exact bytes ahead of it (a
    warning the run gave before the build)."""

    error: str
    first: bytes = b""

    def mismatch(self, actual: bytes) -> Optional[str]:
        head = self.first + f"panic: {self.error}\n\ntrace:\n".encode()
        if not actual.startswith(head):
            return f"expected to start with {head!r}, got {actual[:200]!r}"
        trace = actual[len(head):].decode("utf-8", "replace").split("\n")
        if trace[-1] != "" or not all(trace[:-1]):
            return f"trace is not whole non-empty lines: {actual[len(head):]!r}"
        where = [i for i, line in enumerate(trace) if "ReadBinFile" in line]
        if not where or not any("main" in line for line in trace[where[0] + 1:]):
            return f"trace lacks ReadBinFile followed by main: {trace!r}"
        return None


# --- Directory trees: made before a run, read and compared after ----------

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


def entries(directory: str) -> dict:
    """What stands in a directory tree, by relative name: the kind, the
    inode, the modification time and the bytes (a symbolic link: its
    target; a FIFO or a directory: nothing)."""
    found = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            content = None
            if stat.S_ISLNK(st.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            found[os.path.relpath(path, directory)] = (stat.S_IFMT(st.st_mode), st.st_ino,
                                                       st.st_mtime_ns, content)
    return found


def file_state(path: str) -> dict:
    """All that a write, a truncation, a new or a removed hard link, or a
    change of mode would change in the file `path` leads to; the access time
    aside."""
    st = os.stat(path)
    with open(path, "rb") as f:
        data = f.read()
    return {"inode": st.st_ino, "mode": st.st_mode, "links": st.st_nlink, "size": st.st_size,
            "mtime": st.st_mtime_ns, "ctime": st.st_ctime_ns, "bytes": data}


def unlock(root: Path) -> None:
    """Makes every directory below `root` removable again."""
    for directory, _, _ in os.walk(root):
        os.chmod(directory, stat.S_IRWXU)


def windows_path(path: Path) -> str:
    """A path as Windows writes it: "Z:\\tmp\\..." under Wine, which maps the
    drive Z: to the Unix root."""
    if os.name == "nt":
        return str(path)
    return "Z:" + str(path).replace("/", "\\")


# --- Starting the tool ------------------------------------------------------

@dataclass
class Run:
    """One run's end. `out` or `err` is None where a given file took the
    stream."""

    status: int
    out: Optional[bytes]
    err: Optional[bytes]
    # ru_maxrss of the process: an upper bound, since it also counts what
    # the launching process held when it started the tool (0 for a pipe run).
    max_rss_kib: int = 0
    # VmHWM of the tool's own memory, sampled while it ran (0 for a pipe run).
    own_peak_kib: int = 0
    seconds: float = 0.0

    def __repr__(self) -> str:
        err = self.err if self.err is None else self.err[:2000]
        return f"exit {self.status}, stdout {self.out!r}, stderr {err!r}"


def sample_peak(pid: int, done: threading.Event, peaks: list[int]) -> None:
    while not done.is_set():
        try:
            with open(f"/proc/{pid}/status", "rb") as f:
                for line in f:
                    if line.startswith(b"VmHWM:"):
                        peaks.append(int(line.split()[1]))
        except OSError:
            return
        done.wait(0.02)


ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def console_text(raw: bytes) -> tuple[bytes, bool]:
    """What a terminal shows, without the console's cursor controls and the
    terminal's carriage returns; and whether a console wrote it at all."""
    return ESCAPE.sub(b"", raw).replace(b"\r", b""), ESCAPE.search(raw) is not None


def shell_quote(text: str) -> str:
    return "'" + text.replace("'", "'\\''") + "'"


def least_limit(answers: Callable[[int], bool], low: int, high: int, step: int) -> int:
    """The least address-space limit, to a `step`, under which
    `answers(limit)` holds, between `low` (where it does not) and `high`
    (where it does): the limit below which a run of the tool is short of
    memory."""
    while high - low > step:
        middle = (low + high) // 2 // step * step
        if answers(middle):
            high = middle
        else:
            low = middle
    return high


def ends_under_limits(outcome: Callable[[int], tuple[str, object]],
                      limits: list[int]) -> tuple[dict, Optional[str], Optional[int]]:
    """How a run ends under each of `limits` (bytes of address space, from
    the largest down), as `outcome(limit)` names it, until the first at
    which the program does not start at all ("not started"): the limits in
    KiB by the name of their end, the first "wrong" end told, and the limit
    in KiB where the program did not start (None when it always did)."""
    seen: dict = {"out of memory": [], "wrong": []}
    first_wrong = None
    for limit in limits:
        kind, detail = outcome(limit)
        if kind == "not started":
            return seen, first_wrong, limit // 1024
        seen.setdefault(kind, []).append(limit // 1024)
        if kind == "wrong" and first_wrong is None:
            first_wrong = f"with {limit // 1024} KiB of address space: {detail}"
    return seen, first_wrong, None


class ToolError(Exception):
    """The tool could not be run the way a test asked."""


@dataclass(frozen=True)
class Tool:
    """The words that start the tool; the last one is the binary."""

    words: tuple[str, ...]

    @staticmethod
    def of(words: Iterable[str]) -> "Tool":
        return Tool(tuple(os.path.abspath(w) if os.path.isfile(w) else w for w in words))

    def valgrind(self) -> bool:
        return any(os.path.basename(w).startswith("valgrind") for w in self.words[:-1])

    def emulated(self) -> bool:
        """True when QEMU's user mode (qemu-aarch64 and the like) runs the
        binary, built for another processor."""
        return any(os.path.basename(w).startswith("qemu-") for w in self.words[:-1])

    def address_sanitizer(self) -> bool:
        """True when the binary carries the AddressSanitizer runtime, whose
        shadow memory takes terabytes of address space."""
        try:
            with open(self.words[-1], "rb") as f:
                return b"__asan_init" in f.read()
        except OSError:
            return False

    def copied_to(self, directory: str) -> "Tool":
        """The tool with the binary copied where any user may run it."""
        binary = self.words[-1]
        if not os.path.isfile(binary):
            return self
        os.makedirs(directory, exist_ok=True)
        os.chmod(directory, 0o755)
        copy = os.path.join(directory, os.path.basename(binary))
        shutil.copy2(binary, copy)
        os.chmod(copy, 0o755)
        return Tool(self.words[:-1] + (copy,))

    def under_wine(self) -> bool:
        """True when Wine runs the binary (through this build's runner script
        or Wine itself)."""
        return any("wine" in os.path.basename(w) for w in self.words[:-1])

    def run(self, args: list, cwd, mode: str = "file", prefix: Iterable[str] = (),
            timeout: float = 600, stdin=subprocess.DEVNULL, limits=(), stdout=None,
            stderr=None, umask: int = -1, raw: str = "") -> Run:
        """Runs the tool once in `cwd`, its standard streams as `mode` says:

        - pipe: standard output and standard error are pipes;
        - file: both are regular files (or the given `stdout`, `stderr`),
          and the run's peak memory is measured;
        - console: both are a terminal (under `script`), which Wine turns
          into a Windows console; stdout gets what it shows;
        - batch: `raw` after the quoted program path, verbatim, is the
          command line of a batch file run.bat in `cwd` that cmd.exe runs,
          so the tool's own splitting of it is what counts.

        `prefix` goes before the tool's words (setpriv, a shell); `limits`
        are (RLIMIT_..., value) pairs set in the child before it starts the
        tool. A file run starts the tool with the signals a shell leaves it
        (Python itself ignores SIGPIPE and SIGXFSZ). OSError when the
        command cannot start; subprocess.TimeoutExpired when a pipe,
        console or batch run outlasts `timeout` (a file run is killed)."""
        return started_while_wine_fails(
            self.under_wine(),
            lambda: self.run_once(args, cwd, mode, prefix, timeout, stdin, limits, stdout, stderr,
                                  umask, raw),
            lambda done: (done.status, done.out, done.err))

    def run_once(self, args, cwd, mode, prefix, timeout, stdin, limits, stdout, stderr, umask,
                 raw) -> Run:
        command = list(prefix) + list(self.words) + list(args)
        if mode == "pipe":
            done = subprocess.run(command, cwd=cwd, stdin=stdin, capture_output=True,
                                  timeout=timeout)
            return Run(done.returncode, done.stdout, done.stderr)
        if mode == "console":
            if shutil.which("script") is None:
                raise ToolError("console: `script` (util-linux) is missing")
            # Both streams share the terminal; each case writes to one.
            line = " ".join(shell_quote(w) for w in command)
            env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm")
            done = subprocess.run(["script", "-qefc", line, "/dev/null"], cwd=cwd, stdin=stdin,
                                  capture_output=True, timeout=timeout, env=env)
            if done.stdout == b"":
                # Not a byte shown: Wine did not start the program (see
                # WINE_START_RETRIES), so the run is told as one that
                # ended without a word, which starts it again.
                return Run(done.returncode, b"", b"")
            shown, through_console = console_text(done.stdout)
            if not through_console and os.name != "nt":
                raise ToolError(f"console: the text did not come through a console: "
                                f"{done.stdout[:200]!r}")
            return Run(done.returncode, shown, b"")
        if mode == "batch":
            program = windows_path(Path(self.words[-1]).resolve())
            (Path(cwd) / "run.bat").write_bytes(f'@"{program}" {raw}\r\n'.encode())
            done = subprocess.run(list(prefix) + list(self.words[:-1]) + ["cmd.exe", "/c",
                                                                          "run.bat"],
                                  cwd=cwd, stdin=stdin, capture_output=True, timeout=timeout)
            return Run(done.returncode, done.stdout, done.stderr)
        assert mode == "file", mode
        return self.run_measured(command, cwd, timeout, stdin, limits, stdout, stderr, umask)

    @staticmethod
    def run_measured(command, cwd, timeout, stdin, limits, stdout, stderr, umask) -> Run:
        def set_limits():
            for which, value in limits:
                resource.setrlimit(which, (value, value))

        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            started = time.monotonic()
            process = subprocess.Popen(command, cwd=cwd, stdin=stdin,
                                       stdout=out if stdout is None else stdout,
                                       stderr=err if stderr is None else stderr, umask=umask,
                                       restore_signals=True,
                                       preexec_fn=set_limits if limits else None)
            timer = threading.Timer(timeout, process.kill)
            timer.start()
            done = threading.Event()
            peaks: list[int] = []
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
            return Run(process.returncode, out.read() if stdout is None else None,
                       err.read() if stderr is None else None, usage.ru_maxrss,
                       max(peaks, default=0), seconds)


# On a loaded machine Wine now and then fails to start a program at all: it
# ends with status 1 and not a byte on either stream, which no run of either
# tool gives (each says why on status 1). Such a run did nothing, held no
# lock and made no file, so it is started again, a few times at most.
WINE_START_RETRIES = 3


def wine_did_not_start(status: int, out: bytes, err: bytes) -> bool:
    """Whether a run under Wine ended the way Wine ends one it did not start
    (see WINE_START_RETRIES)."""
    return (status, out, err) == (1, b"", b"")


def started_while_wine_fails(wine: bool, start: Callable, ends: Callable):
    """What `start()` gives, started again while Wine did not start the
    program at all (see WINE_START_RETRIES); `ends` gives a run's status,
    standard output and standard error."""
    done = start()
    for _ in range(WINE_START_RETRIES if wine else 0):
        if not wine_did_not_start(*ends(done)):
            break
        done = start()
    return done


def nobody_prefix() -> list[str]:
    """The words that run a command as the user nobody (root only)."""
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


# --- One run checked against its expected end ----------------------------

Expected = Union[bytes, Panic]


@dataclass
class Case:
    """One run of the tool in a fresh directory: its arguments, the files
    before it, and what it must leave behind. Where the run's directory
    matters, `args`, `stdout` and `stderr` may be functions of it, in
    Windows form."""

    name: str
    args: Union[list[str], Callable[[str], list[str]]]
    stdout: Union[Expected, Callable[[str], Expected]] = b""
    stderr: Union[Expected, Callable[[str], Expected]] = b""
    status: int = 0
    before: Tree = field(default_factory=dict)
    after: Optional[Tree] = None  # None: the tree is left as it was
    cwd: str = ""  # working directory, relative to the case's root
    prepare: Optional[Callable[[Path], None]] = None  # after `before` is made
    prefix: list[str] = field(default_factory=list)
    mode: str = "pipe"  # see Tool.run
    raw: str = ""  # batch mode: the command line after the program path
    # The tree expected afterwards may depend on what the run left (bytes
    # that no one can know beforehand).
    after_of: Optional[Callable[[Tree], Tree]] = None
    skip: Optional[str] = None


def check_case(case: Case, tool: Tool) -> list[str]:
    """Runs a case in a fresh temporary directory and gives every way its
    standard output, standard error, exit status and files differ from what
    it expects (nothing when it passes)."""
    root = Path(tempfile.mkdtemp(prefix="fwsealcode-e2e-"))
    try:
        make_tree(root, case.before)
        if case.prepare:
            case.prepare(root)
        win_root = windows_path(root)
        args = case.args(win_root) if callable(case.args) else case.args
        stdout = case.stdout(win_root) if callable(case.stdout) else case.stdout
        stderr = case.stderr(win_root) if callable(case.stderr) else case.stderr
        try:
            done = tool.run(args, root / case.cwd, mode=case.mode, prefix=case.prefix,
                            timeout=60, raw=case.raw)
        except ToolError as error:
            return [str(error)]
        except (OSError, subprocess.TimeoutExpired) as error:
            return [f"could not run the tool: {error}"]
        problems = compare("stdout", stdout, done.out)
        problems += compare("stderr", stderr, done.err)
        if done.status != case.status:
            problems.append(f"exit status: expected {case.status}, got {done.status}")
        left = read_tree(root)
        if case.mode == "batch":
            left.pop((case.cwd + "/" if case.cwd else "") + "run.bat", None)
        if case.after_of:
            after = case.after_of(left)
        else:
            after = case.after if case.after is not None else case.before
        return problems + compare_trees(after, left)
    finally:
        unlock(root)
        shutil.rmtree(root, ignore_errors=True)


# --- The command line and the tests ----------------------------------------

@dataclass(frozen=True)
class Settings:
    """What the command line asked for, handed to every test."""

    tool: Tool
    platform: str
    select: tuple[str, ...] = ()
    huge: bool = False

    def selects(self, *names: str) -> bool:
        return not self.select or any(k in name for k in self.select for name in names)

    def message(self, name: str) -> str:
        return system_message(self.platform, name)


def parse_options(argv: list[str], platforms: list[str], doc: str) -> Optional[Settings]:
    """Reads the command line described at the top of this module; gives the
    settings, or None after printing the usage for a bad line or for
    -h/--help."""
    try:
        pairs, rest = getopt.getopt(argv, "hk:", ["tool=", "platform=", "huge", "help"])
    except getopt.GetoptError as error:
        print(f"{error}\n{doc}", file=sys.stderr)
        return None
    words: list[str] = []
    select: list[str] = []
    platform, huge = platforms[0], False
    for name, value in pairs:
        if name in ("-h", "--help"):
            print(doc)
            return None
        if name == "--tool":
            words.append(value)
        elif name == "--platform":
            platform = value
        elif name == "--huge":
            huge = True
        else:
            select.append(value)
    if not words or rest or platform not in platforms:
        print(f"needs --tool WORD..., --platform one of {platforms}, no other words\n{doc}",
              file=sys.stderr)
        return None
    return Settings(Tool.of(words), platform, tuple(select), huge)


class E2ETest(unittest.TestCase):
    """A test of the real binary. Tests read the command line's settings
    from self.settings, and run the rows of their tables through
    self.rows, which honours -k; each row is a subtest."""

    huge = False  # a class of tests of images over 4 GiB: run only with --huge

    def __init__(self, method: str, settings: Settings):
        super().__init__(method)
        self.settings = settings
        self.tool = settings.tool

    def rows(self, table: Iterable, title: Callable = lambda row: row.name) -> Iterator:
        """The rows of `table` that -k selects: all of them when it selects
        the test itself."""
        whole = self.settings.selects(self.id())
        return (row for row in table if whole or self.settings.selects(title(row)))

    def check(self, case: Case) -> None:
        """One run of a case as a subtest, when -k selects the test or the
        case: skipped with its reason, or failed with all that differs."""
        if not self.settings.selects(self.id(), case.name):
            return
        with self.subTest(case.name):
            if case.skip:
                self.skipTest(case.skip)
            problems = check_case(case, self.tool)
            if problems:
                self.fail("\n".join(problems))

    def message(self, name: str) -> str:
        return self.settings.message(name)


def uses_rows(test: E2ETest) -> bool:
    """Whether a test picks its rows itself (through rows or check), so that
    -k may select some of them though not the test."""
    names = getattr(test, test._testMethodName).__code__.co_names
    return "rows" in names or "check" in names


class Tally(unittest.TestResult):
    """Counts every subtest once, and a test without subtests once; prints a
    line for each as it ends."""

    def __init__(self, settings: Settings):
        super().__init__()
        self.settings = settings
        self.n_passed = self.n_failed = self.n_skipped = 0
        self.parts = 0

    def line(self, verdict: str, name: str, detail: str = "") -> None:
        print(f"{verdict} {name}{detail}", flush=True)

    @staticmethod
    def name_of(test) -> str:
        if isinstance(test, unittest.TestCase) and not hasattr(test, "test_case"):
            return f"{type(test).__name__}.{test._testMethodName}"
        return f"{type(test.test_case).__name__}.{test.test_case._testMethodName} " \
               f"{test._subDescription()}"

    def startTest(self, test):
        super().startTest(test)
        self.parts = 0

    def fail_line(self, test, err) -> None:
        self.n_failed += 1
        self.parts += 1
        self.line("FAIL", self.name_of(test))
        kind, value, trace = err
        if issubclass(kind, AssertionError):
            # The message, and where in the test it was raised.
            frames = [f for f in traceback.extract_tb(trace)
                      if "unittest" not in f.filename and f.filename != __file__]
            where = f"\n(at {Path(frames[-1].filename).name}:{frames[-1].lineno})" if frames else ""
            text = f"{value}{where}"
        else:
            text = self._exc_info_to_string(err, test)
        for problem in text.rstrip("\n").split("\n"):
            print(f"    {problem}")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            self.n_passed += 1
            self.parts += 1
            self.line("PASS", self.name_of(subtest))
        else:
            self.fail_line(subtest, err)

    def addSuccess(self, test):
        super().addSuccess(test)
        # A test that -k chose for some rows, of which none was there, is
        # not counted.
        if self.parts == 0 and self.settings.selects(test.id()):
            self.n_passed += 1
            self.line("PASS", self.name_of(test))

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.fail_line(test, err)

    def addError(self, test, err):
        super().addError(test, err)
        self.fail_line(test, err)

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self.n_skipped += 1
        self.parts += 1
        self.line("SKIP", self.name_of(test), f": {reason}")


def main(classes: list[type], platforms: list[str], doc: str,
         argv: Optional[list[str]] = None) -> int:
    """Runs the tests of `classes` the command line selects; gives the exit
    status."""
    settings = parse_options(sys.argv[1:] if argv is None else argv, platforms, doc)
    if settings is None:
        return 2
    tests = []
    for cls in classes:
        if cls.huge != settings.huge:
            continue
        for method in unittest.TestLoader().getTestCaseNames(cls):
            test = cls(method, settings)
            if settings.selects(test.id()) or uses_rows(test):
                tests.append(test)
    tally = Tally(settings)
    unittest.TestSuite(tests).run(tally)
    total = tally.n_passed + tally.n_failed + tally.n_skipped
    if not total:
        print(f"no test name contains any of {list(settings.select)!r}", file=sys.stderr)
    print(f"{tally.n_passed} passed, {tally.n_failed} failed"
          + (f", {tally.n_skipped} skipped" if tally.n_skipped else ""))
    if tally.n_failed or not total:
        return 1
    return SKIP_RETURN_CODE if tally.n_skipped == total else 0
