// The replay of a recorded loop eight rows to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/loop_rows.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::loop_rows {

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

}  // namespace gs88::loop_rows
