#pragma once
// Display messages (model 45): a text of up to 32 characters or a 16 x 16 dot picture for the module's
// display, kept in a 64-entry log that the panel replays.

#include <array>
#include <cstdint>
#include <span>

struct Sc55DisplayState {
    std::array<char, 32> text;
    std::array<uint8_t, 64> dots;  // 16 rows of 4 bytes, as received
    uint8_t text_length;
};

enum Sc55DisplayKind : uint8_t { kSc55DisplayText = 0, kSc55DisplayDots = 1, kSc55DisplayCleared = 3 };

struct Sc55DisplayMessage {
    uint64_t time;
    uint8_t kind;
    uint8_t length;
    std::array<uint8_t, 64> payload;
};

struct Sc55DisplayLog {
    uint64_t serial;  // process-wide creation number of the controller
    uint64_t count;   // message n is in entry n mod 64
    std::array<Sc55DisplayMessage, 64> entries;
    Sc55DisplayMessage current_text;
    Sc55DisplayMessage current_dots;
};

// An empty display and a log of cleared entries with the next serial number.
void sc55_display_init(Sc55DisplayState& display, Sc55DisplayLog& log);
// A DT1 body for model 45 (address 10 0v 00 and data).
void sc55_display_write(Sc55DisplayState& display, Sc55DisplayLog& log, std::span<const uint8_t> body, uint64_t time);
void sc55_display_log_append(Sc55DisplayLog& log, const Sc55DisplayState& display, bool is_dots, uint64_t time);
void sc55_display_log_cleared(Sc55DisplayLog& log, uint64_t time);
