#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails naming every test of a build whose name would push the lines of a
test run past the width of a terminal:

    check_test_names.py --ctest ctest --build-dir build/release --columns 100

CTest pads every line of a run to its longest name, and a line reads
"%3d/%3d Test #%3d: NAME ....   Passed   12.34 sec": 19 characters before the
name (more from 1000 tests on), four dots at least after the longest and 21
after the dots. One long name widens every line of the run, so that each
name must leave room for the rest of a line in --columns.

The last line says how long the longest name is; the exit status is 1 when a
name is too long."""

import argparse
import json
import subprocess
import sys

DOTS = 4
AFTER = len("   Passed   12.34 sec")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--columns", type=int, required=True)
    args = parser.parse_args()

    listing = subprocess.run([args.ctest, "--show-only=json-v1"], cwd=args.build_dir,
                             stdout=subprocess.PIPE, check=True)
    names = [test["name"] for test in json.loads(listing.stdout)["tests"]]
    if not names:
        print(f"{args.build_dir}: ctest lists no test")
        return 1
    digits = max(3, len(str(len(names))))
    before = len(f"{0:{digits}d}/{0:{digits}d} Test #{0:{digits}d}: ")
    limit = args.columns - before - DOTS - AFTER
    too_long = [name for name in names if len(name) > limit]
    for name in too_long:
        print(f"too long ({len(name)} characters): {name}")
    longest = max(names, key=len)
    print(f"{len(names)} tests, names of at most {limit} characters fit {args.columns} columns;"
          f" the longest has {len(longest)}: {longest}")
    if too_long:
        print(f"{len(too_long)} names too long")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
