| Stand-in IPL ROM for the front end's key tests and the key latency benchmark, linked at 0xFE0000 and padded
| to 128 KB. From power-on it sets the 256 x 256 display at 31 kHz with text plane 0 lit everywhere, enables the
| keyboard through the MFP's serial port and polls the MFP's receiver with interrupts off: each make code paints
| the whole screen blue and each break code white, with one write of text colour 1.

        .include "text_screen_256.inc"

        .equ    MFP_RSR, 0xE8802B
        .equ    MFP_TSR, 0xE8802D
        .equ    MFP_UDR, 0xE8802F
        .equ    WHITE, 0xFFFE
        .equ    BLUE, 0x003E

        .text
        .globl  _start
_start:
        set_text_screen_256
        move.w  #0x0000,TPALETTE
        move.w  #WHITE,TPALETTE+2
        lea     TVRAM,a0                | plane 0: every pixel colour 1
        move.w  #32768-1,d1
2:      move.l  #0xFFFFFFFF,(a0)+
        dbra    d1,2b
        show_text
        move.b  #0x01,MFP_RSR           | receiver on
        move.b  #0x01,MFP_TSR           | transmitter on
        move.b  #0x49,MFP_UDR           | keyboard: enable
poll:
        btst    #7,MFP_RSR              | a byte received
        beq.s   poll
        move.b  MFP_UDR,d0
        bmi.s   3f
        move.w  #BLUE,TPALETTE+2        | make code
        bra.s   poll
3:      move.w  #WHITE,TPALETTE+2       | break code
        bra.s   poll

        text_screen_256_table

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
