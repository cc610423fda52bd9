// Built with -mavx2 and entered only where the processor has AVX2.

#include "synth/sc55/generator/sc55_resampler_avx2.hpp"

#include <immintrin.h>

namespace {

constexpr int kBranch = 32;
constexpr int kMaxPairs = 128;
// Room for the history's half, every pair and the lanes of a last group of eight past the input.
constexpr int kHalfLength = kBranch / 2 + kMaxPairs + 8;

// Every lane of one output phase: lane j is the sum for pair p0 + j, its 32 products added from the newest
// sample back, each product taps[k] times the sample, as the four-lane filter adds them.
struct Sums {
    __m256 phase0 = _mm256_setzero_ps();
    __m256 phase1 = _mm256_setzero_ps();
    __m256 phase2 = _mm256_setzero_ps();
};

// With the even and the odd samples of the timeline apart, tap k of the eight pairs from p0 reads eight
// neighbours: phases 0 and 2 (at the pair's first sample) and phase 1 (at its second) each one run.
Sums branchSums(const float* const (&taps)[3], const float* even, const float* odd, int32_t p0) {
    Sums s;
    const auto add = [](__m256 acc, float tap, __m256 samples) {
        return _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(tap), samples));
    };
    for (int u = 0; u < kBranch / 2; ++u) {
        const int k = 2 * u;
        const __m256 first = _mm256_loadu_ps(odd + 15 + p0 - u);
        const __m256 second = _mm256_loadu_ps(even + 16 + p0 - u);
        s.phase0 = add(s.phase0, taps[0][k], first);
        s.phase2 = add(s.phase2, taps[2][k], first);
        s.phase1 = add(s.phase1, taps[1][k], second);
        const __m256 firstOdd = _mm256_loadu_ps(even + 15 + p0 - u);
        const __m256 secondOdd = _mm256_loadu_ps(odd + 15 + p0 - u);
        s.phase0 = add(s.phase0, taps[0][k + 1], firstOdd);
        s.phase2 = add(s.phase2, taps[2][k + 1], firstOdd);
        s.phase1 = add(s.phase1, taps[1][k + 1], secondOdd);
    }
    return s;
}

// Scaled to 16 bits, saturated and rounded to nearest (ties to even), as 32-bit words whose low halves are the
// samples. The limits come first in min and max, so that a NaN passes through as the scalar conversion sees it.
void toPcm(__m256 sums, int32_t* words) {
    const __m256 scaled = _mm256_mul_ps(sums, _mm256_set1_ps(32767.0f));
    const __m256 high = _mm256_min_ps(_mm256_set1_ps(32767.0f), scaled);
    const __m256 clamped = _mm256_max_ps(_mm256_set1_ps(-32768.0f), high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), _mm256_cvtps_epi32(clamped));
}

}  // namespace

void sc55_resample_channel_avx2(const float* const (&taps)[3], const float* timeline, int32_t pairs, int16_t* out) {
    alignas(32) float even[kHalfLength] = {};
    alignas(32) float odd[kHalfLength] = {};
    const int32_t length = kBranch - 1 + 2 * pairs;
    for (int32_t m = 0; 2 * m < length; ++m) even[m] = timeline[2 * m];
    for (int32_t m = 0; 2 * m + 1 < length; ++m) odd[m] = timeline[2 * m + 1];
    for (int32_t p0 = 0; p0 < pairs; p0 += 8) {
        const Sums s = branchSums(taps, even, odd, p0);
        alignas(32) int32_t words[3][8];
        toPcm(s.phase0, words[0]);
        toPcm(s.phase2, words[1]);
        toPcm(s.phase1, words[2]);
        const int32_t lanes = pairs - p0 < 8 ? pairs - p0 : 8;
        for (int32_t j = 0; j < lanes; ++j) {
            int16_t* frames = out + 6 * (p0 + j);
            frames[0] = int16_t(words[0][j]);
            frames[2] = int16_t(words[1][j]);
            frames[4] = int16_t(words[2][j]);
        }
    }
}
