#include "synth/gs88/voice/wave_runs.hpp"

#include <emmintrin.h>

namespace gs88::wave_runs {

namespace {

void store4(int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (step & 7, step >> 3) as 16-bit halves: |step| < 2^17 keeps step >> 3 within 16 bits.
__m128i splitStep(__m128i step) {
    return _mm_or_si128(_mm_and_si128(step, _mm_set1_epi32(7)),
                        _mm_and_si128(_mm_slli_epi32(step, 13), _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u))));
}

struct Sse2Kernel {
    static uint32_t run(const uint8_t* bytes, int count, int32_t exponent, bool silent, uint32_t accumulator,
                        int32_t* steps, int32_t* track);
};

uint32_t Sse2Kernel::run(const uint8_t* bytes, int count, int32_t exponent, bool silent, uint32_t accumulator,
                         int32_t* steps, int32_t* track) {
    const __m128i raw = silent ? _mm_setzero_si128() : _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i low16 = _mm_srai_epi16(_mm_unpacklo_epi8(raw, raw), 8);
    const __m128i high16 = _mm_srai_epi16(_mm_unpackhi_epi8(raw, raw), 8);
    const __m128i deltas[4] = {
        _mm_srai_epi32(_mm_unpacklo_epi16(low16, low16), 16), _mm_srai_epi32(_mm_unpackhi_epi16(low16, low16), 16),
        _mm_srai_epi32(_mm_unpacklo_epi16(high16, high16), 16), _mm_srai_epi32(_mm_unpackhi_epi16(high16, high16), 16)};
    const __m128i power = _mm_set1_epi32(1 << exponent);
    const __m128i mask = _mm_set1_epi32(kWeightedMask[exponent]);
    __m128i base = _mm_set1_epi32(static_cast<int32_t>(accumulator));
    for (int i = 0; i < count; i += 4) {
        // Lanes past the run add nothing.
        const __m128i valid = _mm_cmpgt_epi32(_mm_set1_epi32(count - i), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i step = _mm_and_si128(_mm_madd_epi16(deltas[i / 4], power), valid);
        store4(steps + i, splitStep(step));
        __m128i sum = _mm_add_epi32(step, _mm_slli_si128(step, 4));
        sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
        const __m128i before = _mm_and_si128(_mm_add_epi32(base, _mm_sub_epi32(sum, step)), _mm_set1_epi32(0x3FFFF));
        store4(track + i, _mm_or_si128(_mm_slli_epi32(before, 2), mask));
        base = _mm_add_epi32(base, _mm_shuffle_epi32(sum, 0xFF));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(base));
}

}  // namespace

uint32_t recordSse2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                    int32_t* track) {
    return recordGroups<Sse2Kernel>(bank, position, count, accumulator, steps, track);
}

RecordStretch record() {
    static const RecordStretch kernel = __builtin_cpu_supports("avx2") ? recordAvx2 : recordSse2;
    return kernel;
}

}  // namespace gs88::wave_runs
