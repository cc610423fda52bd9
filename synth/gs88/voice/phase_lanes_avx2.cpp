// The phases eight lanes to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/phase_lanes.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::phase_lanes {

void runAvx2(Job& job, int n) {
    Lanes* const rowOffsets = job.rowOffsets;
    Lanes* const weightOffsets = job.weightOffsets;
    const __m256i increment = load8(job.increment.data());
    const __m256i quarter = _mm256_srai_epi32(increment, 2);
    const __m256i remainder = _mm256_and_si256(increment, _mm256_set1_epi32(3));
    __m256i extra[4];
    for (int k = 0; k < 4; ++k) extra[k] = _mm256_cmpgt_epi32(remainder, _mm256_set1_epi32(job.dither[k]));
    const __m256i mask = _mm256_set1_epi32(0x3FFF);
    const __m256i weightRow = _mm256_set1_epi32(0x7F0);
    __m256i phase = load8(job.phase.data());
    __m256i offset = load8(job.rowBase.data());
    const auto step = [&](int s) {
        store8(rowOffsets[s].data(), offset);
        store8(weightOffsets[s].data(), _mm256_and_si256(_mm256_srli_epi32(phase, 3), weightRow));
        const __m256i p = _mm256_sub_epi32(_mm256_add_epi32(phase, quarter), extra[s & 3]);
        offset = _mm256_add_epi32(offset, _mm256_slli_epi32(_mm256_srli_epi32(p, 14), 2));
        phase = _mm256_and_si256(p, mask);
    };
    int s = 0;
    for (; s + 4 <= n; s += 4) {
        for (int k = 0; k < 4; ++k) step(s + k);
    }
    for (; s < n; ++s) step(s);
    store8(rowOffsets[n].data(), offset);
    store8(job.phase.data(), phase);
}

}  // namespace gs88::phase_lanes
