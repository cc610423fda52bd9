| Stand-in IPL ROM that plays notes for the CM-64 through the MIDI interface board, linked at 0xFE0000 and
| padded to 128 KB; its sequence starts over every 2000 ms.
|
| The sequence (times in ms from its start): keys 60, 66 and 71 (no one's fundamental a harmonic of another's) on
| channel 2, where the LA part's part 1 listens, from 100 to 400, 600 to 900 and 1100 to 1400, each note-on led by
| a program change to program 5. Then, for the CM-32P part (channels no LA part uses, so an LA-only module
| ignores them): key 60 on channel 11 from 1450 to 1700 after program 1, and key 62 on channel 12 from 1720 to
| 1970 after program 64, the PCM card's first tone.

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
        event   1450, 0xCA, 1, 0x9A, 60, 110
        event   1700, 0x8A, 60, 0
        event   1720, 0xCB, 64, 0x9B, 62, 110
        event   1970, 0x8B, 62, 0
        .word   2000, 0

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
