#include "synth/mu2000/tone_generator/sample_unpack.hpp"

#include <immintrin.h>

#include "synth/common/cpu_features.hpp"

#define SAMPLE_UNPACK_SSSE3 __attribute__((target("ssse3")))

namespace smu2000 {
namespace {

int16_t top_12_bits(int32_t bits) {
    return static_cast<int16_t>((bits & 0xFFF) << 4);
}

bool have_ssse3() {
    return synth::hasSsse3();
}

// Eight samples from the twelve bytes at b: each 16-bit lane takes the two bytes that hold its sample, the even
// lanes' sample in the low twelve bits, the odd lanes' in the high twelve.
SAMPLE_UNPACK_SSSE3 void unpack_12bit_eights(const uint8_t*& b, int32_t& j, int32_t count, int16_t* out) {
    const __m128i pairs = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
    const __m128i odd = _mm_set1_epi32(int32_t(0xFFFF0000u));
    const __m128i odd_bits = _mm_set1_epi32(int32_t(0xFFF00000u));
    // Sixteen bytes are loaded for the twelve used: only while the samples left hold them.
    for (; j + 11 <= count; j += 8, b += 12) {
        const __m128i lanes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), pairs);
        const __m128i even = _mm_andnot_si128(odd, _mm_slli_epi16(lanes, 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_or_si128(even, _mm_and_si128(lanes, odd_bits)));
    }
}

}  // namespace

void unpack_12bit_forward(const uint8_t* bytes, int32_t offset, int32_t count, int16_t* out) {
    const uint8_t* b = bytes + offset / 8;
    int32_t j = 0;
    if (offset & 4 && count > 0) {
        out[j++] = top_12_bits(b[0] >> 4 | b[1] << 4);
        b += 2;
    }
    if (have_ssse3()) unpack_12bit_eights(b, j, count, out);
    for (; j + 2 <= count; j += 2, b += 3) {
        out[j] = top_12_bits(b[0] | b[1] << 8);
        out[j + 1] = top_12_bits(b[1] >> 4 | b[2] << 4);
    }
    if (j < count) out[j] = top_12_bits(b[0] | b[1] << 8);
}

void unpack_8bit_forward(const uint8_t* bytes, int32_t count, int16_t* out) {
    int32_t j = 0;
    for (const __m128i zero = _mm_setzero_si128(); j + 16 <= count; j += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_unpacklo_epi8(zero, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 8), _mm_unpackhi_epi8(zero, b));
    }
    for (; j < count; ++j) out[j] = static_cast<int16_t>(bytes[j] << 8);
}

}  // namespace smu2000
