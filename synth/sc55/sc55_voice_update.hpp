#pragma once
// The per-tick voice update: every sounding voice, in descending voice order, applies a pending release,
// advances its amplitude envelope, filter envelope, pitch envelope and level, pan and sends by the update
// periods that have passed, and has its new values written into its generator voice. Voices whose envelope
// ended or whose quick damp fell silent are finished and leave the note table once no note waits.

#include <cstdint>

struct Sc55Controller;

enum Sc55VoiceUpdateCode : uint32_t {
    kSc55UpdateNothing = 0,
    kSc55UpdateDone = 3,
    kSc55UpdateFailed = 4,
};

uint32_t sc55_update_voices(Sc55Controller& controller, uint32_t periods);

// Frees the finished voices in the note table; false when the table refuses.
bool sc55_free_finished_voices(Sc55Controller& controller);

// The quick damp of a sounding voice: its louder generator ramp falls and its state becomes a damp code.
void sc55_damp_voice_state(Sc55Controller& controller, uint32_t voice);
