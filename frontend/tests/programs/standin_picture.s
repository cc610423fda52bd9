| Stand-in IPL ROM for the front end's tests, linked at 0xFE0000 and padded to 128 KB. From power-on it sets
| the 256 x 256 display at 31 kHz, paints text plane 0 with a white square over the middle half of the screen
| (rows and columns 64-191) on black, and spins.

        .include "text_screen_256.inc"

        .text
        .globl  _start
_start:
        set_text_screen_256
        move.w  #0x0000,TPALETTE        | colour 0 black, colour 1 white
        move.w  #0xFFFE,TPALETTE+2
        lea     TVRAM+64*128+8,a0       | plane 0, row 64, pixel 64
        move.w  #128-1,d1
2:      movea.l a0,a1
        moveq   #8-1,d0                 | 8 words: 128 pixels
3:      move.w  #0xFFFF,(a1)+
        dbra    d0,3b
        adda.w  #128,a0
        dbra    d1,2b
        show_text
spin:
        bra.s   spin

        text_screen_256_table

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
