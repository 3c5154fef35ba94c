#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the README's Limits paragraph against the packaged programs:

    limits_test.py --readme README.md --linux MACHINE DEB ARCHIVE
                   [--linux MACHINE DEB ARCHIVE]... [--readelf PATH]

Each --linux names the programs of one architecture (MACHINE as uname -m
says it: x86_64, aarch64): DEB the directory of the .deb's (linked
dynamically), ARCHIVE the Linux archive's (linked statically). From their
own tables (readelf, which reads the ELF files of any architecture):

- the .deb: the newest GLIBC_ and GLIBCXX_ versions among the symbols of
  both programs, which the paragraph must name, with "glibc <version> or
  later", and no other; every distribution the .deb's sentence names must
  ship a glibc and a libstdc++ that new (the table below);
- the archive: no program interpreter, no needed library and no dynamic
  symbol (but the local names of its own sections) in either program; the oldest kernel their C library runs on (the
  ELF note NT_GNU_ABI_TAG, the same in both), which the paragraph must name
  for the architecture as "<architecture> Linux with kernel <version> or
  later" (x86-64, 64-bit Arm), and every distribution its sentence names
  must ship a kernel at least that new.

A version the paragraph names that no architecture's programs have fails."""

import argparse
import re
import subprocess
import sys

PROGRAMS = ("fwsealcode", "fwsealcheck")

# What each distribution ships: glibc, the newest GLIBCXX_ version of its
# libstdc++6, and its kernel.
DISTRIBUTIONS = {
    "Debian 11": ("2.31", "3.4.28", "5.10"),
    "Debian 12": ("2.36", "3.4.30", "6.1"),
    "Ubuntu 20.04": ("2.31", "3.4.28", "5.4"),
    "Ubuntu 22.04": ("2.35", "3.4.30", "5.15"),
    "RHEL 8": ("2.28", "3.4.25", "4.18"),
    "RHEL 9": ("2.34", "3.4.29", "5.14"),
}
# The architectures' names in the paragraph.
ARCHITECTURES = {"x86_64": "x86-64", "aarch64": "64-bit Arm"}
NAMED = re.compile(r"\b(?:Debian|Ubuntu|RHEL) [0-9]+(?:\.[0-9]+)?")


def version(text: str) -> tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


def readelf(tool: str, option: str, program: str) -> str:
    return subprocess.run([tool, "-W", option, program], capture_output=True, text=True,
                          check=True).stdout


def newest(tool: str, programs: list[str], prefix: str) -> str:
    found = set()
    for program in programs:
        found |= set(re.findall(rf"@{prefix}_([0-9.]+)\b", readelf(tool, "--dyn-syms", program)))
    if not found:
        raise SystemExit(f"no {prefix}_ symbol version in {', '.join(programs)}")
    return max(found, key=version)


def static_problems(tool: str, program: str) -> list[str]:
    problems = []
    if "INTERP" in readelf(tool, "--program-headers", program):
        problems.append(f"{program}: has a program interpreter")
    if "(NEEDED)" in readelf(tool, "--dynamic", program):
        problems.append(f"{program}: needs a shared library")
    # Left out: the null entry, and the local section symbols the arm64
    # linker puts in a static-pie's table (.init, .data), which name the
    # program's own sections: nothing to import or to export.
    named = [line for line in readelf(tool, "--dyn-syms", program).splitlines()
             if re.match(r"\s*[0-9]+: ", line) and not line.rstrip().endswith("UND")
             and line.split()[3:5] != ["SECTION", "LOCAL"]]
    if named:
        problems.append(f"{program}: dynamic symbols {named[:3]}")
    return problems


def kernel(tool: str, program: str) -> str:
    note = re.search(r"OS: Linux, ABI: ([0-9.]+)", readelf(tool, "--notes", program))
    if not note:
        raise SystemExit(f"{program}: no NT_GNU_ABI_TAG note")
    return note.group(1)


