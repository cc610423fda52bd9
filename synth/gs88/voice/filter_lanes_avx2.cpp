// The filter pass four lanes to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/filter_lanes.hpp"

namespace gs88::filter_lanes {

namespace {

constexpr double kScale19 = 1.0 / 524288.0;  // 2^-19
constexpr double kScale15 = 1.0 / 32768.0;   // x 16 x 2^-19

inline __m256d loadQuad(const int32_t* p) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m256d truncated(__m256d v) {
    return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

inline __m256d clamped(__m256d v, __m256d low, __m256d high) {
    return _mm256_min_pd(_mm256_max_pd(v, low), high);
}

// Four lanes of one group.
struct Chain {
    const int32_t* waveSample;
    const int32_t* amplitude;
    const int32_t* cutoff;
    const int32_t* damping;
    int amplitudeStep;
    int coefficientStep;
    int32_t* out;
    __m256d lowPass;
    __m256d bandPass;
    __m256d output;
    __m256d select[3];  // sign set in the lanes of filter mode 1, 2, 3
};

__m256d modeSelect(const int32_t* mode, int j, int m) {
    const auto lane = [&](int i) { return (mode[j + i] & 3) == m ? -1.0 : 0.0; };
    return _mm256_setr_pd(lane(0), lane(1), lane(2), lane(3));
}

void store(__m256d v, int32_t* lanes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm256_cvttpd_epi32(v));
}

}  // namespace

void runAvx2(GroupJob* jobs, int count, int n) {
    constexpr int kPerGroup = 2;
    Chain chains[2 * kPerGroup];
    const int total = count * kPerGroup;
    for (int c = 0; c < total; ++c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = 4 * (c % kPerGroup);
        chains[c] = {job.waveSample + j,
                     job.amplitude + j,
                     job.cutoff + j,
                     job.damping + j,
                     job.amplitudeStep,
                     job.coefficientStep,
                     job.out + 8 + j,
                     loadQuad(&job.lowPass[j]),
                     loadQuad(&job.bandPass[j]),
                     loadQuad(&job.filterOutput[j]),
                     {modeSelect(job.mode, j, 1), modeSelect(job.mode, j, 2), modeSelect(job.mode, j, 3)}};
    }
    const __m256d scale19 = _mm256_set1_pd(kScale19);
    const __m256d scale15 = _mm256_set1_pd(kScale15);
    const __m256d stateLow = _mm256_set1_pd(-8388608.0);
    const __m256d highPassLow = _mm256_set1_pd(-8388607.0);
    const __m256d stateHigh = _mm256_set1_pd(8388607.0);
    for (int s = 0; s < n; ++s) {
        for (int c = 0; c < total; ++c) {
            Chain& p = chains[c];
            const __m256d cutoff = _mm256_mul_pd(loadQuad(p.cutoff + s * p.coefficientStep), scale19);
            const __m256d damping = _mm256_mul_pd(loadQuad(p.damping + s * p.coefficientStep), scale19);
            const __m256d bp0 = p.bandPass;
            const __m256d lp =
                clamped(_mm256_add_pd(p.lowPass, truncated(_mm256_mul_pd(cutoff, bp0))), stateLow, stateHigh);
            // The input less the damping term is ready before lp: the chain waits only for the last subtraction.
            const __m256d damped =
                _mm256_sub_pd(loadQuad(p.waveSample + 8 * s), truncated(_mm256_mul_pd(damping, bp0)));
            const __m256d hp = clamped(_mm256_sub_pd(damped, lp), highPassLow, stateHigh);
            const __m256d bp = clamped(_mm256_add_pd(bp0, truncated(_mm256_mul_pd(cutoff, hp))), stateLow, stateHigh);
            const __m256d difference = clamped(_mm256_sub_pd(hp, lp), stateLow, stateHigh);
            __m256d filtered = _mm256_blendv_pd(lp, bp, p.select[0]);
            filtered = _mm256_blendv_pd(filtered, hp, p.select[1]);
            filtered = _mm256_blendv_pd(filtered, difference, p.select[2]);
            p.lowPass = lp;
            p.bandPass = bp;
            p.output = filtered;
            const __m256d amplitude = _mm256_mul_pd(loadQuad(p.amplitude + s * p.amplitudeStep), scale15);
            const __m256d amplified = clamped(_mm256_mul_pd(amplitude, filtered), stateLow, stateHigh);
            _mm_store_si128(reinterpret_cast<__m128i*>(p.out + 8 * s), _mm256_cvttpd_epi32(amplified));
        }
    }
    for (int c = 0; c < total; ++c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = 4 * (c % kPerGroup);
        store(chains[c].lowPass, &job.lowPass[j]);
        store(chains[c].bandPass, &job.bandPass[j]);
        store(chains[c].output, &job.filterOutput[j]);
    }
}

}  // namespace gs88::filter_lanes
