#pragma once

#include <cstdint>
#include <span>

#include "synth/mu2000/engine/render_loop.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/shared_memory.hpp"

namespace smu2000 {

inline constexpr uint32_t block_silence_limit = 69946;  // about 1.59 s at 44.1 kHz

// The control waveform of one oscillator channel for frames samples from its stored phase, in [0, 1) in steps of
// 2^-16; reads the bank only. quarter_sine is the engine's 32,768-entry quarter-wave table.
void render_effect_lfo(const lfo_bank& bank, int32_t channel, int32_t frames, std::span<const uint16_t> quarter_sine,
                       float* out);
// The same waveform's value at the last of frames samples.
float effect_lfo_last_frame(const lfo_bank& bank, int32_t channel, int32_t frames,
                            std::span<const uint16_t> quarter_sine);

// Where a block's flow runs: its oscillators, the first of its six channels and its group's memory.
struct flow_place {
    const lfo_bank* bank = nullptr;
    int32_t first_channel = 0;
    native_fx::shared_memory_view memory;
    std::span<const uint16_t> quarter_sine;
};

// Runs a flow once over 1 to 32 frames, with its six control waveforms if it reads them; chains_done: the input has
// been through the flow's input chains already (process_filtered).
void process_flow(native_fx::effect_flow& flow, const flow_place& place, const float* in_left, const float* in_right,
                  float* out_left, float* out_right, int32_t frames, bool chains_done = false);

// Whether a flow whose input is silent or not is skipped at this count.
inline bool flow_skipped(bool input_silent, uint32_t silent_samples, uint32_t silence_limit) {
    return input_silent && silent_samples >= silence_limit;
}

// The count after a run: it goes on only while the input is silent and every output sample stays below 2^-23.
void count_silence(uint32_t& silent_samples, bool input_silent, const float* out_left, const float* out_right,
                   int32_t frames);

// Runs a flow over 1 to 32 frames with its six control waveforms, skipping it (zeros out, state frozen) while its
// input is exactly silent and silent_samples has reached the limit. A silent-input call counts on only while every
// output sample stays below 2^-23.
void run_flow(native_fx::effect_flow& flow, uint32_t& silent_samples, uint32_t silence_limit, const flow_place& place,
              const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t frames);

// Whether every sample is exactly 0; no frames count as silent.
bool exactly_silent(const float* samples, int32_t frames);
// Whether every sample lies below 2^-23 in magnitude.
bool below_lsb(const float* samples, int32_t frames);
// The same of both rows of a stereo signal: whether both pass.
bool exactly_silent(const float* left, const float* right, int32_t frames);
bool below_lsb(const float* left, const float* right, int32_t frames);

}  // namespace smu2000
