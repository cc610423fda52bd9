#pragma once
// 2:3 polyphase resampler for stereo streams (32000 Hz in, 48000 Hz 16-bit out): a fixed 96-tap windowed
// sinc split into three 32-tap branches. Self-contained; the SC-55 and the SC-88Pro each own one.

#include <array>
#include <cstddef>
#include <cstdint>

struct Sc55Resampler {
    std::array<std::array<float, 32>, 3> coefficients;  // phase 0 first; tap 0 weighs the newest sample
    std::array<float, 32> history_left;                 // rings of the last 32 input samples
    std::array<float, 32> history_right;
    int32_t write_index;  // ring position of the newest sample
};
static_assert(offsetof(Sc55Resampler, history_left) == 384);
static_assert(offsetof(Sc55Resampler, history_right) == 512);
static_assert(offsetof(Sc55Resampler, write_index) == 640);
static_assert(sizeof(Sc55Resampler) == 644);

// Designs the filter and clears the history; returns `resampler`.
Sc55Resampler* sc55_resampler_design(Sc55Resampler* resampler);

// The filter that runs: eight input pairs at a time where the processor has AVX2 (Fastest), or four input
// positions at a time on any processor. Both give the same samples.
enum class Sc55ResamplerPath { Fastest, FourLane };

// Converts `count` input frames (separate left and right arrays, full scale 1.0) into interleaved 16-bit
// stereo, 3 output frames per 2 input frames, saturated; an odd last input frame is ignored. Returns the
// number of output frames written. History carries over between calls.
int32_t sc55_resample_2_to_3(Sc55Resampler* resampler, const float* left, const float* right, int32_t count,
                             int16_t* out, Sc55ResamplerPath path = Sc55ResamplerPath::Fastest);
