#include "synth/mu2000/native_fx/detune_voice.hpp"

#include <cmath>

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

// A tap at delay + f samples, linearly interpolated toward the older sample. When the whole delay is not positive
// the newer sample reads as 0: it is the one being written.
float read_swept_tap(const float* memory, uint32_t mask, uint32_t position, int32_t delay, float f) {
    const int32_t k = saturating_int32(f);
    const uint32_t p = position - static_cast<uint32_t>(delay) - static_cast<uint32_t>(k);
    const float newer = int64_t{k} + delay > 0 ? memory[p & mask] : 0.0f;
    const float older = memory[(p - 1) & mask];
    return truncate_24((older - newer) * (f - static_cast<float>(k)) + newer);
}

}  // namespace

void run_detune_voice(const float* memory, uint32_t mask, uint32_t write_pos, const detune_voice& voice,
                      const float* wave, float* out, int32_t frames) {
    for (int32_t j = 0; j < frames; ++j) {
        const float c = wave[j];
        const float s = c + c;
        const float r = std::floor((s + 1.0f) * 0.5f);
        const float saw = s - (r + r);  // c shifted by half a period, from -1 up to 1
        const float m = clamp_unipolar(voice.sweep_slope * saw + voice.sweep_offset);
        const float ga = truncate_24(clamp_unipolar(voice.fade_a_bias + std::fabs(saw)) * voice.fade_a_scale);
        const float gb = truncate_24(clamp_unipolar(std::fabs(saw) + voice.fade_b_bias) * voice.fade_b_scale);
        const uint32_t position = write_pos + static_cast<uint32_t>(j);
        const float ta = read_swept_tap(memory, mask, position, voice.delay_a, c * voice.depth_a);
        const float tb = read_swept_tap(memory, mask, position, voice.delay_b, m * voice.depth_b);
        out[j] = truncate_24(ga * ta + (1.0f - gb) * tb);
    }
}

}  // namespace smu2000::native_fx
