| Stand-in IPL ROM that plays notes for the MU2000 through the MIDI interface board, linked at 0xFE0000 and
| padded to 128 KB; its sequence starts over every 6000 ms.
|
| The sequence (times in ms from its start): XG System On at 100, a voice selection (bank 0, program 1) on MIDI
| channel 1 at 300, then keys 60, 67 and 72 on that channel from 400 to 700, 900 to 1200 and 1400 to 1700.

        .include "midi_sequence_player.inc"

sequence:
        event   100, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7
        event   300, 0xB0, 0, 0, 0xB0, 32, 0, 0xC0, 1
        event   400, 0x90, 60, 100
        event   700, 0x80, 60, 0
        event   900, 0x90, 67, 100
        event   1200, 0x80, 67, 0
        event   1400, 0x90, 72, 100
        event   1700, 0x80, 72, 0
        .word   6000, 0

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
