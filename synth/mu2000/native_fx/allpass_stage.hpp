#pragma once

#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"

namespace smu2000::native_fx {

// The weights of one delay-memory all-pass stage of the reverb-type effects.
struct allpass_weights {
    float write_delayed = 0;  // of the delayed word in the word written
    float write_input = 0;    // of the stage input in the word written
    float out_delayed = 0;    // of the delayed word in the stage output
    float out_input = 0;      // of the stage input in the stage output
};

// Coefficient c / 32768 with the written word scaled by 1 - c / 32768; a stage that is off passes 0.99993896 of its
// input and writes zeros.
allpass_weights unity_allpass_weights(bool on, int16_t c);

// A stage length in hundredths of a millisecond as samples at 44100 Hz; the shortest stage is one sample.
int32_t allpass_delay_of(uint32_t hundredths);

// Hundredths of a millisecond as samples at 44100 Hz.
inline int32_t samples_from_hundredths(uint32_t hundredths) {
    return static_cast<int32_t>((uint64_t{hundredths} * 28901) >> 16);
}

// One sub-block through the stage: every delayed word is read before any of the block's words is written, so the
// block must not be longer than the delay. in and out may be the same array.
void run_allpass_stage(aligned_buffer& memory, uint32_t t, int32_t delay, const allpass_weights& w, const float* in,
                       float* out, int32_t n);

}  // namespace smu2000::native_fx
