#pragma once
// The insertion delay RAM shared by every insertion program, with the bookkeeping that lets the unit tell when
// the memory is empty or has settled.

#include <array>
#include <cstdint>

namespace gs88 {

struct DelayMemory {
    static constexpr int64_t kNeverChanged = -65536;

    // Words hold signals shifted right by 4 (20 significant bits).
    std::array<int32_t, 65536> ring{};
    int32_t nonZeroCount = 0;
    // Advanced by the unit after every sample; delay addresses are relative to it.
    uint64_t writePosition = 0;
    // Range of the words written since the window last collapsed.
    int32_t windowMin = 0;
    int32_t windowMax = 0;
    int64_t lastChangePosition = kNeverChanged;

    // Empties the memory as at creation.
    void clear();
};

}  // namespace gs88
