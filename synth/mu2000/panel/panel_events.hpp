#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {

// One utility setting: its 12-character name in the program ROM (length << 32 | offset), its native system
// parameter address, the formatter kind that shows it and its range.
struct utility_item {
    uint64_t text_id = 0;
    uint8_t address_high = 0;
    uint8_t address_low = 0;
    uint8_t display_kind = 0;
    uint8_t spare = 0;
    int16_t minimum = 0;
    int16_t maximum = 0;
};
static_assert(sizeof(utility_item) == 16);

inline constexpr std::array<utility_item, utility_item_count> utility_items = {{
    {text_id(1921107, 12), 0, 0, 14, 0, 0, 2047}, {text_id(1921131, 12), 0, 1, 15, 0, 0, 16},
    {text_id(1921155, 12), 0, 2, 16, 0, 0, 15},   {text_id(1921179, 12), 0, 3, 17, 0, 0, 1},
    {text_id(1921203, 12), 0, 4, 9, 0, 13, 91},   {text_id(1921227, 12), 0, 5, 9, 0, 13, 91},
    {text_id(1921251, 12), 0, 6, 1, 0, 1, 127},   {text_id(1921275, 12), 0, 7, 8, 0, 0, 1},
    {text_id(1921299, 12), 0, 8, 8, 0, 0, 1},     {text_id(1921323, 12), 0, 9, 8, 0, 0, 1},
    {text_id(1921347, 12), 0, 10, 8, 0, 0, 1},    {text_id(1921371, 12), 0, 11, 8, 0, 0, 1},
    {text_id(1921395, 12), 0, 12, 8, 0, 0, 1},    {text_id(1921419, 12), 0, 13, 18, 0, 0, 7},
    {text_id(1921443, 12), 0, 14, 19, 0, 0, 4},   {text_id(1921467, 12), 0, 15, 20, 0, 0, 7},
    {text_id(1921491, 12), 0, 16, 21, 0, 0, 1},   {text_id(1921515, 12), 0, 17, 22, 0, 0, 1},
    {text_id(1921539, 12), 0, 18, 23, 0, 0, 2},   {text_id(1921563, 12), 0, 19, 24, 0, 0, 2},
}};

// The utility item that a native system parameter address sets, or -1.
int32_t system_param_item(uint32_t address);

}  // namespace smu2000
