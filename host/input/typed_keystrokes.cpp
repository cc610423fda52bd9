/*
 * Maps a character code to a key code and a SHIFT state without keeping any state. Letters and
 * digits are worked out from their ranges, and whatever is left is searched for in a table of
 * control characters, space and punctuation.
 */
#include "host/input/typed_keystrokes.hpp"

#include <array>

namespace mac::input {

namespace {

// One character outside the letters and digits, with the key that types it and whether SHIFT is
// held.
struct Keystroke {
    char character;
    uint8_t code;
    bool shift;
};

// Letters and digits follow the keyboard's rows; these follow the JIS legends.
constexpr std::array<Keystroke, 37> kKeystrokes{{
    {'\b', 0x0F, false}, {'\t', 0x10, false}, {'\n', 0x1D, false}, {'\r', 0x1D, false}, {' ', 0x35, false},
    {'!', 0x02, true},   {'"', 0x03, true},   {'#', 0x04, true},   {'$', 0x05, true},   {'%', 0x06, true},
    {'&', 0x07, true},   {'\'', 0x08, true},  {'(', 0x09, true},   {')', 0x0A, true},   {'*', 0x28, true},
    {'^', 0x0D, false},  {'`', 0x1B, true},   {'|', 0x0E, true},   {'~', 0x0D, true},   {'+', 0x27, true},
    {',', 0x31, false},  {'-', 0x0C, false},  {'.', 0x32, false},  {'/', 0x33, false},  {':', 0x28, false},
    {';', 0x27, false},  {'<', 0x31, true},   {'=', 0x0C, true},   {'>', 0x32, true},   {'?', 0x33, true},
    {'@', 0x1B, false},  {'[', 0x1C, false},  {'\\', 0x0E, false}, {']', 0x29, false},  {'_', 0x34, true},
    {'{', 0x1C, true},   {'}', 0x29, true},
}};

// The letter keys, a to z.
constexpr std::array<uint8_t, 26> kLetterKeys{0x1E, 0x2E, 0x2C, 0x20, 0x13, 0x21, 0x22, 0x23, 0x18,
                                              0x24, 0x25, 0x26, 0x30, 0x2F, 0x19, 0x1A, 0x11, 0x14,
                                              0x1F, 0x15, 0x17, 0x2D, 0x12, 0x2B, 0x16, 0x2A};

}  // namespace

// shift is cleared first, so the branches for small letters and digits need not set it. On false,
// code keeps the caller's value.
bool ascii_to_keystrokes(int character, uint8_t& code, bool& shift) {
    shift = false;
    if (character >= 'A' && character <= 'Z') {
        shift = true;
        // Capitals become small letters and share their keys: 'A' gives 0x1E with SHIFT, 'a' gives
        // 0x1E without.
        character += 'a' - 'A';
    }
    if (character >= 'a' && character <= 'z') {
        code = kLetterKeys[static_cast<std::size_t>(character - 'a')];
        return true;
    }
    if (character >= '1' && character <= '9') {
        // The codes run on from 0x02, so '1' gives 0x02 and '9' gives 0x0A.
        code = static_cast<uint8_t>(0x02 + (character - '1'));
        return true;
    }
    // Zero sits after 9 on the row, not before 1, so it falls outside the formula above.
    if (character == '0') {
        code = 0x0B;
        return true;
    }
    for (const Keystroke& keystroke : kKeystrokes) {
        if (keystroke.character == character) {
            code = keystroke.code;
            shift = keystroke.shift;
            return true;
        }
    }
    return false;
}

}  // namespace mac::input
