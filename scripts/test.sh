#!/usr/bin/env bash
# Builds and runs the whole test suite: `scripts/test.sh [--preset NAME]`.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
if [ "${1:-}" = "--preset" ]; then
  preset=$2
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
