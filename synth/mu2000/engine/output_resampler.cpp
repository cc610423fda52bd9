#include "synth/mu2000/engine/output_resampler.hpp"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000 {
namespace {

constexpr int32_t prototype_taps = resampler_phases * resampler_taps;
constexpr double cutoff_hz = 19000.0;
constexpr double upsampled_rate = 160.0 * 44100.0;

// A 19 kHz low-pass at the upsampled rate, Hamming-windowed; its centre lies between two taps.
std::vector<float> prototype_filter() {
    std::vector<float> h(prototype_taps);
    const double w = 2.0 * std::numbers::pi * cutoff_hz / upsampled_rate;
    for (int32_t n = 0; n < prototype_taps; ++n) {
        const double x = n - (prototype_taps - 1) / 2.0;
        const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / (prototype_taps - 1));
        h[size_t(n)] = static_cast<float>(std::sin(w * x) / (std::numbers::pi * x) * window);
    }
    return h;
}

// Rounds to nearest-even as the default rounding mode does; full scale clips, NaN gives 0.
__m128i to_output_samples(__m128 sums) {
    const __m128 y = _mm_mul_ps(sums, _mm_set1_ps(32767.0f));
    const __m128 clipped = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i rounded = _mm_cvtps_epi32(_mm_and_ps(clipped, _mm_cmpord_ps(y, y)));
    return _mm_packs_epi32(rounded, rounded);
}

// Lanes hold the first frame's left, right, then the second frame's; each sum runs in one accumulator from
// tap 0 (the newest frame) on, as the scalar sum would.
template <bool X_moved>
__m128 filter_sums(const float* newest, const float* first, const float* second) {
    __m128 sum = _mm_setzero_ps();
    for (int32_t k = 0; k < resampler_taps; k += 4) {
        const __m128 a = _mm_loadu_ps(first + k);
        const __m128 b = _mm_loadu_ps(second + k);
        const __m128 a_low = _mm_unpacklo_ps(a, a);
        const __m128 a_high = _mm_unpackhi_ps(a, a);
        const __m128 b_low = _mm_unpacklo_ps(b, b);
        const __m128 b_high = _mm_unpackhi_ps(b, b);
        const __m128 c[4] = {_mm_movelh_ps(a_low, b_low), _mm_movehl_ps(b_low, a_low),
                             _mm_movelh_ps(a_high, b_high), _mm_movehl_ps(b_high, a_high)};
        for (int32_t j = 0; j < 4; ++j) {
            const float* x = newest - 2 * (k + j);
            const __m128 frames = X_moved ? _mm_loadu_ps(x)
                                          : _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(x)));
            sum = _mm_add_ps(sum, _mm_mul_ps(c[j], frames));
        }
    }
    return sum;
}

// to_output_samples on eight lanes, step for step.
BLOCK_LANES_AVX2 __m128i to_output_samples(__m256 sums) {
    const __m256 y = _mm256_mul_ps(sums, _mm256_set1_ps(32767.0f));
    const __m256 clipped = _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
    const __m256i rounded = _mm256_cvtps_epi32(_mm256_and_ps(clipped, _mm256_cmp_ps(y, y, _CMP_ORD_Q)));
    return _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
}

// Lanes hold frame 0's left, right, then frames 1, 2 and 3; each sum runs in one accumulator from tap 0 (the newest
// input) on, as the scalar sum would. taps holds the four frames' coefficients of each tap in these lanes. When
// the four frames' newest inputs are four consecutive frames, the run of inputs from each tap on is already in
// these lanes; else picks chooses each frame's input pair from it.
template <bool X_consecutive>
BLOCK_LANES_AVX2 __m256 filter_sums_four(const float* newest, const float* taps, __m256i picks) {
    __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int32_t k = 0; k < resampler_taps; ++k) {
        const __m256 run = _mm256_loadu_ps(newest - 2 * k);
        const __m256 frames = X_consecutive ? run : _mm256_permutevar8x32_ps(run, picks);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_load_ps(taps + 8 * k), frames));
    }
    return sum;
}

