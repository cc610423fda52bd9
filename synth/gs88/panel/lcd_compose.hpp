#pragma once
// The display as the SC-88Pro's front panel shows it: the power-on lines, the part page of A01, the message and
// letters overlays, and the dot area with a dot page or the level meters, inverted in double-module mode.

#include <array>
#include <cstdint>

#include "synth/gs88/panel/display_data.hpp"
#include "synth/gs88/panel/panel_records.hpp"

namespace gs88 {

struct LevelMeters {
    std::array<uint8_t, kPanelParts> bar{};
    std::array<uint8_t, kPanelParts> hold{};
    std::array<uint8_t, kPanelParts> peak{};
    std::array<uint8_t, kPanelParts> timer{};
};

// Everything the display side keeps between states.
struct LcdScreen {
    uint64_t now = 0;
    bool booting = false;
    std::array<uint8_t, kLineLength> message{};
    int32_t messageTimer = 0;
    DisplayData display;
    int32_t lettersCounter = 0;
    bool lettersActive = false;
    int32_t dotTimer = 0;
    LevelMeters meters;
};

// The power-on sequence ends at this sample time.
inline constexpr uint64_t kPowerOnEnd = 141000;

void composeSnapshot(const LcdScreen& screen, const PanelState& working, DisplaySnapshot& snapshot);

}  // namespace gs88
