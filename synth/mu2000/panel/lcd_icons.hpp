#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {

// The 20 x 16 dot picture of the LCD's custom characters 0-3 over 4-7: a 16 x 16 icon in the left 16 columns,
// status, note-shift, pan and send dots in the other four.

// A page's fixed icon by mode and page, or 0 for the selected voice's icon.
uint32_t fixed_icon_offset(const panel_snapshot& s);

// Sixteen big-endian rows of an icon; false when its 32 bytes do not lie inside the ROM.
bool read_icon(const rom_view& view, uint32_t offset, std::array<uint16_t, 16>& rows);

// The page's fixed icon or the voice's icon into custom characters 0-7; nothing when none is found.
void draw_icon(const panel_snapshot& s, const rom_view& view, lcd_page& page);

// Sets the indicator dots; every other dot is left as it is.
void draw_indicators(const panel_snapshot& s, lcd_page& page);

// Sets dot (x, y) of the picture.
void set_picture_dot(lcd_page& page, int32_t x, int32_t y);
bool picture_dot(const lcd_page& page, int32_t x, int32_t y);

}  // namespace smu2000
