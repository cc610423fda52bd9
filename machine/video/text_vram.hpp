#pragma once
// Text VRAM at 0xE00000-0xE7FFFF: four 1-bit planes of 1024 lines of 128 bytes. R21 can spread one write over
// several planes at once and R23 can mask bits out of every write.

#include <cstdint>

#include "machine/io_device.hpp"
#include "machine/video/crtc.hpp"

namespace x68k {

class Crtc::Tvram final : public IoDevice {
public:
    void setup(const Crtc* crtc, Bus* bus) {
        crtc_ = crtc;
        bus_ = bus;
    }

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

private:
    void store(uint32_t word, uint16_t value, uint16_t mask);

    const Crtc* crtc_ = nullptr;
    Bus* bus_ = nullptr;
};

}  // namespace x68k
