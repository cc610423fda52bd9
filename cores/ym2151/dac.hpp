#pragma once
// The chip hands each output sample to its DAC (a YM3012) as a floating-point value: a 10-bit signed
// mantissa and a 3-bit exponent. Small signals keep every bit; larger ones lose their low bits.

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ym2151 {

// The channel sum saturated to 16 bits, then reduced to the DAC's precision, expressed again as a 16-bit
// value: the mantissa shifted left by the exponent's amount.
inline int16_t dacValue(int32_t sum) {
    const int32_t clipped = std::clamp(sum, int32_t{-32768}, int32_t{32767});
    // Magnitude bits above the mantissa's nine decide the shift (0-6); a negative value counts as its
    // complement, so -512 still fits unshifted, as in two's complement.
    const uint32_t magnitude = static_cast<uint32_t>(clipped < 0 ? ~clipped : clipped);
    const int shift = std::max(0, static_cast<int>(std::bit_width(magnitude)) - 9);
    return static_cast<int16_t>((clipped >> shift) * (1 << shift));
}

}  // namespace ym2151
