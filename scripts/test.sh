#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite.
#
#   scripts/test.sh                 Linux suite (release preset), then the
#                                   Windows suite under Wine when MinGW-w64
#                                   and Wine are installed, then the AArch64
#                                   suite under qemu-aarch64 when the cross
#                                   compilers, QEMU and zlib for arm64 are
#                                   installed, then the suite on a
#                                   big-endian host, s390x under
#                                   qemu-s390x, when its cross compilers,
#                                   QEMU and zlib for s390x are installed
#   scripts/test.sh --preset NAME   Linux suite only, with that preset
#                                   (debug, asan; portable: only the portable
#                                   checksum kernels, and of the suite the
#                                   end-to-end run and the kernel tests)
#
# At the end of the Linux suite it names every test and case skipped, with
# the reason (a program or package missing, root needed, too little disk).
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/test.sh [--preset NAME]"
. scripts/lib/usage.sh
preset=release
windows=yes
given=no
while [ $# -gt 0 ]; do
  case $1 in
    --preset | --preset=*)
      [ "$given" = no ] || refuse "--preset is given twice"
      given=yes
      ;;&
    --preset)
      [ $# -ge 2 ] && [ -n "$2" ] && [ "${2#-}" = "$2" ] || refuse "--preset needs a preset name"
      preset=$2
      windows=no
      shift 2
      ;;
    --preset=*)
      preset=${1#--preset=}
      [ -n "$preset" ] || refuse "--preset needs a preset name"
      windows=no
      shift
      ;;
    -h | --help) show_usage ;;
    *) refuse "unknown argument: $1" ;;
  esac
done
# What the suite skipped, and why. CTest names a skipped test only, and a
# case skipped inside a test that passed shows nowhere but in the test's
# output: the reasons are taken from the log of the run, where each test's
# output stands under its name (the end-to-end runners' "SKIP ..." lines,
# GoogleTest's "...: Skipped" and the reason under it).
log=build/$preset/Testing/Temporary/LastTest.log
report_skipped() {
  [ -f "$log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Test: / { test = $3; next }
       reason { print "skipped: " test ": " $0; reason = 0; next }
       /^SKIP:? / { sub(/^SKIP:? /, ""); print "skipped: " test ": " $0; next }
       /: Skipped$/ { reason = 1 }' "$log"
}
# Configure, build and test: the workflow preset of that name.
rm -f "$log"
if cmake --workflow --preset "$preset"; then status=0; else status=$?; fi
report_skipped
[ "$status" -eq 0 ] || exit "$status"
if [ "$windows" = yes ]; then
  bash scripts/test-windows.sh
  bash scripts/test-aarch64.sh
  bash scripts/test-s390x.sh
fi
