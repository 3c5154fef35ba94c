#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completions of fwsealcode and fwsealcheck, as bash itself runs
# them: the file is sourced, `complete -p` must name its function, and the function is called
# with the words bash would hand it (COMP_WORDS split at "=" as bash's
# default COMP_WORDBREAKS does), comparing COMPREPLY with what a user should
# be offered.
#   completion_test.sh <fwsealcode completion file> <fwsealcheck completion file>
set -uo pipefail
# shellcheck disable=SC1090
source "$1"
# shellcheck disable=SC1090
source "$2"
function=_fwsealcode

passed=0
failed=0
check() {
  local name=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  expected=$(printf '%s\n' $expected | LC_ALL=C sort | tr '\n' ' ')
  if [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: expected [$expected], got [$got]"
  fi
}

for program in fwsealcode fwsealcheck; do
  if complete -p "$program" | grep -q -- "-F _$program"; then
    passed=$((passed + 1))
    echo "PASS complete -p names _$program"
  else
    failed=$((failed + 1))
    echo "FAIL complete -p $program: $(complete -p "$program" 2>&1)"
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch fw.bin fw.hex other.txt ./-dash.bin
mkdir firmware

#     name                         expected                              words
check "every option on an empty line" "-n --name -t --type -e --en -s --section -h --help" fwsealcode ""
check "long options by prefix"    "--section"                            fwsealcode --s
check "given options not offered" "-t --type -s --section -h --help"     fwsealcode -n fw.bin -e big -
check "given long option not offered" "-n --name -e --en -s --section -h --help" fwsealcode --type=crc32 -
check "kinds after -t"            "sum32 crc32"                          fwsealcode -n fw.bin -t ""
check "kind by prefix"            "crc32"                                fwsealcode --type c
check "kind attached, split at ="  "crc32"                               fwsealcode --type = cr
check "kind attached, right after =" "sum32 crc32"                       fwsealcode -t =
check "kind attached, one word"   "--type=crc32"                         fwsealcode --type=c
check "byte order attached, one word" "-e=big"                           fwsealcode -e=b
check "byte orders after -e"      "little big"                           fwsealcode -e ""
check "byte order by prefix"      "big"                                  fwsealcode --en b
check "block sizes after -s"      "0 1024 2048"                          fwsealcode --section ""
check "files after -n"            "fw.bin fw.hex"                        fwsealcode -n fw
check "directories after --name"  "firmware"                             fwsealcode --name fir
check "a value is not an option"  ""                                     fwsealcode -n fw.bin x

function=_fwsealcheck
#     name                         expected                              words
check "checker: every option"     "-t --type -e --endian -s --block -d --detect -x --extract -j --json -h --help -V --version" fwsealcheck -
check "checker: given not offered" "-t --type -s --block -d --detect -x --extract -j --json -h --help -V --version" fwsealcheck -e big -
check "checker: --json by prefix"  "--json"                               fwsealcheck --j
check "checker: --json given"      "-t --type -e --endian -s --block -d --detect -x --extract -h --help -V --version" fwsealcheck --json -
check "checker: kinds after -t"   "sum32 crc32"                          fwsealcheck -t ""
check "checker: kind attached"    "crc32"                                fwsealcheck --type = c
check "checker: kind, one word"   "--type=crc32"                         fwsealcheck --type=c
check "checker: orders by prefix" "big"                                  fwsealcheck --endian b
check "checker: files to check"   "fw.bin fw.hex"                        fwsealcheck -t crc32 fw
check "checker: file after -x"    "other.txt"                            fwsealcheck -x o
check "checker: after --, a file" "-dash.bin"                            fwsealcheck -- -d

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
