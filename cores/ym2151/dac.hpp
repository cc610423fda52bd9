#pragma once
// The chip hands each output sample to its DAC (a YM3012) as a floating-point value: a 10-bit signed
// mantissa and a 3-bit exponent. Small signals keep every bit; larger ones lose their low bits.

#include <cstdint>

namespace ym2151 {

// The channel sum saturated to 16 bits, then reduced to the DAC's precision, expressed again as a 16-bit
// value: the mantissa shifted left by the exponent's amount.
int16_t dacValue(int32_t sum);

}  // namespace ym2151
