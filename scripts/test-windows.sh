#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows program with the MinGW-w64 cross compilers and runs the
# whole Windows suite under Wine: the unit tests, the check that
# fwsealcode.exe imports system DLLs only, and both end-to-end suites
# (tests/e2e/run_e2e.py and tests/e2e/windows_cases.py) against
# fwsealcode.exe. Without the cross compilers or Wine it says so and exits 0.
#
#   scripts/test-windows.sh
#
# Debian packages: g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev
# googletest cmake ninja-build python3.
set -euo pipefail
if [ $# -gt 0 ]; then
  if [ "$1" = -h ] || [ "$1" = --help ]; then
    echo "usage: scripts/test-windows.sh"
    exit 0
  fi
  echo "scripts/test-windows.sh: takes no arguments, got: $*" >&2
  echo "usage: scripts/test-windows.sh" >&2
  exit 2
fi
cd "$(dirname "$0")/.."

missing=()
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  missing+=("x86_64-w64-mingw32-g++-posix (Debian: g++-mingw-w64-x86-64-posix)")
fi
if [ ! -x /usr/lib/wine/wine64 ] && ! command -v wine64 >/dev/null 2>&1; then
  missing+=("wine64 (Debian: wine64)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: Windows suite, missing ${missing[*]}"
  exit 0
fi

cmake --preset windows
cmake --build --preset windows
# The prefix made, one Wine server kept for the whole suite, and let go at the end.
build/windows/wine-run.sh --start-server
trap 'build/windows/wine-run.sh --stop-server >/dev/null 2>&1 || true' EXIT
ctest --preset windows
