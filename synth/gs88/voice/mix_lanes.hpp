#pragma once
// Mixing one voice's block into its send rows on vectors. level x x / 512 rounded toward zero is split at
// x = 512 xh + xl (xh = x >> 9, 0 <= xl < 512) as level x xh + (level x xl + 511 [x < 0]) >> 9: two 16-bit
// multiply-adds, the bias turning the floor of a negative quotient into its rounding toward zero. Sums are
// clamped to 24 bits only where a row may reach the limits.

#include <array>
#include <cstdint>

namespace gs88::mix_lanes {

struct Send {
    int32_t* row;
    const int32_t* from;  // the row itself (the generator keeps its rows silent between blocks), or a row to start from
    int32_t level;        // 1..1023
};

// row[s] = from[s] + level x x[s] / 512 for s below count (a multiple of 8), send by send, each sum limited to
// -0x800000..0x7FFFFF where `clamp` asks for it; x within 24 bits. `narrow` tells that every level x |x[s]| + 511
// stays below 2^31, which lets one 32-bit product stand for the split.
void addSendsSse2(const int32_t* x, int count, const Send* sends, int sendCount, bool clamp, bool narrow);

// One form of the above for a fixed send count, clamp and width, chosen by its caller: the choice is made once per
// voice and block, and each form keeps its sends in registers.
using AddForm = void (*)(const int32_t* x, int count, const Send* sends);
// [sendCount - 1][clamp][narrow]
using AddForms = std::array<std::array<std::array<AddForm, 2>, 2>, 4>;
AddForms addFormsSse2();
AddForms addFormsAvx2();
// The forms for this machine, chosen once by their owner.
AddForms addSendsForms();

// Two voices' blocks x and y added through the same rows in one pass, unclamped: row[s] = from[s] + level x x[s] / 512
// + pairLevel x y[s] / 512, with sends[k].level for x and pairSends[k].level for y (only their levels are read).
// Without the clamp the sums do not depend on the order of the additions, so a row loaded and stored once takes
// both. `narrow` tells that both voices' products stay below 2^31.
using AddPairForm = void (*)(const int32_t* x, const int32_t* y, int count, const Send* sends, const Send* pairSends);
// [sendCount - 1][narrow]
using AddPairForms = std::array<std::array<AddPairForm, 2>, 4>;
AddPairForms addPairFormsSse2();
AddPairForms addPairFormsAvx2();
AddPairForms addPairForms();

}  // namespace gs88::mix_lanes
