#pragma once
// The display contents that software sets by SysEx (model 45h): the letters, ten dot pages, the page shown and
// its display time. The same rules run on both threads: the sound-module side keeps a shadow copy so that it can
// fold a backlog of writes into one image event, and the display side applies the writes it receives.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/panel/panel_records.hpp"

namespace gs88 {

enum class DotTimerAction : uint8_t { keep = 0, restart = 1, stop = 2 };

struct DisplayData {
    std::array<uint8_t, kLetterCapacity> letters{};
    int32_t lettersLength = 0;
    std::array<uint8_t, kDotPagesSize> dotPages{};
    int32_t dotPage = 1;
    int32_t dotTime = 6;
};

// How one write (or a run of them) moves the display's timers.
struct DisplayWriteEffect {
    bool lettersRestart = false;   // the letters counter returns to 0
    bool lettersActivate = false;  // the letters show
    DotTimerAction dotTimer = DotTimerAction::keep;
    int32_t dotTimerValue = 0;  // the states a restarted dot page shows

    // The effect of this run followed by `later`.
    DisplayWriteEffect then(const DisplayWriteEffect& later) const;
};

// Applies one display write: address is the three address bytes as one number, data the bytes after it.
// Addresses and values the display does not know are ignored; nothing is read or written out of bounds.
DisplayWriteEffect applyDisplayWrite(DisplayData& display, uint32_t address, std::span<const uint8_t> data);

}  // namespace gs88
