# SPDX-License-Identifier: MIT
# Cross build for Linux on IBM Z (s390x, big-endian) with Debian's
# g++-s390x-linux-gnu, so that both programs and their tests run on a host
# whose byte order is the other one. Programs built here run on this machine
# under QEMU's user-mode emulator (qemu-s390x, Debian's qemu-user), which
# CTest uses as the emulator. The processor has no checksum kernel of its
# own here: the build has the portable kernels alone.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(FWSEALCODE_S390X_TRIPLET s390x-linux-gnu)
set(CMAKE_C_COMPILER ${FWSEALCODE_S390X_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FWSEALCODE_S390X_TRIPLET}-g++)

# zlib for s390x (the tests' reference CRC-32) is Debian's zlib1g-dev:s390x
# unpacked into its own root by scripts/install.sh s390x, not installed:
# dpkg takes a package of another architecture only at the version the
# host's has, and the host's zlib1g carries security updates that are not
# built for s390x. The tests link it statically, so its libz.a and headers
# are all they need.
set(FWSEALCODE_S390X_ZLIB_ROOT /opt/fwsealcode/s390x CACHE PATH
  "Where scripts/install.sh s390x unpacks zlib for s390x")

# Libraries and headers come from the cross tree, from zlib's root and from
# Debian's multiarch directories for s390x; programs, Python among them,
# from the host.
set(CMAKE_LIBRARY_ARCHITECTURE ${FWSEALCODE_S390X_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${FWSEALCODE_S390X_ZLIB_ROOT} /usr/${FWSEALCODE_S390X_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR}
  ${FWSEALCODE_S390X_ZLIB_ROOT}/usr/lib/${FWSEALCODE_S390X_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# The test programs run under qemu-s390x with the dynamic loader and the
# run-time libraries of the cross tree, all of one glibc (the library path
# keeps the loader out of the host's cache, as for AArch64).
if(NOT FWSEALCODE_QEMU_S390X)
  find_program(FWSEALCODE_QEMU_S390X NAMES qemu-s390x qemu-s390x-static)
endif()
if(FWSEALCODE_QEMU_S390X)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FWSEALCODE_QEMU_S390X} -L /usr/${FWSEALCODE_S390X_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${FWSEALCODE_S390X_TRIPLET}/lib)
endif()
