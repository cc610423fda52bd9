#pragma once

#include <cstdint>
#include <span>

#include "synth/mu2000/native_fx/dump_only_values.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {

// An XG parameter address: high << 14 | mid << 7 | low.
inline constexpr uint32_t xg_address(uint32_t high, uint32_t mid, uint32_t low) {
    return high << 14 | mid << 7 | low;
}

// The byte of the parameter image that an XG address lands in, or null when it has none.
uint8_t* xg_param_address(param_memory& memory, uint32_t address);
inline const uint8_t* xg_param_address(const param_memory& memory, uint32_t address) {
    return xg_param_address(const_cast<param_memory&>(memory), address);
}

// The drum-setup slot of a drum-note parameter's low address byte, or -1.
int32_t drum_setup_slot(uint32_t low);

struct effect_param_lookup {
    uint32_t key = 0;
    std::span<const native_fx::effect_param_descriptor> descriptors;
    const native_fx::effect_param_group* group = nullptr;
};

// The first group that lists the type (key MSB << 7 | LSB); an empty lookup when none does.
effect_param_lookup find_effect_params(std::span<const native_fx::effect_param_group> groups, uint32_t key);

// The value clamped into the parameter's range; types and parameters without a range pass unchanged.
int32_t clamp_effect_param(std::span<const native_fx::effect_param_group> variation_groups, int32_t msb, int32_t lsb,
                           int32_t number, int32_t value);

}  // namespace smu2000
