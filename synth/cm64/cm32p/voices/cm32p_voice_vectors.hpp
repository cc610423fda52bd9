#pragma once
// A voice's whole block on processors with AVX2 in its commonest state: a constant level, the source samples in
// one run short of the loop boundary, inside the wave space. Decoding and mixing in one pass, the same values as
// the run decoder and the flat mixer give.

#include <cstdint>

#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"

struct Cm32pFlatVoice {
    const uint8_t* bank;  // the voice's 256 KiB bank
    uint32_t address;     // the first source sample's, within the bank
    bool backward;
    int decoded;  // source samples the block reads, all in the run
    int16_t accumulator;
    int32_t level;  // in 0 to 2^28
    int32_t* values;  // the arrays the run reads, decoded into
    int32_t* deltas;
};

// Decodes the voice's source samples into its value and delta arrays, which the run reads, and mixes the run's
// samples, a whole number of groups of eight, into its output words. False, with nothing written, when the
// processor lacks AVX2 or the bank's edge lies within sixteen bytes past the last source sample.
bool cm32p_render_flat_voice_vectors(const Cm32pFlatVoice& voice, const Cm32pMixRun& run);