def limits_paragraph(readme: str) -> str:
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"^\*\*Limits\.\*\*.*?(?=\n\s*\n)", text, re.M | re.S)
    if not found:
        raise SystemExit(f"{readme}: no paragraph starting **Limits.**")
    return " ".join(found.group(0).split())


def sentence(paragraph: str, start: str) -> str:
    found = re.search(re.escape(start) + r".*?\.(?= [A-Z`]|$)", paragraph)
    return found.group(0) if found else ""


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--linux", nargs=3, action="append", required=True,
                        metavar=("MACHINE", "DEB", "ARCHIVE"))
    parser.add_argument("--readelf", default="readelf")
    args = parser.parse_args()
    tool = args.readelf
    paragraph = limits_paragraph(args.readme)

    problems = []
    glibcs, glibcxxs, minimums = set(), set(), set()
    for machine, deb_dir, archive_dir in args.linux:
        if machine not in ARCHITECTURES:
            raise SystemExit(f"{machine}: not in this test's table of architectures")
        deb = [f"{deb_dir}/{program}" for program in PROGRAMS]
        archive = [f"{archive_dir}/{program}" for program in PROGRAMS]
        glibc = newest(tool, deb, "GLIBC")
        glibcxx = newest(tool, deb, "GLIBCXX")
        for program in archive:
            problems += static_problems(tool, program)
        kernels = {kernel(tool, program) for program in archive}
        if len(kernels) != 1:
            problems.append(f"the {machine} archive's programs name different kernels: "
                            f"{sorted(kernels)}")
        minimum = max(kernels, key=version)
        print(f"{machine}: .deb: newest GLIBC_{glibc}, GLIBCXX_{glibcxx}; archive: static, "
              f"Linux {minimum}")
        for text in (f"glibc {glibc} or later", f"`GLIBC_{glibc}`", f"`GLIBCXX_{glibcxx}`",
                     f"{ARCHITECTURES[machine]} Linux with kernel {minimum} or later"):
            if text not in paragraph:
                problems.append(f"the Limits paragraph does not say {text!r}")
        glibcs.add(glibc)
        glibcxxs.add(glibcxx)
        minimums.add(minimum)

    for prefix, right in (("GLIBC", glibcs), ("GLIBCXX", glibcxxs)):
        stale = set(re.findall(rf"\b{prefix}_([0-9.]*[0-9])", paragraph)) - right
        if stale:
            problems.append(f"the Limits paragraph names {prefix}_{sorted(stale)}, "
                            f"the programs need {prefix}_{sorted(right)}")
    stale = set(re.findall(r"glibc ([0-9.]*[0-9]) or later", paragraph)) - glibcs
    stale |= set(re.findall(r"kernel ([0-9.]*[0-9]) or later", paragraph)) - minimums
    if stale:
        problems.append(f"the Limits paragraph names other versions: {sorted(stale)}")

    # A distribution a sentence names runs the packages of every architecture.
    glibc = max(glibcs, key=version)
    glibcxx = max(glibcxxs, key=version)
    minimum = max(minimums, key=version)
    for start, needs in (("The `.deb`", lambda d: version(d[0]) >= version(glibc)
                          and version(d[1]) >= version(glibcxx)),
                         ("The Linux archive", lambda d: version(d[2]) >= version(minimum))):
        named = NAMED.findall(sentence(paragraph, start))
        if not named:
            problems.append(f"the Limits paragraph has no sentence {start!r}… naming "
                            "a distribution")
        for name in named:
            if name not in DISTRIBUTIONS:
                problems.append(f"{name}: not in this test's table of distributions")
            elif not needs(DISTRIBUTIONS[name]):
                problems.append(f"{name} cannot run what the sentence {start!r} says it runs")

    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        return 1
    print("README Limits: the versions the programs need")
    return 0


if __name__ == "__main__":
    sys.exit(main())
