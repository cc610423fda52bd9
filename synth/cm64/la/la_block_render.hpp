#pragma once
// One 32-sample block of the sound generator: the due commands applied, both partial banks rendered into eight
// 16-bit channels each (ring modulation and pan included), the heard pairs mixed with the reverb into the output
// rings, and the block's generator events returned sorted by time for the controller to service.

#include <cstdint>

#include "synth/cm64/la/la_synth.hpp"

struct LaBlockEvents {
    const LaSynthEvent* events;
    int count;  // 0..64
};

LaBlockEvents la_synth_render_block(LaSynth& synth);

// Renders n samples (1..32) of one bank into n frames of eight channels and advances the bank clock by n.
void la_bank_render(LaPartialBank& bank, int n, int16_t (*out)[kLaBankChannels]);
