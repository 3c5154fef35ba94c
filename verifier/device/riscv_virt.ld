/* SPDX-License-Identifier: MIT */
/* QEMU's RISC-V virt board, started with -bios none: the program runs from
 * the start of RAM at 0x80000000. Its first MiB stands in for flash (code and
 * the fixtures), the next 256 KiB hold data, heap and a 16 KiB stack. The
 * sections are those of picolibc's own script, which takes its regions from
 * these symbols. */
__flash = 0x80000000;
__flash_size = 1M;
__ram = 0x80100000;
__ram_size = 256K;
__stack_size = 16K;

INCLUDE picolibc.ld
