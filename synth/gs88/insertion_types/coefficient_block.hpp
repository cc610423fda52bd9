#pragma once
// The coefficient block of the insertion effect DSP: the current type's coefficient bytes, their scale bits and
// the delay offsets. The insertion unit writes it between samples; programs only read it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gs88 {

struct CoefficientBlock {
    // Coefficient i of the current type. Read as a signed byte, or unsigned for the low half of a 16-bit pair.
    std::array<uint8_t, 256> coefficients{};
    // The DSP's scale bit per coefficient (0 or 1): 1 shifts a switchable product by 5 instead of 7.
    std::array<uint8_t, 256> shiftFlags{};
    // Delay offset j of the current type; only its value modulo 65536 matters.
    std::array<int16_t, 64> delayOffsets{};
};

static_assert(sizeof(CoefficientBlock) == 640);
static_assert(offsetof(CoefficientBlock, shiftFlags) == 256);
static_assert(offsetof(CoefficientBlock, delayOffsets) == 512);

}  // namespace gs88
