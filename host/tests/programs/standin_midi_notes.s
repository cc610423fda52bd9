| Stand-in IPL ROM that plays notes through the MIDI interface board, linked at 0xFE0000 and padded to 128 KB.
| From power-on it runs the board's general timer at 1 ms, counts its interrupts in RAM and sends each event of
| its sequence once the count reaches the event's time; the sequence starts over every 2000 ms.
|
| The sequence (times in ms from its start): a GS reset at 0, then keys 60, 66 and 71 (no one's fundamental a
| harmonic of another's) on channel 1 from 100 to 400, 600 to 900 and 1100 to 1400, each note-on led by the
| flute's program change and the part's reverb and chorus sends set to 0. The reset clears whatever the effects
| held, so a note that reached a module before its sends were off sounds no longer than one cycle.

        .include "midi_sequence_player.inc"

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
