#pragma once

#include <emmintrin.h>

#include <algorithm>

#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"

// Up to four effect blocks of one family in the four lanes of an SSE register, one block per lane. Every lane
// operation rounds exactly as the scalar one does, so a block gives the same samples alone or beside others.
namespace smu2000::native_fx {

using block_lanes = __m128;

inline block_lanes all_lanes(float v) {
    return _mm_set1_ps(v);
}

// One value of each flow; lanes without a flow hold 0. Four flows, the usual run, go straight into the register.
template <class X_flow, class X_get>
block_lanes lanes_from(std::span<X_flow* const> flows, X_get get) {
    if (flows.size() == 4) return _mm_setr_ps(get(*flows[0]), get(*flows[1]), get(*flows[2]), get(*flows[3]));
    alignas(16) std::array<float, 4> v{};
    for (size_t i = 0; i < flows.size(); ++i) v[i] = get(*flows[i]);
    return _mm_load_ps(v.data());
}

// Hands each flow its lane's value.
template <class X_flow, class X_put>
void lanes_to(std::span<X_flow* const> flows, block_lanes lanes, X_put put) {
    alignas(16) std::array<float, 4> v;
    _mm_store_ps(v.data(), lanes);
    if (flows.size() == 4) {
        put(*flows[0], v[0]), put(*flows[1], v[1]), put(*flows[2], v[2]), put(*flows[3], v[3]);
        return;
    }
    for (size_t i = 0; i < flows.size(); ++i) put(*flows[i], v[i]);
}

// std::min(a, b) and std::max(a, b) lane by lane, NaN and signed zeros included.
inline block_lanes min_of(block_lanes a, block_lanes b) {
    return _mm_min_ps(b, a);
}

inline block_lanes max_of(block_lanes a, block_lanes b) {
    return _mm_max_ps(b, a);
}

inline block_lanes abs_of(block_lanes x) {
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
}

// clamp_unipolar: NaN and values below 0 give 0.
inline block_lanes clamp_unipolar(block_lanes x) {
    return _mm_and_ps(min_of(x, all_lanes(max_24)), _mm_cmpge_ps(x, _mm_setzero_ps()));
}

// shape_control of four waveform values.
inline block_lanes shape_control(const control_shape& shape, block_lanes w) {
    const block_lanes u = truncate_24((w + w) + all_lanes(shape.c0));
    const block_lanes t = truncate_24(u * all_lanes(shape.c1));
    const block_lanes cubic = ((all_lanes(shape.c3) * t) * t) * t;
    return clamp_unipolar((cubic + all_lanes(shape.c4)) + truncate_24(all_lanes(shape.c2) * t));
}

inline block_lanes select(block_lanes mask, block_lanes if_set, block_lanes otherwise) {
    return _mm_or_ps(_mm_and_ps(mask, if_set), _mm_andnot_ps(mask, otherwise));
}

// truncate_24 of lanes that hold no NaN: the same clamp and truncation, without the mask that turns NaN into 0.
inline block_lanes truncate_24_of_numbers(block_lanes x) {
    const block_lanes clamped = _mm_min_ps(all_lanes(max_24), _mm_max_ps(all_lanes(-1.0f), x));
    return _mm_cvtepi32_ps(_mm_cvttps_epi32(clamped * all_lanes(scale_24))) * all_lanes(step_24);
}

// Whether every lane of n values is finite.
inline bool all_finite(const block_lanes* values, size_t n) {
    block_lanes finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (size_t k = 0; k < n; ++k) finite = _mm_and_ps(finite, _mm_cmplt_ps(abs_of(values[k]), all_lanes(INFINITY)));
    return _mm_movemask_ps(finite) == 0xF;
}

// Whether every lane of n values is 0 or between 1 / largest and largest in magnitude.
inline bool all_within(const block_lanes* values, size_t n, float largest) {
    block_lanes within = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (size_t k = 0; k < n; ++k) {
        const block_lanes m = abs_of(values[k]);
        const block_lanes in_range =
            _mm_and_ps(_mm_cmpge_ps(m, all_lanes(1.0f / largest)), _mm_cmple_ps(m, all_lanes(largest)));
        within = _mm_and_ps(within, _mm_or_ps(in_range, _mm_cmpeq_ps(m, _mm_setzero_ps())));
    }
    return _mm_movemask_ps(within) == 0xF;
}

// The clamp of truncate_24 on values times 2^23, for numbers: the 24-bit range in whole steps.
inline block_lanes clamped_whole_24(block_lanes x) {
    return _mm_min_ps(all_lanes(max_24 * scale_24), _mm_max_ps(all_lanes(-scale_24), x));
}

// truncate_24_of_numbers on values times 2^23: the clamp and the cut to a whole number, without the multiplies on
// either side.
inline block_lanes whole_24(block_lanes x) {
    return _mm_cvtepi32_ps(_mm_cvttps_epi32(clamped_whole_24(x)));
}

// std::floor lane by lane: values of 2^23 and more in magnitude, infinities and NaN are whole already, and the sign
// of a zero is kept.
inline block_lanes floor_of(block_lanes x) {
    const block_lanes t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    const block_lanes below = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), all_lanes(1.0f)));
    const block_lanes sign = all_lanes(-0.0f);
    const block_lanes signed_floor = _mm_or_ps(_mm_andnot_ps(sign, below), _mm_and_ps(sign, x));
    return select(_mm_cmplt_ps(abs_of(x), all_lanes(8388608.0f)), signed_floor, x);
}

