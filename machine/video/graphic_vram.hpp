#pragma once
// Graphic VRAM at 0xC00000-0xDFFFFF as the CPU sees it: the one 512 KB store appears as four 16-colour pages,
// two 256-colour pages, one 65536-colour page or the 1024 x 1024 16-colour plane, as R20 selects.

#include <cstdint>

#include "machine/io_device.hpp"
#include "machine/video/crtc.hpp"

namespace x68k {

class Crtc::Gvram final : public IoDevice {
public:
    void setup(const Crtc* crtc, Bus* bus) {
        crtc_ = crtc;
        bus_ = bus;
    }

    // index: the word index in the 2 MB window, 0 to 0xFFFFF.
    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

private:
    void store(uint32_t word, uint16_t value, uint16_t mask);

    const Crtc* crtc_ = nullptr;
    Bus* bus_ = nullptr;
};

}  // namespace x68k
