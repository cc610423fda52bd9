#pragma once
// The module's display as the device would show it at a moment: the display messages of the controller's log
// replayed on the display's own 10 ms timer and its refresh grid. A text of up to 16 characters stays for
// 3 s, a longer one scrolls one character per 300 ms until its band has passed, a dot picture stays for 3 s.

#include <array>
#include <cstdint>

#include "synth/sc55/controller/sc55_display_log.hpp"

// The log's copy with the controller clock at the moment it was taken.
struct Sc55DisplayLogCopy {
    Sc55DisplayLog log;
    uint64_t clock;
};

struct Sc55DisplayReplay {
    std::array<char, 32> shown_text;
    uint32_t shown_length;
    uint32_t scroll_step;
    uint8_t text_held;
    uint8_t text_visible;
    std::array<char, 32> active_text;
    std::array<uint8_t, 64> active_dots;
    uint64_t text_serial;
    uint64_t dots_serial;
    uint32_t text_length;
    uint32_t scroll_index;
    uint32_t text_timer;  // 10 ms units
    uint32_t dots_timer;
    uint32_t step_timer;
    uint8_t scrolling;
    std::array<char, 32> last_text;
    std::array<uint8_t, 64> last_dots;
    uint8_t last_text_length;
    uint64_t text_count;
    uint64_t dots_count;
    uint64_t log_serial;
    uint64_t log_position;
    uint64_t replay_time;  // controller ticks
    uint64_t resyncs;
};

struct Sc55DisplayView {
    std::array<char, 32> text;
    uint32_t length;
    uint32_t scroll_step;
    uint8_t text_held;
    uint8_t text_visible;
    std::array<uint8_t, 64> dots;
    uint8_t dots_visible;
};

inline constexpr uint64_t kSc55DisplayUnitTicks = 200000;  // 10 ms
inline constexpr uint64_t kSc55DisplayGridTicks = 400640;
inline constexpr uint32_t kSc55DisplayHoldUnits = 300;
inline constexpr uint32_t kSc55DisplayScrollUnits = 30;

// Brings the replay up to the log copy and returns what the display shows.
Sc55DisplayView sc55_display_replay(Sc55DisplayReplay& replay, const Sc55DisplayLogCopy& copy);
void sc55_display_apply(Sc55DisplayReplay& replay, const Sc55DisplayMessage& entry);
void sc55_display_advance(Sc55DisplayReplay& replay, uint64_t time);
