#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a tracked C or C++ file differs from what clang-format makes of it.
set -euo pipefail
if [ $# -gt 0 ]; then
  if [ "$1" = -h ] || [ "$1" = --help ]; then
    echo "usage: scripts/check-format.sh"
    exit 0
  fi
  echo "scripts/check-format.sh: takes no arguments, got: $*" >&2
  echo "usage: scripts/check-format.sh" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.hpp' '*.inc' '*.c' '*.h' | xargs clang-format --dry-run --Werror
echo "format: clean"
