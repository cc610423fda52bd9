#pragma once
// The effect pages' items (the block's type, the type's parameters, the block's extras), their values and edits;
// the member functions are native_panel's (edit_effect_item, effect_item_value) and native_engine's
// (effect_param_value, send_effect_param).

#include <array>
#include <cstdint>
#include <span>

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/panel/panel_tables.hpp"
#include "synth/mu2000/parameters/xg_param_map.hpp"

namespace smu2000 {

class native_engine;

inline constexpr uint8_t first_effect_page = 8;
inline constexpr uint8_t insertion_page = 11;
inline constexpr int32_t eq_position = 7;

// The effect position of an effect page 8-11: 0 reverb, 1 chorus, 2 variation, 3-6 insertions 1-4.
int32_t effect_position(int32_t page, int32_t block);

// The type of the page's block as MSB and LSB.
std::array<uint8_t, 2> page_type(const native_engine& engine, int32_t page, int32_t block);

// The parameter list of the type that the page's block has.
effect_param_lookup page_effect_params(const native_engine& engine, int32_t page, int32_t block);

// The entries of a parameter list that the page counts: all of them, in performance mode only parameters 1-5 and,
// on the variation and insertion pages, parameter 10.
struct counted_effect_params {
    std::array<const native_fx::effect_param_descriptor*, 16> list{};
    int32_t count = 0;
    bool two_byte = false;
};
counted_effect_params count_effect_params(const native_engine& engine, int32_t page, int32_t block);

// The extras of an effect page after its parameters (the variation page's by its connection).
std::span<const common_param> page_extras(const native_engine& engine, int32_t page);

// The catalog list that the page's type item walks (the variation list on pages 10 and 11), and the type's
// position in it (0 when it is not listed).
std::span<const catalog_entry> page_type_list(const native_engine& engine, int32_t page);
int32_t page_type_position(const native_engine& engine, int32_t page, int32_t block);

// Where the performance buffer keeps a block's type, a parameter (number 1-16) and an extra (by its id).
size_t performance_type_offset(int32_t position);
size_t performance_param_offset(int32_t position, int32_t number);
size_t performance_extra_offset(int32_t position, int32_t id);
// Whether the performance buffer keeps the parameter in two bytes.
bool performance_param_two_byte(int32_t position);

// The XG address low of an effect parameter (id 0 the type, 1-16 a parameter, 256 and above an extra) of a
// position; a two-byte insertion parameter 1-10 has an address of its own.
uint8_t effect_param_low(int32_t position, int32_t id, bool two_byte);

}  // namespace smu2000
