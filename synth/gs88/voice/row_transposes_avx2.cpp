// The transposes eight by eight; built for AVX2 and chosen at run time. What is left below a multiple of eight
// samples takes the four-lane form.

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

void rowsToCellsAvx2(const std::array<const int32_t*, 8>& rows, int32_t* cells, int cellStride, int from, int count) {
    const int whole = from + ((count - from) & ~7);
    // Held in a local, as above.
    const std::array<const int32_t*, 8> source = rows;
    for (int s = from; s < whole; s += 8) {
        __m256i v[8];
        for (int i = 0; i < 8; ++i) v[i] = load8(source[i] + s);
        synth::transposeEightByEight(v);
        for (int i = 0; i < 8; ++i) store8(cells + (s + i) * cellStride, v[i]);
    }
    if (whole < count) rowsToCellsSse2(rows, cells, cellStride, whole, count);
}

}  // namespace gs88::row_transposes
