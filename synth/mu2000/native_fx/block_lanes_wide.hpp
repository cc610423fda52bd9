#pragma once

#include <immintrin.h>

#include <array>

#include "synth/common/cpu_features.hpp"
#include "synth/mu2000/native_fx/block_lanes.hpp"

// Two frames of up to four blocks in one AVX register: frame i in the low half, frame i + 1 in the high half, each
// half laid out as block_lanes. Only for code behind wide_block_lanes_supported(); every operation rounds exactly as
// its block_lanes form.
namespace smu2000::native_fx {

#define BLOCK_LANES_AVX2 __attribute__((target("avx2")))

using wide_lanes = __m256;

// Test seam: while set on a thread, the passes it runs take their four-lane forms also where AVX2 is there.
constinit inline thread_local bool baseline_block_lanes = false;

inline bool wide_block_lanes_supported() {
    return synth::hasAvx2() && !baseline_block_lanes;
}

BLOCK_LANES_AVX2 inline wide_lanes both_frames(block_lanes v) {
    return _mm256_set_m128(v, v);
}

BLOCK_LANES_AVX2 inline wide_lanes wide_all(float v) {
    return _mm256_set1_ps(v);
}

// Frames i and i + 1 of an array of block_lanes.
BLOCK_LANES_AVX2 inline wide_lanes load_two(const block_lanes* frames) {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(frames));
}

BLOCK_LANES_AVX2 inline void store_two(block_lanes* frames, wide_lanes v) {
    _mm256_storeu_ps(reinterpret_cast<float*>(frames), v);
}

BLOCK_LANES_AVX2 inline wide_lanes clamp_unipolar(wide_lanes x) {
    return _mm256_and_ps(_mm256_min_ps(wide_all(max_24), x), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GE_OS));
}

BLOCK_LANES_AVX2 inline wide_lanes truncate_24_of_numbers(wide_lanes x) {
    const wide_lanes clamped = _mm256_min_ps(wide_all(max_24), _mm256_max_ps(wide_all(-1.0f), x));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(clamped, wide_all(scale_24)))),
                         wide_all(step_24));
}

BLOCK_LANES_AVX2 inline wide_lanes truncate_24(wide_lanes x) {
    return _mm256_and_ps(truncate_24_of_numbers(x), _mm256_cmp_ps(x, x, _CMP_ORD_Q));
}

// truncate_24_of_numbers on values times 2^23: the clamp and the cut to a whole number, without the multiplies on
// either side.
BLOCK_LANES_AVX2 inline wide_lanes whole_24(wide_lanes x) {
    const wide_lanes clamped = _mm256_min_ps(wide_all(max_24 * scale_24), _mm256_max_ps(wide_all(-scale_24), x));
    return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(clamped));
}

BLOCK_LANES_AVX2 inline wide_lanes abs_of(wide_lanes x) {
    return _mm256_andnot_ps(wide_all(-0.0f), x);
}

BLOCK_LANES_AVX2 inline wide_lanes kept_delay_word(__m256i a) {
    const __m256i m = _mm256_or_si256(_mm256_xor_si256(a, _mm256_srai_epi32(a, 31)), _mm256_set1_epi32(0xFFF));
    const __m256i top = _mm256_and_si256(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_srli_epi32(m, 7))),
                                         _mm256_set1_epi32(0x7F800000));
    const __m256i lowest = _mm256_cvttps_epi32(_mm256_castsi256_ps(_mm256_sub_epi32(top, _mm256_set1_epi32(4 << 23))));
    const __m256i cleared = _mm256_and_si256(a, _mm256_sub_epi32(_mm256_setzero_si256(), lowest));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(cleared), wide_all(step_24));
}

BLOCK_LANES_AVX2 inline wide_lanes round_delay_word(wide_lanes x) {
    wide_lanes scaled = _mm256_mul_ps(x, wide_all(scale_24));
    scaled = _mm256_and_ps(scaled, _mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q));
    scaled = _mm256_min_ps(wide_all(2147483520.0f), _mm256_max_ps(wide_all(-2147483648.0f), scaled));
    return kept_delay_word(_mm256_cvttps_epi32(scaled));
}

// round_delay_word of values within [-1, 1]: scaled, they are numbers well within the clamp.
BLOCK_LANES_AVX2 inline wide_lanes round_delay_word_of_unit(wide_lanes x) {
    return kept_delay_word(_mm256_cvttps_epi32(_mm256_mul_ps(x, wide_all(scale_24))));
}

