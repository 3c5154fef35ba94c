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
# Debian packages: `bash scripts/install.sh windows` installs them.
set -euo pipefail
usage="usage: scripts/test-windows.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
no_arguments "$@"
. "$(dirname "${BASH_SOURCE[0]}")/lib/needs.sh"
cd "$(dirname "$0")/.."

needs_command x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
# Debian's wine64 installs its loader as /usr/lib/wine/wine64, off the PATH.
if [ ! -x /usr/lib/wine/wine64 ]; then
  needs_command wine64 wine64
fi
skip_when_missing "Windows suite" windows

cmake --preset windows
cmake --build --preset windows
# The prefix made, one Wine server kept for the whole suite, and let go at the end.
build/windows/wine-run.sh --start-server
trap 'build/windows/wine-run.sh --stop-server >/dev/null 2>&1 || true' EXIT
if ! ctest --preset windows; then
  # On a loaded machine Wine now and then fails to start a program at all:
  # the test ends at once with no output of its own (seen twice in a day's
  # full runs, each time a different unit test of a pure function, never
  # again on a second run). Unit tests that failed get one more run, named
  # here; a failure of any other test, and a second failure of a unit test,
  # fail the suite. The log has a line NUMBER:NAME for each failed test; a
  # unit test's name is GoogleTest's, with a dot: Suite.Case,
  # Instance/Suite.Case/row or verify.Suite.Case; no other test's has one.
  failed_log=build/windows/Testing/Temporary/LastTestsFailed.log
  if [ ! -s "$failed_log" ] ||
    grep -v -q -E '^[0-9]+:[A-Za-z0-9_/]+\.[A-Za-z0-9_./]+$' "$failed_log"; then
    exit 1
  fi
  echo "note: unit tests failed under Wine, run once more:"
  cut -d: -f2- "$failed_log"
  ctest --preset windows --rerun-failed
fi
