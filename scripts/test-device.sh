#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The checker of upgrade files (verifier/) on device cores.
#
#   scripts/test-device.sh              builds fwsealcode with the release preset
#   scripts/test-device.sh BUILD_DIR    uses BUILD_DIR/src/fwsealcode as it is
#
# Seals the device test's upgrade files with fwsealcode (several kinds, byte
# orders and block sizes, and damaged copies: verifier/device/make_fixtures.py),
# builds the checker and the test program (verifier/device/) with -Os for the
# Cortex-M0 and the Cortex-M3 (arm-none-eabi-gcc, newlib) and for the RISC-V
# cores rv32imac and rv32imc (riscv64-unknown-elf-gcc, picolibc), each with
# the CRC-32 table and bit by bit (FWSV_CRC_BITWISE with FWSV_LENGTH_32),
# warnings as errors, and runs every build under QEMU: the Cortex-M3 builds on
# the mps2-an385 board, the Cortex-M0 builds on the microbit board (nRF51822),
# the RISC-V builds on the virt board with a processor of just those
# extensions. printf reaches the host through semihosting, the exit status
# through semihosting on the Cortex-M and through the virt board's test device
# on RISC-V. And for a big-endian core, 32-bit PowerPC with -mcpu=8540
# (powerpc-linux-gnu-gcc, glibc), where a word read in the host's byte order
# instead of the file's fails: GCC has no e200 choice, and its e500v1
# (MPC8540) is the nearest, Book E as the e200 is, with isel and strict
# alignment, its SPE gone from GCC since 9 (as the library uses no floating
# point, nothing it compiles to differs by that). That build runs as a Linux
# program under QEMU's user mode (qemu-ppc) on the e500mc, the Book E core of
# QEMU's that also runs the Debian C library's floating point; printf and the
# exit status are the program's own. Fails when a build warns, when the
# checker's object calls anything outside itself, or when a run fails or does
# not end in time, or when the boot loader example of docs/device.md does not
# build. Then prints the checker's code size and stack depth in each build
# (the figures of docs/device.md).
#
# Needs gcc-arm-none-eabi, libnewlib-arm-none-eabi, qemu-system-arm,
# gcc-riscv64-unknown-elf, picolibc-riscv64-unknown-elf, qemu-system-misc,
# gcc-powerpc-linux-gnu, libc6-dev-powerpc-cross, qemu-user, python3.
set -euo pipefail
# A build directory is named from where the script was called.
if [ $# -eq 1 ] && [[ $1 != -* ]] && [ -d "$1" ]; then
  set -- "$(cd "$1" && pwd)"
fi
cd "$(dirname "$0")/.."

usage="usage: scripts/test-device.sh [BUILD_DIR]"
. scripts/lib/usage.sh
case $# in
  0) ;;
  1)
    if is_help "$1"; then
      show_usage
    fi
    if [[ $1 == -* ]] || [ ! -x "$1/src/fwsealcode" ]; then
      refuse "'$1' is not a build directory with src/fwsealcode in it"
    fi
    ;;
  *) refuse "one argument at most, got $#: $*" ;;
esac

