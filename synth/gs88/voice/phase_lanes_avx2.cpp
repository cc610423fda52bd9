// The phases eight lanes to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/phase_lanes.hpp"

namespace gs88::phase_lanes {

namespace {

__m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

void store8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

void runAvx2(Job& job, int n) {
    Lanes* const advanceRows = job.advances;
    Lanes* const phaseRows = job.phases;
    const __m256i increment = load8(job.increment.data());
    const __m256i quarter = _mm256_srai_epi32(increment, 2);
    const __m256i remainder = _mm256_and_si256(increment, _mm256_set1_epi32(3));
    __m256i extra[4];
    for (int k = 0; k < 4; ++k) extra[k] = _mm256_cmpgt_epi32(remainder, _mm256_set1_epi32(job.dither[k]));
    const __m256i mask = _mm256_set1_epi32(0x3FFF);
    __m256i phase = load8(job.phase.data());
    __m256i advances = _mm256_setzero_si256();
    const auto step = [&](int s) {
        store8(advanceRows[s].data(), advances);
        store8(phaseRows[s].data(), phase);
        const __m256i p = _mm256_sub_epi32(_mm256_add_epi32(phase, quarter), extra[s & 3]);
        advances = _mm256_add_epi32(advances, _mm256_srai_epi32(p, 14));
        phase = _mm256_and_si256(p, mask);
    };
    int s = 0;
    for (; s + 4 <= n; s += 4) {
        for (int k = 0; k < 4; ++k) step(s + k);
    }
    for (; s < n; ++s) step(s);
    store8(advanceRows[n].data(), advances);
    store8(job.phase.data(), phase);
}

}  // namespace gs88::phase_lanes
