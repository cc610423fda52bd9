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
|   0x001300  count of serial bytes received (long), 0x001304... the bytes (at most 64)
|   0x001400  count of MIDI board timer interrupts (long)
|
| The test's interrupt port at 0xEC0001: each handler writes its vector number there, so that the test can
| release the interrupt it raised. The serial handlers write each byte they receive to 0xEC0005.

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
        .equ    RX_COUNT, 0x1300
        .equ    RX_LOG, 0x1304
        .equ    RX_PORT, 0xEC0005
        .equ    MFP_IERA, 0xE88007
        .equ    MFP_IMRA, 0xE88013
        .equ    MFP_VR, 0xE88017
        .equ    MFP_RSR, 0xE8802B
        .equ    MFP_TSR, 0xE8802D
        .equ    MFP_UDR, 0xE8802F
        .equ    MFP_RX_VECTOR, 0x4C
        .equ    MIDI_TICKS, 0x1400
        .equ    MIDI_RGR, 0xEAFA03
        .equ    MIDI_ICR, 0xEAFA07
        .equ    MIDI_R4, 0xEAFA09
        .equ    MIDI_R5, 0xEAFA0B
        .equ    MIDI_R6, 0xEAFA0D
        .equ    MIDI_TIMER_VECTOR, 0x8E
        .equ    SCC_B_CONTROL, 0xE98001
        .equ    SCC_B_DATA, 0xE98003
        .equ    SCC_B_RX_VECTOR, 0x54
        .equ    OPM_ADDRESS, 0xE90001
        .equ    OPM_DATA, 0xE90003
        .equ    ADPCM_COMMAND, 0xE92001
        .equ    ADPCM_DATA, 0xE92003
        .equ    ADPCM_LINK, 0x1F000
        .equ    PPI_PORT_C, 0xE9A005
        .equ    DMAC3_CSR, 0xE840C0
        .equ    DMAC3_DCR, 0xE840C4
        .equ    DMAC3_OCR, 0xE840C5
        .equ    DMAC3_SCR, 0xE840C6
        .equ    DMAC3_CCR, 0xE840C7
        .equ    DMAC3_DAR, 0xE840D4
        .equ    DMAC3_BAR, 0xE840DC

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
        cmp.w   #5,d0
        beq     keyboard
        cmp.w   #6,d0
        beq     midi
        cmp.w   #7,d0
        beq     mouse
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

| 5: the keyboard's road: the MFP receiver interrupts at level 6 (vector base 0x40, end of interrupt
| automatic), and the keyboard is enabled through the MFP's transmitter.
keyboard:
        lea     mfp_receive(pc),a0
        move.l  a0,MFP_RX_VECTOR*4.w
        move.b  #0x40,MFP_VR
        move.b  #0x10,MFP_IERA          | receive buffer full
        move.b  #0x10,MFP_IMRA
        move.b  #0x01,MFP_RSR
        move.b  #0x01,MFP_TSR
        move.b  #0x49,MFP_UDR           | keyboard: enable
        move.w  #0x2000,sr
        bra     idle

| 6: the MIDI board: its general timer interrupts every millisecond at level 4 (vector base 0x80), while
| the program writes a note-on with running status and a SysEx with a real-time byte inside it into the
| transmit FIFO, waiting whenever the FIFO is full.
midi:
        lea     midi_timer(pc),a0
        move.l  a0,MIDI_TIMER_VECTOR*4.w
        move.b  #0,MIDI_RGR
        move.b  #0x80,MIDI_R4           | IOR: vector base
        move.b  #0x80,MIDI_R6           | IER: general timer
        move.b  #0x02,MIDI_R5           | IMR: interrupts on
        move.b  #8,MIDI_RGR
        move.b  #125,MIDI_R4            | GTR: 125 x 8 us
        move.b  #0x80,MIDI_R5           | start it
        move.b  #4,MIDI_RGR
        move.b  #0x08,MIDI_R4           | TRR
        move.b  #0x00,MIDI_R5           | TMR
        move.b  #5,MIDI_RGR
        move.b  #0x01,MIDI_R5           | TCR: transmit on
        move.w  #0x2000,sr
        lea     midi_bytes(pc),a0
        moveq   #MIDI_BYTES-1,d0
11:     btst    #6,MIDI_R4              | TSR: room in the FIFO
        beq.s   11b
        move.b  (a0)+,MIDI_R6           | TDR
        dbra    d0,11b
        bra     idle

