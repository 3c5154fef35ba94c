# SPDX-License-Identifier: MIT
# Cross build for Linux on IBM Z (s390x, big-endian) with Debian's
# g++-s390x-linux-gnu, so that both programs and their tests run on a host
# whose byte order is the other one. Programs built here run on this machine
# under QEMU's user-mode emulator (qemu-s390x, Debian's qemu-user), which
# CTest uses as the emulator. The processor has no checksum kernel of its
# own here: the build has the portable kernels alone.

# zlib for s390x (the tests' reference CRC-32) is Debian's zlib1g-dev:s390x
# unpacked into its own root by scripts/install.sh s390x, not installed:
# dpkg takes a package of another architecture only at the version the
# host's has, and the host's zlib1g carries security updates that are not
# built for s390x. The tests link it statically, so its libz.a and headers
# are all they need.
set(FWSEALCODE_S390X_ZLIB_ROOT /opt/fwsealcode/s390x CACHE PATH
  "Where scripts/install.sh s390x unpacks zlib for s390x")

include(${CMAKE_CURRENT_LIST_DIR}/linux-under-qemu.cmake)
fwsealcode_linux_under_qemu(s390x s390x-linux-gnu qemu-s390x ${FWSEALCODE_S390X_ZLIB_ROOT})
