#pragma once

#include <array>
#include <cstdint>

namespace smu2000 {

// Vibrato depth targets by depth value, in the depth-code scale of the program ROM (codes of 128 and more count
// eight times their excess), for XG and for GS parts.
struct vibrato_depth_curves {
    std::array<uint8_t, 128> xg;
    std::array<uint8_t, 128> gs;
};

const vibrato_depth_curves& vibrato_depth_curve_table();

}  // namespace smu2000
