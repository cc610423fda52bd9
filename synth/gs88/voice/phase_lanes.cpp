/*
 * Turns each lane's phase and increment into per-sample row and weight offsets. The SSE2 kernel
 * runs the whole block for lanes 0..3, then for 4..7, carrying phase and row offset from sample to
 * sample in registers.
 */
#include "synth/gs88/voice/phase_lanes.hpp"

#include <emmintrin.h>

#include "synth/common/cpu_features.hpp"

namespace gs88::phase_lanes {

namespace {

// Chosen once, at start, so that each call goes straight to its kernel.
const auto kRun = synth::hasAvx2() ? runAvx2 : runSse2;

}  // namespace

void run(Job& job, int n) {
    kRun(job, n);
}

void runSse2(Job& job, int n) {
    const auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto store = [](int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    for (int h = 0; h < 8; h += 4) {
        const __m128i increment = load(job.increment.data() + h);
        const __m128i quarter = _mm_srai_epi32(increment, 2);
        const __m128i remainder = _mm_and_si128(increment, _mm_set1_epi32(3));
        __m128i extra[4];
        // The compare gives -1 where it holds, so subtracting it adds one: increment 6 steps by 2
        // at dither 0 and 1, by 1 at 2 and 3.
        for (int k = 0; k < 4; ++k) extra[k] = _mm_cmpgt_epi32(remainder, _mm_set1_epi32(job.dither[k]));
        __m128i phase = load(job.phase.data() + h);
        __m128i offset = load(job.rowBase.data() + h);
        for (int s = 0; s < n; ++s) {
            store(job.rowOffsets[s].data() + h, offset);
            store(job.weightOffsets[s].data() + h, _mm_and_si128(_mm_srli_epi32(phase, 3), _mm_set1_epi32(0x7F0)));
            const __m128i p = _mm_sub_epi32(_mm_add_epi32(phase, quarter), extra[s & 3]);
            // A sum of 0x9000 is two advances, so 8 bytes, and leaves phase 0x1000.
            offset = _mm_add_epi32(offset, _mm_slli_epi32(_mm_srli_epi32(p, 14), 2));
            phase = _mm_and_si128(p, _mm_set1_epi32(0x3FFF));
        }
        store(job.rowOffsets[n].data() + h, offset);
        store(job.phase.data() + h, phase);
    }
}

}  // namespace gs88::phase_lanes
