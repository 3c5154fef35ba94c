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
# the mark. A package unpacked rather than installed (zlib for s390x) is
# unpacked under the scratch copy's own root: apt-get download leaves a
# .deb of that name, and mkdir, dpkg-deb and touch record their call.
#   install_script_test.sh <source dir>
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree" "$scratch/stubs" "$scratch/tools"
cp -r "$source_dir/scripts" "$scratch/tree/"
unpack_root=$scratch/unpacked
sed -i "s|^unpack_root=.*|unpack_root=$unpack_root|" "$scratch/tree/scripts/install.sh"
calls=$scratch/calls
for tool in dirname grep env cat mktemp rm basename; do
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
if [ "\$1" = download ]; then
  shift
  for package in "\$@"; do
    : >"\${package%%:*}_1.0_\${package##*:}.deb"
  done
fi
EOF
for tool in mkdir touch; do
  cat >"$scratch/stubs/$tool" <<EOF
#!$BASH
echo "$tool \$*\${THROUGH_SUDO:+ (through sudo)}" >>"$calls"
EOF
done
cat >"$scratch/stubs/dpkg-deb" <<EOF
#!$BASH
echo "dpkg-deb \$1 \$(basename "\$2") \$3\${THROUGH_SUDO:+ (through sudo)}" >>"$calls"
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
  # zlib for s390x is there unless named missing.
  rm -rf "$unpack_root"
  if ! grep -qxF zlib1g-dev:s390x "$scratch/missing"; then
    mkdir -p "$unpack_root/s390x" && : >"$unpack_root/s390x/.zlib1g-dev"
  fi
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
run "as root: zlib for s390x unpacked from its .deb, the compiler installed" 0 yes \
  "g++-s390x-linux-gnu zlib1g-dev:s390x" 0 \
  "dpkg --add-architecture s390x
apt-get update
apt-get $install g++-s390x-linux-gnu
apt-get download zlib1g-dev:s390x
mkdir -p $unpack_root/s390x
dpkg-deb -x zlib1g-dev_1.0_s390x.deb $unpack_root/s390x
touch $unpack_root/s390x/.zlib1g-dev" s390x
run "as a user: only zlib for s390x missing, unpacked through sudo" 1000 yes "zlib1g-dev:s390x" 0 \
  "sudo dpkg --add-architecture s390x
dpkg --add-architecture s390x (through sudo)
sudo $apt update
apt-get update (through sudo)
apt-get download zlib1g-dev:s390x
sudo mkdir -p $unpack_root/s390x
mkdir -p $unpack_root/s390x (through sudo)
sudo dpkg-deb -x zlib1g-dev_1.0_s390x.deb $unpack_root/s390x
dpkg-deb -x zlib1g-dev_1.0_s390x.deb $unpack_root/s390x (through sudo)
sudo touch $unpack_root/s390x/.zlib1g-dev
touch $unpack_root/s390x/.zlib1g-dev (through sudo)" s390x
run "as a user without sudo: refused, nothing run" 1000 no "cmake" 1 "" build
run "every package there: nothing run, as a user" 1000 yes "" 0 "" all
run "every package there: nothing run, as root" 0 yes "" 0 "" all

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
