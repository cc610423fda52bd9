#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/tone_generator/voice_group_render.hpp"

namespace smu2000 {

// The voices sent to one bus row and their gains, in ascending voice order.
struct row_sources {
    std::array<const float*, 64> samples{};
    std::array<float, 64> gains{};
    int32_t count = 0;
};
using row_lists = std::array<row_sources, bus_rows>;

// Each row's first frames set to the sum of its voices' samples times their gains, summed in list order from
// zero (a row without sources to zero).
void mix_rows(const row_lists& rows, int32_t frames, bus_area& area);

}  // namespace smu2000
