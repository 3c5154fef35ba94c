/* SPDX-License-Identifier: MIT */
/* Start-up for the test program on a Cortex-M (M0 or M3): the vector table,
 * and a reset handler that copies .data from flash, clears .bss, opens the
 * semihosting channel through which printf and the exit status reach the
 * host, and runs main. A fault ends the run with a failure, so that a broken
 * build is never mistaken for a passing one. */
#include <stdint.h>
#include <stdlib.h>

/* Provided by newlib's semihosting library (rdimon). */
extern void initialise_monitor_handles(void);
int main(void);

/* From the linker script. */
extern uint32_t _estack;
extern uint32_t _sidata;
extern uint32_t _sdata;
extern uint32_t _edata;
extern uint32_t _sbss;
extern uint32_t _ebss;

void fwsd_reset(void);
void fwsd_fault(void);
void _fini(void);

/* exit() runs the destructors' hook; C has none to run. */
void _fini(void) {}

void fwsd_reset(void) {
    const uint32_t* from = &_sidata;
    uint32_t* to = &_sdata;
    while (to < &_edata) {
        *to++ = *from++;
    }
    for (to = &_sbss; to < &_ebss; ++to) {
        *to = 0;
    }
    initialise_monitor_handles();
    exit(main());
}

/* Semihosting SYS_EXIT with "run-time error": QEMU then exits with status 1.
 * No stdio here: the fault may have come from inside it. */
void fwsd_fault(void) {
    __asm__ volatile(
        "movs r0, #0x18\n"
        "ldr r1, =0x20023\n"
        "bkpt 0xab\n" ::
            : "r0", "r1", "memory");
    for (;;) {
    }
}

typedef void (*fwsd_vector)(void);

/* The vector table up to the system faults: no interrupt is enabled, so no
 * more entries are needed. The M0 has none of the faults marked M3 (they are
 * reserved there). */
__attribute__((section(".vectors"), used)) static const fwsd_vector fwsd_vectors[8] = {
    (fwsd_vector)(uintptr_t)&_estack, /* initial stack pointer */
    fwsd_reset,                       /* reset */
    fwsd_fault,                       /* NMI */
    fwsd_fault,                       /* hard fault */
    fwsd_fault,                       /* memory management fault (M3) */
    fwsd_fault,                       /* bus fault (M3) */
    fwsd_fault,                       /* usage fault (M3) */
    0,                                /* reserved */
};
