#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/filter_stages.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

// The left and the right channel in the first two lanes of one SSE register, so that one instruction steps both.
// Every lane operation rounds exactly as the scalar one does, so a flow gives the same samples either way.
namespace smu2000::native_fx {

using stereo_lanes = __m128;

inline stereo_lanes lanes_of(float left, float right) {
    return _mm_setr_ps(left, right, 0.0f, 0.0f);
}

inline stereo_lanes lanes_of(const std::array<float, 2>& v) {
    return lanes_of(v[0], v[1]);
}

inline stereo_lanes both_lanes(float v) {
    return lanes_of(v, v);
}

inline float left_lane(stereo_lanes v) {
    return _mm_cvtss_f32(v);
}

inline float right_lane(stereo_lanes v) {
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
}

// The scalar truncate_24 in each of the four lanes: the same clamp and truncation toward zero, NaN to 0. The NaN
// mask clears the result rather than the clamped value, which gives the same +0 and keeps it off the chain.
inline __m128 truncate_24(__m128 x) {
    const __m128 clamped = _mm_min_ps(_mm_set1_ps(max_24), _mm_max_ps(_mm_set1_ps(-1.0f), x));
    const __m128 y = _mm_cvtepi32_ps(_mm_cvttps_epi32(clamped * _mm_set1_ps(scale_24))) * _mm_set1_ps(step_24);
    return _mm_and_ps(y, _mm_cmpord_ps(x, x));
}

// A left-right pair into the first two lanes, 0 in the others, and back.
inline stereo_lanes load_pair(const float* at) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

inline void store_pair(float* at, stereo_lanes v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_castps_si128(v));
}

// Frames of both channels through one gain each and the truncation, as left-right pairs: four frames at a time,
// then one by one. The frames are independent, so the order of work does not matter.
inline void truncated_pairs(const float* left, const float* right, const std::array<float, 2>& gain, float* pairs,
                            int32_t frames) {
    const __m128 g = _mm_setr_ps(gain[0], gain[1], gain[0], gain[1]);
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const __m128 l = _mm_loadu_ps(left + j), r = _mm_loadu_ps(right + j);
        _mm_storeu_ps(pairs + 2 * j, truncate_24(_mm_unpacklo_ps(l, r) * g));
        _mm_storeu_ps(pairs + 2 * j + 4, truncate_24(_mm_unpackhi_ps(l, r) * g));
    }
    for (; j < frames; ++j) {
        store_pair(pairs + 2 * j, truncate_24(lanes_of(left[j], right[j]) * g));
    }
}

// Left-right pairs back into one row per channel.
inline void split_pairs(const float* pairs, float* left, float* right, int32_t frames) {
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const __m128 lo = _mm_loadu_ps(pairs + 2 * j), hi = _mm_loadu_ps(pairs + 2 * j + 4);
        _mm_storeu_ps(left + j, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + j, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; j < frames; ++j) left[j] = pairs[2 * j], right[j] = pairs[2 * j + 1];
}

struct biquad_lanes {
    stereo_lanes b0, b1, b2, a1, a2;

    explicit biquad_lanes(const stereo_biquad& f)
        : b0(lanes_of(f.b0)), b1(lanes_of(f.b1)), b2(lanes_of(f.b2)), a1(lanes_of(f.a1)), a2(lanes_of(f.a2)) {}
};

struct biquad_history_lanes {
    stereo_lanes x1, x2, y1, y2;

    biquad_history_lanes(const biquad_history& left, const biquad_history& right)
        : x1(lanes_of(left.x1, right.x1)),
          x2(lanes_of(left.x2, right.x2)),
          y1(lanes_of(left.y1, right.y1)),
          y2(lanes_of(left.y2, right.y2)) {}

    void store(biquad_history& left, biquad_history& right) const {
        left = {left_lane(x1), left_lane(x2), left_lane(y1), left_lane(y2)};
        right = {right_lane(x1), right_lane(x2), right_lane(y1), right_lane(y2)};
    }
};

struct first_order_lanes {
    stereo_lanes b0, b1, a1;

    explicit first_order_lanes(const stereo_first_order& f)
        : b0(lanes_of(f.b0)), b1(lanes_of(f.b1)), a1(lanes_of(f.a1)) {}
};

struct first_order_history_lanes {
    stereo_lanes x1, y1;

    first_order_history_lanes(const first_order_history& left, const first_order_history& right)
        : x1(lanes_of(left.x1, right.x1)), y1(lanes_of(left.y1, right.y1)) {}

    void store(first_order_history& left, first_order_history& right) const {
        left = {left_lane(x1), left_lane(y1)};
        right = {right_lane(x1), right_lane(y1)};
    }
};

// run_first_order of both channels: the terms summed in the same order.
inline stereo_lanes run_first_order(const first_order_lanes& c, first_order_history_lanes& h, stereo_lanes x) {
    const stereo_lanes y = truncate_24((c.b0 * x + c.b1 * h.x1) + c.a1 * h.y1);
    h.x1 = x;
    h.y1 = y;
    return y;
}

// run_biquad of both channels: the terms summed in the same order.
inline stereo_lanes run_biquad(const biquad_lanes& c, biquad_history_lanes& h, stereo_lanes x) {
    const stereo_lanes y = truncate_24((((c.b0 * x + c.b1 * h.x1) + c.b2 * h.x2) + c.a1 * h.y1) + c.a2 * h.y2);
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
}

}  // namespace smu2000::native_fx
