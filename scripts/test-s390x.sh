#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds both programs for Linux on IBM Z (s390x), a big-endian processor,
# with Debian's cross compilers (the s390x preset,
# cmake/toolchain-s390x-linux.cmake) and runs the Linux suite, unit and end
# to end, under QEMU's user mode (qemu-s390x): every other host the suite
# runs on is little-endian, and here a word or a table read in the host's
# byte order instead of the file's fails. The end-to-end suites hold every
# file against the model byte for byte, as on the other hosts. s390x has no
# checksum kernel of its own: the build has the portable kernels alone, and
# --version says so. Without the cross compilers, QEMU or zlib for s390x it
# says so and exits 0.
#
#   scripts/test-s390x.sh
#
# Left out under QEMU (the s390x test preset's filter), as for AArch64:
#   label huge                images over 4 GiB, as in the Linux suite;
#   InterruptedCall.ReadWhileWaiting, .WriteOnAFullPipe, .WriteAfterSomeBytes and
#   PosixSystem.DirectoryLockMakesASecondOneWait
#                             they watch a thread asleep in a system call
#                             through /proc/TID/syscall, where QEMU shows the
#                             host's calls and numbers, not the program's;
#   cmake_package_sample      the sample project runs the installed
#                             fwsealcode on the host itself.
# The valgrind runs are not made in a cross build (valgrind runs this
# machine's programs only), and the memory limit case of e2e_odd_inputs
# skips itself (the limit would bind QEMU's own address space).
# Left out because here they only repeat the x86-64 run, and under QEMU
# they would take most of the step's time (about 3 of its 3.5 minutes on
# two processors):
#   CheckerDetect.InPartsCandidatesGoAlongScansAndFromMarks
#                             where parts of a 16 MiB file start and where a
#                             fault lies: the cutting into parts, which no
#                             byte order enters; the words of a search in
#                             parts are still compared here, by
#                             CheckerDetect.ALargeFileSearchedInParts... and
#                             CheckerParts.*;
#   CheckerDetect.AZeroFileGetsAnAnswerUpToTheBoundOnWays
#                             zero bytes read alike in either byte order:
#                             only the count of ways against the bound;
#   CheckerDetect.TheBoundCountsTheCandidatesOfEveryPart
#                             the bound on candidates summed over parts; the
#                             scan that finds its planted words is held by
#                             the scan kernel's tests and the rest of
#                             CheckerDetect here;
#   e2e_shared_outputs        runs that share an output (locks, a pipe that
#                             does not drain, names that lead elsewhere):
#                             the system's calls, not the files' bytes, which
#                             e2e, e2e_check and e2e_odd_inputs hold to the
#                             model here;
#   man_page_fwsealcode, bash_completion, script_command_lines,
#   install_script, fresh_machine_script
#                             they run this machine's tools (mandoc, bash)
#                             on the sources, nothing of the s390x build
#                             (man_page_fwsealcheck, which runs fwsealcheck
#                             --help, stays).
#
# Debian packages: `bash scripts/install.sh s390x` installs them (it adds
# the s390x architecture to dpkg and unpacks zlib1g-dev:s390x into
# /opt/fwsealcode/s390x; GoogleTest comes from the googletest sources,
# compiled with the cross compiler).
set -euo pipefail
usage="usage: scripts/test-s390x.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
no_arguments "$@"
. "$(dirname "${BASH_SOURCE[0]}")/lib/needs.sh"
cd "$(dirname "$0")/.."

needs_command s390x-linux-gnu-g++ g++-s390x-linux-gnu
needs_command qemu-s390x qemu-user
needs_file /opt/fwsealcode/s390x/usr/lib/s390x-linux-gnu/libz.a \
  "zlib for s390x (Debian: zlib1g-dev:s390x, unpacked)"
skip_when_missing "s390x suite" s390x

cmake --workflow --preset s390x
