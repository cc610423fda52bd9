/*
 * Turns 32-bit words between sample order and row order with four-by-four SSE2 transposes, and
 * picks these kernels or the AVX2 ones by the processor. Eight lanes are handled as two halves of
 * four, and samples beyond the last multiple of four are moved word by word. The two public
 * functions only forward through pointers set at start, so a change to one kernel's result needs
 * the same change in its AVX2 twin.
 */
#include "synth/gs88/voice/row_transposes.hpp"

#include <emmintrin.h>

#include "synth/common/cpu_features.hpp"

namespace gs88::row_transposes {

namespace {

__m128i load4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void store4(int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Four vectors of four lanes turned the other way.
void transposeFour(__m128i (&v)[4]) {
    // The low unpack of a and b gives a0 b0 a1 b1, and the 64-bit unpack joins it with c0 d0 c1 d1
    // into a0 b0 c0 d0. The pairs sit in locals because v is overwritten in place.
    const __m128i ab0 = _mm_unpacklo_epi32(v[0], v[1]);
    const __m128i cd0 = _mm_unpacklo_epi32(v[2], v[3]);
    const __m128i ab1 = _mm_unpackhi_epi32(v[0], v[1]);
    const __m128i cd1 = _mm_unpackhi_epi32(v[2], v[3]);
    v[0] = _mm_unpacklo_epi64(ab0, cd0);
    v[1] = _mm_unpackhi_epi64(ab0, cd0);
    v[2] = _mm_unpacklo_epi64(ab1, cd1);
    v[3] = _mm_unpackhi_epi64(ab1, cd1);
}

}  // namespace

void planesToRowsSse2(const Lanes* planes, const std::array<int32_t*, 8>& rows, int from, int count) {
    // The number of samples is rounded down to four, not the end index: from 3 and count 13 give
    // whole 11, leaving samples 11 and 12 to the tail loop. from must not exceed count, or whole
    // would land before from.
    const int whole = from + ((count - from) & ~3);
    for (int j0 = 0; j0 < 8; j0 += 4) {
        for (int s = from; s < whole; s += 4) {
            __m128i v[4];
            for (int i = 0; i < 4; ++i) v[i] = load4(planes[s + i].data() + j0);
            transposeFour(v);
            for (int i = 0; i < 4; ++i) store4(rows[j0 + i] + s, v[i]);
        }
    }
    for (int s = whole; s < count; ++s) {
        for (int j = 0; j < 8; ++j) rows[j][s] = planes[s][j];
    }
}

void blockToCellsSse2(const std::array<const int32_t*, 8>& rows, int32_t* cells, int cellStride, int from, int count) {
    const int whole = from + ((count - from) & ~3);
    for (int c = 0; c < 8; c += 4) {
        for (int s = from; s < whole; s += 4) {
            __m128i v[4];
            for (int i = 0; i < 4; ++i) v[i] = load4(rows[c + i] + s);
            transposeFour(v);
            for (int i = 0; i < 4; ++i) store4(cells + (s + i) * cellStride + c, v[i]);
        }
    }
    for (int s = whole; s < count; ++s) {
        for (int c = 0; c < 8; ++c) cells[s * cellStride + c] = rows[c][s];
    }
}

void rowsToCellsSse2(const int32_t* rows, int rowStride, uint8_t written, int32_t* cells, int count) {
    // Where a block holds no rows, every cell is cleared in one pass, a sample's at a time, and the blocks with rows
    // are transposed over theirs.
    if (written != 0xFF) {
        for (int s = 0; s < count; ++s) {
            for (int c = 0; c < kCellChannels; c += 4) store4(cells + s * kCellChannels + c, _mm_setzero_si128());
        }
    }
    for (int b = 0; b < kCellChannels / 8; ++b) {
        if (((written >> b) & 1) == 0) continue;
        std::array<const int32_t*, 8> block;
        // Block 2 takes rows 16 to 23. This form reads them only below count.
        for (int i = 0; i < 8; ++i) block[i] = rows + (8 * b + i) * rowStride;
        blockToCellsSse2(block, cells + 8 * b, kCellChannels, 0, count);
    }
}

namespace {

// Chosen once, at start, so that each call goes straight to its kernel.
const auto kPlanesToRows = synth::hasAvx2() ? planesToRowsAvx2 : planesToRowsSse2;
const auto kRowsToCells = synth::hasAvx2() ? rowsToCellsAvx2 : rowsToCellsSse2;

}  // namespace

void planesToRows(const Lanes* planes, const std::array<int32_t*, 8>& rows, int from, int count) {
    kPlanesToRows(planes, rows, from, count);
}

void rowsToCells(const int32_t* rows, int rowStride, uint8_t written, int32_t* cells, int count) {
    kRowsToCells(rows, rowStride, written, cells, count);
}

}  // namespace gs88::row_transposes