// saturating_int32 of a float lane by lane: NaN gives 0, values beyond the range its end.
inline __m128i saturating_int32(block_lanes x) {
    const __m128i whole = _mm_cvttps_epi32(x);
    const __m128i over = _mm_castps_si128(_mm_cmpge_ps(x, all_lanes(2147483648.0f)));
    const __m128i capped = _mm_or_si128(_mm_andnot_si128(over, whole), _mm_and_si128(over, _mm_set1_epi32(0x7FFFFFFF)));
    return _mm_and_si128(capped, _mm_castps_si128(_mm_cmpord_ps(x, x)));
}

// The delay word of a whole number a of 2^-23: its 12 significant bits kept. The width of the magnitude comes from
// the exponent of a float that holds it exactly, and the lowest kept bit from that exponent.
inline block_lanes kept_delay_word(__m128i a) {
    const __m128i m = _mm_or_si128(_mm_xor_si128(a, _mm_srai_epi32(a, 31)), _mm_set1_epi32(0xFFF));
    // m >> 7 stays below 2^24, so it converts exactly; its exponent is the width of m less 8.
    const __m128i top =
        _mm_and_si128(_mm_castps_si128(_mm_cvtepi32_ps(_mm_srli_epi32(m, 7))), _mm_set1_epi32(0x7F800000));
    const __m128i lowest = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_sub_epi32(top, _mm_set1_epi32(4 << 23))));
    const __m128i cleared = _mm_and_si128(a, _mm_sub_epi32(_mm_setzero_si128(), lowest));
    return _mm_cvtepi32_ps(cleared) * all_lanes(step_24);
}

// round_delay_word lane by lane.
inline block_lanes round_delay_word(block_lanes x) {
    block_lanes scaled = x * all_lanes(scale_24);
    scaled = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled));
    scaled = min_of(max_of(scaled, all_lanes(-2147483648.0f)), all_lanes(2147483520.0f));
    return kept_delay_word(_mm_cvttps_epi32(scaled));
}

// round_delay_word of values within [-1, 1]: scaled, they are numbers well within the clamp.
inline block_lanes round_delay_word_of_unit(block_lanes x) {
    return kept_delay_word(_mm_cvttps_epi32(x * all_lanes(scale_24)));
}

// Stores four words from position p of a ring of mask + 1 words, wrapping where the ring ends.
inline void store_ring(float* ring, uint32_t mask, uint32_t p, block_lanes words) {
    const uint32_t at = p & mask;
    if (at + 4 <= mask + 1) {
        _mm_storeu_ps(ring + at, words);
        return;
    }
    alignas(16) std::array<float, 4> w;
    _mm_store_ps(w.data(), words);
    for (uint32_t i = 0; i < 4; ++i) ring[(p + i) & mask] = w[i];
}

// Four words from position p of a ring of mask + 1 words, wrapping where the ring ends.
inline block_lanes load_ring(const float* ring, uint32_t mask, uint32_t p) {
    const uint32_t at = p & mask;
    if (at + 4 <= mask + 1) return _mm_loadu_ps(ring + at);
    return _mm_setr_ps(ring[p & mask], ring[(p + 1) & mask], ring[(p + 2) & mask], ring[(p + 3) & mask]);
}

// Two neighbouring words at each of four places, as the first and the second word of every lane.
struct word_pairs {
    block_lanes first, second;
};

inline word_pairs pairs_at(const float* p0, const float* p1, const float* p2, const float* p3) {
    const auto pair = [](const float* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    const block_lanes a = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(p0), pair(p1)));
    const block_lanes b = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(p2), pair(p3)));
    return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}

// The words at p - 1 (first) and p (second) of a ring of mask + 1 words for four places p, one per lane. Each pair
// is one 64-bit load unless one of them straddles the ring's end.
inline word_pairs ring_pairs(const float* ring, uint32_t mask, const std::array<uint32_t, 4>& p) {
    const uint32_t a0 = (p[0] - 1) & mask, a1 = (p[1] - 1) & mask, a2 = (p[2] - 1) & mask, a3 = (p[3] - 1) & mask;
    if (a0 != mask && a1 != mask && a2 != mask && a3 != mask) return pairs_at(ring + a0, ring + a1, ring + a2, ring + a3);
    const auto word = [&](size_t i, uint32_t back) { return ring[(p[i] - back) & mask]; };
    return {_mm_setr_ps(word(0, 1), word(1, 1), word(2, 1), word(3, 1)),
            _mm_setr_ps(word(0, 0), word(1, 0), word(2, 0), word(3, 0))};
}

