| Stand-in IPL ROM that plays notes for the SC-88Pro through the MIDI interface board, linked at 0xFE0000 and
| padded to 128 KB; its sequence starts over every 6000 ms, long after its notes and their effects have died away.
|
| The sequence (times in ms from its start): a GS reset at 100, the program change to program 1 on MIDI channel 1
| (part A01) with the part's reverb send set to 0 at 300, then keys 60, 67 and 72 on that channel from 400 to 700,
| 900 to 1200 and 1400 to 1700. Without a send the reverb's input filter keeps no residue of the notes, so that
| the module falls silent exactly once the notes have died away.

        .include "midi_sequence_player.inc"

sequence:
        event   100, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7
        event   300, 0xC0, 0, 0xB0, 91, 0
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
