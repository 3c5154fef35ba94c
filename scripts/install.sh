#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a purpose needs, with apt-get (through sudo
# when not run as root), and only those missing: when every one is there it
# says so and touches nothing. This is the one list of them: the README's
# commands and CI install from it.
#
#   scripts/install.sh build      what building needs: the tool, its unit
#                                 tests and end-to-end runners (configure
#                                 looks for GoogleTest, zlib and Python)
#   scripts/install.sh test       that, and what scripts/test.sh's Linux
#                                 suite needs to run every case: mount and
#                                 umount, an ext4 file system on a loop
#                                 device, setpriv and script, the man page
#                                 tools
#   scripts/install.sh windows    that, and the MinGW-w64 cross compilers and
#                                 Wine, for the Windows suite
#   scripts/install.sh aarch64    that, and the AArch64 cross compiler, QEMU
#                                 and zlib for arm64, for the AArch64 suite
#   scripts/install.sh s390x      that, and the s390x cross compiler, QEMU
#                                 and zlib for s390x, for the suite on a
#                                 big-endian Linux host
#   scripts/install.sh all        everything the build, the tests, the
#                                 checks and the packages use: what CI installs
#   scripts/install.sh --list GROUP...   the packages, one line, no install
set -euo pipefail
usage="usage: scripts/install.sh [--list] build|test|windows|aarch64|s390x|all..."
. "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"

build=(cmake ninja-build g++ python3 googletest libgtest-dev zlib1g-dev)
test=(util-linux bsdutils mount e2fsprogs mandoc man-db)
windows=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)
aarch64=(g++-aarch64-linux-gnu qemu-user zlib1g-dev:arm64)
s390x=(g++-s390x-linux-gnu qemu-user zlib1g-dev:s390x)
# Unpacked from its .deb (apt-get download) into $unpack_root/ARCH instead
# of installed: dpkg takes a package of another architecture that the host
# has too (Multi-Arch: same, as zlib1g and libc6 are) only at the host's
# very version, and the security updates the host's zlib1g and libc6 carry
# are not built for s390x. The s390x build links zlib statically
# (cmake/toolchain-s390x-linux.cmake looks there), so the static library
# and headers are all it needs.
unpacked=(zlib1g-dev:s390x)
unpack_root=/opt/fwsealcode
# Only CI's other steps use these, one line for each step.
ci=(
  clang-format                                        # scripts/check-format.sh
  clang-14 libclang-rt-14-dev                         # scripts/fuzz.sh
  valgrind                                            # the valgrind tests
  gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm   # scripts/test-device.sh
  gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf qemu-system-misc   # scripts/test-device.sh
  gcc-powerpc-linux-gnu libc6-dev-powerpc-cross qemu-user   # scripts/test-device.sh
  frama-c-base cppcheck                               # scripts/prove-device.sh
  libbenchmark-dev libdeflate-dev libisal-dev pkgconf time    # the bench preset
  lintian dpkg-dev zip unzip git                      # scripts/package.sh
  mmdebstrap                                          # scripts/test-fresh-machine.sh
  libbenchmark-dev:arm64                              # the aarch64-bench preset
  libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64       # scripts/package.sh: the arm64 .deb's Depends
)

list=no
groups=()
for argument in "$@"; do
  case $argument in
    --list) list=yes ;;
    -h | --help) show_usage ;;
    build | test | windows | aarch64 | s390x | all) groups+=("$argument") ;;
    *) refuse "unknown argument: $argument" ;;
  esac
done
[ ${#groups[@]} -gt 0 ] || refuse "name what to install for"

wanted=()
for group in "${groups[@]}"; do
  case $group in
    build) wanted+=("${build[@]}") ;;
    test) wanted+=("${build[@]}" "${test[@]}") ;;
    windows) wanted+=("${build[@]}" "${windows[@]}") ;;
    aarch64) wanted+=("${build[@]}" "${aarch64[@]}") ;;
    s390x) wanted+=("${build[@]}" "${s390x[@]}") ;;
    all) wanted+=("${build[@]}" "${test[@]}" "${windows[@]}" "${aarch64[@]}" "${s390x[@]}" "${ci[@]}") ;;
  esac
done
# Each once, in the order given.
packages=()
for package in "${wanted[@]}"; do
  case " ${packages[*]} " in
    *" $package "*) ;;
    *) packages+=("$package") ;;
  esac
done

if [ "$list" = yes ]; then
  echo "${packages[*]}"
  exit 0
fi

# An unpacked package NAME:ARCHITECTURE goes to its architecture's root
# below unpack_root, and its mark there is written once the whole package
# is unpacked.
unpacked_mark() {
  echo "$unpack_root/${1##*:}/.${1%%:*}"
}

missing=()
to_unpack=()
for package in "${packages[@]}"; do
  case " ${unpacked[*]} " in
    *" $package "*)
      [ -e "$(unpacked_mark "$package")" ] || to_unpack+=("$package")
      continue
      ;;
  esac
  # One line per architecture the package is known for.
  if ! dpkg-query -W -f='${db:Status-Abbrev}\n' "$package" 2>/dev/null | grep -q '^ii'; then
    missing+=("$package")
  fi
done
getting=("${missing[@]}" "${to_unpack[@]}")
if [ ${#getting[@]} -eq 0 ]; then
  echo "scripts/install.sh: every package for ${groups[*]} is installed"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "scripts/install.sh: installing ${getting[*]} needs root, and sudo is missing:" \
      "run it as root" >&2
    exit 1
  fi
  as_root=(sudo)
fi
# A package of another architecture (zlib1g-dev:arm64) needs that
# architecture known to dpkg before apt-get's update reads its lists.
for package in "${getting[@]}"; do
  case $package in
    *:*)
      architecture=${package##*:}
      if [ "$architecture" != "$(dpkg --print-architecture)" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
        echo "scripts/install.sh: adding the architecture $architecture"
        "${as_root[@]}" dpkg --add-architecture "$architecture"
      fi
      ;;
  esac
done
echo "scripts/install.sh: installing ${getting[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [ ${#to_unpack[@]} -gt 0 ]; then
  # Fetched as whoever runs this (apt-get download needs no root), into a
  # scratch directory that goes when the script ends.
  debs=$(mktemp -d)
  trap 'rm -rf "$debs"' EXIT
  cd "$debs"
  apt-get download "${to_unpack[@]}"
  for package in "${to_unpack[@]}"; do
    name=${package%%:*} architecture=${package##*:}
    root=$unpack_root/$architecture
    echo "scripts/install.sh: unpacking $package into $root"
    "${as_root[@]}" mkdir -p "$root"
    "${as_root[@]}" dpkg-deb -x "${name}_"*"_$architecture.deb" "$root"
    "${as_root[@]}" touch "$(unpacked_mark "$package")"
  done
fi
