| Stand-in IPL ROM for the machine's tests, linked at 0xFE0000 and padded to 128 KB. It installs its own
| exception vectors in RAM and runs the routine that the test selected by writing a word into RAM at 0x400
| before the first frame. Results are left in RAM for the test to read back.
|
| RAM layout:
|   0x000400  selector (word, written by the test)
|   0x001100  count of interrupts taken (long), 0x001104... their vector numbers (bytes, at most 64)
|   0x001200  main-loop counter (long)
|   0x003000  RTC registers 0-15 (bytes)
|   0x003100  SRAM bytes read back
|
| The test's interrupt port at 0xEC0001: each handler writes its vector number there, so that the test can
| release the interrupt it raised.

        .equ    SELECTOR, 0x400
        .equ    IRQ_COUNT, 0x1100
        .equ    IRQ_LOG, 0x1104
        .equ    LOOP_COUNT, 0x1200
        .equ    RTC_COPY, 0x3000
        .equ    SRAM_COPY, 0x3100
        .equ    IRQ_PORT, 0xEC0001
        .equ    POKE_PORT, 0xEC0003
        .equ    RTC, 0xE8A001
        .equ    IOC_STATUS, 0xE9C001
        .equ    IOC_VECTOR, 0xE9C003
        .equ    SRAM, 0xED0000
        .equ    OPM_ADDRESS, 0xE90001
        .equ    OPM_DATA, 0xE90003

        .text
        .globl  _start
_start:
        lea     auto_stubs(pc),a0       | vectors 24-31: spurious and the seven autovectors
        lea     24*4.w,a1
        moveq   #8-1,d0
1:      move.l  a0,(a1)+
        addq.l  #8,a0
        dbra    d0,1b
        lea     user_stubs(pc),a0       | vectors 64-255
        lea     64*4.w,a1
        move.w  #192-1,d0
2:      move.l  a0,(a1)+
        addq.l  #8,a0
        dbra    d0,2b

        move.w  SELECTOR.w,d0
        cmp.w   #1,d0
        beq     interrupts
        cmp.w   #2,d0
        beq     read_rtc
        cmp.w   #3,d0
        beq     sram_round_trip
        cmp.w   #4,d0
        beq     poke
        cmp.w   #8,d0
        beq     sound
        bra     spin

| 0: a CPU-bound loop over RAM, the benchmark's instruction stream.
spin:
        lea     0x20000,a0
        moveq   #0,d2
3:      move.w  #1023,d0
        movea.l a0,a1
4:      move.l  d2,(a1)+
        add.l   (a1),d2
        eor.w   d0,d2
        lsl.l   #1,d2
        dbra    d0,4b
        addq.l  #1,LOOP_COUNT.w
        bra.s   3b

| 1: every level enabled; the I/O controller's vectors start at 0x40 with all its sources enabled.
interrupts:
        move.b  #0x40,IOC_VECTOR
        move.b  #0x0F,IOC_STATUS
        move.w  #0x2000,sr
5:      addq.l  #1,LOOP_COUNT.w
        bra.s   5b

| 2: the sixteen RTC registers in bank 0.
read_rtc:
        lea     RTC,a0
        lea     RTC_COPY.w,a1
        moveq   #16-1,d0
6:      move.b  (a0),d1
        andi.b  #0x0F,d1
        move.b  d1,(a1)+
        addq.l  #2,a0
        dbra    d0,6b
        bra     idle

| 3: sixteen bytes written at 0xED0100 in byte, word and long sizes, then 0xED00F8-0xED0117 read back.
sram_round_trip:
        lea     SRAM+0x100,a0
        move.b  #0x11,(a0)
        move.b  #0x22,1(a0)
        move.w  #0x3344,2(a0)
        move.l  #0x55667788,4(a0)
        move.l  #0x99AABBCC,8(a0)
        move.l  #0xDDEEFF00,12(a0)
        lea     SRAM+0xF8,a0
        lea     SRAM_COPY.w,a1
        moveq   #32-1,d0
7:      move.b  (a0)+,(a1)+
        dbra    d0,7b
        bra     idle

| 4: one write to the test's poke port after a short run, then a plain loop.
poke:
        move.w  #99,d0
8:      dbra    d0,8b
        move.b  #1,POKE_PORT
        bra     idle

idle:
        addq.l  #1,LOOP_COUNT.w
        bra.s   idle

| 8: an OPM note, each register written once the chip's busy bit has cleared; then the processor waits.
sound:
        lea     opm_note(pc),a0
        moveq   #OPM_NOTE_WRITES-1,d1
10:     btst    #7,OPM_DATA
        bne.s   10b
        move.b  (a0)+,OPM_ADDRESS
        move.b  (a0)+,OPM_DATA
        dbra    d1,10b
11:     stop    #0x2700
        bra.s   11b

| Channel 1 as one full carrier (C2, connection 7, both outputs) on A, octave 4, keyed on.
opm_note:
        .byte   0x20,0xC7, 0x60,0x7F, 0x68,0x7F, 0x70,0x7F, 0x78,0x00, 0x98,0x1F, 0x58,0x01, 0xF8,0x00
        .byte   0x28,0x4A, 0x08,0x78
        .equ    OPM_NOTE_WRITES, (. - opm_note) / 2
        .balign 2

| Each stub pushes its vector number and joins the common handler; every stub is 8 bytes.
        .macro  stub vector
        move.w  #\vector,-(sp)
        bra.w   handler
        .endm

        .balign 2
auto_stubs:
        .set    vec, 24
        .rept   8
        stub    vec
        .set    vec, vec+1
        .endr
user_stubs:
        .set    vec, 64
        .rept   192
        stub    vec
        .set    vec, vec+1
        .endr
        .if     (user_stubs - auto_stubs) != 64
        .error  "interrupt stubs must be 8 bytes each"
        .endif

handler:
        movem.l d0-d1/a0,-(sp)
        move.w  12(sp),d0
        move.l  IRQ_COUNT.w,d1
        cmp.l   #64,d1
        bcc.s   9f
        lea     IRQ_LOG.w,a0
        move.b  d0,(a0,d1.l)
9:      addq.l  #1,IRQ_COUNT.w
        move.b  d0,IRQ_PORT
        movem.l (sp)+,d0-d1/a0
        addq.l  #2,sp
        rte

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
