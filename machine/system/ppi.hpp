#pragma once
// The 8255 parallel port at 0xE9A000: the two joystick ports on ports A and B, and port C, whose outputs select
// the ADPCM's sample rate and pan and gate the joystick reads.

#include <array>
#include <cstdint>

#include "machine/io_device.hpp"

namespace x68k {

class Ppi final : public IoDevice {
public:
    using PortCListener = void (*)(void* context, uint8_t portC);

    void connect(PortCListener listener, void* context);
    // Port C 0x00 with control word 0x9B, reported to the listener.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // Bits 0-3 the directions, 4-5 the two buttons, 1 = pressed; ports other than 0 and 1 are ignored.
    void setJoystick(int port, int32_t value);

    uint8_t portC() const { return portC_; }
    uint8_t mode() const { return mode_; }

private:
    uint16_t joystickRead(int port, uint8_t extraBits) const;
    void setPortC(uint8_t value);

    std::array<int32_t, 2> joystick_{};
    PortCListener listener_ = nullptr;
    void* listenerContext_ = nullptr;
    uint8_t portC_ = 0;
    uint8_t mode_ = 0;
};

}  // namespace x68k
