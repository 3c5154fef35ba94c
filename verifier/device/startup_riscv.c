/* SPDX-License-Identifier: MIT */
/* The end of a run of the test program on QEMU's RISC-V virt board. The
 * C library's start-up (picolibc's crt0 for semihosting) sets the stack,
 * copies .data, clears .bss, points the trap vector at a handler that prints
 * the trap and calls _exit(1), and calls exit(main()). printf reaches the
 * host through semihosting, but that channel's exit does not end QEMU on this
 * board; its test device does: a write of (code << 16) | 0x3333 ends QEMU
 * with status `code`, and 0x5555 with status 0. This _exit takes the place of
 * the semihosting one. */
#include <stdint.h>

void _exit(int status);

/* The board's test device (sifive_test). */
#define FWSD_TEST_DEVICE ((volatile uint32_t*)0x100000UL)
#define FWSD_TEST_FAIL 0x3333UL
#define FWSD_TEST_PASS 0x5555UL

void _exit(int status) {
    /* The host sees only the low eight bits of the status: a failure whose
     * status has none set there still ends with 1, never with 0. */
    uint32_t code = (uint32_t)status & 0xFFUL;
    if (status != 0 && code == 0U) {
        code = 1U;
    }
    *FWSD_TEST_DEVICE = code == 0U ? FWSD_TEST_PASS : (code << 16) | FWSD_TEST_FAIL;
    for (;;) {
    }
}
