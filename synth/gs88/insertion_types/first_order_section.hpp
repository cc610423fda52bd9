#pragma once
// The unit-scale first-order section of the lo-fi types, on its own input history: y = x b0 + y' a1 + x' b1.

#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct SectionIndex {
    int16_t b0, b1, a1;
};

struct SectionState {
    int32_t x1 = 0, y1 = 0;
};

constexpr SectionIndex sectionIndex(std::span<const CoefficientEntry> t, std::string_view iir) {
    return {coefficientIndex(t, iir, "b0"), coefficientIndex(t, iir, "b1"), coefficientIndex(t, iir, "a1")};
}

inline int32_t section(const CoefficientBlock& b, const SectionIndex& k, SectionState& s, int32_t x) {
    s.y1 = sat(q7(b, k.b0, x) + q7(b, k.a1, s.y1) + q7(b, k.b1, s.x1));
    s.x1 = x;
    return s.y1;
}

}  // namespace gs88
