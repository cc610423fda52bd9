#pragma once
// The input mappers of the running program, each sending what it makes to the machine: the host keyboard to
// x68k_key, touch to x68k_mouse, and the game pads through PadToCore to keys, the mouse and the joystick ports.
// All of them belong to the emulation thread.

#include "host/input/host_keys.hpp"
#include "host/input/pad_mapper.hpp"
#include "host/input/touch_tracker.hpp"

namespace mac::input {

class PadToCore final : public PadSink {
public:
    void key(uint8_t code, bool down) override;
    void mouse(int32_t dx, int32_t dy, bool left, bool right) override;
    void joystick(int32_t port, int32_t value) override;
};

HostKeys& host_keys();
TouchTracker& touch_tracker();
PadMapper& pad_mapper();

}  // namespace mac::input
