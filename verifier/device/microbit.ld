/* SPDX-License-Identifier: MIT */
/* The BBC micro:bit (nRF51822, a Cortex-M0), as QEMU's microbit machine has
 * it: 256 KiB of flash at 0 and 16 KiB of RAM at 0x20000000. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

INCLUDE sections.ld
