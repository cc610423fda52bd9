| Stand-in IPL ROM for the front end's key tests and the key latency benchmark, linked at 0xFE0000 and padded
| to 128 KB. From power-on it sets the 256 x 256 display at 31 kHz with text plane 0 lit everywhere, enables the
| keyboard through the MFP's serial port and polls the MFP's receiver with interrupts off: each make code paints
| the whole screen blue and each break code white, with one write of text colour 1.

        .equ    CRTC, 0xE80000
        .equ    CRTC_R20, 0xE80028
        .equ    TPALETTE, 0xE82200
        .equ    VIDEO_R0, 0xE82400
        .equ    VIDEO_R1, 0xE82500
        .equ    VIDEO_R2, 0xE82600
        .equ    TVRAM, 0xE00000
        .equ    MFP_RSR, 0xE8802B
        .equ    MFP_TSR, 0xE8802D
        .equ    MFP_UDR, 0xE8802F
        .equ    WHITE, 0xFFFE
        .equ    BLUE, 0x003E

        .text
        .globl  _start
_start:
        lea     mode256(pc),a0          | R00-R08, then R20 with the text-only mode
        lea     CRTC,a1
        moveq   #9-1,d1
1:      move.w  (a0)+,(a1)+
        dbra    d1,1b
        move.w  #0x0010,CRTC_R20
        move.w  #0x0000,TPALETTE
        move.w  #WHITE,TPALETTE+2
        lea     TVRAM,a0                | plane 0: every pixel colour 1
        move.w  #32768-1,d1
2:      move.l  #0xFFFFFFFF,(a0)+
        dbra    d1,2b
        move.w  #0x0000,VIDEO_R0
        move.w  #0x0000,VIDEO_R1
        move.w  #0x0020,VIDEO_R2        | text on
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

mode256:
        .word   0x002D, 0x0004, 0x0006, 0x0026, 0x0237, 0x0005, 0x0028, 0x0228, 27

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
