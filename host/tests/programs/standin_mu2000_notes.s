| Stand-in IPL ROM that plays notes for the MU2000 through the MIDI interface board, linked at 0xFE0000 and
| padded to 128 KB; its sequence starts over every 6000 ms.
|
| The sequence (times in ms from its start): XG System On at 100, the XG reverb type 02 00 at 200, a voice
| selection (bank 0, program 1) on MIDI channel 1 at 300, then keys 60, 67 and 72 on that channel from 400 to 700,
| 900 to 1200 and 1400 to 1700; a GS reset at 2300, a GS DT1 of part 1's key shift (+12) at 2700, then keys 62 and
| 64 from 2900 to 3200 and 3400 to 3700.

        .include "midi_sequence_player.inc"

sequence:
        event   100, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7
        event   200, 0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x02, 0x00, 0xF7
        event   300, 0xB0, 0, 0, 0xB0, 32, 0, 0xC0, 1
        event   400, 0x90, 60, 100
        event   700, 0x80, 60, 0
        event   900, 0x90, 67, 100
        event   1200, 0x80, 67, 0
        event   1400, 0x90, 72, 100
        event   1700, 0x80, 72, 0
        event   2300, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7
        event   2700, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x16, 0x4C, 0x4D, 0xF7
        event   2900, 0x90, 62, 100
        event   3200, 0x80, 62, 0
        event   3400, 0x90, 64, 100
        event   3700, 0x80, 64, 0
        .word   6000, 0

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
