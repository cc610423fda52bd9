| The benchmark's mixed integer workload: block copies, arithmetic, multiplies and a divide, bit tests,
| searches, shifts, branches and subroutine calls, looping forever over a few kilobytes of data.

        .equ    SRC, 0x10000
        .equ    DST, 0x20000
        .equ    BITMAP, 0x30000
        .equ    RESULT, 0x31000

        .text
        .globl  _start
_start:
        .long   0x00F00000              | reset: supervisor stack
        .long   start                   | reset: program counter
        .rept   254
        .long   halt
        .endr

| No exception is expected; should one come, the stop shows up as a collapse of the measured speed.
halt:
        stop    #0x2700
        bra.s   halt

start:
        lea     SRC,a0
        move.w  #1023,d0
        move.l  #0x01234567,d1
1:      move.l  d1,(a0)+
        rol.l   #5,d1
        add.l   #0x9E3779B9,d1
        dbra    d0,1b
        moveq   #0,d7
main:
        bsr     copy_longs
        bsr     copy_movem
        bsr     arith
        jsr     dot_product
        bsr     bits
        bsr     search
        bsr     shifts
        bsr     calls
        addq.l  #1,d7
        bra     main

copy_longs:
        lea     SRC,a0
        lea     DST,a1
        moveq   #63,d0
1:      move.l  (a0)+,(a1)+
        dbra    d0,1b
        rts

copy_movem:
        lea     SRC,a0
        lea     DST+0x400,a1
        moveq   #7,d0
1:      movem.l (a0)+,d1-d6/a2-a3
        movem.l d1-d6/a2-a3,(a1)
        lea     32(a1),a1
        dbra    d0,1b
        rts

arith:
        lea     SRC,a0
        moveq   #31,d0
        move.l  d7,d2
        moveq   #0,d3
        moveq   #1,d4
        moveq   #0,d5
        moveq   #0,d6
1:      add.w   (a0)+,d1
        sub.l   d2,d3
        cmp.w   d1,d3
        bge.s   2f
        addx.l  d4,d5
        and.w   #0x0F0F,d1
        or.l    d1,d6
        eor.w   d6,d2
        neg.w   d4
2:      add.l   d3,RESULT
        dbra    d0,1b
        rts

dot_product:
        lea     SRC,a0
        lea     SRC+64,a1
        moveq   #15,d0
        moveq   #0,d2
1:      move.w  (a0)+,d1
        muls    (a1)+,d1
        add.l   d1,d2
        dbra    d0,1b
        move.w  d2,d1
        mulu    d7,d1
        move.l  d1,RESULT+4
        rts

bits:
        lea     BITMAP,a0
        moveq   #63,d0
        move.l  d7,d3
        mulu    #0x9E37,d3
1:      btst    d0,d3
        beq.s   2f
        bset    d0,(a0)
        bra.s   3f
2:      bchg    #5,1(a0)
3:      btst    #0,d0
        bne.s   4f
        addq.l  #1,a0
4:      dbra    d0,1b
        rts

search:
        lea     SRC,a0
        move.w  #255,d0
        move.b  d7,d1
1:      cmp.b   (a0)+,d1
        dbeq    d0,1b
        move.w  d0,RESULT+8
        rts

shifts:
        move.l  d7,d1
        move.l  d1,d2
        move.l  d1,d3
        moveq   #15,d0
1:      lsl.l   #3,d1
        asr.w   #2,d2
        ror.l   #7,d3
        roxl.w  #1,d4
        lsr.l   d0,d5
        dbra    d0,1b
        and.l   #0x7FFFF,d1
        divu    #13,d1
        move.l  d1,RESULT+12
        rts

calls:
        moveq   #3,d6
1:      pea     (a0)
        move.l  d6,-(sp)
        bsr     level1
        addq.l  #8,sp
        dbra    d6,1b
        rts

level1:
        link    a6,#-8
        move.l  8(a6),d0
        add.l   12(a6),d0
        move.l  d0,-4(a6)
        bsr     level2
        add.l   -4(a6),d0
        unlk    a6
        rts

level2:
        movem.l d1-d2,-(sp)
        move.l  d0,d1
        swap    d1
        eor.l   d1,d0
        tst.l   d0
        bpl.s   1f
        not.l   d0
1:      movem.l (sp)+,d1-d2
        rts
