| A set of small routines run one after another on the core against flat memory. Each leaves its results in
| the result block; the layout is mirrored in program_test.cpp. At the end the program writes the done
| marker, reports through the port (where the test stamps the cycle count) and stops.

        .equ    RESULTS, 0x10000
        .equ    PORT, 0xE00000
        .equ    SCRATCH, 0x20000
        .equ    USER_STACK, 0x60000
        .equ    DONE_MARK, 0x600DC0DE

        .equ    R_DONE, RESULTS+0x00
        .equ    R_FAULT_PC, RESULTS+0x04
        .equ    R_FAULT_SR, RESULTS+0x08
        .equ    R_CRC16, RESULTS+0x10
        .equ    R_CRC32, RESULTS+0x14
        .equ    R_PRIMES, RESULTS+0x18
        .equ    R_PRIME_SUM, RESULTS+0x1C
        .equ    R_SORT_IN, RESULTS+0x20
        .equ    R_SORTED, RESULTS+0x40
        .equ    R_BCD, RESULTS+0x60
        .equ    R_BIN2BCD, RESULTS+0x88
        .equ    R_DIV, RESULTS+0x90
        .equ    R_UTOA, RESULTS+0xB0
        .equ    R_MUL, RESULTS+0xC0
        .equ    R_ADD64, RESULTS+0xD8
        .equ    R_MOVEM, RESULTS+0x100
        .equ    R_FIB, RESULTS+0x150
        .equ    R_MODES, RESULTS+0x160
        .equ    R_SHIFTS, RESULTS+0x180

        .text
        .globl  _start
_start:
vectors:
        .long   0x00080000              | reset: supervisor stack
        .long   start                   | reset: program counter
        .long   unexpected, unexpected, unexpected, zero_divide, chk_trap, trapv_trap     | 2-7
        .long   privilege               | 8
        .rept   23                      | 9-31
        .long   unexpected
        .endr
        .long   trap0                   | 32
        .rept   223                     | 33-255
        .long   unexpected
        .endr

start:
        bsr     run_crc
        bsr     run_sieve
        bsr     run_sort
        bsr     run_bcd
        bsr     run_divide
        bsr     run_multiply
        bsr     run_movem
        bsr     run_fib
        bsr     run_modes
        bsr     run_shifts
        move.l  #DONE_MARK,R_DONE
        move.w  #1,PORT
        stop    #0x2700
        bra.s   start

| Any exception the program does not expect: keep the stacked status and return address, and halt.
unexpected:
        move.w  (sp),R_FAULT_SR
        move.l  2(sp),R_FAULT_PC
        stop    #0x2700
        bra.s   unexpected

|---------------------------------------------------------------- checksums
run_crc:
        lea     check_text,a0
        moveq   #9,d1
        bsr     crc16
        move.w  d0,R_CRC16
        lea     check_text,a0
        moveq   #9,d1
        bsr     crc32
        move.l  d0,R_CRC32
        rts

| CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF) of d1 bytes at a0 into d0.w.
crc16:
        move.w  #0xFFFF,d0
        subq.w  #1,d1
1:      move.b  (a0)+,d2
        lsl.w   #8,d2
        eor.w   d2,d0
        moveq   #7,d3
2:      lsl.w   #1,d0
        bcc.s   3f
        eor.w   #0x1021,d0
3:      dbra    d3,2b
        dbra    d1,1b
        rts

| CRC-32 (reflected polynomial 0xEDB88320) of d1 bytes at a0 into d0.
crc32:
        moveq   #-1,d0
        subq.w  #1,d1
1:      move.b  (a0)+,d2
        eor.b   d2,d0
        moveq   #7,d3
2:      lsr.l   #1,d0
        bcc.s   3f
        eor.l   #0xEDB88320,d0
3:      dbra    d3,2b
        dbra    d1,1b
        not.l   d0
        rts

|---------------------------------------------------------------- primes below 1000 in a bit array
run_sieve:
        lea     SCRATCH,a0
        move.l  a0,a1
        moveq   #31,d0
1:      clr.l   (a1)+
        dbra    d0,1b
        moveq   #2,d1                   | candidate
        moveq   #0,d6                   | count
        moveq   #0,d7                   | sum
2:      move.w  d1,d2
        lsr.w   #3,d2
        btst    d1,0(a0,d2.w)
        bne.s   4f
        addq.w  #1,d6
        add.l   d1,d7
        move.w  d1,d3
        mulu    d1,d3                   | first multiple left to mark: p * p
        cmp.l   #1000,d3
        bcc.s   4f
3:      move.w  d3,d2
        lsr.w   #3,d2
        bset    d3,0(a0,d2.w)
        add.w   d1,d3
        cmp.w   #1000,d3
        bcs.s   3b
