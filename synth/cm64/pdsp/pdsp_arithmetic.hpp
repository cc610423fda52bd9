#pragma once
// The effect DSP's 24-bit fixed-point arithmetic, shared by every renderer: products rounded to nearest with
// halves away from zero, and saturation after every addition (so the order of the terms is part of the result).

#include <algorithm>
#include <cstdint>

inline constexpr int32_t kPdspMin = -0x800000;
inline constexpr int32_t kPdspMax = 0x7FFFFF;

constexpr int32_t pdsp_saturate(int32_t x) {
    return std::clamp(x, kPdspMin, kPdspMax);
}

constexpr int32_t pdsp_round8(int32_t y) {
    return (y + (y >> 31) + 4) >> 3;
}

// Coefficient 8 unshifted passes x through; -128 shifted by 4 negates it.
constexpr int32_t pdsp_product(int32_t coefficient, int32_t shift, int32_t x) {
    return pdsp_round8((coefficient * x) >> shift);
}

// An 8-bit factor times a value, divided by 128.
constexpr int32_t pdsp_scale(int32_t factor, int32_t x) {
    return pdsp_round8((factor * x) >> 4);
}

// Bits 16-23 of a 24-bit value as a signed byte.
constexpr int32_t pdsp_high_byte(int32_t v) {
    return int32_t(int8_t(uint8_t(uint32_t(v) >> 16)));
}

// An input word's 18 bits as a 24-bit value. `flip` is 0x20000 for two's complement words (flipping the sign
// bit twice) and 0 for offset binary, where 0x20000 is the zero level.
constexpr int32_t pdsp_input_value(uint32_t word, uint32_t flip) {
    const int32_t top = int32_t(((word & 0x3FFFF) ^ flip) << 14);
    return (top >> 8) ^ int32_t(0xFF800000u);
}
