| Stand-in IPL ROM that plays notes through the MIDI interface board, linked at 0xFE0000 and padded to 128 KB.
| From power-on it runs the board's general timer at 1 ms, counts its interrupts in RAM and sends each event of
| its sequence once the count reaches the event's time; the sequence starts over every 2000 ms.
|
| The sequence (times in ms from its start): a GS reset at 0, then keys 60, 66 and 71 (no one's fundamental a
| harmonic of another's) on channel 1 from 100 to 400, 600 to 900 and 1100 to 1400, each note-on led by the
| flute's program change and the part's reverb and chorus sends set to 0. The reset clears whatever the effects
| held, so a note that reached a module before its sends were off sounds no longer than one cycle.

        .equ    TICKS, 0x1000
        .equ    MIDI_RGR, 0xEAFA03
        .equ    MIDI_ICR, 0xEAFA07
        .equ    MIDI_R4, 0xEAFA09
        .equ    MIDI_R5, 0xEAFA0B
        .equ    MIDI_R6, 0xEAFA0D
        .equ    MIDI_TIMER_VECTOR, 0x8E

        .text
        .globl  _start
_start:
        lea     ignore(pc),a0           | vectors 24-255: nothing else is expected
        lea     24*4.w,a1
        move.w  #256-24-1,d0
1:      move.l  a0,(a1)+
        dbra    d0,1b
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

| Each event: its time (word), its byte count (word, 0 ends the sequence) and the bytes, padded to a word.
restart:
        clr.l   TICKS.w
        lea     sequence(pc),a0
next:
        moveq   #0,d1
        move.w  (a0)+,d1
        move.w  (a0)+,d2
2:      cmp.l   TICKS.w,d1
        bhi.s   2b
        subq.w  #1,d2
        bmi.s   restart
3:      btst    #6,MIDI_R4              | TSR: room in the FIFO
        beq.s   3b
        move.b  (a0)+,MIDI_R6           | TDR
        dbra    d2,3b
        move.l  a0,d0
        addq.l  #1,d0
        and.l   #-2,d0
        movea.l d0,a0
        bra.s   next

midi_timer:
        move.b  #0x80,MIDI_ICR
        addq.l  #1,TICKS.w
        rte

ignore:
        rte

        .macro  event time, bytes:vararg
        .word   \time
        .word   (9f - 8f)
8:      .byte   \bytes
9:      .balign 2
        .endm

sequence:
        .macro  flute_note time, key
        event   \time, 0xB0, 91, 0, 0xB0, 93, 0, 0xC0, 73, 0x90, \key, 110
        .endm

        event   0, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7
        flute_note 100, 60
        event   400, 0x80, 60, 0
        flute_note 600, 66
        event   900, 0x80, 66, 0
        flute_note 1100, 71
        event   1400, 0x80, 71, 0
        .word   2000, 0

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
