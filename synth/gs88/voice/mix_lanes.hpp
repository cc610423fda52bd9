#pragma once
// Mixing one voice's block into its send rows on vectors. level x |x| / 512 is split as level x (|x| >> 9) +
// (level x (|x| & 511)) >> 9, both 16-bit products, and takes x's sign back: the signed division rounded toward
// zero. Sums are clamped to 24 bits only on sends whose row may reach the limits.

#include <cstdint>

namespace gs88::mix_lanes {

struct Send {
    int32_t* row;
    int32_t level;  // 1..1023
    bool saturates;
};

// row[s] += level x x[s] / 512 for s below count (a multiple of 8), send by send.
void addSends(const int32_t* x, int count, const Send* sends, int sendCount);

void addSendsSse2(const int32_t* x, int count, const Send* sends, int sendCount);
void addSendsAvx2(const int32_t* x, int count, const Send* sends, int sendCount);

}  // namespace gs88::mix_lanes