4:      addq.w  #1,d1
        cmp.w   #1000,d1
        bcs.s   2b
        move.w  d6,R_PRIMES
        move.l  d7,R_PRIME_SUM
        rts

|---------------------------------------------------------------- insertion sort of signed words
run_sort:
        lea     sort_data,a0
        lea     R_SORT_IN,a1
        lea     R_SORTED,a2
        moveq   #15,d0
1:      move.w  (a0),(a1)+
        move.w  (a0)+,(a2)+
        dbra    d0,1b
        lea     R_SORTED,a0
        moveq   #16,d0
        bsr     insertion_sort
        rts

| Sorts d0 signed words at a0 in place, ascending.
insertion_sort:
        moveq   #1,d1                   | i
1:      cmp.w   d0,d1
        bge.s   9f
        move.w  d1,d2
        add.w   d2,d2
        move.w  0(a0,d2.w),d3           | key
        move.w  d1,d4                   | j
2:      tst.w   d4
        beq.s   3f
        move.w  d4,d2
        add.w   d2,d2
        move.w  -2(a0,d2.w),d5
        cmp.w   d3,d5
        ble.s   3f
        move.w  d5,0(a0,d2.w)
        subq.w  #1,d4
        bra.s   2b
3:      move.w  d4,d2
        add.w   d2,d2
        move.w  d3,0(a0,d2.w)
        addq.w  #1,d1
        bra.s   1b
9:      rts

|---------------------------------------------------------------- packed BCD
| Each case works on 4-byte numbers at SCRATCH (destination) and SCRATCH+4 (source) and stores the destination
| and the status register (of which X, Z and C are defined) into the next 8 bytes of R_BCD.
run_bcd:
        lea     R_BCD,a4
        move.l  #0x12345678,d0
        move.l  #0x87654322,d1
        bsr     bcd_add
        move.l  #0x09999999,d0
        move.l  #0x00000001,d1
        bsr     bcd_add
        move.l  #0x10000000,d0
        move.l  #0x00000001,d1
        bsr     bcd_sub
        move.l  #0x00000000,d0
        move.l  #0x00000001,d1
        bsr     bcd_sub
        move.l  #0x00001234,d0
        bsr     bcd_neg
        move.l  #0xFFFFFFFF,d0
        bsr     bin2bcd
        rts

bcd_operands:
        lea     SCRATCH,a1
        move.l  d0,(a1)
        move.l  d1,4(a1)
        lea     SCRATCH+4,a1            | past the destination
        lea     SCRATCH+8,a0            | past the source
        moveq   #3,d2
        move.w  #4,ccr                  | Z set, X clear: the chain's starting state
        rts

bcd_result:
        move.w  sr,d2
        move.l  SCRATCH,(a4)+
        move.w  d2,(a4)+
        addq.l  #2,a4
        rts

bcd_add:
        bsr.s   bcd_operands
1:      abcd    -(a0),-(a1)
        dbra    d2,1b
        bra.s   bcd_result

bcd_sub:
        bsr.s   bcd_operands
1:      sbcd    -(a0),-(a1)
        dbra    d2,1b
        bra.s   bcd_result

bcd_neg:
        bsr.s   bcd_operands
1:      nbcd    -(a1)
        dbra    d2,1b
        bra.s   bcd_result

| d0 into 10 packed BCD digits at R_BIN2BCD (5 bytes) by doubling: each step adds the number to itself with
| the next bit of d0 coming in through X.
bin2bcd:
        lea     R_BIN2BCD,a2
        clr.l   (a2)
        clr.b   4(a2)
        moveq   #31,d3
1:      lsl.l   #1,d0
        lea     5(a2),a0
        move.l  a0,a1
        moveq   #4,d2
2:      abcd    -(a0),-(a1)
        dbra    d2,2b
        dbra    d3,1b
        rts

|---------------------------------------------------------------- division
run_divide:
        lea     R_DIV,a4
        move.l  #100000,d0
        divu    #7,d0
        move.l  d0,(a4)+                | 0x90
        move.l  #-100000,d0
        divs    #7,d0
        move.l  d0,(a4)+                | 0x94
        moveq   #7,d0
        moveq   #-2,d1
        divs    d1,d0
        move.l  d0,(a4)+                | 0x98
        move.l  #0x00100000,d0
        moveq   #1,d1
        divu    d1,d0                   | quotient does not fit: V set, d0 kept
        move.w  sr,d2
        move.l  d0,(a4)+                | 0x9C
        move.w  d2,(a4)+                | 0xA0
        clr.w   zero_divides
        move.l  #0x12345678,d0
        moveq   #0,d1
        divu    d1,d0                   | traps through vector 5
        move.w  zero_divides,(a4)+      | 0xA2
        move.l  d0,(a4)+                | 0xA4
        move.l  #0xFFFFFFFF,d0
        lea     R_UTOA,a0
        bsr     utoa
        rts

