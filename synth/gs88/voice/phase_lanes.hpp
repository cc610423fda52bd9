#pragma once
// The phases of a block whose increments hold, eight lanes on vectors: per sample each lane's phase and the
// advances it has made before it. A sample adds increment >> 2 to the 14-bit phase, plus one on the samples whose
// dither index is below increment & 3; the carries out of the phase are the advances.

#include <array>
#include <cstdint>

namespace gs88::phase_lanes {

using Lanes = std::array<int32_t, 8>;

struct Job {
    Lanes phase;      // before the block; after it on return
    Lanes increment;  // 1/65536 sample per output sample
    Lanes dither;     // [k]: the dither index (0..3) of the samples s with s & 3 = k, in every lane
    Lanes* advances;  // [s]: the advances before sample s, s = 0..n
    Lanes* phases;    // [s]: the phase before sample s, s below n
};

void run(Job& job, int n);

void runSse2(Job& job, int n);
void runAvx2(Job& job, int n);

}  // namespace gs88::phase_lanes
