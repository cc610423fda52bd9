// Built with -mavx2 and entered only where the processor has AVX2.

#include "synth/sc55/generator/sc55_resampler_avx2.hpp"

#include <immintrin.h>

namespace {

constexpr int kBranch = 32;
constexpr int kMaxPairs = 128;
constexpr int kLanes = 8;
// Groups of eight pairs summed side by side: each tap's three weights are broadcast once for all of them.
constexpr int kGroupsAtOnce = 4;
// Room for the history's half, every pair and the lanes of a last group of eight past the input.
constexpr int kHalfLength = kBranch / 2 + kMaxPairs + kLanes;

// Every lane of one group's output phases: lane j is the sum for pair p0 + j, its 32 products added from the
// newest sample back, each product taps[k] times the sample, as the four-lane filter adds them.
struct Sums {
    __m256 phase0 = _mm256_setzero_ps();
    __m256 phase1 = _mm256_setzero_ps();
    __m256 phase2 = _mm256_setzero_ps();
};

__m256 addProduct(__m256 acc, __m256 tap, __m256 samples) {
    return _mm256_add_ps(acc, _mm256_mul_ps(tap, samples));
}

// One tap for the groups from pair p0: phases 0 and 2 weigh the pairs' first samples, phase 1 their second.
template <int Groups>
void addTap(const float* const (&taps)[3], int k, const float* first, const float* second, Sums (&s)[Groups]) {
    const __m256 tap0 = _mm256_set1_ps(taps[0][k]);
    const __m256 tap1 = _mm256_set1_ps(taps[1][k]);
    const __m256 tap2 = _mm256_set1_ps(taps[2][k]);
    for (int g = 0; g < Groups; ++g) {
        const __m256 samples = _mm256_loadu_ps(first + kLanes * g);
        s[g].phase0 = addProduct(s[g].phase0, tap0, samples);
        s[g].phase2 = addProduct(s[g].phase2, tap2, samples);
        s[g].phase1 = addProduct(s[g].phase1, tap1, _mm256_loadu_ps(second + kLanes * g));
    }
}

// With the even and the odd samples of the timeline apart, tap k of the eight pairs from p0 reads eight
// neighbours: phases 0 and 2 (at the pair's first sample) and phase 1 (at its second) each one run. The taps
// go one pair at a time, their weights broadcast inside the loop, so that the sums stay in registers.
template <int Groups>
void branchSums(const float* const (&taps)[3], const float* even, const float* odd, int32_t p0, Sums (&s)[Groups]) {
#pragma GCC unroll 1
    for (int u = 0; u < kBranch / 2; ++u) {
        const int k = 2 * u;
        addTap<Groups>(taps, k, odd + 15 + p0 - u, even + 16 + p0 - u, s);
        addTap<Groups>(taps, k + 1, even + 15 + p0 - u, odd + 15 + p0 - u, s);
    }
}

// Scaled to 16 bits, saturated and rounded to nearest (ties to even), as 32-bit words whose low halves are the
// samples. The limits come first in min and max, so that a NaN passes through as the scalar conversion sees it.
void toPcm(__m256 sums, int32_t* words) {
    const __m256 scaled = _mm256_mul_ps(sums, _mm256_set1_ps(32767.0f));
    const __m256 high = _mm256_min_ps(_mm256_set1_ps(32767.0f), scaled);
    const __m256 clamped = _mm256_max_ps(_mm256_set1_ps(-32768.0f), high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), _mm256_cvtps_epi32(clamped));
}

// Pair p0 + j gives its phase 0, 2 and 1 samples at out[6j], out[6j + 2] and out[6j + 4]; `lanes` pairs.
void storeGroup(const Sums& s, int32_t lanes, int16_t* out) {
    alignas(32) int32_t words[3][kLanes];
    toPcm(s.phase0, words[0]);
    toPcm(s.phase2, words[1]);
    toPcm(s.phase1, words[2]);
    for (int32_t j = 0; j < lanes; ++j) {
        int16_t* frames = out + 6 * j;
        frames[0] = int16_t(words[0][j]);
        frames[2] = int16_t(words[1][j]);
        frames[4] = int16_t(words[2][j]);
    }
}

// The groups from pair p0 on; the last may run past the input into the padding, its lanes there never stored.
template <int Groups>
void filterGroups(const float* const (&taps)[3], const float* even, const float* odd, int32_t p0, int32_t pairs,
                  int16_t* out) {
    Sums s[Groups];
    branchSums<Groups>(taps, even, odd, p0, s);
    for (int g = 0; g < Groups; ++g) {
        const int32_t first = p0 + kLanes * g;
        const int32_t lanes = pairs - first < kLanes ? pairs - first : kLanes;
        storeGroup(s[g], lanes, out + 6 * first);
    }
}

}  // namespace

void sc55_resample_channel_avx2(const float* const (&taps)[3], const float* timeline, int32_t pairs, int16_t* out) {
    alignas(32) float even[kHalfLength];
    alignas(32) float odd[kHalfLength];
    const int32_t length = kBranch - 1 + 2 * pairs;
    for (int32_t m = 0; 2 * m < length; ++m) even[m] = timeline[2 * m];
    for (int32_t m = 0; 2 * m + 1 < length; ++m) odd[m] = timeline[2 * m + 1];
    // The lanes of a last broken group read zeros past the input.
    _mm256_storeu_ps(even + kBranch / 2 + pairs, _mm256_setzero_ps());
    _mm256_storeu_ps(odd + kBranch / 2 - 1 + pairs, _mm256_setzero_ps());
    int32_t p0 = 0;
    for (; pairs - p0 > kLanes * (kGroupsAtOnce - 1); p0 += kLanes * kGroupsAtOnce) {
        filterGroups<kGroupsAtOnce>(taps, even, odd, p0, pairs, out);
    }
    const int32_t groupsLeft = (pairs - p0 + kLanes - 1) / kLanes;
    if (groupsLeft == 3) filterGroups<3>(taps, even, odd, p0, pairs, out);
    if (groupsLeft == 2) filterGroups<2>(taps, even, odd, p0, pairs, out);
    if (groupsLeft == 1) filterGroups<1>(taps, even, odd, p0, pairs, out);
}
