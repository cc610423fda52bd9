/*
 * Builds one mapper of each kind on its first use and connects it to the machine's input
 * functions. PadToCore turns the booleans into the 0 or 1 those functions take.
 */
#include "host/input/machine_input.hpp"

#include "host/machine_api/machine_functions.hpp"

namespace mac::input {

void PadToCore::key(uint8_t code, bool down) {
    x68k_key(code, down ? 1 : 0);
}

void PadToCore::mouse(int32_t dx, int32_t dy, bool left, bool right) {
    x68k_mouse(dx, dy, left ? 1 : 0, right ? 1 : 0);
}

void PadToCore::joystick(int32_t port, int32_t value) {
    x68k_joystick(port, value);
}

HostKeys& host_keys() {
    static HostKeys keys(&x68k_key);
    return keys;
}

TouchTracker& touch_tracker() {
    static TouchTracker touch(&x68k_mouse);
    return touch;
}

PadMapper& pad_mapper() {
    // PadMapper keeps a reference to core, so core must be static as well.
    static PadToCore core;
    static PadMapper pads(core);
    return pads;
}

}  // namespace mac::input
