/* SPDX-License-Identifier: MIT */
/* The sections of the device test, for a Cortex-M board whose script has set
 * MEMORY with a FLASH region at 0 (the vector table is read from there at
 * reset) and a RAM region. */
ENTRY(fwsd_reset)

/* The stack grows down from the top of RAM; the heap that newlib's stdio
 * takes its buffers from grows up from the end of .bss towards it. */
_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    /* Unwind tables, which newlib's objects may bring along. */
    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    /* Initialised data: kept in flash, copied to RAM by the reset handler. */
    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM

    /* Where newlib's _sbrk starts the heap. */
    . = ALIGN(8);
    end = .;
    _end = .;
}
