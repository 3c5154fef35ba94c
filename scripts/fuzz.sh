#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets and runs each for a bounded time; fails on any finding.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 45)
# Needs clang++ (any version, the newest found is used) with its libFuzzer
# runtime (Debian: clang-N, libclang-rt-N-dev). New inputs go to a scratch corpus;
# the checked-in seeds in fuzz/corpus/<target>/ are only read. A crash or a
# failed property leaves its input in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/fuzz.sh [SECONDS_PER_TARGET]"
. scripts/lib/usage.sh
seconds=45
case $# in
  0) ;;
  1)
    if is_help "$1"; then
      show_usage
    fi
    if ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -eq 0 ]; then
      refuse "SECONDS_PER_TARGET must be a whole number of seconds above 0, not '$1'"
    fi
    seconds=$1
    ;;
  *) refuse "one argument at most, got $#: $*" ;;
esac

# The compiler is found, not pinned: CXX when set, else clang++, else the
# newest clang++-N on the PATH (and CC when set, else the clang beside it).
compiler=${CXX:-}
if [ -z "$compiler" ]; then
  compiler=$(command -v clang++ || true)
fi
if [ -z "$compiler" ]; then
  compiler=$(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -n | tail -1 || true)
fi
if [ -z "$compiler" ]; then
  echo "scripts/fuzz.sh: no clang++ found (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi
# The checker of upgrade files is C: the clang beside that clang++ builds it.
c_compiler=${CC:-${compiler/clang++/clang}}
cmake --preset fuzz -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="$c_compiler" >/dev/null
cmake --build --preset fuzz

findings=build/fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"
status=0
summary=""
for target_path in build/fuzz/fuzz/*_fuzz; do
  target=$(basename "$target_path")
  scratch=$(mktemp -d)
  log=build/fuzz/$target.log
  dict=()
  name=${target%_fuzz}
  if [ -f "fuzz/$name.dict" ]; then
    dict=(-dict="fuzz/$name.dict")
  fi
  echo "== $target: ${seconds}s"
  set +e
  "$target_path" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
    -artifact_prefix="$findings/$target-" "${dict[@]}" "$scratch" "fuzz/corpus/$target" \
    >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rm -rf "$scratch"
  if [ "$rc" -ne 0 ]; then
    echo "FINDING in $target (exit $rc); log $log:"
    grep -E "property failed|ERROR|SUMMARY|Test unit written" "$log" || tail -20 "$log"
    status=1
  fi
  summary+="$target: ${runs:-?} executions, exit $rc"$'\n'
done
echo "== summary"
printf '%s' "$summary"
exit "$status"
