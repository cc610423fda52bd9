#include "synth/mu2000/tone_generator/interpolation_wide.hpp"

#include <immintrin.h>

#include <algorithm>

#include "synth/mu2000/tone_generator/wave_memory.hpp"

#define INTERPOLATION_AVX2 __attribute__((target("avx2")))

namespace smu2000 {
namespace {

// The taps of frames k and k + 1 side by side.
INTERPOLATION_AVX2 __m128i tap_pair(const int16_t* window, int64_t window_start, const int64_t* position, int32_t k) {
    const auto at = [&](int32_t f) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(window + (position[f] - window_start)));
    };
    return _mm_unpacklo_epi64(at(k), at(k + 1));
}

INTERPOLATION_AVX2 __m128i weight_pair(const std::array<tap_weights, 2048>& weights, const int32_t* phase, int32_t k) {
    const auto at = [&](int32_t f) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights[size_t(phase[f])].data()));
    };
    return _mm_unpacklo_epi64(at(k), at(k + 1));
}

// Eight frames: each 128-bit half's multiply-add pairs hold two frames' half sums, which two shuffles bring into
// frame order. Clamping to 16 bits with min and max gives what a saturating pack gives.
INTERPOLATION_AVX2 __m256i interpolate_eight(const int16_t* window, int64_t window_start, const int64_t* position,
                                             const int32_t* phase, const std::array<tap_weights, 2048>& weights) {
    const __m256i taps_a =
        _mm256_setr_m128i(tap_pair(window, window_start, position, 0), tap_pair(window, window_start, position, 4));
    const __m256i taps_b =
        _mm256_setr_m128i(tap_pair(window, window_start, position, 2), tap_pair(window, window_start, position, 6));
    const __m256i weights_a = _mm256_setr_m128i(weight_pair(weights, phase, 0), weight_pair(weights, phase, 4));
    const __m256i weights_b = _mm256_setr_m128i(weight_pair(weights, phase, 2), weight_pair(weights, phase, 6));
    const __m256 a = _mm256_castsi256_ps(_mm256_madd_epi16(taps_a, weights_a));
    const __m256 b = _mm256_castsi256_ps(_mm256_madd_epi16(taps_b, weights_b));
    const __m256i sums = _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                          _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m256i y = _mm256_srai_epi32(sums, 10);
    return _mm256_min_epi32(_mm256_max_epi32(y, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
}

INTERPOLATION_AVX2 int32_t interpolate_all(const int16_t* window, int64_t window_start, const int64_t* position,
                                           const int32_t* phase, int32_t count, float* out, int32_t last_y) {
    const std::array<tap_weights, 2048>& weights = interp_tap_weights();
    int32_t y = last_y;
    int32_t j = 0;
    if (count >= 8) {
        __m256i ys = _mm256_setzero_si256();
        for (; j + 8 <= count; j += 8) {
            ys = interpolate_eight(window, window_start, position + j, phase + j, weights);
            _mm256_storeu_ps(out + j, _mm256_mul_ps(_mm256_cvtepi32_ps(ys), _mm256_set1_ps(0x1p-17f)));
        }
        y = _mm256_extract_epi32(ys, 7);
    }
    for (; j < count; ++j) {
        const int16_t* s = window + (position[j] - window_start);
        const tap_weights& w = weights[size_t(phase[j])];
        const int32_t acc = w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3];
        y = std::clamp(acc >> 10, -32768, 32767);
        out[j] = float(y) * 0x1p-17f;
    }
    return y;
}

}  // namespace

bool interpolation_wide_supported() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

int32_t interpolate_frames_wide(const int16_t* window, int64_t window_start, const int64_t* position,
                                const int32_t* phase, int32_t count, float* out, int32_t last_y) {
    return interpolate_all(window, window_start, position, phase, count, out, last_y);
}

}  // namespace smu2000
