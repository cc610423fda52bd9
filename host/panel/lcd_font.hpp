#pragma once
// The built-in font of the character panel: 256 glyphs of 8 rows, each row's low 5 bits its dots with bit 4
// the leftmost.

#include <array>
#include <cstdint>

namespace mac {

using LcdGlyph = std::array<uint8_t, 8>;

const LcdGlyph& lcd_font_glyph(uint8_t code);

}  // namespace mac
