#pragma once
// The phases of a block whose increments hold, eight lanes on vectors: per sample where each lane's wave rows and
// interpolation weights are read. A sample adds increment >> 2 to the 14-bit phase, plus one on the samples whose
// dither index is below increment & 3; the carries out of the phase are the advances.

#include <array>
#include <cstdint>

namespace gs88::phase_lanes {

using Lanes = std::array<int32_t, 8>;

// Every row offset of a block lies below it: the AVX2 kernel keeps offset and phase in one word.
inline constexpr int32_t kRowOffsetBound = 1 << 20;

struct Job {
    Lanes phase;           // before the block; after it on return
    Lanes increment;       // 1/65536 sample per output sample
    Lanes dither;          // [k]: the dither index (0..3) of the samples s with s & 3 = k, in every lane
    Lanes rowBase;         // the byte offset of each lane's first wave row, a multiple of 4
    Lanes* rowOffsets;     // [s]: rowBase + 4 x the advances before sample s, s = 0..n
    Lanes* weightOffsets;  // [s]: 16 x (the phase before sample s >> 7), the byte offset of its weight row, s below n
};

void run(Job& job, int n);

void runSse2(Job& job, int n);
void runAvx2(Job& job, int n);

}  // namespace gs88::phase_lanes