if [ $# -ge 1 ]; then
  tool=$1/src/fwsealcode
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target fwsealcode
  tool=build/release/src/fwsealcode
fi
for needed in arm-none-eabi-gcc arm-none-eabi-nm arm-none-eabi-size qemu-system-arm \
  riscv64-unknown-elf-gcc riscv64-unknown-elf-nm riscv64-unknown-elf-size qemu-system-riscv32 \
  powerpc-linux-gnu-gcc powerpc-linux-gnu-nm powerpc-linux-gnu-size qemu-ppc python3; do
  if ! command -v "$needed" >/dev/null; then
    echo "scripts/test-device.sh: $needed not found (Debian: gcc-arm-none-eabi" \
      "libnewlib-arm-none-eabi qemu-system-arm gcc-riscv64-unknown-elf" \
      "picolibc-riscv64-unknown-elf qemu-system-misc gcc-powerpc-linux-gnu" \
      "libc6-dev-powerpc-cross qemu-user)" >&2
    exit 1
  fi
done

out=build/device
rm -rf "$out"
mkdir -p "$out"
python3 verifier/device/make_fixtures.py --tool "$tool" --out "$out/fixtures.c"

c_warnings=(-std=c99 -Wall -Wextra -Wpedantic -Wconversion -Werror)
# The checker itself gets the project's full set for C.
lib_warnings=("${c_warnings[@]}" -Wsign-conversion -Wshadow -Wcast-align -Wstrict-prototypes
  -Wmissing-prototypes)

status=0
# The boot loader example of docs/device.md must build against the header.
sed -n '/^```c$/,/^```$/p' docs/device.md | sed '1d;$d' >"$out/example.c"
arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -Os "${c_warnings[@]}" -Iverifier -fsyntax-only \
  "$out/example.c"

# A board of QEMU's runs a program through semihosting, its kernel last.
semihosted=(-display none -monitor none -serial none -semihosting-config enable=on,target=native
  -kernel)
# The checker may need memcpy and memset and nothing else: no run-time
# helper (64-bit division), no allocation, no stdio.
only_copies='memcpy|memset'

sizes=()
arm_graphs=()
riscv_graphs=()
powerpc_graphs=()
for core in cortex-m0 cortex-m3 rv32imac rv32imc ppc8540; do
  case $core in
    cortex-m*)
      declare -n graphs=arm_graphs
      allowed=$only_copies
      tools=arm-none-eabi
      target=(-mcpu="$core" -mthumb)
      # newlib with semihosting (rdimon); the start-up code is our own.
      libc=(--specs=rdimon.specs)
      startup=verifier/device/startup.c
      case $core in
        cortex-m0) board=microbit script=microbit.ld ;;
        cortex-m3) board=mps2-an385 script=mps2_an385.ld ;;
      esac
      link=(-nostartfiles -Lverifier/device -T "$script")
      run=(qemu-system-arm -M "$board" "${semihosted[@]}")
      ;;
    rv32*)
      declare -n graphs=riscv_graphs
      allowed=$only_copies
      tools=riscv64-unknown-elf
      target=(-march="$core" -mabi=ilp32)
      # picolibc: its start-up for semihosting (which also catches traps),
      # its semihosting library for stdio, and the end of a run our own.
      libc=(--specs=picolibc.specs)
      startup=verifier/device/startup_riscv.c
      link=(--crt0=semihost --oslib=semihost -Lverifier/device -T riscv_virt.ld)
      # The processor has the build's extensions and no more (rv32imc: no
      # atomics either), so an instruction the core lacks traps.
      case $core in
        rv32imac) cpu=rv32,a=on,f=off,d=off ;;
        rv32imc) cpu=rv32,a=off,f=off,d=off ;;
      esac
      board=virt
      run=(qemu-system-riscv32 -M virt -cpu "$cpu" -bios none "${semihosted[@]}")
      ;;
    ppc*)
      declare -n graphs=powerpc_graphs
      # At -Os a PowerPC function ends through the ABI's shared epilogues
      # that restore the saved registers (_restgpr_N_x, libgcc's crtsavres,
      # in every PowerPC link): code of the function's own return, not a
      # service.
      allowed="$only_copies|_restgpr_[0-9]+_x"
      tools=powerpc-linux-gnu
      # Placed at a fixed address as firmware is, not position-independent
      # as Debian's compiler makes Linux programs by default, and without
      # the unwind tables of a Linux program, which no firmware carries
      # (the bare-metal builds above have none).
      target=(-mcpu="${core#ppc}" -fno-pic -fno-asynchronous-unwind-tables)
      # A static Linux program: the C library's start-up, stdio and exit.
      libc=()
      startup=
      link=(-static)
      board="qemu-ppc e500mc"
      run=(qemu-ppc -cpu e500mc)
      ;;
  esac
  target+=(-Os -ffunction-sections -fdata-sections)
  for crc in table bitwise; do
    build="$core $crc"
    dir=$out/$core-$crc
    mkdir -p "$dir"
    defines=()
    if [ "$crc" = bitwise ]; then
      defines=(-DFWSV_CRC_BITWISE -DFWSV_LENGTH_32)
    fi

    # The checker, freestanding; its frames and call graph for the figures.
    "$tools-gcc" "${target[@]}" "${lib_warnings[@]}" "${defines[@]}" -ffreestanding \
      -fstack-usage -fcallgraph-info=su -Iverifier -c verifier/fwseal_verify.c \
      -o "$dir/fwseal_verify.o"
    # Nothing outside it but what its processor's case allows.
    external=$("$tools-nm" -u "$dir/fwseal_verify.o" | awk '{print $NF}' |
      grep -vxE "$allowed" || true)
    if [ -n "$external" ]; then
      echo "FAIL $build: the checker calls outside itself:" $external
      status=1
    fi
    graphs+=("$build=$dir/fwseal_verify.ci")

    # The test program: the checker, the fixtures and the start-up code.
    objects=()
    for source in verifier/device/device_test.c "$out/fixtures.c" ${startup:+"$startup"}; do
      objects+=("$dir/$(basename "${source%.c}").o")
      "$tools-gcc" "${target[@]}" "${libc[@]}" "${c_warnings[@]}" "${defines[@]}" \
        -DFWSD_BUILD="\"$build\"" -Iverifier -Iverifier/device -c "$source" -o "${objects[-1]}"
    done
    "$tools-gcc" "${target[@]}" "${libc[@]}" "${link[@]}" -Wl,--gc-sections \
      -o "$dir/device_test.elf" "${objects[@]}" "$dir/fwseal_verify.o"

    echo "== $build on $board"
    set +e
    timeout 60 "${run[@]}" "$dir/device_test.elf" </dev/null >"$dir/run.log" 2>&1
    rc=$?
    set -e
    grep -v '^ok ' "$dir/run.log" || true
    # Both the exit status and the closing line must say so: a run that
    # stopped early must not pass for one that checked everything.
    if [ "$rc" -ne 0 ] || ! grep -q "^device test, $build: all [0-9]* runs passed" "$dir/run.log"; then
      echo "FAIL $build: exit status $rc (log $dir/run.log)"
      status=1
    fi
    read -r text data bss _ < <("$tools-size" "$dir/fwseal_verify.o" | tail -1)
    state=$(sed -n 's/.*(fwsv_verifier: \([0-9]*\) bytes).*/\1/p' "$dir/run.log")
    sizes+=("| $build | $text | $data | $bss | ${state:-?} |")
  done
done

echo
echo "Size of the checker (arm-none-eabi-size, riscv64-unknown-elf-size or powerpc-linux-gnu-size of fwseal_verify.o,"
echo "-Os; the state is sizeof(fwsv_verifier), the caller's), bytes:"
echo
echo "| build | text | data | bss | state |"
echo "|---|---:|---:|---:|---:|"
printf '%s\n' "${sizes[@]}"
for family in "the Cortex-M:arm_graphs" "RISC-V:riscv_graphs" "PowerPC:powerpc_graphs"; do
  declare -n graphs=${family#*:}
  echo
  echo "Stack on ${family%%:*}."
  echo
  python3 verifier/device/stack_depth.py "${graphs[@]}"
done

if [ "$status" -ne 0 ]; then
  echo "device test: FAILED"
fi
exit "$status"
