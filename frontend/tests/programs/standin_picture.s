| Stand-in IPL ROM for the front end's tests, linked at 0xFE0000 and padded to 128 KB. From power-on it sets
| the 256 x 256 display at 31 kHz, paints text plane 0 with a white square over the middle half of the screen
| (rows and columns 64-191) on black, and spins.

        .equ    CRTC, 0xE80000
        .equ    CRTC_R20, 0xE80028
        .equ    TPALETTE, 0xE82200
        .equ    VIDEO_R0, 0xE82400
        .equ    VIDEO_R1, 0xE82500
        .equ    VIDEO_R2, 0xE82600
        .equ    TVRAM, 0xE00000

        .text
        .globl  _start
_start:
        lea     mode256(pc),a0          | R00-R08, then R20 with the text-only mode
        lea     CRTC,a1
        moveq   #9-1,d1
1:      move.w  (a0)+,(a1)+
        dbra    d1,1b
        move.w  #0x0010,CRTC_R20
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
        move.w  #0x0000,VIDEO_R0
        move.w  #0x0000,VIDEO_R1
        move.w  #0x0020,VIDEO_R2        | text on
spin:
        bra.s   spin

mode256:
        .word   0x002D, 0x0004, 0x0006, 0x0026, 0x0237, 0x0005, 0x0028, 0x0228, 27

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
