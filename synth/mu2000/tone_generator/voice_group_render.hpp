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

// A voice's send to one side (0 left, 1 right) of a bus, kept as the bus area's row 2 x bus + side that it is
// summed into, which the mix lists are sorted by.
struct send_entry {
    uint8_t row = 0;
    float gain = 0.0f;

    int32_t bus() const { return row >> 1; }
    int32_t side() const { return row & 1; }
};

}  // namespace smu2000
