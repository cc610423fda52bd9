#pragma once
// The X68000's key codes and their display names, in keyboard order. It names keys in the pad binding picker
// and is that picker's list of key choices.

#include <array>
#include <cstdint>

namespace mac::input {

struct KeyName {
    uint8_t code;
    const char* name;  // UTF-8
};

inline constexpr std::size_t kKeyCount = 112;
inline constexpr uint8_t kShiftKey = 0x70;

const std::array<KeyName, kKeyCount>& key_table();
// The display name of a key code, or null when the keyboard has no such key.
const char* key_name(uint8_t code);

}  // namespace mac::input
