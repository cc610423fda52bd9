#pragma once
// Characters typed as X68000 keystrokes: the key that gives the character on the JIS keyboard and whether SHIFT
// goes with it.

#include <cstdint>

namespace mac::input {

// False for a character that no keystroke gives.
bool ascii_to_keystrokes(int character, uint8_t& code, bool& shift);

}  // namespace mac::input
