/*
 * Maps each envelope sample to a gain by summing eight clipped segments, then smooths the gain
 * recursively. The curve fills a small buffer chunk by chunk, and the smoothing walks that buffer
 * in sample order, since each output depends on the one before.
 */
#include "synth/mu2000/native_fx/distortion_input_stage.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t chunk_frames = 32;

float curve_of(const input_stage_params& p, float x) {
    float acc = p.curve_base;
    for (size_t k = 0; k < p.curve_offsets.size(); ++k) {
        // A segment starts to add once x exceeds the negated offset: offset -0.25 and slope 2 turn
        // x = 0.5 into 0.25 * 2 = 0.5.
        acc = clamp_unipolar(x + p.curve_offsets[k]) * p.curve_slopes[k] + acc;
    }
    return clamp_unipolar(acc);
}

// The curve carries nothing from sample to sample, so four samples take it at once, each lane rounding as curve_of.
void curves(const input_stage_params& p, const float* in, float* t, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const block_lanes x = _mm_loadu_ps(in + i);
        block_lanes acc = all_lanes(p.curve_base);
        for (size_t k = 0; k < p.curve_offsets.size(); ++k) {
            acc = clamp_unipolar(x + all_lanes(p.curve_offsets[k])) * all_lanes(p.curve_slopes[k]) + acc;
        }
        _mm_storeu_ps(t + i, clamp_unipolar(acc));
    }
    for (; i < n; ++i) t[i] = curve_of(p, in[i]);
}

}  // namespace

void distortion_input_stage(const input_stage_params& p, input_stage_state& state, const float* in, float* out,
                            int32_t n) {
    for (int32_t done = 0; done < n; done += chunk_frames) {
        const int32_t m = std::min(n - done, chunk_frames);
        alignas(16) std::array<float, chunk_frames> t;
        // The chunk's input is fully read into t before out is written, which is what allows in
        // and out to be the same array.
        curves(p, in + done, t.data(), m);
        for (int32_t i = 0; i < m; ++i) {
            const float z = p.smooth_b0 * state.t1 + p.smooth_b1 * state.t2;
            state.y1 = truncate_24(p.smooth_a1 * state.y1 + z);
            state.t2 = state.t1;
            state.t1 = t[size_t(i)];
            out[done + i] = state.y1;
        }
    }
}

}  // namespace smu2000::native_fx
