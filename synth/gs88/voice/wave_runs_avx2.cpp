// Recording a stretch eight samples to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/wave_runs.hpp"

namespace gs88::wave_runs {

namespace {

struct Avx2Kernel {
    static uint32_t run(const uint8_t* bytes, int count, int32_t exponent, bool silent, uint32_t accumulator,
                        int32_t* steps, int32_t* track);
};

uint32_t Avx2Kernel::run(const uint8_t* bytes, int count, int32_t exponent, bool silent, uint32_t accumulator,
                         int32_t* steps, int32_t* track) {
    const __m128i shift = _mm_cvtsi32_si128(exponent);
    const __m256i mask = _mm256_set1_epi32(kWeightedMask[exponent]);
    const __m256i low18 = _mm256_set1_epi32(0x3FFFF);
    __m256i base = _mm256_set1_epi32(static_cast<int32_t>(accumulator));
    for (int i = 0; i < count; i += 8) {
        const __m256i deltas = silent
                                   ? _mm256_setzero_si256()
                                   : _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i)));
        // Lanes past the run add nothing.
        const __m256i valid =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i step = _mm256_and_si256(_mm256_sll_epi32(deltas, shift), valid);
        const __m256i split = _mm256_or_si256(
            _mm256_and_si256(step, _mm256_set1_epi32(7)),
            _mm256_and_si256(_mm256_slli_epi32(step, 13), _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + i), split);
        // Prefix sums within each half, then the low half's total carried into the high half.
        __m256i sum = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
        sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
        sum = _mm256_add_epi32(sum, _mm256_shuffle_epi32(_mm256_permute2x128_si256(sum, sum, 0x08), 0xFF));
        const __m256i before = _mm256_and_si256(_mm256_add_epi32(base, _mm256_sub_epi32(sum, step)), low18);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(track + i), _mm256_or_si256(_mm256_slli_epi32(before, 2), mask));
        base = _mm256_add_epi32(base, _mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(7)));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(base)));
}

}  // namespace

uint32_t recordAvx2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                    int32_t* track) {
    return recordGroups<Avx2Kernel>(bank, position, count, accumulator, steps, track);
}

}  // namespace gs88::wave_runs
