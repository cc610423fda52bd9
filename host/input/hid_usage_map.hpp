#pragma once
// USB HID keyboard usages to X68000 key codes, in the JIS and the US layout.

#include <cstdint>

namespace mac::input {

// A usage the front end reports for a key whose code is never sent to the machine.
inline constexpr uint8_t kKeyNotSent = 0xFF;

// The key code of a usage, kKeyNotSent for a key that the machine never gets, or 0 when it is not mapped.
uint8_t hid_to_x68k_key(uint8_t usage, bool usLayout);

}  // namespace mac::input
