#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {

// The top screen (mode 0): the selected part's voice, one part parameter, and the level meters; in performance mode
// the performance; with the address view the bytes that set the shown item.
void format_play_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);

// 17 cells of eight-step bars from a cell: the A/D pair, then 16 pairs of parts (divisor 16 or 19).
void draw_meter_row(const panel_snapshot& s, lcd_page& page, int32_t start, int32_t divisor);
// Row 1 the A/D pair and parts 0-31, row 0 columns 1-16 parts 32-63.
void draw_meters_64(const panel_snapshot& s, lcd_page& page);
// Nine two-row cells in columns 0-8: the A/D pair and the 16 parts of the selected part's group.
void draw_tall_meters(const panel_snapshot& s, lcd_page& page);
void draw_tall_meter_cell(const panel_snapshot& s, lcd_page& page, int32_t column, int32_t left, int32_t right);

// Eight cells: state symbol, bank, voice symbol, program number.
void format_part_numbers(const panel_snapshot& s, const rom_view& view, lcd_page& page, int32_t start);
// Up to eight characters of the selected part's voice name; nothing when none is found.
void format_voice_name(const panel_snapshot& s, const rom_view& view, lcd_page& page, int32_t start);
// The shown part parameter as text, into a buffer of size bytes.
void format_bar_value(const panel_snapshot& s, const rom_view& view, char* text, size_t size);
// The pan position's three-character text, trimmed.
std::string_view pan_text(const rom_view& view, int32_t value);
// =F0 431059 aabbcc over " dd F7" or " ddee F7".
void format_sysex_rows(lcd_page& page, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e = -1);

void format_play_address_view(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_perf_top_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_perf_address_view(const panel_snapshot& s, const rom_view& view, lcd_page& page);

}  // namespace smu2000
