# SPDX-License-Identifier: MIT
# Cross build for Linux on 64-bit Arm with Debian's g++-aarch64-linux-gnu.
# Programs built here run on this machine under QEMU's user-mode emulator
# (qemu-aarch64, Debian's qemu-user), which CTest uses as the emulator; the
# processor it emulates is QEMU's choice or QEMU_CPU's (the aarch64 test
# presets set it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FWSEALCODE_AARCH64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${FWSEALCODE_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FWSEALCODE_AARCH64_TRIPLET}-g++)

# Libraries and headers come from the cross tree and from Debian's multiarch
# directories for arm64 (zlib1g-dev:arm64 puts libz.a in
# /usr/lib/aarch64-linux-gnu); programs, Python among them, from the host.
set(CMAKE_LIBRARY_ARCHITECTURE ${FWSEALCODE_AARCH64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${FWSEALCODE_AARCH64_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (the benchmarks' peers) reads the arm64 packages' files only.
set(ENV{PKG_CONFIG_LIBDIR}
  /usr/lib/${FWSEALCODE_AARCH64_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# The test programs run under qemu-aarch64, with the dynamic loader and the
# run-time libraries of the cross tree, all of one glibc. The library path
# keeps the loader from taking libc out of the host's cache, where
# zlib1g-dev:arm64 has brought in Debian's own arm64 libc: that libc with
# the cross tree's loader hangs in the first pthread_create.
if(NOT FWSEALCODE_QEMU_AARCH64)
  find_program(FWSEALCODE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
endif()
if(FWSEALCODE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FWSEALCODE_QEMU_AARCH64} -L /usr/${FWSEALCODE_AARCH64_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${FWSEALCODE_AARCH64_TRIPLET}/lib)
endif()
