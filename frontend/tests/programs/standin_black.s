| Stand-in IPL ROM for the front end's tests, linked at 0xFE0000 and padded to 128 KB: it leaves the display as
| power-on sets it and spins, so the screen stays black.

        .text
        .globl  _start
_start:
        bra.s   _start

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
