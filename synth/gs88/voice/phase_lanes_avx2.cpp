// The phases eight lanes to a vector; built for AVX2 and chosen at run time. Each lane's row offset x 4096 and its
// phase share one word, so that one add a sample moves both: the phase's carries land on the offset as 4 bytes an
// advance.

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
    // The step of each sample s with s & 3 = k: the quarter, and one more where the dither index is below the
    // remainder.
    __m256i move[4];
    for (int k = 0; k < 4; ++k) {
        move[k] = _mm256_sub_epi32(quarter, _mm256_cmpgt_epi32(remainder, _mm256_set1_epi32(job.dither[k])));
    }
    const __m256i rowMask = _mm256_set1_epi32(~3);
    const __m256i weightRow = _mm256_set1_epi32(0x7F0);
    // Offsets below kRowOffsetBound (2^20) fit above the phase at x 4096.
    __m256i place = _mm256_or_si256(_mm256_slli_epi32(load8(job.rowBase.data()), 12), load8(job.phase.data()));
    const auto rowOffset = [&] { return _mm256_and_si256(_mm256_srli_epi32(place, 12), rowMask); };
    const auto step = [&](int s) {
        store8(rowOffsets[s].data(), rowOffset());
        store8(weightOffsets[s].data(), _mm256_and_si256(_mm256_srli_epi32(place, 3), weightRow));
        place = _mm256_add_epi32(place, move[s & 3]);
    };
    int s = 0;
    for (; s + 4 <= n; s += 4) {
        for (int k = 0; k < 4; ++k) step(s + k);
    }
    for (; s < n; ++s) step(s);
    store8(rowOffsets[n].data(), rowOffset());
    store8(job.phase.data(), _mm256_and_si256(place, _mm256_set1_epi32(0x3FFF)));
}

}  // namespace gs88::phase_lanes
