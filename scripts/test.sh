#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite.
#
#   scripts/test.sh                 Linux suite (release preset), then the
#                                   Windows suite under Wine when MinGW-w64
#                                   and Wine are installed, then the AArch64
#                                   suite under qemu-aarch64 when the cross
#                                   compilers, QEMU and zlib for arm64 are
#                                   installed
#   scripts/test.sh --preset NAME   Linux suite only, with that preset
#                                   (debug, asan; portable: only the portable
#                                   checksum kernels, and of the suite the
#                                   end-to-end run and the kernel tests)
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
# Configure, build and test: the workflow preset of that name.
cmake --workflow --preset "$preset"
if [ "$windows" = yes ]; then
  bash scripts/test-windows.sh
  bash scripts/test-aarch64.sh
fi