// The four frames' sums converted and written as eight samples.
BLOCK_LANES_AVX2 void filter_four_frames(const float* newest, const float* taps, const four_frame_step& step,
                                         int16_t* out) {
    const __m256i picks = _mm256_load_si256(reinterpret_cast<const __m256i*>(step.picks.data()));
    const __m256 sums = step.consecutive ? filter_sums_four<true>(newest, taps, picks)
                                         : filter_sums_four<false>(newest, taps, picks);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), to_output_samples(sums));
}

// The phases of four consecutive output frames from first on.
std::array<int32_t, 4> four_phases(int32_t first) {
    std::array<int32_t, 4> phases{};
    for (size_t i = 0; i < 4; ++i) phases[i] = (first + int32_t(i) * resampler_step) % resampler_phases;
    return phases;
}

}  // namespace

void mu2000_resampler::filter_pair(int32_t newest, int32_t first_phase, int32_t second_phase, bool moved,
                                   int16_t* out) const {
    const float* x = history.data() + 2 * newest;
    const float* first = coefficients[size_t(first_phase)].data();
    const float* second = coefficients[size_t(second_phase)].data();
    const __m128 sums = moved ? filter_sums<true>(x, first, second) : filter_sums<false>(x, first, second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), to_output_samples(sums));
}

bool mu2000_resampler::four_at_a_time() {
    return native_fx::wide_block_lanes_supported();
}

void mu2000_resampler::filter_four(int32_t newest, int32_t first_phase, const four_frame_step& step,
                                   int16_t* out) const {
    const float* x = history.data() + 2 * newest;
    filter_four_frames(x, four_frame_coefficients[size_t(first_phase)].data(), step, out);
}

void interleave_frames(const float* left, const float* right, float* pairs, int32_t count) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        _mm_storeu_ps(pairs + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(pairs + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
    for (; i < count; ++i) {
        pairs[2 * i] = left[i];
        pairs[2 * i + 1] = right[i];
    }
}

int32_t mu2000_resampler::keep_last_taps(int32_t newest) {
    const auto from = size_t(2 * (newest - (resampler_taps - 1)));
    std::copy_n(history.begin() + ptrdiff_t(from), 2 * resampler_taps, history.begin());
    return resampler_taps - 1;
}

void mu2000_resampler_init(mu2000_resampler& resampler) {
    const std::vector<float> h = prototype_filter();
    for (int32_t p = 0; p < resampler_phases; ++p) {
        double sum = 0.0;
        for (int32_t k = 0; k < resampler_taps; ++k) sum += h[size_t(p + resampler_phases * k)];
        for (int32_t k = 0; k < resampler_taps; ++k) {
            resampler.coefficients[size_t(p)][size_t(k)] =
                static_cast<float>(double(h[size_t(p + resampler_phases * k)]) / sum);
        }
    }
    for (int32_t p = 0; p < resampler_phases; ++p) {
        four_frame_step& step = resampler.four_frame_steps[size_t(p)];
        std::array<int32_t, 4> offsets{};
        for (size_t i = 0; i < 4; ++i) offsets[i] = (p + int32_t(i) * resampler_step) / resampler_phases;
        for (size_t lane = 0; lane < 8; ++lane) step.picks[lane] = 2 * offsets[lane / 2] + int32_t(lane % 2);
        step.consecutive = offsets == std::array<int32_t, 4>{0, 1, 2, 3};
        step.advance = (p + 4 * resampler_step) / resampler_phases;
        step.next_phase = (p + 4 * resampler_step) % resampler_phases;
        const std::array<int32_t, 4> phases = four_phases(p);
        auto& lanes = resampler.four_frame_coefficients[size_t(p)];
        for (size_t k = 0; k < size_t(resampler_taps); ++k) {
            for (size_t lane = 0; lane < 8; ++lane) {
                lanes[8 * k + lane] = resampler.coefficients[size_t(phases[lane / 2])][k];
            }
        }
    }
    resampler.history.fill(0.0f);
    resampler.write_index = resampler_taps - 1;
    resampler.phase = 0;
    resampler.pending = 1;
}

}  // namespace smu2000
