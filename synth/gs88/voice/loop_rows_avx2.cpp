// The replay of a recorded loop eight rows to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/loop_rows.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::loop_rows {

void repeatRowsAvx2(int32_t* steps, int32_t* track, int length, uint32_t moved) {
    // Eight rows a step: a loop is longer than that, so every row read is already written.
    const __m256i add = _mm256_set1_epi32(static_cast<int32_t>(moved));
#pragma GCC unroll 4
    for (int r = length; r < length + kRepeatRows; r += 8) {
        store8(steps + r, load8(steps + r - length));
        store8(track + r, _mm256_add_epi32(load8(track + r - length), add));
    }
}

int replayLoopAvx2(const LoopRows& loop, int from, int count, uint32_t accumulator, int32_t* steps, int32_t* track) {
    return replayPasses(loop, from, count, accumulator, steps, track,
                        [&](int i, int k, uint32_t offset, int32_t* toSteps, int32_t* toTrack) {
                            const __m256i add = _mm256_set1_epi32(static_cast<int32_t>(offset));
                            for (int r = 0; r < k; r += 8) {
                                store8(toSteps + r, load8(loop.steps + i + r));
                                store8(toTrack + r, _mm256_add_epi32(load8(loop.track + i + r), add));
                            }
                        });
}

void combineRowsAvx2(const int32_t* steps, const int32_t* track, int length, int count, int32_t* rows) {
    // Four rows a round in both loops: their bookkeeping would otherwise be half the work.
#pragma GCC unroll 4
    for (int r = 0; r < length; ++r) {
        const __m128i fromSteps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + 4 * r), _mm_insert_epi32(fromSteps, track[r], 3));
    }
    // The repeats are the rows one loop before with the track moved by the loop's total, two rows a step: a loop is
    // longer than that, so every row read is already written (one row past count may be written too).
    const int32_t moved = track[length] - track[0];
    const __m256i add = _mm256_setr_epi32(0, 0, 0, moved, 0, 0, 0, moved);
#pragma GCC unroll 4
    for (int r = length; r < count; r += 2) {
        store8(rows + 4 * r, _mm256_add_epi32(load8(rows + 4 * (r - length)), add));
    }
}

}  // namespace gs88::loop_rows
