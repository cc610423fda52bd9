#pragma once
// Steps on coefficient pairs, and the step groups that close most insertion types: the low and high bands of the
// two-band shelving equaliser on every shelf, and the output level of both wrapper channels. The high band mutes the
// output while it moves the shelves and then restores the level through the level group.

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88::descriptor {

// The control-ROM tables of the shelving equaliser's low band: b0, b1, a1.
struct LowBandTables {
    uint16_t b0 = 198;
    uint16_t b1 = 202;
    uint16_t a1 = 194;
};

// The pair forms of the 16-bit steps.
constexpr CoefficientStep ramp16FromTable(CoefficientPair pair, uint16_t table) {
    return ramp16FromTable(pair.high, pair.low, table);
}
constexpr CoefficientStep ramp16To(CoefficientPair pair, int value) {
    return ramp16To(pair.high, pair.low, value);
}
constexpr CoefficientStep set16(CoefficientPair pair, int value) {
    return set16(pair.high, pair.low, value);
}
constexpr CoefficientStep set16FromTable(CoefficientPair pair, uint16_t table) {
    return set16FromTable(pair.high, pair.low, table);
}
constexpr CoefficientStep stepAndRamp16(CoefficientPair pair, uint16_t table, int16_t stepRegister, int multiplier) {
    return stepAndRamp16(pair.high, pair.low, table, stepRegister, multiplier);
}

// ramp16 of one member on every shelf in turn: shelfPair_1.b0, shelfPair_2.b0, ...
template <size_t N>
constexpr void appendOnEveryShelf(CoefficientStep*& out, const std::array<ShelfPairIndex, N>& shelves,
                                  CoefficientPair ShelfPairIndex::*member, uint16_t table) {
    for (const ShelfPairIndex& shelf : shelves) *out++ = ramp16FromTable(shelf.*member, table);
}

template <size_t N>
constexpr std::array<CoefficientStep, 3 * N> lowGainSteps(const std::array<ShelfPairIndex, N>& shelves,
                                                          LowBandTables tables = {}) {
    std::array<CoefficientStep, 3 * N> steps{};
    CoefficientStep* out = steps.data();
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::b0, tables.b0);
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::b1, tables.b1);
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::a1, tables.a1);
    return steps;
}

// Mute both levels, move the high band of every shelf, then rerun the level group with V = P20.
template <size_t N>
constexpr std::array<CoefficientStep, 3 * N + 3> highGainSteps(const WrapperIndex& wrapper,
                                                               const std::array<ShelfPairIndex, N>& shelves,
                                                               int levelGroup) {
    std::array<CoefficientStep, 3 * N + 3> steps{};
    CoefficientStep* out = steps.data();
    *out++ = rampTo(wrapper.right.level, 0);
    *out++ = rampTo(wrapper.left.level, 0);
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::b02, 200);
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::b12, 204);
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::a12, 196);
    *out = loadAndCall(P(20), levelGroup);
    return steps;
}

// The high band for types whose output gains (not the levels) mute it: both gains to 0, the shelves, back to their
// working value (32, or 127 where the gains work at unit scale).
template <size_t N>
constexpr std::array<CoefficientStep, 3 * N + 4> highGainStepsMuting(const std::array<int16_t, 2>& gains,
                                                                     const std::array<ShelfPairIndex, N>& shelves,
                                                                     int restored = 32) {
    std::array<CoefficientStep, 3 * N + 4> steps{};
    CoefficientStep* out = steps.data();
    *out++ = rampTo(gains[0], 0);
    *out++ = rampTo(gains[1], 0);
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::b02, 200);
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::b12, 204);
    appendOnEveryShelf(out, shelves, &ShelfPairIndex::a12, 196);
    *out++ = rampTo(gains[0], restored);
    *out = rampTo(gains[1], restored);
    return steps;
}

constexpr std::array<CoefficientStep, 2> levelSteps(const WrapperIndex& wrapper) {
    return {rampFromTable(wrapper.right.level, 217), rampFromTable(wrapper.left.level, 217)};
}

}  // namespace gs88::descriptor
