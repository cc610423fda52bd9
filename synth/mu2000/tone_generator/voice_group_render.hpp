#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace smu2000 {

inline constexpr int32_t tg_max_frames = 32;
inline constexpr int32_t bus_count = 8;
inline constexpr int32_t bus_rows = 2 * bus_count;

// Sixteen rows of 32 frames: row 2 x bus + side holds the sum of all voices sent to that bus and side.
struct bus_area {
    std::array<std::array<float, tg_max_frames>, bus_rows> rows{};
};
using mix_buses = std::array<bus_area, 2>;  // voices 0-63, voices 64-127

struct send_entry {
    uint8_t bus = 0;
    uint8_t side = 0;  // 0 left, 1 right
    float gain = 0.0f;
};

}  // namespace smu2000
