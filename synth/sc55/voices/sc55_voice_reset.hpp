#pragma once
// The reset of all voices that a GS reset runs: every voice of a note is damped and freed, and once every
// voice is back in the free list and silent the voice control is rebuilt from scratch, keeping only what
// must outlive the reset (the update periods, the queued part commands, the pending note, the fixed keys,
// the last pitch key, the LFO records and the effects snapshot).

#include <cstdint>

struct Sc55Controller;

enum Sc55VoiceResetAnswer : uint32_t {
    kSc55VoiceResetWait = 0,
    kSc55VoiceResetDamping = 1,
    kSc55VoiceResetDone = 2,
    kSc55VoiceResetFailed = 3,
};

// Called repeatedly until it answers done or failed; `phase` (0 at first) carries the reset from its damping
// to its waiting phase.
uint32_t sc55_reset_all_voices(Sc55Controller& controller, uint8_t& phase);

// Kills every note of every part, from part 15 down, on copies; false (nothing changed) when the note table
// refuses.
bool sc55_kill_all_notes(Sc55Controller& controller);
