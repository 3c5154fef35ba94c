#!/usr/bin/env bash
# Builds and runs the whole test suite.
#
#   scripts/test.sh                 Linux suite (release preset), then the
#                                   Windows suite under Wine when MinGW-w64
#                                   and Wine are installed
#   scripts/test.sh --preset NAME   Linux suite only, with that preset
#                                   (debug, asan; portable: only the portable
#                                   checksum kernels, and of the suite the
#                                   end-to-end run and the kernel tests)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
windows=yes
if [ "${1:-}" = "--preset" ]; then
  preset=$2
  windows=no
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
if [ "$windows" = yes ]; then
  bash scripts/test-windows.sh
fi
