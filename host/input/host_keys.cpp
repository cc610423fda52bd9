/*
 * Turns presses and releases into sink calls, one per change of state. Usages and direct codes are
 * tracked in separate arrays, and releaseAll empties both.
 */
#include "host/input/host_keys.hpp"

#include "host/input/hid_usage_map.hpp"

namespace mac::input {

void HostKeys::hostKey(uint8_t usage, bool pressed) {
    uint8_t& held = codeByUsage_[usage];
    if (!pressed) {
        if (held == 0) return;
        sink_(held, 0);
        held = 0;
        return;
    }
    const uint8_t code = hid_to_x68k_key(usage, usLayout_);
    // A host key repeat comes with held already set and stops here.
    if (code == 0 || code == kKeyNotSent || held != 0) return;
    held = code;
    sink_(code, 1);
}

void HostKeys::directKey(uint8_t code, bool pressed) {
    const uint8_t state = pressed ? 1 : 0;
    // The mask keeps the index inside the 128 entries.
    uint8_t& held = pressedByCode_[code & 0x7F];
    if (held == state) return;
    held = state;
    sink_(code, state);
}

void HostKeys::releaseAll() {
    for (uint8_t& held : codeByUsage_) {
        if (held == 0) continue;
        sink_(held, 0);
        held = 0;
    }
    for (std::size_t code = 0; code < pressedByCode_.size(); ++code) {
        if (!pressedByCode_[code]) continue;
        pressedByCode_[code] = 0;
        sink_(static_cast<int32_t>(code), 0);
    }
}

}  // namespace mac::input
