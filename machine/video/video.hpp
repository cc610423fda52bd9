#pragma once
// The video controller at 0xE82000: the graphic and the text/sprite palettes (256 colour words each, kept in
// the bus's palette store in big-endian byte order) and the memory-mode, priority and on/off registers. Every
// palette write and every reset moves a change count, which makes the line-change cache recompose every line.

#include <cstdint>

#include "machine/io_device.hpp"

namespace x68k {

class Video final : public IoDevice {
public:
    static constexpr uint32_t kPaletteWords = 512;  // 0-255 graphic, 256-511 text and sprite

    void setup(uint8_t* palette) { palette_ = palette; }
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // The system port's contrast, 0-15; a new value recolours every line.
    void setContrast(int32_t contrast);

    uint16_t memoryMode() const { return r0_; }
    uint16_t priority() const { return r1_; }
    uint16_t control() const { return r2_; }
    int32_t contrast() const { return contrast_; }
    int32_t changeCount() const { return changes_; }

private:
    uint8_t* palette_ = nullptr;
    uint16_t r0_ = 0;
    uint16_t r1_ = 0;
    uint16_t r2_ = 0;
    int32_t contrast_ = -1;
    int32_t changes_ = 0;
};

}  // namespace x68k
