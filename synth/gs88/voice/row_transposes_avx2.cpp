// The transposes eight by eight; built for AVX2 and chosen at run time. What the planes leave below a multiple of
// eight samples takes the four-lane form.

#include <immintrin.h>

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
    // Eight samples a round, block after block: a block with rows is transposed, the others take zeros, so that each
    // cell is written once. The last round stores only the samples below count.
    const __m256i zero = _mm256_setzero_si256();
    for (int s = 0; s < count; s += 8) {
        const int samples = count - s < 8 ? count - s : 8;
        int32_t* const at = cells + s * kCellChannels;
        for (int b = 0; b < kCellChannels / 8; ++b) {
            int32_t* const block = at + 8 * b;
            if (((written >> b) & 1) == 0) {
                if (samples == 8) {
                    for (int i = 0; i < 8; ++i) store8(block + i * kCellChannels, zero);
                } else {
                    for (int i = 0; i < samples; ++i) store8(block + i * kCellChannels, zero);
                }
                continue;
            }
            const int32_t* const from = rows + 8 * b * rowStride + s;
            __m256i v[8];
            for (int i = 0; i < 8; ++i) v[i] = load8(from + i * rowStride);
            synth::transposeEightByEight(v);
            if (samples == 8) {
                for (int i = 0; i < 8; ++i) store8(block + i * kCellChannels, v[i]);
            } else {
                for (int i = 0; i < samples; ++i) store8(block + i * kCellChannels, v[i]);
            }
        }
    }
}

}  // namespace gs88::row_transposes
