#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completions of fwsealcode and fwsealcheck, as bash itself runs
# them: the file is sourced, `complete -p` must name its function, and the function is called
# with the words bash would hand it (COMP_WORDS split at "=" as bash's
# default COMP_WORDBREAKS does), comparing COMPREPLY with what a user should
# be offered; then odd file names typed on a terminal, TAB, and what bash put
# on the line.
#   completion_test.sh <fwsealcode completion file> <fwsealcheck completion file>
set -uo pipefail
# shellcheck disable=SC1090
source "$1"
# shellcheck disable=SC1090
source "$2"
function=_fwsealcode

passed=0
failed=0
# compare <name> <expected replies, one a line>: COMPREPLY holds those
# replies, in any order, each once.
compare() {
  local name=$1 expected got
  expected=$(printf '%s' "$2" | LC_ALL=C sort)
  got=$(if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}"; fi | LC_ALL=C sort)
  if [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: expected [${expected//$'\n'/|}], got [${got//$'\n'/|}]"
  fi
}
# complete_words <word>...: calls the function with those words, the last
# the one completed.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function"
}
# check <name> <expected replies, separated by blanks> <word>...
check() {
  local name=$1 replies
  read -r -a replies <<<"$2"
  shift 2
  complete_words "$@"
  compare "$name" "$(if [ ${#replies[@]} -gt 0 ]; then printf '%s\n' "${replies[@]}"; fi)"
}
# check_lines <name> <expected replies, one a line> <word>...: for replies
# that hold blanks.
check_lines() {
  local name=$1 expected=$2
  shift 2
  complete_words "$@"
  compare "$name" "$expected"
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
check "checker: every option"     "-t --type -e --endian --en -s --block --section -d --detect -x --extract -j --json -h --help -V --version" fwsealcheck -
check "checker: given not offered" "-t --type -s --block --section -d --detect -x --extract -j --json -h --help -V --version" fwsealcheck -e big -
check "checker: --json by prefix"  "--json"                               fwsealcheck --j
check "checker: --json given"      "-t --type -e --endian --en -s --block --section -d --detect -x --extract -h --help -V --version" fwsealcheck --json -
check "checker: sealer's --en given" "-t --type -s --block --section -d --detect -x --extract -j --json -h --help -V --version" fwsealcheck --en big -
check "checker: --section given"  "-t --type -e --endian --en -d --detect -x --extract -j --json -h --help -V --version" fwsealcheck --section=4 -
check "checker: --e by prefix"    "--endian --en --extract"              fwsealcheck --e
check "checker: --s by prefix"    "--section"                            fwsealcheck --s
check "checker: orders after --en" "little big"                          fwsealcheck --en ""
check "checker: order, one word"  "--en=big"                             fwsealcheck --en=b
check "checker: sizes after --section" "0 1024 4096"                     fwsealcheck --section ""
check "checker: kinds after -t"   "sum32 crc32"                          fwsealcheck -t ""
check "checker: kind attached"    "crc32"                                fwsealcheck --type = c
check "checker: kind, one word"   "--type=crc32"                         fwsealcheck --type=c
check "checker: orders by prefix" "big"                                  fwsealcheck --endian b
check "checker: files to check"   "fw.bin fw.hex"                        fwsealcheck -t crc32 fw
check "checker: file after -x"    "other.txt"                            fwsealcheck -x o
check "checker: after --, a file" "-dash.bin"                            fwsealcheck -- -d

# File names are names, not patterns nor lists of words: a stamped name
# holds a bracket expression (fw.bin.crc32[1c0a1881] would match
# fw.bin.crc32c), and names hold blanks, "*", "?" and "\". Each place a file
# name goes offers each of them once, as it is, and nothing else.
mkdir "$scratch/odd"
cd "$scratch/odd" || exit 1
touch 'fw.bin.crc32[1c0a1881]' fw.bin.crc32c 'fw a.bin' 'fw*.bin' 'fw?.bin' 'fw\x.bin'
mkdir 'fw dir'
all_odd='fw.bin.crc32[1c0a1881]
fw.bin.crc32c
fw a.bin
fw*.bin
fw?.bin
fw\x.bin
fw dir'
for place in "fwsealcheck" "fwsealcheck -x" "fwsealcheck --extract=" "fwsealcode -n" \
  "fwsealcode --name="; do
  function=_${place%% *}
  read -r -a words <<<"$place"
  attached=""
  if [[ $place == *= ]]; then
    attached=${words[-1]}
    unset 'words[-1]'
  fi
  check_lines "$place: every odd name" "$attached${all_odd//$'\n'/$'\n'$attached}" \
    "${words[@]}" "${attached}fw"
  check_lines "$place: the stamped name by its bracket" "${attached}fw.bin.crc32[1c0a1881]" \
    "${words[@]}" "${attached}fw.bin.crc32["
  check_lines "$place: the name the stamped one would match" "${attached}fw.bin.crc32c" \
    "${words[@]}" "${attached}fw.bin.crc32c"
  check_lines "$place: a star, as it is" "${attached}fw*.bin" "${words[@]}" "${attached}fw*"
  check_lines "$place: a question mark, as it is" "${attached}fw?.bin" "${words[@]}" \
    "${attached}fw?"
done

# As a person meets it: on a terminal (script(1)), an interactive bash with
# both completions loaded is given part of a name and TAB, then C-a and, at
# the line's front, a function that prints its last argument between << and
# >> (written so that the typed line, echoed, holds neither). The word bash
# put on the line comes back as the shell reads it, so a name put there
# unquoted (a bracket, a blank, "*", "?" that the shell takes apart) or not
# at all does not.
#     typed                            the last word, as the shell reads it
terminal_cases=(
  'fwsealcheck fw.bin.crc32['         'fw.bin.crc32[1c0a1881]'
  'fwsealcheck fw\ d'                 'fw dir/'
  'fwsealcheck fw?'                   'fw?.bin'
  'fwsealcheck -x fw\ a'              'fw a.bin'
  'fwsealcheck -x fw\*'               'fw*.bin'
  'fwsealcheck --extract=fw.bin.crc32[' '--extract=fw.bin.crc32[1c0a1881]'
  'fwsealcode -n fw.bin.crc32['       'fw.bin.crc32[1c0a1881]'
  'fwsealcode -n fw*'                 'fw*.bin'
  'fwsealcode --name=fw\?'            '--name=fw?.bin'
  'fwsealcode --name fw\ d'           'fw dir/'
)
if command -v script >/dev/null 2>&1; then
  {
    printf '%s\n' "source ${1@Q}; source ${2@Q}; last() { printf '\\074\\074%s\\076\\076\\n' \"\${@: -1}\"; }"
    for ((i = 0; i < ${#terminal_cases[@]}; i += 2)); do
      printf '%s\t\001last \n' "${terminal_cases[i]}"
    done
    echo exit
  } >"$scratch/typed"
  env -i HOME="$scratch" PATH="$PATH" TERM=dumb INPUTRC=/dev/null HISTFILE=/dev/null \
    timeout 60 script -qec "${BASH@Q} --norc --noprofile -i" /dev/null <"$scratch/typed" \
    >"$scratch/screen" 2>&1
  mapfile -t shown < <(grep -ao '<<.*>>' "$scratch/screen" | sed 's/^<<//; s/>>$//')
  for ((i = 0; i < ${#terminal_cases[@]}; i += 2)); do
    typed=${terminal_cases[i]} want=${terminal_cases[i + 1]} got=${shown[i / 2]-(nothing)}
    if [ "$got" = "$want" ]; then
      passed=$((passed + 1))
      echo "PASS on a terminal: $typed<TAB>"
    else
      failed=$((failed + 1))
      echo "FAIL on a terminal: $typed<TAB>: expected [$want], got [$got]"
    fi
  done
else
  echo "SKIP completion on a terminal: script is missing (Debian: bsdutils)"
fi
cd "$scratch" || exit 1

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