zero_divide:
        addq.w  #1,zero_divides
        rte

| d0 as unsigned decimal text at a0, NUL-terminated: 32 bits divided by 10 in two 16-bit steps.
utoa:
        lea     SCRATCH+16,a1
        clr.b   -(a1)
1:      move.l  d0,d1
        clr.w   d1
        swap    d1
        divu    #10,d1                  | high word: remainder in the upper half
        move.w  d1,d2
        swap    d2
        move.w  d0,d1
        divu    #10,d1                  | remainder and low word
        move.w  d1,d2
        move.l  d2,d0                   | quotient
        swap    d1
        add.b   #'0',d1
        move.b  d1,-(a1)
        tst.l   d0
        bne.s   1b
2:      move.b  (a1)+,(a0)+
        bne.s   2b
        rts

|---------------------------------------------------------------- multiplication
run_multiply:
        lea     R_MUL,a4
        move.w  #-300,d0
        muls    #200,d0
        move.l  d0,(a4)+                | 0xC0
        move.w  #0xFFFF,d0
        mulu    d0,d0
        move.l  d0,(a4)+                | 0xC4
        moveq   #-1,d0
        moveq   #-1,d1
        bsr     mul32
        move.l  d2,(a4)+                | 0xC8
        move.l  d3,(a4)+                | 0xCC
        move.l  #0x12345678,d0
        move.l  #0x9ABCDEF0,d1
        bsr     mul32
        move.l  d2,(a4)+                | 0xD0
        move.l  d3,(a4)+                | 0xD4
        move.l  #0x00000001,d0          | 0x00000001FFFFFFFF + 0x0000000000000001
        move.l  #0xFFFFFFFF,d1
        moveq   #0,d2
        moveq   #1,d3
        add.l   d3,d1
        addx.l  d2,d0
        move.l  d0,(a4)+                | 0xD8
        move.l  d1,(a4)+                | 0xDC
        rts

| Unsigned d0 * d1 into d2:d3 (high:low) from four 16-bit products.
mul32:
        move.l  d0,d4
        swap    d4                      | high half of d0
        move.l  d1,d5
        swap    d5                      | high half of d1
        move.w  d0,d3
        mulu    d1,d3                   | low * low
        move.w  d4,d2
        mulu    d5,d2                   | high * high
        move.w  d4,d6
        mulu    d1,d6                   | high * low
        move.w  d0,d7
        mulu    d5,d7                   | low * high
        moveq   #0,d4
        add.l   d7,d6                   | middle sum; its carry is worth 2^48
        addx.w  d4,d4
        swap    d4
        move.l  d6,d5
        swap    d5
        clr.w   d5                      | middle sum << 16
        clr.w   d6
        swap    d6                      | middle sum >> 16
        add.l   d6,d4
        add.l   d5,d3
        addx.l  d4,d2
        rts

|---------------------------------------------------------------- MOVEM
run_movem:
        move.l  #0x11111111,d0
        move.l  #0x22222222,d1
        move.l  #0x33333333,d2
        move.l  #0x44444444,d3
        move.l  #0x55555555,d4
        move.l  #0x66666666,d5
        move.l  #0x77777777,d6
        move.l  #0x88888888,d7
        move.l  #0x99999999,a1
        move.l  #0xAAAAAAAA,a2
        lea     R_MOVEM,a0
        movem.l d0-d3/a1-a2,(a0)        | 0x100-0x117, d0 first
        lea     R_MOVEM+0x30,a3
        movem.l d4-d7,-(a3)             | 0x120-0x12F, d4 lowest
        move.l  a3,R_MOVEM+0x30         | 0x130
        lea     movem_words,a0
        movem.w (a0)+,d0-d1             | words are sign-extended
        move.l  d0,R_MOVEM+0x34
        move.l  d1,R_MOVEM+0x38
        suba.l  #movem_words,a0
        move.l  a0,R_MOVEM+0x3C         | bytes moved past the words
        lea     R_MOVEM+0x44,a3
        movem.l a3,-(a3)                | 0x140: the 68000 stores the register's value before the decrement
        move.l  a3,R_MOVEM+0x44
        lea     movem_words,a3
        movem.l (a3)+,a3                | the loaded value gives way to the incremented address
        suba.l  #movem_words,a3
        move.l  a3,R_MOVEM+0x48
        move.l  #0x5A5A5A5A,a6
        movem.l d0-d7/a0-a6,-(sp)       | the whole set round trip through the stack
        moveq   #0,d0
        move.l  d0,a6
        movem.l (sp)+,d0-d7/a0-a6
        move.l  a6,R_MOVEM+0x4C
        rts

