#pragma once
// Rows of 4-bit codes drawn eight pixels in one step on x86-64 processors with SSE4.1: the 16 colours of a
// palette block become two byte tables that a byte shuffle looks up for all eight codes at once. Callers run
// their row loops through these only when pixelVectors() says the processor has them, and keep plain loops
// for every other processor.

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define X68K_PIXEL_VECTORS __attribute__((target("sse4.1")))
#endif

namespace x68k {

bool pixelVectors();
// Tests turn the vectors off to compare the plain loops with them.
void allowPixelVectors(bool allowed);

#if defined(__x86_64__)

// Codes of a row, code k in byte lane k.
using PixelCodes = __m128i;

X68K_PIXEL_VECTORS inline PixelCodes codesOfLanes(uint64_t lanes) {
    return _mm_cvtsi64_si128(static_cast<long long>(lanes));
}

// Eight codes from four pattern bytes as they lie in memory, each byte's high nibble the left pixel.
X68K_PIXEL_VECTORS inline PixelCodes codesOfPattern(const uint8_t* bytes) {
    int32_t word;
    std::memcpy(&word, bytes, sizeof word);
    const __m128i packed = _mm_cvtsi32_si128(word);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    return _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(packed, 4), nibble), _mm_and_si128(packed, nibble));
}

// With flip, the first count lanes in the opposite order, for a horizontally flipped cell. A select of the
// shuffle order rather than a branch: cells flip at random as often as not.
template <int32_t Count>
X68K_PIXEL_VECTORS inline PixelCodes reversedIf(PixelCodes codes, bool flip) {
    const __m128i straight = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i backwards = Count == 8 ? _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15)
                                         : _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i order = _mm_blendv_epi8(straight, backwards, _mm_set1_epi8(static_cast<char>(-int32_t{flip})));
    return _mm_shuffle_epi8(codes, order);
}

// Lanes 8-15 moved down to 0-7.
X68K_PIXEL_VECTORS inline PixelCodes upperCodes(PixelCodes codes) {
    return _mm_srli_si128(codes, 8);
}

// Eight pixels from lanes 0-7 of codes. Fill draws code 0 as colour 0; over leaves those pixels as they are.
// Pixels of a non-zero code get flag in their flags.
template <bool Fill>
X68K_PIXEL_VECTORS inline void drawCodes(PixelCodes codes, const uint16_t* colours, uint16_t* pixels, uint8_t* flags,
                                         uint8_t flag) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 8));
    const __m128i byteMask = _mm_set1_epi16(0xFF);
    const __m128i lowBytes = _mm_packus_epi16(_mm_and_si128(low, byteMask), _mm_and_si128(high, byteMask));
    const __m128i highBytes = _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8));
    __m128i drawn = _mm_unpacklo_epi8(_mm_shuffle_epi8(lowBytes, codes), _mm_shuffle_epi8(highBytes, codes));
    const __m128i clear = _mm_cmpeq_epi8(codes, _mm_setzero_si128());
    if constexpr (!Fill) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        drawn = _mm_blendv_epi8(drawn, old, _mm_unpacklo_epi8(clear, clear));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), drawn);
    const __m128i oldFlags = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(flags));
    const __m128i newFlags = _mm_andnot_si128(clear, _mm_set1_epi8(static_cast<char>(flag)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(flags), _mm_or_si128(oldFlags, newFlags));
}

#endif

}  // namespace x68k