// Lanes 0 to count - 1 set: the frames of a last, partial group of eight.
BLOCK_LANES_AVX2 inline __m256i first_lanes(int32_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Four rows turned within each half: row k then holds the k-th float of each row's low half, then of its high half.
BLOCK_LANES_AVX2 inline void transpose_halves(__m256 (&r)[4]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Eight frames of four channels, a channel's row in each of r, into out as frames: once the rows are turned, r[k] holds
// frame k in its low half and frame 4 + k in its high half.
BLOCK_LANES_AVX2 inline void store_eight_frames(__m256 (&r)[4], block_lanes* out) {
    transpose_halves(r);
    store_two(out, _mm256_permute2f128_ps(r[0], r[1], 0x20));
    store_two(out + 2, _mm256_permute2f128_ps(r[2], r[3], 0x20));
    store_two(out + 4, _mm256_permute2f128_ps(r[0], r[1], 0x31));
    store_two(out + 6, _mm256_permute2f128_ps(r[2], r[3], 0x31));
}

// frames_of eight whole frames at a time, each channel's eight in one load; the frames past the last group of eight
// go as frames_of takes them.
BLOCK_LANES_AVX2 inline void frames_of_wide(const std::array<const float*, 4>& channels, int32_t frames,
                                            block_lanes* out) {
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        __m256 r[4];
        for (size_t l = 0; l < 4; ++l)
            r[l] = channels[l] == nullptr ? _mm256_setzero_ps() : _mm256_loadu_ps(channels[l] + i);
        store_eight_frames(r, out + i);
    }
    if (i == frames) return;
    const std::array<const float*, 4> rest = {
        channels[0] == nullptr ? nullptr : channels[0] + i, channels[1] == nullptr ? nullptr : channels[1] + i,
        channels[2] == nullptr ? nullptr : channels[2] + i, channels[3] == nullptr ? nullptr : channels[3] + i};
    frames_of(rest, frames - i, out + i);
}

// to_channels eight whole frames at a time, the inverse of frames_of_wide; the frames past the last group of eight
// go as to_channels takes them. Absent channels are left alone.
BLOCK_LANES_AVX2 inline void to_channels_wide(const block_lanes* lanes, int32_t frames,
                                              const std::array<float*, 4>& channels) {
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256 p0 = load_two(lanes + i), p1 = load_two(lanes + i + 2);
        const __m256 p2 = load_two(lanes + i + 4), p3 = load_two(lanes + i + 6);
        __m256 r[4] = {_mm256_permute2f128_ps(p0, p2, 0x20), _mm256_permute2f128_ps(p0, p2, 0x31),
                       _mm256_permute2f128_ps(p1, p3, 0x20), _mm256_permute2f128_ps(p1, p3, 0x31)};
        transpose_halves(r);
        for (size_t l = 0; l < 4; ++l) {
            if (channels[l] != nullptr) _mm256_storeu_ps(channels[l] + i, r[l]);
        }
    }
    if (i == frames) return;
    const std::array<float*, 4> rest = {
        channels[0] == nullptr ? nullptr : channels[0] + i, channels[1] == nullptr ? nullptr : channels[1] + i,
        channels[2] == nullptr ? nullptr : channels[2] + i, channels[3] == nullptr ? nullptr : channels[3] + i};
    to_channels(lanes + i, frames - i, rest);
}

// The first count of eight words into a ring of mask + 1 words from position p.
BLOCK_LANES_AVX2 inline void store_ring_first(float* ring, uint32_t mask, uint32_t p, wide_lanes words, int32_t count) {
    const uint32_t at = p & mask;
    if (at + uint32_t(count) <= mask + 1) {
        _mm256_maskstore_ps(ring + at, first_lanes(count), words);
        return;
    }
    alignas(32) std::array<float, 8> w;
    _mm256_store_ps(w.data(), words);
    for (int32_t i = 0; i < count; ++i) ring[(p + uint32_t(i)) & mask] = w[size_t(i)];
}

BLOCK_LANES_AVX2 inline int32_t truncated_mix_wide(const block_lanes* a, block_lanes a_gain, const block_lanes* b,
                                                   block_lanes b_gain, block_lanes* out, int32_t frames) {
    const wide_lanes ga = both_frames(a_gain), gb = both_frames(b_gain);
    int32_t i = 0;
    for (; i + 2 <= frames; i += 2) store_two(out + i, truncate_24(load_two(a + i) * ga + load_two(b + i) * gb));
    return i;
}

// out = truncate_24(a * a_gain + b * b_gain) frame by frame, two frames at a time where AVX2 is there.
inline void truncated_mix(const block_lanes* a, block_lanes a_gain, const block_lanes* b, block_lanes b_gain,
                          block_lanes* out, int32_t frames) {
    int32_t i = wide_block_lanes_supported() ? truncated_mix_wide(a, a_gain, b, b_gain, out, frames) : 0;
    for (; i < frames; ++i) out[i] = truncate_24(a[i] * a_gain + b[i] * b_gain);
}

}  // namespace smu2000::native_fx
