#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/native_fx/dump_only_values.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/panel/native_panel.hpp"
#include "synth/mu2000/panel/panel_tables.hpp"

namespace smu2000 {

// Mode 2, pages 8-11: the reverb, chorus, variation and insertion pages: the type line, the type's parameters
// and the block's common parameters.
void format_effect_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);

// The block's name: reverb, chorus, variation, or insertion with its number.
std::string effect_block_name(const panel_snapshot& s, const rom_view& view);
// The catalog's name of a type (MSB << 7 | LSB), else TYPE mm-ll.
std::string effect_type_name(const rom_view& view, uint32_t type);
// PARTnn, ADnn or the off text.
std::string format_block_part(const rom_view& view, int32_t part);

void format_effect_value(const rom_view& view, const native_fx::effect_param_descriptor& descriptor, int32_t value,
                         char* text, size_t size);
void format_common_value(const rom_view& view, const common_param& param, int32_t value, char* text, size_t size);

}  // namespace smu2000
