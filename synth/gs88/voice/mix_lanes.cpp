/*
 * Scales a voice's block by each send's level and adds it to that send's row, four samples to a
 * vector. One kernel does the arithmetic, and templates fix its send count and clamp so that
 * tables of plain function pointers can offer it. A pair of voices runs the kernel twice over the
 * same rows. The selectors return these tables or the AVX2 ones, by what the processor supports.
 */
#include "synth/gs88/voice/mix_lanes.hpp"

#include <emmintrin.h>

#include "synth/common/cpu_features.hpp"

namespace gs88::mix_lanes {

// Takes at most four sends, the size of the level arrays; x and each send's from and row must be
// 16-byte aligned for the loads and stores.
void addSendsSse2(const int32_t* x, int count, const Send* sends, int sendCount, bool clamp, bool) {
    const __m128i low9 = _mm_set1_epi32(511);
    const __m128 lowest = _mm_set1_ps(-8388608.0f);
    const __m128 highest = _mm_set1_ps(8388607.0f);
    __m128i levels[4];
    __m128i lowLevels[4];
    for (int k = 0; k < sendCount; ++k) {
        levels[k] = _mm_set1_epi32(sends[k].level);
        lowLevels[k] = _mm_set1_epi32(sends[k].level | (511 << 16));
    }
    for (int s = 0; s < count; s += 4) {
        const __m128i xv = _mm_load_si128(reinterpret_cast<const __m128i*>(x + s));
        const __m128i high = _mm_srai_epi32(xv, 9);
        const __m128i low = _mm_or_si128(_mm_and_si128(xv, low9), _mm_slli_epi32(_mm_srli_epi32(xv, 31), 16));
        for (int k = 0; k < sendCount; ++k) {
            // Level 3 and x = -1 give high -1 and low 511 with a 1 above it: -3 + ((3 x 511 + 511)
            // >> 9) = -3 + 3 = 0.
            const __m128i scaled =
                _mm_add_epi32(_mm_madd_epi16(high, levels[k]), _mm_srli_epi32(_mm_madd_epi16(low, lowLevels[k]), 9));
            __m128i sum = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(sends[k].from + s)), scaled);
            if (clamp) {
                // Exact in floats up to 2^24; beyond, any rounding stays beyond the clamp.
                sum = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_cvtepi32_ps(sum), lowest), highest));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(sends[k].row + s), sum);
        }
    }
}

namespace {

template <int kCount, bool kClamp>
void addFormSse2(const int32_t* x, int count, const Send* sends) {
    addSendsSse2(x, count, sends, kCount, kClamp, false);
}

template <int kCount>
std::array<std::array<AddForm, 2>, 2> formsOf() {
    // Both narrow entries hold the same form: SSE2 has no 32-bit low multiply, so the split serves
    // either width.
    return {{{addFormSse2<kCount, false>, addFormSse2<kCount, false>},
             {addFormSse2<kCount, true>, addFormSse2<kCount, true>}}};
}

// The second voice adds to the rows the first has just written.
template <int kCount>
void addPairSse2(const int32_t* x, const int32_t* y, int count, const Send* sends, const Send* pairSends) {
    addSendsSse2(x, count, sends, kCount, false, false);
    Send second[kCount];
    for (int k = 0; k < kCount; ++k) second[k] = {sends[k].row, sends[k].row, pairSends[k].level};
    addSendsSse2(y, count, second, kCount, false, false);
}

}  // namespace

AddForms addFormsSse2() {
    return {formsOf<1>(), formsOf<2>(), formsOf<3>(), formsOf<4>()};
}

AddForms addSendsForms() {
    return synth::hasAvx2() ? addFormsAvx2() : addFormsSse2();
}

AddPairForms addPairFormsSse2() {
    return {{{addPairSse2<1>, addPairSse2<1>},
             {addPairSse2<2>, addPairSse2<2>},
             {addPairSse2<3>, addPairSse2<3>},
             {addPairSse2<4>, addPairSse2<4>}}};
}

AddPairForms addPairForms() {
    return synth::hasAvx2() ? addPairFormsAvx2() : addPairFormsSse2();
}

}  // namespace gs88::mix_lanes