|---------------------------------------------------------------- recursion with frames
run_fib:
        pea     18
        bsr     fib
        addq.l  #4,sp
        move.l  d0,R_FIB
        rts

| Fibonacci of the long argument on the stack into d0, by plain recursion.
fib:
        link    a6,#-4
        move.l  d1,-4(a6)
        move.l  8(a6),d0
        moveq   #2,d1
        cmp.l   d1,d0
        blt.s   9f
        move.l  d0,d1
        subq.l  #1,d1
        move.l  d1,-(sp)
        bsr     fib
        addq.l  #4,sp
        move.l  d0,d1
        move.l  8(a6),d0
        subq.l  #2,d0
        move.l  d0,-(sp)
        bsr     fib
        addq.l  #4,sp
        add.l   d1,d0
9:      move.l  -4(a6),d1
        unlk    a6
        rts

|---------------------------------------------------------------- user mode, traps and checks
run_modes:
        lea     R_MODES,a4
        clr.w   privileged
        clr.w   checks
        clr.w   overflows
        move.l  #USER_STACK,a0
        move.l  a0,usp
        move.w  #0x0000,sr              | to user mode
        move.l  #0xCAFEF00D,-(sp)       | on the user stack
        move.w  #0x2700,sr              | privileged: skipped by the handler
        moveq   #50,d0
        chk     #100,d0                 | in range
        move.w  #150,d0
        chk     #100,d0                 | above the bound
        moveq   #-1,d0
        chk     #100,d0                 | negative
        move.w  #2,ccr                  | V
        trapv
        move.w  #0,ccr
        trapv                           | no V: no trap
        trap    #0                      | back to supervisor mode
        move.w  trap_sr,(a4)+           | 0x160
        move.l  usp,a0
        move.l  a0,(a4)+                | 0x162
        move.l  USER_STACK-4,(a4)+      | 0x166
        move.w  privileged,(a4)+        | 0x16A
        move.w  checks,(a4)+            | 0x16C
        move.w  overflows,(a4)+         | 0x16E
        rts

privilege:
        addq.w  #1,privileged
        addq.l  #4,2(sp)                | past the 4-byte instruction that faulted
        rte

chk_trap:
        addq.w  #1,checks
        rte

trapv_trap:
        addq.w  #1,overflows
        rte

| TRAP #0 returns to the caller in supervisor mode.
trap0:
        move.w  (sp),trap_sr
        or.w    #0x2000,(sp)
        rte

|---------------------------------------------------------------- shifts, rotates, bit fields by hand
run_shifts:
        lea     R_SHIFTS,a4
        move.l  #0x80000001,d0
        moveq   #4,d1
        asr.l   d1,d0
        move.l  d0,(a4)+                | 0x180: arithmetic shift keeps the sign
        move.l  #0x80000001,d0
        lsr.l   d1,d0
        move.l  d0,(a4)+                | 0x184
        move.l  #0x80000001,d0
        rol.l   d1,d0
        move.l  d0,(a4)+                | 0x188
        move.w  #0x0001,d0
        move.w  #0x10,ccr               | X set
        roxr.w  #1,d0                   | X comes in at the top, bit 0 goes to X and C
        move.w  sr,d2
        move.w  d0,(a4)+                | 0x18C
        move.w  d2,(a4)+                | 0x18E
        move.l  #0x12345678,d0
        swap    d0
        move.l  d0,(a4)+                | 0x190
        move.b  #0x80,d0
        ext.w   d0
        ext.l   d0
        move.l  d0,(a4)+                | 0x194
        moveq   #0,d0
        moveq   #5,d3
        moveq   #0,d2
1:      addq.w  #1,d2                   | DBRA runs the body count + 1 times
        dbra    d3,1b
        move.w  d2,(a4)+                | 0x198
        moveq   #3,d0
        cmp.w   #3,d0
        seq     d1
        sne     d2
        move.b  d1,(a4)+                | 0x19A
        move.b  d2,(a4)+                | 0x19B
        clr.b   SCRATCH
        tas     SCRATCH
        move.w  sr,d2
        move.b  SCRATCH,(a4)+           | 0x19C: bit 7 set by TAS
        addq.l  #1,a4
        move.w  d2,(a4)+                | 0x19E: Z from the byte before
        rts

|---------------------------------------------------------------- data
check_text:
        .ascii  "123456789"
        .even
sort_data:
        .word   0x1234, -5, 300, 0x7FFF, -32768, 0, 7, 7, -1, 1000, 42, -300, 12, 0x4000, -2, 99
movem_words:
        .word   0x8000, 0x7FFF
zero_divides:
        .word   0
privileged:
        .word   0
checks:
        .word   0
overflows:
        .word   0
trap_sr:
        .word   0
