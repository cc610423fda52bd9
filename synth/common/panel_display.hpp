#pragma once
// The 128-byte display record that the SC-55, SC-88Pro and CM-64 panel exports fill for the host's synth panel,
// part of the modules' face: the on flag, eight character fields, eight user glyphs, sixteen level bars and two
// colours (0x00RRGGBB).

#include <cstddef>
#include <cstdint>

namespace mac {

struct PanelDisplay {
    uint8_t on;  // dots and segments light only when this is exactly 1
    uint8_t part[3];
    uint8_t instrument[16];
    uint8_t level[3];
    uint8_t pan[3];
    uint8_t reverb[3];
    uint8_t chorus[3];
    uint8_t key_shift[3];
    uint8_t midi_channel[3];
    uint8_t user_glyphs[8][8];  // low 5 bits of each row, bit 4 the leftmost dot
    uint8_t bar_levels[16];     // 0..16
    uint8_t bars_show_glyphs;   // 1: the bars show a 16 x 16 picture from the user glyphs
    uint8_t reserved;
    uint32_t backlight_colour;
    uint32_t dot_colour;
};

static_assert(sizeof(PanelDisplay) == 128);
static_assert(offsetof(PanelDisplay, part) == 1);
static_assert(offsetof(PanelDisplay, instrument) == 4);
static_assert(offsetof(PanelDisplay, level) == 20);
static_assert(offsetof(PanelDisplay, midi_channel) == 35);
static_assert(offsetof(PanelDisplay, user_glyphs) == 38);
static_assert(offsetof(PanelDisplay, bar_levels) == 102);
static_assert(offsetof(PanelDisplay, bars_show_glyphs) == 118);
static_assert(offsetof(PanelDisplay, backlight_colour) == 120);
static_assert(offsetof(PanelDisplay, dot_colour) == 124);

inline constexpr uint32_t kPanelBacklight = 0x00FF6F0F;
inline constexpr uint32_t kPanelDotColour = 0x00C85000;
inline constexpr uint32_t kPanelOffBacklight = 0x00707070;
inline constexpr uint32_t kPanelOffDotColour = 0x00545454;

// The host's preset before a module fills the record: off, blank fields, no glyphs or bars, the orange colours.
PanelDisplay preset_panel_display();

}  // namespace mac
