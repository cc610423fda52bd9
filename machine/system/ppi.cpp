/*
 * Turns stored joystick state into low-active port reads and passes port C changes to a listener.
 * Port C is the shared state: software writes it whole or bit by bit through the control word, and
 * its bits gate or alter the joystick reads.
 */
#include "machine/system/ppi.hpp"

#include <cstddef>

namespace x68k {

namespace {

enum Register : uint32_t { kPortA = 0, kPortB = 1, kPortC = 2, kControl = 3 };

constexpr uint8_t kPortAGate = 0x10;  // port C bit 4 disables the port A read
constexpr uint8_t kPortBGate = 0x20;  // port C bit 5 disables the port B read
constexpr uint8_t kModeSet = 0x80;

}  // namespace

void Ppi::connect(PortCListener listener, void* context) {
    listener_ = listener;
    listenerContext_ = context;
}

void Ppi::reset() {
    mode_ = 0x9B;
    portC_ = 0;
    if (listener_) listener_(listenerContext_, portC_);
}

void Ppi::setJoystick(int port, int32_t value) {
    // The range check protects the two-element array.
    if (port == 0 || port == 1) joystick_[static_cast<std::size_t>(port)] = value;
}

uint16_t Ppi::joystickRead(int port, uint8_t extraBits) const {
    const int32_t j = joystick_[static_cast<std::size_t>(port)];
    // The port reads low-active: directions on bits 0-3, the buttons on bits 5-6.
    const uint8_t pressed = static_cast<uint8_t>((j & 0x0F) | ((j >> 4 & 3) << 5) | extraBits);
    // Direction bit 0 with the first button, 0x11, becomes 0x21 and reads as 0xFFDE.
    return static_cast<uint16_t>(0xFF00 | static_cast<uint8_t>(~pressed));
}

uint16_t Ppi::read(uint32_t index, uint16_t) {
    switch (index) {
        case kPortA:
            if (portC_ & kPortAGate) return 0xFFFF;
            // Port C bits 6-7 drive the button lines of port 0 as outputs.
            return joystickRead(0, static_cast<uint8_t>((portC_ >> 6 & 3) << 5));
        case kPortB:
            if (portC_ & kPortBGate) return 0xFFFF;
            return joystickRead(1, 0);
        case kPortC:
            return static_cast<uint16_t>(0xFF00 | portC_);
        default:
            return 0xFFFF;
    }
}

void Ppi::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (!(mask & kLaneOdd)) return;
    const uint8_t v = static_cast<uint8_t>(value);
    if (index == kPortC) {
        setPortC(v);
    } else if (index == kControl) {
        // With bit 7 set the byte is a mode word and clears port C. Otherwise it changes one bit:
        // 0x09 sets bit 4, which shuts off port A, and 0x08 clears it again.
        if (v & kModeSet) {
            mode_ = v;
            setPortC(0);
        } else {
            const uint8_t bit = static_cast<uint8_t>(1u << ((v >> 1) & 7));
            setPortC(static_cast<uint8_t>((v & 1) ? (portC_ | bit) : (portC_ & ~bit)));
        }
    }
}

void Ppi::setPortC(uint8_t value) {
    const bool changed = value != portC_;
    portC_ = value;
    // The listener hears only real changes, after the new value is stored; reset reports
    // regardless.
    if (changed && listener_) listener_(listenerContext_, portC_);
}

}  // namespace x68k
