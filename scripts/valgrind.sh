#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the end-to-end runners against the release binary under valgrind
# (memory errors and leaks fail the run with exit 99), and says how long each took.
#   scripts/valgrind.sh            (builds the release preset first)
set -euo pipefail
usage="usage: scripts/valgrind.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
binary=$PWD/build/release/src/fwsealcode
tool=(--tool valgrind --tool=--error-exitcode=99 --tool=--leak-check=full --tool=-q --tool "$binary")
status=0
for runner in tests/e2e/run_e2e.py tests/e2e/odd_inputs.py; do
  if [ ! -f "$runner" ]; then
    echo "== $runner: not there, left out"
    continue
  fi
  echo "== $runner under valgrind"
  started=$(date +%s)
  if python3 "$runner" "${tool[@]}"; then rc=0; else rc=$?; fi
  echo "== $runner: exit $rc, $(( $(date +%s) - started )) s"
  [ "$rc" -eq 0 ] || status=1
done
exit "$status"
