// Mixing eight samples to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/mix_lanes.hpp"

namespace gs88::mix_lanes {

namespace {

// The sends held in registers for the whole row. With kNarrow, level x x + 511 [x < 0] fits in 32 bits and one
// product and shift give the quotient rounded toward zero.
template <int kCount, bool kClamp, bool kNarrow>
void addEach(const int32_t* x, int count, const Send* sends) {
    const __m256i low9 = _mm256_set1_epi32(511);
    int32_t* rows[kCount];
    const int32_t* froms[kCount];
    __m256i levels[kCount];
    __m256i lowLevels[kCount];
    for (int k = 0; k < kCount; ++k) {
        rows[k] = sends[k].row;
        froms[k] = sends[k].from;
        levels[k] = _mm256_set1_epi32(sends[k].level);
        lowLevels[k] = _mm256_set1_epi32(sends[k].level | (511 << 16));
    }
    for (int s = 0; s < count; s += 8) {
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + s));
        const __m256i high = _mm256_srai_epi32(xv, 9);
        const __m256i low =
            _mm256_or_si256(_mm256_and_si256(xv, low9), _mm256_slli_epi32(_mm256_srli_epi32(xv, 31), 16));
        const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(xv, 31), low9);
        for (int k = 0; k < kCount; ++k) {
            const __m256i scaled = kNarrow
                                       ? _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(xv, levels[k]), bias), 9)
                                       : _mm256_add_epi32(_mm256_madd_epi16(high, levels[k]),
                                                          _mm256_srli_epi32(_mm256_madd_epi16(low, lowLevels[k]), 9));
            __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(froms[k] + s)), scaled);
            if (kClamp) {
                sum =
                    _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(-0x800000));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[k] + s), sum);
        }
    }
}

template <int kCount>
std::array<std::array<AddForm, 2>, 2> formsOf() {
    return {{{addEach<kCount, false, false>, addEach<kCount, false, true>},
             {addEach<kCount, true, false>, addEach<kCount, true, true>}}};
}

}  // namespace

AddForms addFormsAvx2() {
    return {formsOf<1>(), formsOf<2>(), formsOf<3>(), formsOf<4>()};
}

}  // namespace gs88::mix_lanes
