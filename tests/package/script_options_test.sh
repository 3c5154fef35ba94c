#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scripts in scripts/ refuse a command line they do not know, with a
# message and their usage line on standard error and exit status 2, and run
# nothing: each runs from a scratch copy whose PATH leads the build tools
# (cmake, ctest, git, ...) to a stub that records every call, and no call
# may be recorded. --help shows the usage line and exits 0.
#   script_options_test.sh <source dir>
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree" "$scratch/stubs"
cp -r "$source_dir/scripts" "$scratch/tree/"
calls=$scratch/calls
for tool in cmake ctest cpack git clang-format clang++ lintian dpkg-deb dpkg-shlibdeps python3 \
  valgrind x86_64-w64-mingw32-g++-posix wine64 tar zip apt-get dpkg-query sudo mmdebstrap mount \
  chroot frama-c cppcheck; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$calls" >"$scratch/stubs/$tool"
  chmod +x "$scratch/stubs/$tool"
done

passed=0
failed=0
# expect <status> <script> <argument>...
expect() {
  local want=$1 script=$2
  shift 2
  rm -f "$calls"
  local out err status problems=""
  out=$(cd "$scratch/tree" && PATH="$scratch/stubs:$PATH" bash "scripts/$script" "$@" \
    2>"$scratch/err")
  status=$?
  err=$(cat "$scratch/err")
  local usage="usage: scripts/$script"
  [ "$status" -eq "$want" ] || problems+=" exit $status, not $want;"
  if [ "$want" -eq 2 ]; then
    [[ $err == *"$usage"* ]] || problems+=" no usage line on standard error;"
    [[ $err == "scripts/$script: "* ]] || problems+=" no message naming the script first;"
  else
    [[ $out == *"$usage"* ]] || problems+=" no usage line on standard output;"
  fi
  if [ -s "$calls" ]; then
    problems+=" it ran: $(tr '\n' ';' <"$calls")"
  fi
  if [ -z "$problems" ]; then
    passed=$((passed + 1))
    echo "PASS $script $*"
  else
    failed=$((failed + 1))
    echo "FAIL $script $*:$problems"
    echo "  stderr: $err"
  fi
}

expect 2 test.sh --preset
expect 2 test.sh --preset=
expect 2 test.sh --preset --preset
expect 2 test.sh --preset asan --preset debug
expect 2 test.sh --presets asan
expect 2 test.sh asan
expect 2 test.sh -x
expect 0 test.sh --help
expect 2 package.sh --check-reproducable
expect 2 package.sh extra
expect 0 package.sh -h
expect 2 fuzz.sh abc
expect 2 fuzz.sh 0
expect 2 fuzz.sh -5
expect 2 fuzz.sh 10 20
expect 0 fuzz.sh --help
expect 2 test-windows.sh --preset windows
expect 2 test-aarch64.sh --preset aarch64
expect 0 test-aarch64.sh --help
expect 2 test-s390x.sh --preset s390x
expect 0 test-s390x.sh --help
expect 2 valgrind.sh --fast
expect 2 check-format.sh --fix
expect 0 check-format.sh --help
expect 2 check-licence.sh --fix
expect 0 check-licence.sh --help
expect 2 test-device.sh --build
expect 2 test-device.sh no-such-build
expect 2 test-device.sh build/release extra
expect 0 test-device.sh --help
expect 2 install.sh
expect 2 install.sh --list
expect 2 install.sh tests
expect 2 install.sh build --all
expect 0 install.sh --help
expect 2 test-fresh-machine.sh --keep
expect 0 test-fresh-machine.sh -h
expect 2 prove-device.sh --quick
expect 2 prove-device.sh table
expect 0 prove-device.sh --help

# Every script in scripts/ is covered above.
for script in "$source_dir"/scripts/*.sh; do
  name=$(basename "$script")
  if ! grep -q "^expect [0-9] $name " "$0"; then
    failed=$((failed + 1))
    echo "FAIL $name: no case here checks its command line"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
