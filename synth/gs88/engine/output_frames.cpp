/*
 * Turns the effects' integer output frames into separate float channels. writeOutputFrames takes
 * four frames per step with SSE2 and leaves the last zero to three to writeOne, which goes through
 * outputSample. Both paths mask the same bits and multiply by the same scale, so a sample's value
 * does not depend on the path that wrote it.
 */
#include "synth/gs88/engine/output_frames.hpp"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>

namespace gs88 {

namespace {

constexpr float kOutputScale = 1.0f / 8388608.0f;  // 24-bit words, full scale 2^23
// Masking a two's complement word rounds down, not toward zero: 100 becomes 64 and -1 becomes -64.
constexpr int32_t kKeptBits = ~int32_t{0x3F};

// frameSamples reads all four words in one 16-byte load starting at left, so they must lie
// together in this order.
static_assert(offsetof(EffectFrame, left) == 0 && offsetof(EffectFrame, right) == 4 &&
              offsetof(EffectFrame, left2) == 8 && offsetof(EffectFrame, right2) == 12);

// One frame's four words as floats, in the order of the frame.
__m128 frameSamples(const EffectFrame& frame) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&frame.left));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(words, _mm_set1_epi32(kKeptBits))), _mm_set1_ps(kOutputScale));
}

void writeOne(const EffectFrame& frame, const OutputChannels& out, int at) {
    out.left[at] = outputSample(frame.left);
    out.right[at] = outputSample(frame.right);
    if (out.left2 != nullptr) {
        out.left2[at] = outputSample(frame.left2);
        out.right2[at] = outputSample(frame.right2);
    }
}

}  // namespace

float outputSample(int32_t word) {
    return static_cast<float>(word & kKeptBits) * kOutputScale;
}

void writeOutputFrames(const EffectFrame* frames, int n, const OutputChannels& out, int at) {
    int i = 0;
    // Four frames at a time: their words as floats, turned from frames into channels.
    for (; i + 4 <= n; i += 4) {
        __m128 left = frameSamples(frames[i]);
        __m128 right = frameSamples(frames[i + 1]);
        __m128 left2 = frameSamples(frames[i + 2]);
        __m128 right2 = frameSamples(frames[i + 3]);
        // Until this transpose each register holds one whole frame; only afterwards do the names
        // fit the contents.
        _MM_TRANSPOSE4_PS(left, right, left2, right2);
        _mm_storeu_ps(out.left + at + i, left);
        _mm_storeu_ps(out.right + at + i, right);
        if (out.left2 != nullptr) {
            _mm_storeu_ps(out.left2 + at + i, left2);
            _mm_storeu_ps(out.right2 + at + i, right2);
        }
    }
    for (; i < n; ++i) writeOne(frames[i], out, at + i);
}

}  // namespace gs88
