#pragma once
// Paints a PanelDisplay as the orange backlit character-and-bar LCD of the SC-55, SC-88Pro and CM-64: eight
// character fields of 5 x 8 dots, the printed labels and sixteen bars of sixteen segments, centred in the output
// at the largest scale that fits, with exact area anti-aliasing. UI thread only: the layers are static.

#include <cstdint>

#include "synth/common/panel_display.hpp"

namespace mac {

// Paints rows first_row up to end_row of a width x height RGB565 picture with the given row stride (pixels).
// False, with nothing painted, for an empty picture or one above 1280 x 480 pixels in all.
bool draw_panel_text(uint16_t* pixels, int32_t stride, int32_t width, int32_t height, const PanelDisplay& display,
                     int32_t first_row, int32_t end_row);

}  // namespace mac
