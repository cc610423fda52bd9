// Mixing eight samples to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/mix_lanes.hpp"

namespace gs88::mix_lanes {

void addSendsAvx2(const int32_t* x, int count, const Send* sends, int sendCount) {
    const __m256i low9 = _mm256_set1_epi32(511);
    __m256i levels[4];
    __m256i lowLevels[4];
    for (int k = 0; k < sendCount; ++k) {
        levels[k] = _mm256_set1_epi32(sends[k].level);
        lowLevels[k] = _mm256_set1_epi32(sends[k].level | (511 << 16));
    }
    for (int s = 0; s < count; s += 8) {
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + s));
        const __m256i high = _mm256_srai_epi32(xv, 9);
        const __m256i low =
            _mm256_or_si256(_mm256_and_si256(xv, low9), _mm256_slli_epi32(_mm256_srli_epi32(xv, 31), 16));
        for (int k = 0; k < sendCount; ++k) {
            const __m256i scaled = _mm256_add_epi32(_mm256_madd_epi16(high, levels[k]),
                                                    _mm256_srli_epi32(_mm256_madd_epi16(low, lowLevels[k]), 9));
            __m256i* cell = reinterpret_cast<__m256i*>(sends[k].row + s);
            __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(cell), scaled);
            if (sends[k].saturates) {
                sum =
                    _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(-0x800000));
            }
            _mm256_storeu_si256(cell, sum);
        }
    }
}

}  // namespace gs88::mix_lanes
