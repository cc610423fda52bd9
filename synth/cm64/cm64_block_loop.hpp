#pragma once
// The block loop: the host pulls 16-bit stereo at 48000 Hz; inside, the module runs at 32000 Hz in blocks of
// 32 samples (due MIDI handed over, the parts rendered, the output stage applied) on demand, as many as the
// converter needs for the output. After a stretch of silence the converter is fed zeros and its filter skipped.

#include <cstdint>

struct Cm64Module;

inline constexpr float kCm64OutputGain = 0.5011870265007019f;
inline constexpr float kCm64OutputSilence = 1e-7f;

// The render entry of the module's backend row: `count` interleaved stereo frames; zeros without a module.
void cm64_render(int16_t* frames, int count);

// n output frames of each channel at the output rate.
void cm64_render_chunk(Cm64Module& module, float* left, float* right, uint32_t n);

// One 32-sample block at the engine rate, appended to the converter's input.
void cm64_render_block(Cm64Module& module);

// The 16-bit sample of an output value scaled by the output gain: saturated, truncated toward zero.
int16_t cm64_output_sample(float value);
