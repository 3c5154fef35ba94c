/* SPDX-License-Identifier: MIT */
/* The MPS2 board with the AN385 image (a Cortex-M3), as QEMU's mps2-an385
 * machine has it: code in the 4 MiB SSRAM at 0, which stands in for flash,
 * and data in the SSRAM at 0x20000000, of which the test takes 256 KiB. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}

INCLUDE sections.ld
