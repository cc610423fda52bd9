| Stand-in IPL ROM that plays notes for an LA module through the MIDI interface board, linked at 0xFE0000 and
| padded to 128 KB; its sequence starts over every 2000 ms.
|
| The sequence (times in ms from its start): keys 60, 66 and 71 (no one's fundamental a harmonic of another's) on
| channel 2, where the LA part's part 1 listens, from 100 to 400, 600 to 900 and 1100 to 1400, each note-on led by
| a program change to program 5.

        .include "midi_sequence_player.inc"

sequence:
        .macro  la_note time, key
        event   \time, 0xC1, 5, 0x91, \key, 110
        .endm

        la_note 100, 60
        event   400, 0x81, 60, 0
        la_note 600, 66
        event   900, 0x81, 66, 0
        la_note 1100, 71
        event   1400, 0x81, 71, 0
        .word   2000, 0

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