midi_timer:
        move.b  #0x80,MIDI_ICR
        addq.l  #1,MIDI_TICKS.w
        rte

        .equ    MIDI_BYTES, 17
midi_bytes:
        .byte   0x90,0x3C,0x64,0x3C,0x00
        .byte   0xF0,0x41,0x10,0x42,0xF8,0x12,0x40,0x00,0x7F,0x00,0x41,0xF7
midi_bytes_end:
        .if     (midi_bytes_end - midi_bytes) != MIDI_BYTES
        .error  "MIDI_BYTES must count the bytes"
        .endif
        .balign 2

| 7: the mouse: SCC channel B interrupts at level 5 on every received byte, its vector carrying the status
| (WR2 0x50, so channel B receive is vector 0x54); raising RTS asks the mouse for one packet.
mouse:
        lea     scc_receive(pc),a0
        move.l  a0,SCC_B_RX_VECTOR*4.w
        lea     SCC_B_CONTROL,a0
        lea     scc_setup(pc),a1
        moveq   #SCC_SETUP_BYTES-1,d0
12:     move.b  (a1)+,(a0)
        dbra    d0,12b
        move.w  #0x2000,sr
        move.b  #5,(a0)                 | WR5: RTS up
        move.b  #0x02,(a0)
        bra     idle

        .equ    SCC_SETUP_BYTES, 8
scc_setup:
        .byte   9,0x09                  | WR9: master interrupt enable, vector includes status
        .byte   2,0x50                  | WR2: vector base
        .byte   3,0x01                  | WR3: receiver on
        .byte   1,0x10                  | WR1: interrupt on every byte
scc_setup_end:
        .if     (scc_setup_end - scc_setup) != SCC_SETUP_BYTES
        .error  "SCC_SETUP_BYTES must count the bytes"
        .endif
        .balign 2

scc_receive:
        movem.l d0-d1/a0,-(sp)
        move.b  SCC_B_DATA,d0
        bsr     store_received
        move.b  #0x38,SCC_B_CONTROL     | reset highest in-service
        movem.l (sp)+,d0-d1/a0
        rte

idle:
        addq.l  #1,LOOP_COUNT.w
        bra.s   idle

| Stores one received byte (in d0) and reports it on the test port.
store_received:
        move.l  RX_COUNT.w,d1
        cmp.l   #64,d1
        bcc.s   10f
        lea     RX_LOG.w,a0
        move.b  d0,(a0,d1.l)
10:     addq.l  #1,RX_COUNT.w
        move.b  d0,RX_PORT
        rts

mfp_receive:
        movem.l d0-d1/a0,-(sp)
        move.b  MFP_UDR,d0
        bsr     store_received
        movem.l (sp)+,d0-d1/a0
        rte

| 8: an OPM note on the right output, each register written once the chip's busy bit has cleared, and an
|    ADPCM loop on the left at 15625 Hz, fed byte by byte by DMAC channel 3 through the linked chain that the
|    test leaves at ADPCM_LINK; then the processor waits.
sound:
        lea     opm_note(pc),a0
        moveq   #OPM_NOTE_WRITES-1,d1
20:     btst    #7,OPM_DATA
        bne.s   20b
        move.b  (a0)+,OPM_ADDRESS
        move.b  (a0)+,OPM_DATA
        dbra    d1,20b
        move.b  #0x0A,PPI_PORT_C        | divider 512, right output off
        move.b  #0xFF,DMAC3_CSR
        move.b  #0x80,DMAC3_DCR
        move.b  #0x0E,DMAC3_OCR         | memory to device, bytes, linked chain, on the request line
        move.b  #0x04,DMAC3_SCR         | memory address counts up
        move.l  #ADPCM_DATA,DMAC3_DAR
        move.l  #ADPCM_LINK,DMAC3_BAR
        move.b  #0x80,DMAC3_CCR
        move.b  #0x02,ADPCM_COMMAND
21:     stop    #0x2700
        bra.s   21b

| Channel 1 as one full carrier (C2, connection 7, right output only) on A, octave 4, keyed on.
opm_note:
        .byte   0x20,0x87, 0x60,0x7F, 0x68,0x7F, 0x70,0x7F, 0x78,0x00, 0x98,0x1F, 0x58,0x01, 0xF8,0x00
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
