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
[[gnu::always_inline]] inline void branchSums(const float* const (&taps)[3], const float* even, const float* odd, int32_t p0, Sums (&s)[Groups]) {
#pragma GCC unroll 1
    for (int u = 0; u < kBranch / 2; ++u) {
        const int k = 2 * u;
        addTap<Groups>(taps, k, odd + 15 + p0 - u, even + 16 + p0 - u, s);
        addTap<Groups>(taps, k + 1, even + 15 + p0 - u, odd + 15 + p0 - u, s);
    }
}

// Scaled to 16 bits, saturated and rounded to nearest (ties to even), as 32-bit words whose low halves are the
// samples. The limits come first in min and max, so that a NaN passes through as the scalar conversion sees it.
__m256i toPcm(__m256 sums) {
    const __m256 scaled = _mm256_mul_ps(sums, _mm256_set1_ps(32767.0f));
    const __m256 high = _mm256_min_ps(_mm256_set1_ps(32767.0f), scaled);
    const __m256 clamped = _mm256_max_ps(_mm256_set1_ps(-32768.0f), high);
    return _mm256_cvtps_epi32(clamped);
}

// One stereo frame a lane: the left word's low half, the right word's low half above it.
__m256i stereoFrames(__m256 left, __m256 right) {
    return _mm256_blend_epi16(toPcm(left), _mm256_slli_epi32(toPcm(right), 16), 0xAA);
}

// Frames in output order: lane j of `a`, `b` and `c` (phase 0, 2 and 1 of pair j) at 3j, 3j + 1 and 3j + 2.
void interleaveThree(__m256i a, __m256i b, __m256i c, __m256i* out) {
    const auto pick = [](__m256i v, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
    };
    // Lanes each source fills: a at 0, 3, 6 of every 24, b one later, c two later.
    const __m256i out0 = _mm256_blend_epi32(
        _mm256_blend_epi32(pick(a, 0, 0, 0, 1, 1, 1, 2, 2), pick(b, 0, 0, 0, 0, 1, 1, 1, 2), 0x92),
        pick(c, 0, 0, 0, 0, 0, 1, 1, 1), 0x24);
    const __m256i out1 = _mm256_blend_epi32(
        _mm256_blend_epi32(pick(a, 2, 3, 3, 3, 4, 4, 4, 5), pick(b, 2, 2, 3, 3, 3, 4, 4, 4), 0x24),
        pick(c, 2, 2, 2, 3, 3, 3, 4, 4), 0x49);
    const __m256i out2 = _mm256_blend_epi32(
        _mm256_blend_epi32(pick(a, 5, 5, 6, 6, 6, 7, 7, 7), pick(b, 5, 5, 5, 6, 6, 6, 7, 7), 0x49),
        pick(c, 5, 5, 5, 6, 6, 6, 7, 7), 0x92);
    _mm256_storeu_si256(out, out0);
    _mm256_storeu_si256(out + 1, out1);
    _mm256_storeu_si256(out + 2, out2);
}

// The three frames of each of `lanes` pairs, at out[6j] on.
void storeGroup(const Sums& left, const Sums& right, int32_t lanes, int16_t* out) {
    const __m256i phase0 = stereoFrames(left.phase0, right.phase0);
    const __m256i phase2 = stereoFrames(left.phase2, right.phase2);
    const __m256i phase1 = stereoFrames(left.phase1, right.phase1);
    if (lanes == kLanes) {
        interleaveThree(phase0, phase2, phase1, reinterpret_cast<__m256i*>(out));
        return;
    }
    __m256i frames[3];
    interleaveThree(phase0, phase2, phase1, frames);
    __builtin_memcpy(out, frames, size_t(lanes) * 3 * sizeof(int32_t));
}

// One channel's samples in time order (its history's last 31, then the run), the even and the odd ones apart.
struct Halves {
    alignas(32) float even[kHalfLength];
    alignas(32) float odd[kHalfLength];
};

// Eight of the even and eight of the odd samples from 16 in a row.
void splitSixteen(const float* from, float* even, float* odd) {
    const __m256 low = _mm256_loadu_ps(from);
    const __m256 high = _mm256_loadu_ps(from + 8);
    const auto inOrder = [](__m256 v) {
        return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0xD8));
    };
    _mm256_storeu_ps(even, inOrder(_mm256_shuffle_ps(low, high, 0x88)));
    _mm256_storeu_ps(odd, inOrder(_mm256_shuffle_ps(low, high, 0xDD)));
}

// The timeline's sample i is the ring's (newest - 30 + i) for i below 31 and the run's i - 31 after: an odd
// run sample is even in the timeline. The ring laid twice in a row gives its 31 older samples as one run.
void split(const float* ring, int32_t newest, const float* run, int32_t pairs, Halves& h) {
    alignas(32) float twice[2 * kBranch];
    __builtin_memcpy(twice, ring, sizeof(float) * kBranch);
    __builtin_memcpy(twice + kBranch, ring, sizeof(float) * kBranch);
    const float* oldest = twice + ((newest + 2) & (kBranch - 1));
    splitSixteen(oldest, h.even, h.odd);
    splitSixteen(oldest + 16, h.even + 8, h.odd + 8);
    int32_t q = 0;
    for (; q + kLanes <= pairs; q += kLanes) splitSixteen(run + 2 * q, h.odd + 15 + q, h.even + 16 + q);
    for (; q < pairs; ++q) {
        h.odd[15 + q] = run[2 * q];
        h.even[16 + q] = run[2 * q + 1];
    }
    // The lanes of a last broken group read zeros past the input.
    _mm256_storeu_ps(h.even + kBranch / 2 + pairs, _mm256_setzero_ps());
    _mm256_storeu_ps(h.odd + kBranch / 2 - 1 + pairs, _mm256_setzero_ps());
}

// The groups from pair p0 on; the last may run past the input into the padding, its lanes there never stored.
template <int Groups>
void filterGroups(const float* const (&taps)[3], const Halves& left, const Halves& right, int32_t p0,
                  int32_t pairs, int16_t* out) {
    Sums l[Groups];
    Sums r[Groups];
    branchSums<Groups>(taps, left.even, left.odd, p0, l);
    branchSums<Groups>(taps, right.even, right.odd, p0, r);
    for (int g = 0; g < Groups; ++g) {
        const int32_t first = p0 + kLanes * g;
        const int32_t lanes = pairs - first < kLanes ? pairs - first : kLanes;
        storeGroup(l[g], r[g], lanes, out + 6 * first);
    }
}

}  // namespace

void sc55_resample_stereo_avx2(const float* const (&taps)[3], const float* const (&history)[2], int32_t newest,
                               const float* const (&input)[2], int32_t pairs, int16_t* out) {
    Halves left;
    Halves right;
    split(history[0], newest, input[0], pairs, left);
    split(history[1], newest, input[1], pairs, right);
    int32_t p0 = 0;
    for (; pairs - p0 > kLanes * (kGroupsAtOnce - 1); p0 += kLanes * kGroupsAtOnce) {
        filterGroups<kGroupsAtOnce>(taps, left, right, p0, pairs, out);
    }
    const int32_t groupsLeft = (pairs - p0 + kLanes - 1) / kLanes;
    if (groupsLeft == 3) filterGroups<3>(taps, left, right, p0, pairs, out);
    if (groupsLeft == 2) filterGroups<2>(taps, left, right, p0, pairs, out);
    if (groupsLeft == 1) filterGroups<1>(taps, left, right, p0, pairs, out);
}
