#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace smu2000 {

// The part record that every reset copies to the 64 parts (byte 4, the receive channel, set per part).
const std::array<uint8_t, 144>& part_record_template();

struct kit_for_program {
    uint8_t kit;
    uint8_t program;
};

// The first kit listed for the program, or -1.
int32_t find_kit_for_program(std::span<const kit_for_program> table, int32_t program);
std::span<const kit_for_program> bank_127_kits();

// The gain of an 8-bit attenuation code: each 16 steps halve it, and 255 or more is silence.
float attenuation_code_gain(int32_t code);

}  // namespace smu2000
