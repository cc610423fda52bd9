#pragma once

#include <array>
#include <cstdint>

namespace smu2000 {

// A depth code's value: bit 7 multiplies the low seven bits by eight.
inline int32_t depth_code_value(int32_t code) {
    return (code & 0x7F) * ((code & 0x80) != 0 ? 8 : 1);
}

// Vibrato depth targets by depth value, in the depth-code scale of the program ROM (codes of 128 and more count
// eight times their excess), for XG and for GS parts.
struct vibrato_depth_curves {
    std::array<uint8_t, 128> xg;
    std::array<uint8_t, 128> gs;
};

const vibrato_depth_curves& vibrato_depth_curve_table();

}  // namespace smu2000
