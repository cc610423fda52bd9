#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/notes/engine_core.hpp"

namespace smu2000 {

inline constexpr size_t part_record_size = 144;

// One part's XG parameters as the address map stores them.
struct part_params {
    std::array<uint8_t, part_record_size> bytes{};

    uint8_t receive_channel() const { return bytes[4]; }
    uint8_t part_mode() const { return bytes[7]; }  // 0 normal, else a drum part
};
static_assert(sizeof(part_params) == part_record_size);

// The XG parameter image.
struct param_memory {
    std::array<part_params, part_count> parts{};
};

}  // namespace smu2000
