#include "synth/mu2000/tone_generator/interpolation_wide.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "synth/mu2000/tone_generator/wave_memory.hpp"

#define INTERPOLATION_AVX2 __attribute__((target("avx2")))

namespace smu2000 {
namespace {

const std::array<tap_weights, 2048>& tap_weight_table = interp_tap_weights();

// The window's samples addressed by wave position and the weights by phase. The base is kept as an integer, since
// it may lie outside the window: only positions inside the window are read through it.
struct tap_source {
    uintptr_t base;
    uintptr_t weights;
};

tap_source source_of(const int16_t* window, int64_t window_start) {
    return {uintptr_t(window) - uintptr_t(window_start) * sizeof(int16_t), uintptr_t(tap_weight_table.data())};
}

INTERPOLATION_AVX2 __m128i load_pair(uintptr_t first, uintptr_t second) {
    int64_t high;
    std::memcpy(&high, reinterpret_cast<const void*>(second), sizeof high);
    return _mm_insert_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)), high, 1);
}

uintptr_t taps_at(const tap_source& source, int64_t position) {
    return source.base + uintptr_t(position) * sizeof(int16_t);
}

uintptr_t weights_at(const tap_source& source, int32_t phase) {
    return source.weights + uint32_t(phase) * sizeof(tap_weights);
}

// The taps of frames k and k + 1 side by side, and their weights.
INTERPOLATION_AVX2 __m128i tap_pair(const tap_source& source, const int64_t* position, int32_t k) {
    return load_pair(taps_at(source, position[k]), taps_at(source, position[k + 1]));
}

INTERPOLATION_AVX2 __m128i weight_pair(const tap_source& source, const int32_t* phase, int32_t k) {
    return load_pair(weights_at(source, phase[k]), weights_at(source, phase[k + 1]));
}

// Eight frames: each 128-bit half's multiply-add pairs hold two frames' half sums, which two shuffles bring into
// frame order. Clamping to 16 bits with min and max gives what a saturating pack gives.
INTERPOLATION_AVX2 __m256i interpolate_eight(const tap_source& source, const int64_t* position, const int32_t* phase) {
    const __m256i taps_a = _mm256_setr_m128i(tap_pair(source, position, 0), tap_pair(source, position, 4));
    const __m256i taps_b = _mm256_setr_m128i(tap_pair(source, position, 2), tap_pair(source, position, 6));
    const __m256i weights_a = _mm256_setr_m128i(weight_pair(source, phase, 0), weight_pair(source, phase, 4));
    const __m256i weights_b = _mm256_setr_m128i(weight_pair(source, phase, 2), weight_pair(source, phase, 6));
    const __m256 a = _mm256_castsi256_ps(_mm256_madd_epi16(taps_a, weights_a));
    const __m256 b = _mm256_castsi256_ps(_mm256_madd_epi16(taps_b, weights_b));
    const __m256i sums = _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                          _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m256i y = _mm256_srai_epi32(sums, 10);
    return _mm256_min_epi32(_mm256_max_epi32(y, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
}

// One frame the same way, its two half sums added.
INTERPOLATION_AVX2 int32_t interpolate_one(const tap_source& source, int64_t position, int32_t phase) {
    const __m128i taps = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps_at(source, position)));
    const __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights_at(source, phase)));
    const __m128i halves = _mm_madd_epi16(taps, weights);
    const int32_t sum = _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 1, 1, 1))));
    return std::clamp(sum >> 10, -32768, 32767);
}

INTERPOLATION_AVX2 int32_t interpolate_all(const int16_t* window, int64_t window_start, const int64_t* position,
                                           const int32_t* phase, int32_t count, float* out, int32_t last_y) {
    const tap_source source = source_of(window, window_start);
    int32_t y = last_y;
    int32_t j = 0;
    if (count >= 8) {
        __m256i ys = _mm256_setzero_si256();
        for (; j + 8 <= count; j += 8) {
            ys = interpolate_eight(source, position + j, phase + j);
            _mm256_storeu_ps(out + j, _mm256_mul_ps(_mm256_cvtepi32_ps(ys), _mm256_set1_ps(0x1p-17f)));
        }
        y = _mm256_extract_epi32(ys, 7);
    }
    for (; j < count; ++j) {
        y = interpolate_one(source, position[j], phase[j]);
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