// Frame i of up to four channels, one per lane; absent channels read as 0.
inline block_lanes frame_of(const std::array<const float*, 4>& channels, int32_t i) {
    const auto at = [&](size_t l) { return channels[l] == nullptr ? 0.0f : channels[l][i]; };
    return _mm_setr_ps(at(0), at(1), at(2), at(3));
}

// Frames 0 to frames - 1 of up to four channels, one per lane, four frames at a time through a transpose.
inline void frames_of(const std::array<const float*, 4>& channels, int32_t frames, block_lanes* out) {
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        block_lanes r[4];
        for (size_t l = 0; l < 4; ++l) r[l] = channels[l] == nullptr ? _mm_setzero_ps() : _mm_loadu_ps(channels[l] + i);
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        std::copy_n(r, 4, out + i);
    }
    for (; i < frames; ++i) out[i] = frame_of(channels, i);
}

// Frame i of the lanes into up to four channels; absent channels are left alone.
inline void to_channels(block_lanes lanes, const std::array<float*, 4>& channels, int32_t i) {
    alignas(16) std::array<float, 4> v;
    _mm_store_ps(v.data(), lanes);
    for (size_t l = 0; l < 4; ++l) {
        if (channels[l] != nullptr) channels[l][i] = v[l];
    }
}

// Frames 0 to frames - 1 of the lanes into up to four channels, four frames at a time through a transpose; absent
// channels are left alone.
inline void to_channels(const block_lanes* lanes, int32_t frames, const std::array<float*, 4>& channels) {
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        block_lanes r[4] = {lanes[i], lanes[i + 1], lanes[i + 2], lanes[i + 3]};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (size_t l = 0; l < 4; ++l) {
            if (channels[l] != nullptr) _mm_storeu_ps(channels[l] + i, r[l]);
        }
    }
    for (; i < frames; ++i) to_channels(lanes[i], channels, i);
}

// Lanes of frames samples into per-lane rows of up to 32 frames.
inline void to_rows(const block_lanes* lanes, int32_t frames, std::array<std::array<float, 32>, 4>& rows) {
    for (int32_t i = 0; i < frames; ++i) {
        alignas(16) std::array<float, 4> v;
        _mm_store_ps(v.data(), lanes[i]);
        for (size_t l = 0; l < 4; ++l) rows[l][size_t(i)] = v[l];
    }
}

// First-order sections and biquads of every lane, as run_first_order and run_biquad step them.
struct first_order_block_lanes {
    block_lanes b0, b1, a1;
};

struct biquad_block_lanes {
    block_lanes b0, b1, b2, a1, a2;
};

// X_numbers: no lane can meet a NaN, so the truncation needs no NaN mask.
template <bool X_numbers = false>
block_lanes truncate_24_of(block_lanes x) {
    return X_numbers ? truncate_24_of_numbers(x) : truncate_24(x);
}

template <bool X_numbers = false>
block_lanes run_first_order(const first_order_block_lanes& c, block_lanes& x1, block_lanes& y1, block_lanes x) {
    const block_lanes y = truncate_24_of<X_numbers>((c.b0 * x + c.b1 * x1) + c.a1 * y1);
    x1 = x;
    y1 = y;
    return y;
}

struct biquad_state_lanes {
    block_lanes x1, x2, y1, y2;
};

template <bool X_numbers = false>
block_lanes run_biquad(const biquad_block_lanes& c, biquad_state_lanes& h, block_lanes x) {
    const block_lanes y = truncate_24_of<X_numbers>((((c.b0 * x + c.b1 * h.x1) + c.b2 * h.x2) + c.a1 * h.y1) + c.a2 * h.y2);
    h = {x, h.x1, y, h.y1};
    return y;
}

template <class X_flow, class X_get>
first_order_block_lanes first_order_from(std::span<X_flow* const> flows, X_get get) {
    return {lanes_from(flows, [&](const X_flow& f) { return get(f).b0; }),
            lanes_from(flows, [&](const X_flow& f) { return get(f).b1; }),
            lanes_from(flows, [&](const X_flow& f) { return get(f).a1; })};
}

template <class X_flow, class X_get>
biquad_block_lanes biquad_from(std::span<X_flow* const> flows, X_get get) {
    return {lanes_from(flows, [&](const X_flow& f) { return get(f).b0; }),
            lanes_from(flows, [&](const X_flow& f) { return get(f).b1; }),
            lanes_from(flows, [&](const X_flow& f) { return get(f).b2; }),
            lanes_from(flows, [&](const X_flow& f) { return get(f).a1; }),
            lanes_from(flows, [&](const X_flow& f) { return get(f).a2; })};
}

}  // namespace smu2000::native_fx
