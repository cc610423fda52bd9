#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/effect_bus/effect_bus.hpp"
#include "synth/mu2000/effect_bus/multi_eq.hpp"
#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/parameters/effect_contexts.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {

// A block's return as attenuation codes: a per element (left-to-left, left-to-right, right-to-left,
// right-to-right) and b per bus (dry, reverb send, chorus send, variation send); their sums are the codes.
struct return_code_set {
    std::array<int32_t, 4> a{};
    std::array<int32_t, 4> b{};
};

inline constexpr int32_t no_part = 64;  // an insertion's part byte of 64 or more: assigned to no part

// The codes a block returns with when it is assigned to a part (or to none): the part's level, pan and sends.
return_code_set part_assigned_codes(const native_fx::program_rom& rom, const param_memory& params, int32_t part);

// return_gain[row][bus][element] = gain(b[bus] + a[element]), 0 for sums of 255 and more.
void set_return_gain(effect_bus& bus, int32_t row, const return_code_set& codes);

// The chaining rule of insertion n (0-3) on its row: an insertion followed by a later one on the same part feeds
// that one's input at half level and returns nothing itself; one whose part the variation serves as an insertion
// returns only into the variation send.
void update_insertion_link(effect_bus& bus, const param_memory& params, int32_t row, int32_t n);

// The five master EQ bands through the filter design: band 1 a low shelf, band 5 a high shelf unless their shape
// byte asks for peaking, bands 2-4 peaking.
multi_eq_design design_multi_eq(const system_effect_context& context);

}  // namespace smu2000
