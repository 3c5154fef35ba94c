#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/install.sh as root and as a user: it installs the packages missing
# with apt-get, itself when run as root and through sudo when not, refuses
# without sudo as a user, and touches nothing when every package is there.
# It runs from a scratch copy whose PATH holds only stubs and the few tools
# it needs: id says the user (0 for root); dpkg-query knows every package
# installed but those in a list of missing ones; dpkg knows amd64 alone;
# sudo, when there, records its call and runs its command marked as run
# through sudo; apt-get and dpkg --add-architecture record their call, and
# the mark.
#   install_script_test.sh <source dir>
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree" "$scratch/stubs" "$scratch/tools"
cp -r "$source_dir/scripts" "$scratch/tree/"
calls=$scratch/calls
for tool in dirname grep env cat; do
  ln -s "$(command -v "$tool")" "$scratch/tools/$tool"
done
cat >"$scratch/stubs/id" <<EOF
#!$BASH
[ "\$1" = -u ] && cat "$scratch/uid"
EOF
cat >"$scratch/stubs/dpkg-query" <<EOF
#!$BASH
package=\${*: -1}
if grep -qxF -- "\$package" "$scratch/missing"; then
  exit 1
fi
echo ii
EOF
cat >"$scratch/stubs/dpkg" <<EOF
#!$BASH
case \$1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) ;;
  *) echo "dpkg \$*\${THROUGH_SUDO:+ (through sudo)}" >>"$calls" ;;
esac
EOF
cat >"$scratch/stubs/apt-get" <<EOF
#!$BASH
echo "apt-get \$*\${THROUGH_SUDO:+ (through sudo)}" >>"$calls"
EOF
cat >"$scratch/sudo" <<EOF
#!$BASH
echo "sudo \$*" >>"$calls"
THROUGH_SUDO=yes exec "\$@"
EOF
chmod +x "$scratch/stubs"/* "$scratch/sudo"

passed=0
failed=0
# run <label> <uid> <sudo: yes|no> <missing packages, blank-separated>
#     <expected status> <expected calls, one a line> <install.sh argument>...
run() {
  local label=$1 uid=$2 sudo=$3 missing=$4 want=$5 want_calls=$6 problems="" status got
  shift 6
  echo "$uid" >"$scratch/uid"
  tr ' ' '\n' <<<"$missing" >"$scratch/missing"
  rm -f "$calls" "$scratch/stubs/sudo"
  [ "$sudo" = no ] || cp "$scratch/sudo" "$scratch/stubs/sudo"
  (cd "$scratch/tree" && PATH="$scratch/stubs:$scratch/tools" "$BASH" scripts/install.sh "$@" \
    >"$scratch/out" 2>&1)
  status=$?
  got=""
  [ ! -f "$calls" ] || got=$(cat "$calls")
  [ "$status" -eq "$want" ] || problems+=" exit $status, not $want;"
  [ "$got" = "$want_calls" ] || problems+=" ran [$got], not [$want_calls];"
  if [ -z "$problems" ]; then
    passed=$((passed + 1))
    echo "PASS $label"
  else
    failed=$((failed + 1))
    echo "FAIL $label:$problems"
    sed 's/^/  /' "$scratch/out"
  fi
}

apt='env DEBIAN_FRONTEND=noninteractive apt-get'
install='install -y --no-install-recommends'
run "as root: apt-get itself, no sudo" 0 yes "cmake ninja-build" 0 \
  "apt-get update
apt-get $install cmake ninja-build" build
run "as root without sudo: apt-get itself" 0 no "cmake" 0 \
  "apt-get update
apt-get $install cmake" build
run "as a user: apt-get through sudo" 1000 yes "cmake ninja-build" 0 \
  "sudo $apt update
apt-get update (through sudo)
sudo $apt $install cmake ninja-build
apt-get $install cmake ninja-build (through sudo)" build
run "as a user: another architecture added through sudo" 1000 yes "zlib1g-dev:arm64" 0 \
  "sudo dpkg --add-architecture arm64
dpkg --add-architecture arm64 (through sudo)
sudo $apt update
apt-get update (through sudo)
sudo $apt $install zlib1g-dev:arm64
apt-get $install zlib1g-dev:arm64 (through sudo)" aarch64
run "as a user without sudo: refused, nothing run" 1000 no "cmake" 1 "" build
run "every package there: nothing run, as a user" 1000 yes "" 0 "" all
run "every package there: nothing run, as root" 0 yes "" 0 "" all

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
