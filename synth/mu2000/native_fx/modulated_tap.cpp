/*
 * Reads a run of frames from a ring of delay samples, each at its own moving distance behind the
 * frame, interpolating linearly between two neighbouring words. The entry function hands the run
 * to the eight-lane loop when the processor supports it, and otherwise works through groups of
 * four and then single frames. No state is kept between calls, so the caller's base alone places
 * the run.
 */
#include "synth/mu2000/native_fx/modulated_tap.hpp"

#include <array>

#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

// All frames eight at a time, the last group masked to the frames there are.
BLOCK_LANES_AVX2 void read_modulated_tap_wide(const float* memory, uint32_t mask, const float* control, float depth,
                                              uint32_t base, float* out, int32_t frames) {
    int32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        const wide_lanes x = _mm256_loadu_ps(control + j) * wide_all(depth);
        _mm256_storeu_ps(out + j, interpolated_eight(memory, mask, base + uint32_t(j), x, _mm256_set1_epi32(-1)));
    }
    if (j == frames) return;
    // The mask keeps the load and the store within frames: 13 frames make one full group and then
    // five used lanes.
    const __m256i in = first_lanes(frames - j);
    const wide_lanes x = _mm256_maskload_ps(control + j, in) * wide_all(depth);
    _mm256_maskstore_ps(out + j, in, interpolated_eight(memory, mask, base + uint32_t(j), x, in));
}

}  // namespace

void read_modulated_tap(const float* memory, uint32_t mask, const float* control, float depth, uint32_t base,
                        float* out, int32_t frames) {
    if (wide_block_lanes_supported()) {
        read_modulated_tap_wide(memory, mask, control, depth, base, out, frames);
        return;
    }
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const block_lanes x = _mm_loadu_ps(control + j) * all_lanes(depth);
        const __m128i k = saturating_int32(x);
        const __m128i first = _mm_add_epi32(_mm_set1_epi32(int32_t(base + uint32_t(j))), _mm_setr_epi32(0, 1, 2, 3));
        alignas(16) std::array<uint32_t, 4> p;
        _mm_store_si128(reinterpret_cast<__m128i*>(p.data()), _mm_sub_epi32(first, k));
        const word_pairs w = ring_pairs(memory, mask, p);
        const block_lanes f = x - _mm_cvtepi32_ps(k);
        _mm_storeu_ps(out + j, truncate_24(w.second + (w.first - w.second) * f));
    }
    for (; j < frames; ++j) {
        const float x = control[j] * depth;
        const int32_t k = saturating_int32(x);
        // With control 2 and depth 1.25, x is 2.5 and k is 2, so at base 100 frame 0 mixes words
        // 98 and 97 equally. A place below zero wraps as unsigned and the mask brings it back into
        // the ring.
        const uint32_t p = base + uint32_t(j) - static_cast<uint32_t>(k);
        const float newer = memory[p & mask];
        out[j] = truncate_24(newer + (memory[(p - 1) & mask] - newer) * (x - static_cast<float>(k)));
    }
}

}  // namespace smu2000::native_fx
