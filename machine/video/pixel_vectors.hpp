#pragma once
// Eight pixels of 4-bit codes drawn in one step on processors with SSE4.1: the 16 colours of a palette block
// become two byte tables that a byte shuffle looks up for all eight codes at once. Callers run their row loops
// through these only when pixelVectors() says the processor has them; elsewhere a plain loop stands in, so that
// the code builds on every target.

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define X68K_PIXEL_VECTORS __attribute__((target("sse4.1")))
#else
#define X68K_PIXEL_VECTORS
#endif

namespace x68k {

bool pixelVectors();
// Tests turn the vectors off to compare the plain loops with them.
void allowPixelVectors(bool allowed);

// codes: eight 4-bit codes, code k in byte lane k. Fill draws code 0 as colour 0; over leaves those pixels as
// they are. Pixels of a non-zero code get flag in their flags.
template <bool Fill>
X68K_PIXEL_VECTORS inline void drawCodes(uint64_t codes, const uint16_t* colours, uint16_t* pixels, uint8_t* flags,
                                         uint8_t flag) {
#if defined(__x86_64__)
    const __m128i code = _mm_cvtsi64_si128(static_cast<long long>(codes));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 8));
    const __m128i byteMask = _mm_set1_epi16(0xFF);
    const __m128i lowBytes = _mm_packus_epi16(_mm_and_si128(low, byteMask), _mm_and_si128(high, byteMask));
    const __m128i highBytes = _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8));
    __m128i drawn = _mm_unpacklo_epi8(_mm_shuffle_epi8(lowBytes, code), _mm_shuffle_epi8(highBytes, code));
    const __m128i clear = _mm_cmpeq_epi8(code, _mm_setzero_si128());
    if constexpr (!Fill) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        drawn = _mm_blendv_epi8(drawn, old, _mm_unpacklo_epi8(clear, clear));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), drawn);
    const __m128i oldFlags = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(flags));
    const __m128i newFlags = _mm_andnot_si128(clear, _mm_set1_epi8(static_cast<char>(flag)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(flags), _mm_or_si128(oldFlags, newFlags));
#else
    for (int32_t k = 0; k < 8; ++k) {
        const uint32_t c = (codes >> (8 * k)) & 0xF;
        if (Fill || c != 0) pixels[k] = colours[c];
        if (c != 0) flags[k] = static_cast<uint8_t>(flags[k] | flag);
    }
#endif
}

}  // namespace x68k
