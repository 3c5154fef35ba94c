# SPDX-License-Identifier: MIT
# Cross build for Linux on 64-bit Arm with Debian's g++-aarch64-linux-gnu.
# Programs built here run on this machine under QEMU's user-mode emulator
# (qemu-aarch64, Debian's qemu-user), which CTest uses as the emulator; the
# processor it emulates is QEMU's choice or QEMU_CPU's (the aarch64 test
# presets set it). zlib1g-dev:arm64 puts libz.a in Debian's multiarch
# directory, /usr/lib/aarch64-linux-gnu.
include(${CMAKE_CURRENT_LIST_DIR}/linux-under-qemu.cmake)
fwsealcode_linux_under_qemu(aarch64 aarch64-linux-gnu qemu-aarch64)
