// The transposes eight by eight; built for AVX2 and chosen at run time. What the planes leave below a multiple of
// eight samples takes the four-lane form.

#include <immintrin.h>

#include <cstdint>

#include "synth/common/lane_transpose.hpp"
#include "synth/gs88/voice/row_transposes.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::row_transposes {

void planesToRowsAvx2(const Lanes* planes, const std::array<int32_t*, 8>& rows, int from, int count) {
    const int whole = from + ((count - from) & ~7);
    // The rows held in locals: the stores could alias the caller's array, which would reload them every round.
    const std::array<int32_t*, 8> to = rows;
    for (int s = from; s < whole; s += 8) {
        __m256i v[8];
        for (int i = 0; i < 8; ++i) v[i] = load8(planes[s + i].data());
        synth::transposeEightByEight(v);
        for (int j = 0; j < 8; ++j) store8(to[j] + s, v[j]);
    }
    if (whole < count) planesToRowsSse2(planes, rows, whole, count);
}

void rowsToCellsAvx2(const int32_t* rows, int rowStride, uint8_t written, int32_t* cells, int count) {
    // Where a block holds no rows, every cell is cleared in one pass, a sample's at a time, and the blocks with rows
    // are transposed over theirs, eight samples a round; the last round stores only the samples below count. The
    // clear takes 32-byte stores only on cells that start on 32 bytes, where none splits a cache line.
    if (written != 0xFF) {
        if (reinterpret_cast<uintptr_t>(cells) % 32 == 0) {
            const __m256i zero = _mm256_setzero_si256();
            for (int s = 0; s < count; ++s) {
                for (int c = 0; c < kCellChannels; c += 8) store8(cells + s * kCellChannels + c, zero);
            }
        } else {
            for (int s = 0; s < count; ++s) {
                for (int c = 0; c < kCellChannels; c += 4) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + s * kCellChannels + c), _mm_setzero_si128());
                }
            }
        }
    }
    for (int b = 0; b < kCellChannels / 8; ++b) {
        if (((written >> b) & 1) == 0) continue;
        int32_t* const block = cells + 8 * b;
        const int32_t* const from = rows + 8 * b * rowStride;
        for (int s = 0; s < count; s += 8) {
            const int samples = count - s < 8 ? count - s : 8;
            __m256i v[8];
            for (int i = 0; i < 8; ++i) v[i] = load8(from + i * rowStride + s);
            synth::transposeEightByEight(v);
            int32_t* const at = block + s * kCellChannels;
            if (samples == 8) {
                for (int i = 0; i < 8; ++i) store8(at + i * kCellChannels, v[i]);
            } else {
                for (int i = 0; i < samples; ++i) store8(at + i * kCellChannels, v[i]);
            }
        }
    }
}

}  // namespace gs88::row_transposes
