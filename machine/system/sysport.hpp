#pragma once
// The system port at 0xE8E000: the display contrast, the CRT controller's high-resolution-line bit and the SRAM
// write enable (open exactly while register 6 holds 0x31).

#include <cstdint>

#include "machine/io_device.hpp"
#include "machine/system/sram.hpp"

namespace x68k {

class Sysport final : public IoDevice {
public:
    static constexpr uint8_t kSramUnlock = 0x31;

    // The contrast goes to the video controller, which keeps its own copy and recomposes every line when it
    // changes; register 3 bit 1 goes to the CRT controller.
    using ContrastListener = void (*)(void* context, uint8_t contrast);
    using HighResolutionListener = void (*)(void* context, bool on);

    void setup(Sram* sram);
    void setContrastListener(ContrastListener listener, void* context);
    void setHighResolutionListener(HighResolutionListener listener, void* context);
    // Contrast and stored bits cleared, SRAM writes closed, the high-resolution line low.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    uint8_t contrast() const { return contrast_; }

private:
    Sram* sram_ = nullptr;
    ContrastListener contrastListener_ = nullptr;
    void* contrastContext_ = nullptr;
    HighResolutionListener highResolutionListener_ = nullptr;
    void* highResolutionContext_ = nullptr;
    uint8_t contrast_ = 0;
    uint8_t register1Bit3_ = 0;
    uint8_t register3Bit3_ = 0;
    uint8_t register6_ = 0;
};

}  // namespace x68k
