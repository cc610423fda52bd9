#pragma once
// The A/D input parts' presets: 91 records of the program ROM in eight categories, each sending the part's levels
// and, for A/D part 1, the variation and insertion effects it comes with; native_panel::apply_ad_preset sends one.

#include <array>
#include <cstdint>

namespace smu2000 {

class native_engine;

inline constexpr std::array<int32_t, 8> ad_category_sizes = {13, 13, 13, 5, 16, 9, 13, 9};
inline constexpr int32_t ad_part2_last_category = 3;
inline constexpr int32_t ad_part2_last_preset = 4;

// The program-ROM offset that a preset's record bytes are addressed from (global preset index 0-90).
int64_t ad_preset_anchor(int32_t global_index);

// The variation effect of the preset at the anchor, its part A/D part 1 over the insertion connection.
void apply_ad_variation(native_engine& engine, int64_t anchor);
// An insertion block's type (two bytes at type_at) and parameters (at params_at) from a preset record.
void apply_ad_insertion(native_engine& engine, uint8_t block, int64_t type_at, int64_t params_at);

}  // namespace smu2000
