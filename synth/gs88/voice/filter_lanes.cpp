#include "synth/gs88/voice/filter_lanes.hpp"

#include <emmintrin.h>

namespace gs88::filter_lanes {

namespace {

constexpr double kScale19 = 1.0 / 524288.0;  // 2^-19
constexpr double kScale15 = 1.0 / 32768.0;   // x 16 x 2^-19

inline __m128d loadPair(const int32_t* p) {
    return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline __m128d truncated(__m128d v) {
    return _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
}

inline __m128d clamped(__m128d v, __m128d low, __m128d high) {
    return _mm_min_pd(_mm_max_pd(v, low), high);
}

// Two lanes of one group.
struct Chain {
    const int32_t* waveSample;
    const int32_t* amplitude;
    const int32_t* cutoff;
    const int32_t* damping;
    int amplitudeStep;
    int coefficientStep;
    int32_t* out;
    __m128d lowPass;
    __m128d bandPass;
    __m128d output;
    __m128d select[4];  // all ones in the lanes of filter mode 0, 1, 2, 3
};

__m128d modeSelect(const int32_t* mode, int j, int m) {
    const auto lane = [&](int i) { return (mode[j + i] & 3) == m ? -1 : 0; };
    return _mm_castsi128_pd(_mm_setr_epi32(lane(0), lane(0), lane(1), lane(1)));
}

void store(__m128d v, int32_t* lanes) {
    alignas(16) double values[2];
    _mm_store_pd(values, v);
    lanes[0] = static_cast<int32_t>(values[0]);
    lanes[1] = static_cast<int32_t>(values[1]);
}

}  // namespace

void runSse2(GroupJob* jobs, int count, int n) {
    constexpr int kPerGroup = 4;
    Chain chains[2 * kPerGroup];
    const int total = count * kPerGroup;
    for (int c = 0; c < total; ++c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = 2 * (c % kPerGroup);
        Chain& chain = chains[c];
        chain = {job.waveSample + j,
                 job.amplitude + j,
                 job.cutoff + j,
                 job.damping + j,
                 job.amplitudeStep,
                 job.coefficientStep,
                 job.out + 8 + j,
                 loadPair(&job.lowPass[j]),
                 loadPair(&job.bandPass[j]),
                 loadPair(&job.filterOutput[j]),
                 {modeSelect(job.mode, j, 0), modeSelect(job.mode, j, 1), modeSelect(job.mode, j, 2),
                  modeSelect(job.mode, j, 3)}};
    }
    const __m128d scale19 = _mm_set1_pd(kScale19);
    const __m128d scale15 = _mm_set1_pd(kScale15);
    const __m128d stateLow = _mm_set1_pd(-8388608.0);
    const __m128d highPassLow = _mm_set1_pd(-8388607.0);
    const __m128d stateHigh = _mm_set1_pd(8388607.0);
    for (int s = 0; s < n; ++s) {
        for (int c = 0; c < total; ++c) {
            Chain& p = chains[c];
            const __m128d cutoff = _mm_mul_pd(loadPair(p.cutoff + s * p.coefficientStep), scale19);
            const __m128d damping = _mm_mul_pd(loadPair(p.damping + s * p.coefficientStep), scale19);
            const __m128d bp0 = p.bandPass;
            const __m128d lp = clamped(_mm_add_pd(p.lowPass, truncated(_mm_mul_pd(cutoff, bp0))), stateLow, stateHigh);
            // The input less the damping term is ready before lp: the chain waits only for the last subtraction.
            const __m128d damped = _mm_sub_pd(loadPair(p.waveSample + 8 * s), truncated(_mm_mul_pd(damping, bp0)));
            const __m128d hp = clamped(_mm_sub_pd(damped, lp), highPassLow, stateHigh);
            const __m128d bp = clamped(_mm_add_pd(bp0, truncated(_mm_mul_pd(cutoff, hp))), stateLow, stateHigh);
            const __m128d difference = clamped(_mm_sub_pd(hp, lp), stateLow, stateHigh);
            const __m128d filtered =
                _mm_or_pd(_mm_or_pd(_mm_and_pd(p.select[0], lp), _mm_and_pd(p.select[1], bp)),
                          _mm_or_pd(_mm_and_pd(p.select[2], hp), _mm_and_pd(p.select[3], difference)));
            p.lowPass = lp;
            p.bandPass = bp;
            p.output = filtered;
            const __m128d amplitude = _mm_mul_pd(loadPair(p.amplitude + s * p.amplitudeStep), scale15);
            const __m128d amplified = clamped(_mm_mul_pd(amplitude, filtered), stateLow, stateHigh);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p.out + 8 * s), _mm_cvttpd_epi32(amplified));
        }
    }
    for (int c = 0; c < total; ++c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = 2 * (c % kPerGroup);
        store(chains[c].lowPass, &job.lowPass[j]);
        store(chains[c].bandPass, &job.bandPass[j]);
        store(chains[c].output, &job.filterOutput[j]);
    }
}

void run(GroupJob* jobs, int count, int n) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        runAvx2(jobs, count, n);
    } else {
        runSse2(jobs, count, n);
    }
}

}  // namespace gs88::filter_lanes
