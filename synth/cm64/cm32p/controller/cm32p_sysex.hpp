#pragma once
// Roland data sets for the CM-32P (F0 41 10 16 12 aa bb cc data sum F7): the six part records at 50 00 00, the
// system area at 52 00 00, a reset of every parameter at 7F xx xx. Messages come from the emulated machine:
// every address, length and checksum is tested and every written byte clamped to the program ROM's limits.

#include <cstdint>
#include <span>

#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"
#include "synth/cm64/cm32p/controller/cm32p_part_state.hpp"

enum Cm32pSysexResult : uint32_t {
    kCm32pSysexIgnored = 0,
    kCm32pSysexParts = 3,
    kCm32pSysexSystem = 4,
    kCm32pSysexReset = 8,
};

// Tests and decodes a whole message, 0xF0 to 0xF7, writing what it carries into the part records or the system
// area; the result says what was written.
uint32_t cm32p_sysex_parse(Cm32pPartState& state, std::span<const uint8_t> message);

// Part-record bytes from area offset `start` (record k / 21, byte k mod 21), cut after offset 125.
uint32_t cm32p_sysex_write_parts(Cm32pPartState& state, uint32_t start, std::span<const uint8_t> bytes);

// System-area bytes from `start`, cut after byte 16; the reserves of parts 2 to 6 always read 0 afterwards.
uint32_t cm32p_sysex_write_system(Cm32pPartState& state, uint32_t start, std::span<const uint8_t> bytes);

// The firmware's handling of a complete message: its cost, the writes and what follows them.
void cm32p_sysex(Cm32pPartState& state, Cm32pClock& clock, std::span<const uint8_t> message);
