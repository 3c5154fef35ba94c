#!/usr/bin/env bash
# Makes the release archives in build/packages/:
#   fwsealcode-<version>-linux-x86_64.tar.gz   (Linux build, bin/fwsealcode)
#   fwsealcode-<version>-windows-x86_64.zip    (Windows build, bin/fwsealcode.exe)
# The Windows archive needs the MinGW-w64 cross compilers; without them it is
# skipped with a note. Tests are not run here: scripts/test.sh and
# scripts/test-windows.sh do that.
#
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release
cmake --build --preset release --target fwsealcode
cpack --preset release

if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  cmake --preset windows
  cmake --build --preset windows --target fwsealcode
  cpack --preset windows
else
  echo "skipped: Windows archive, missing x86_64-w64-mingw32-g++-posix (Debian: g++-mingw-w64-x86-64-posix)"
fi

ls -l build/packages/*.tar.gz build/packages/*.zip 2>/dev/null || true
