#pragma once
// Scenes that load the whole module through its MIDI input, on the kit's playable sets: every LA partial and every
// PCM voice held.

#include <cstdint>

namespace cm64_kit {

// Timbre 3 of the kit sounds four partials: eight held keys with full reverb send sound all 32 partials.
void hold_thirty_two_partials();

// Each note of the kit's PCM tones takes two voices: sixteen notes from `base` over the six PCM parts hold all 32.
void hold_thirty_two_pcm_voices(uint8_t base);

}  // namespace cm64_kit
