#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/panel/native_panel.hpp"
#include "synth/mu2000/panel/panel_tables.hpp"

namespace smu2000 {

// Mode 2: the parameter pages with their scrolling parameter line, the drum page, the EQ page and the effect
// pages; with the address view the SysEx bytes of the edited item.
void format_edit_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_edit_address_view(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_eq_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);

// One row's cells 0-16: scroll symbols, the label and the value of the snapshot's item.
void format_param_line(const panel_snapshot& s, const rom_view& view, lcd_page& page, const page_param& param,
                       int32_t item_count, int32_t start);
// The same with a label and value text that the caller found (the effect pages).
void put_param_line(lcd_page& page, int32_t start, bool first, bool last, std::string_view label,
                    std::string_view value);

// The value text of a parameter's value kind; nothing for kinds of 27 and more.
void format_value(const rom_view& view, const page_param& param, int32_t value, char* text, size_t size);

// A label: the trimmed text cut right after its first "=".
std::string_view fetch_label(const rom_view& view, uint64_t id);

// The instrument name of a drum note in a kit of bank 126 or 127, at most 12 characters; empty when none.
std::string_view drum_instrument_name(const rom_view& view, int32_t msb, int32_t program, int32_t note);

// The number of items of an edit page 0-7 or 13 (part pages show one item for an A/D part).
int32_t edit_page_items(const panel_snapshot& s);

}  // namespace smu2000
