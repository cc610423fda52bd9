#pragma once

#include <cstdint>

namespace smu2000::native_fx {

// One channel of a small pitch shifter: two taps whose delays sweep with a control waveform, crossfaded so that
// one fades out while the other jumps back.
struct detune_voice {
    int32_t delay_a = 0, delay_b = 0;         // base delays in samples
    float depth_a = 0, depth_b = 0;           // sweep depths in samples
    float sweep_offset = 0, sweep_slope = 0;  // tap B's sweep
    float fade_a_bias = 0, fade_b_bias = 0;
    float fade_a_scale = 0, fade_b_scale = 0;
};

// Reads frames voice outputs from a power-of-two memory (mask = size - 1) whose block starts at write_pos.
void run_detune_voice(const float* memory, uint32_t mask, uint32_t write_pos, const detune_voice& voice,
                      const float* wave, float* out, int32_t frames);

}  // namespace smu2000::native_fx
