#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {

inline constexpr int32_t row1 = lcd_columns;  // the first cell of row 1
inline constexpr int32_t page_area_columns = 17;

// Font codes with a fixed role.
namespace lcd_code {
inline constexpr uint8_t part_on = 16;
inline constexpr uint8_t part_off = 17;
inline constexpr uint8_t bank_preset = 29;
inline constexpr uint8_t bank_user = 30;
inline constexpr uint8_t blank_cursor = 31;
inline constexpr uint8_t space = 32;
inline constexpr uint8_t two_bars = 127;  // + right height + 9 x left height
}  // namespace lcd_code

// A formatted text of at most 23 characters (the page shows at most 17 of a row).
struct lcd_line {
    char text[24] = {};
    operator std::string_view() const { return text; }
};

// Writes a code into a cell; cells outside the page are ignored.
void put_cell(lcd_page& page, int32_t cell, uint8_t code);
// Up to max characters of a text from a cell, stopping at the text's end or first NUL.
void put_cells(lcd_page& page, int32_t start, std::string_view text, size_t max);

// Two vertical bars of 0-8 dot rows each (heights outside that range are held to it).
uint8_t two_bar_glyph(int32_t left, int32_t right);

// Writes a text from a cell, one character per cell, until its NUL, 17 characters or the page's end.
void copy_text(lcd_page& page, int32_t start, std::string_view text);

// Whether the page shows the part number (and the indicator dots).
bool part_gate(const panel_snapshot& s);

// The whole page of a snapshot: spaces and empty custom characters, the part number and level glyph, and the
// page area of the snapshot's mode.
void compose_lcd_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);

void draw_part_number(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_system_mode_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_name_edit_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_copy_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_store_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);
void format_undo_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);

}  // namespace smu2000
