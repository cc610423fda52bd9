/*
 * Builds the preset display record from zeroed memory.
 */
#include "synth/common/panel_display.hpp"

#include <cstring>

namespace mac {

PanelDisplay preset_panel_display() {
    PanelDisplay display{};
    uint8_t* record = reinterpret_cast<uint8_t*>(&display);
    // The eight character fields lie back to back, so one fill of bytes 1 to 37 blanks them all.
    std::memset(record + offsetof(PanelDisplay, part), ' ',
                offsetof(PanelDisplay, user_glyphs) - offsetof(PanelDisplay, part));
    display.backlight_colour = kPanelBacklight;
    display.dot_colour = kPanelDotColour;
    return display;
}

}  // namespace mac
