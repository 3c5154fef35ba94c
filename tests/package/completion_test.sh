#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of fwsealcode, as bash itself runs it: the file is
# sourced, `complete -p` must name its function, and the function is called
# with the words bash would hand it (COMP_WORDS split at "=" as bash's
# default COMP_WORDBREAKS does), comparing COMPREPLY with what a user should
# be offered.
#   completion_test.sh <completion file>
set -uo pipefail
file=$1
# shellcheck disable=SC1090
source "$file"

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
  _fwsealcode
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

if complete -p fwsealcode | grep -q -- '-F _fwsealcode'; then
  passed=$((passed + 1))
  echo "PASS complete -p names _fwsealcode"
else
  failed=$((failed + 1))
  echo "FAIL complete -p fwsealcode: $(complete -p fwsealcode 2>&1)"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch fw.bin fw.hex other.txt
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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
