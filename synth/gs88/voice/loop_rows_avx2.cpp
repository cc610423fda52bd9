// The replay of a recorded loop eight rows to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/loop_rows.hpp"
#include "synth/gs88/voice/wave_lanes.hpp"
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

namespace {

// wave_lanes::combinedAccumulator of eight track rows.
__m256i combinedAccumulators(__m256i track) {
    return _mm256_blend_epi16(_mm256_and_si256(track, _mm256_set1_epi32(0xF)), _mm256_slli_epi32(track, 12), 0xAA);
}

__m128i load4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

void combineRowsAvx2(const int32_t* steps, const int32_t* track, int length, int count, int32_t* rows) {
    // The loop's rows eight a round, two to a vector, each track row moved into its row's fourth word. Up to seven
    // rows past the loop are written too, which the repeats then write again.
    for (int r = 0; r < length; r += 8) {
        const __m256i accumulators = combinedAccumulators(load8(track + r));
        for (int i = 0; i < 8; i += 2) {
            const __m256i pair =
                _mm256_inserti128_si256(_mm256_castsi128_si256(load4(steps + r + i)), load4(steps + r + i + 1), 1);
            const __m256i placed =
                _mm256_permutevar8x32_epi32(accumulators, _mm256_setr_epi32(0, 0, 0, i, 0, 0, 0, i + 1));
            store8(rows + 4 * (r + i), _mm256_blend_epi32(pair, placed, 0x88));
        }
    }
    // The repeats are the rows one loop before with the track moved by the loop's total, two rows a step: a loop is
    // longer than that, so every row read is already written (one row past count may be written too). A repeat adds
    // at most 12 to a split accumulator's low half, a few hundred in all, far below its bound.
    static_assert(kRecordRows / kMinLength * 12 < (1 << 15));
    const int32_t moved =
        wave_lanes::combinedAccumulator(static_cast<uint32_t>(track[length]) - static_cast<uint32_t>(track[0]));
    const __m256i add = _mm256_setr_epi32(0, 0, 0, moved, 0, 0, 0, moved);
    // Four steps a round: their bookkeeping would otherwise be half the work.
#pragma GCC unroll 4
    for (int r = length; r < count; r += 2) {
        store8(rows + 4 * r, _mm256_add_epi32(load8(rows + 4 * (r - length)), add));
    }
}

}  // namespace gs88::loop_rows
