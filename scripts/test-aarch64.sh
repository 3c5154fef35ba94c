#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds both programs for Linux on 64-bit Arm with Debian's cross compilers
# (the aarch64 preset, cmake/toolchain-aarch64-linux.cmake) and runs the
# Linux suite, unit and end to end, under QEMU's user mode (qemu-aarch64) on
# its "max" processor, which has CRC32, PMULL and SHA3: every AArch64 kernel
# runs against zlib there. Then the kernel and dispatch tests once more on a
# Cortex-A53 (CRC32 and PMULL, no SHA3: the folding kernel without EOR3 is
# the one chosen). Without the cross compilers, QEMU or zlib for arm64 it
# says so and exits 0.
#
#   scripts/test-aarch64.sh
#
# Left out under QEMU (the aarch64 test preset's filter):
#   label huge                images over 4 GiB, as in the Linux suite;
#   InterruptedCall.*, PosixSystem.DirectoryLockMakesASecondOneWait...
#                             they watch a thread asleep in a system call
#                             through /proc/TID/syscall, where QEMU shows the
#                             host's calls and numbers, not the program's;
#   cmake_package_sample      the sample project runs the installed
#                             fwsealcode on the host itself.
# The valgrind runs are not made in a cross build (valgrind runs this
# machine's programs only), and the memory limit case of e2e_odd_inputs
# skips itself (the limit would bind QEMU's own address space).
#
# Debian packages: `bash scripts/install.sh aarch64` installs them (it adds
# the arm64 architecture to dpkg for zlib1g-dev:arm64; GoogleTest comes from
# the googletest sources, compiled with the cross compiler).
set -euo pipefail
usage="usage: scripts/test-aarch64.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
no_arguments "$@"
. "$(dirname "${BASH_SOURCE[0]}")/lib/needs.sh"
cd "$(dirname "$0")/.."

needs_command aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
needs_command qemu-aarch64 qemu-user
needs_file /usr/lib/aarch64-linux-gnu/libz.a "zlib for arm64 (Debian: zlib1g-dev:arm64)"
skip_when_missing "AArch64 suite" aarch64

cmake --workflow --preset aarch64
# The same kernels' tests where the processor has no SHA3.
QEMU_CPU=cortex-a53 ctest --test-dir build/aarch64 --output-on-failure -j4 -R 'Kernel'
