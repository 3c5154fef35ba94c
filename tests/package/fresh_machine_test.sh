#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/test-fresh-machine.sh without a fresh machine: from a scratch copy
# whose PATH leads id (root), mmdebstrap, git, mount, umount and chroot to
# stubs, with a README.md of its own. The commands run in the root are the
# Quick start's sh blocks and nothing else, each run as the root's user who
# may use sudo, not as root; the script's status is the failed step's, and
# its scratch directory is gone after every run, a failed one too.
#   fresh_machine_test.sh <source dir>
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree" "$scratch/stubs" "$scratch/tmp"
cp -r "$source_dir/scripts" "$scratch/tree/"
calls=$scratch/calls
commands=$scratch/commands
# id -u says 0; mmdebstrap makes the root it is given (after the suite's
# name), or fails with 3 when told to; chroot records its call and, for
# any command run in the root but the making of the user, who runs it
# (runuser's user, else root) and the command line; the others record their call.
cat >"$scratch/stubs/id" <<'EOF'
#!/bin/sh
echo 0
EOF
cat >"$scratch/stubs/mmdebstrap" <<EOF
#!/usr/bin/env bash
echo "mmdebstrap \$*" >>"$calls"
[ ! -e "$scratch/mmdebstrap-fails" ] || exit 3
while [ "\$1" != bookworm ]; do shift; done
mkdir -p "\$2/proc" "\$2/sys" "\$2/dev/pts" "\$2/dev/shm" "\$2/etc/sudoers.d"
EOF
cat >"$scratch/stubs/chroot" <<EOF
#!/usr/bin/env bash
echo "chroot \$*" >>"$calls"
case \$2 in
  */useradd | */chown) exit 0 ;;
esac
user=root
[ "\${2##*/}" != runuser ] || [ "\$3" != -u ] || user=\$4
printf 'as %s: %s\n' "\$user" "\${@: -1}" >>"$commands"
EOF
for tool in git mount umount; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$calls" >"$scratch/stubs/$tool"
done
chmod +x "$scratch/stubs"/*

fence='```'
# A README whose Quick start holds `first` and `second`, with sh blocks
# before and after the section and a block of another language inside it.
quick_start() {
  cat <<EOF
# fwsealcode

${fence}sh
echo not this one
$fence

## Quick start

Text.

${fence}sh
echo first && echo more
$fence

${fence}console
$ echo not a command
$fence

${fence}sh
echo second
$fence
$*
## Install

${fence}sh
echo nor this one
$fence
EOF
}

passed=0
failed=0
# run <label> <expected status> <expected commands, one per line>: runs the
# script in the tree, with the README of the moment.
run() {
  local label=$1 want=$2 want_commands=$3 problems="" status
  rm -f "$calls" "$commands"
  (cd "$scratch/tree" && PATH="$scratch/stubs:$PATH" TMPDIR="$scratch/tmp" \
    bash scripts/test-fresh-machine.sh >"$scratch/out" 2>&1)
  status=$?
  [ "$status" -eq "$want" ] || problems+=" exit $status, not $want;"
  local got=""
  [ ! -f "$commands" ] || got=$(cat "$commands")
  [ "$got" = "$want_commands" ] || problems+=" ran [$got], not [$want_commands];"
  if [ -n "$(ls -A "$scratch/tmp")" ]; then
    problems+=" left $(ls -A "$scratch/tmp") behind;"
    rm -rf "${scratch:?}/tmp/"*
  fi
  if [ -z "$problems" ]; then
    passed=$((passed + 1))
    echo "PASS $label"
  else
    failed=$((failed + 1))
    echo "FAIL $label:$problems"
    sed 's/^/  /' "$scratch/out"
  fi
}

quick_start >"$scratch/tree/README.md"
run "the two Quick start commands, in order, as a user" 0 \
  "as developer: cd /home/developer/fwsealcode && echo first && echo more
as developer: cd /home/developer/fwsealcode && echo second"
touch "$scratch/mmdebstrap-fails"
run "a failed mmdebstrap: its status, nothing run, the root removed" 3 ""
rm "$scratch/mmdebstrap-fails"
# Anything but two command lines is refused before the root is made.
quick_start "${fence}sh
echo third
$fence
" >"$scratch/tree/README.md"
run "a third sh block in the Quick start: refused" 1 ""
quick_start "${fence}sh
cmake --preset release &&
  cmake --build --preset release
$fence
" >"$scratch/tree/README.md"
run "a command over two lines: refused" 1 ""

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
