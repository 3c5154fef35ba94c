#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks a man page as its readers get it:

    check_man_page.py --page build/man/fwsealcode.1 --program fwsealcode \\
        --version 1.0.0 [--mandoc PATH] [--man PATH] [--help-from WORD... (last)]

- mandoc -Tlint reports nothing, not even a style message;
- man -l renders it at 80 columns without a warning and without a line
  past 80 columns, with the sections a user looks for, the version in the
  footer, and the texts the program's users search for (its options, its
  messages, its examples), as the table below lists them;
- with --help-from (last on the line, the words that start the program),
  the exit statuses of the program's --help are those of the page's EXIT
  STATUS, each with the same causes in the same words, so that the two
  cannot drift apart.

Each tool is left out when it is missing (an empty path); with neither, the
exit status is 77 (CTest's skip)."""

import argparse
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import Tool  # noqa: E402

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]

# What must survive the rendering, per program: text a reader searches for.
EXPECTED = {
    "fwsealcode": [
        "fwsealcode -n image [-t sum32|crc32] [-e little|big] [-s block] [-h]",
        "-n, --name image", "-t, --type kind", "-e, --en order", "-s, --section block",
        "-h, --help",
        "UPGRADE FILE", "FILES LEFT BEHIND ON FAILURE",
        "01 02 03 04 ⋅ 00 00 00 0A ⋅ 05 06 07 08 ⋅ 00 00 00 1A ⋅",
        "09 0A ⋅ 00 00 00 13 ⋅ 00 00 00 37",
        "fw.bin.sum32[00000037]", "25 20 57 7B",
        "重命名文件出错： rename", "unKown type:", "panic:",
        'warning: -e BIG is not "big": the words are little-endian',
        "fw.bin 300 crc32 1c0a1881",
        "find_package(fwsealcode", "fwsealcode_add_upgrade_file(app_upgrade",
        "cd sealed && fwsealcode -n ../fw.bin -t crc32 -e big -s 1024",
        "fwsealcheck(1)",
    ],
    "fwsealcheck": [
        "fwsealcheck [-t sum32|crc32] [-e little|big] [-s block] [-x out] [--json] file ...",
        "fwsealcheck --detect [--json] file ...",
        "-t, --type kind", "-e, --endian, --en order", "-s, --block, --section block", "-d, --detect",
        "-x, --extract out", "-j, --json", "-h, --help", "-V, --version",
        "0 or a negative value: the image whole",
        "OUTPUT", "BAD block 3 at image offset 3072", "-s 300..2147483647",
        "JSON OUTPUT", 'json.loads(line)["file"].encode("utf-8", "surrogateescape")',
        '{"file":"odd.upg","mode":"detect","verdict":"bad"',
    ],
}


def lint(mandoc: str, page: str) -> list[str]:
    done = subprocess.run([mandoc, "-Tlint", page], capture_output=True, text=True)
    problems = []
    if done.returncode != 0 or done.stdout or done.stderr:
        problems.append(f"mandoc -Tlint: exit {done.returncode}\n{done.stdout}{done.stderr}")
    return problems


def render(man: str, page: str, program: str, version: str, help_from: list[str]) -> list[str]:
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    done = subprocess.run([man, "-l", page], capture_output=True, env=env)
    problems = []
    text = re.sub(r".\x08", "", done.stdout.decode("utf-8", "replace"))
    errors = done.stderr.decode("utf-8", "replace")
    if done.returncode != 0:
        problems.append(f"man -l: exit {done.returncode}: {errors}")
    if "warning" in errors or "error" in errors:
        problems.append(f"man -l complained:\n{errors}")
    lines = text.splitlines()
    for number, line in enumerate(lines, 1):
        if len(line) > 80:
            problems.append(f"line {number} is {len(line)} columns wide: {line!r}")
    headings = {line.strip() for line in lines if line and not line[0].isspace()}
    for section in SECTIONS:
        if section not in headings:
            problems.append(f"no section {section}")
    if not lines or not lines[0].startswith(f"{program.upper()}(1)"):
        problems.append(f"the header is not {program.upper()}(1): {lines[:1]}")
    if not lines or not lines[-1].startswith(f"{program} {version} "):
        problems.append(f"the footer does not carry '{program} {version}': {lines[-1:]}")
    # Words split across lines would hide a text: search the text joined up.
    joined = re.sub(r"\s+", " ", text)
    for expected in EXPECTED.get(program, []):
        if re.sub(r"\s+", " ", expected) not in joined:
            problems.append(f"missing text: {expected!r}")
    if help_from:
        problems += compare_help(text, help_from)
    return problems


def causes(text: str) -> list[str]:
    """The causes an exit status's text lists: what comes before its first
    ':', ';' or '.', once the remarks in parentheses are left out, cut at its
    commas (and a last ', or'), in lower case with single blanks."""
    text = re.sub(r"\s*\([^()]*\)", "", re.sub(r"\s+", " ", text))
    text = re.split(r"[:;.](?:\s|$)", text, maxsplit=1)[0]
    return [cause.strip().lower() for cause in re.split(r",\s*(?:or\s+)?", text)]


def page_statuses(text: str) -> dict[str, list[str]]:
    """Each status of the rendered page's EXIT STATUS, with its causes."""
    lines = text.splitlines()
    start = lines.index("EXIT STATUS") + 1
    statuses: dict[str, str] = {}
    for line in lines[start:]:
        if line and not line[0].isspace():
            break
        item = re.match(r"\s+(\d+)\s{2,}(.*)", line)
        if item:
            statuses[item.group(1)] = item.group(2)
        elif statuses and line.strip():
            statuses[list(statuses)[-1]] += " " + line.strip()
    return {status: causes(text) for status, text in statuses.items()}


def help_statuses(text: str) -> dict[str, list[str]]:
    """Each status of the help's "Exit status:" list, with its causes."""
    statuses: dict[str, str] = {}
    for line in text.split("Exit status:\n", 1)[1].splitlines():
        item = re.match(r"  (\d+)  (.*)", line)
        if item:
            statuses[item.group(1)] = item.group(2)
        elif statuses and line.startswith("     "):
            statuses[list(statuses)[-1]] += " " + line.strip()
        else:
            break
    return {status: causes(text) for status, text in statuses.items()}


def compare_help(text: str, words: list[str]) -> list[str]:
    done = Tool(tuple(words)).run(["--help"], None, mode="pipe")
    help_text = done.out.decode("utf-8", "replace")
    if done.status != 0 or "Exit status:\n" not in help_text:
        return [f"--help: exit {done.status}, no exit statuses: {help_text!r}"]
    page, shown = page_statuses(text), help_statuses(help_text)
    problems = []
    for status in sorted(set(page) | set(shown)):
        if page.get(status) != shown.get(status):
            problems.append(f"exit status {status}: the page gives {page.get(status)}, "
                            f"--help {shown.get(status)}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--mandoc", default="")
    parser.add_argument("--man", default="")
    # The rest of the line, so that an emulator's own options go with it.
    parser.add_argument("--help-from", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args()
    problems = []
    checked = 0
    for tool, check in ((args.mandoc, lambda: lint(args.mandoc, args.page)),
                        (args.man, lambda: render(args.man, args.page, args.program,
                                                  args.version, args.help_from))):
        if tool and not tool.endswith("-NOTFOUND"):
            problems += check()
            checked += 1
    if checked == 0:
        print("SKIP: neither mandoc (Debian: mandoc) nor man (Debian: man-db) found")
        return 77
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print(f"PASS: {args.page} ({checked} tools)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
