/*
 * Keeps the video controller's registers and palettes behind word-indexed reads and writes.
 * Palette writes, resets and a changed contrast move one count, while writes to the three
 * registers leave it alone.
 */
#include "machine/video/video.hpp"

namespace x68k {

namespace {

constexpr uint32_t kMemoryModeIndex = 512;
constexpr uint32_t kPriorityIndex = 640;
constexpr uint32_t kControlIndex = 768;
constexpr uint32_t kRegisterSpan = 128;  // each register repeats over 256 bytes
constexpr uint16_t kUnused = 0x00FF;

// Bits under the mask come from value: 0x1234 with 0xABCD and mask 0x00FF gives 0x12CD.
uint16_t merge(uint16_t old, uint16_t value, uint16_t mask) {
    return static_cast<uint16_t>((value & mask) | (old & ~mask));
}

}  // namespace

void Video::reset() {
    r0_ = r1_ = r2_ = 0;
    // Outside 0-15, so the first setContrast after a reset counts as a change.
    contrast_ = -1;
    ++changes_;
}

uint16_t Video::read(uint32_t index, uint16_t) {
    // High byte first whatever the host's byte order: 0x12, 0x34 reads as 0x1234.
    if (index < kPaletteWords) return static_cast<uint16_t>((palette_[2 * index] << 8) | palette_[2 * index + 1]);
    if (index == kMemoryModeIndex) return r0_;
    if (index == kPriorityIndex) return r1_;
    if (index == kControlIndex) return r2_;
    return kUnused;
}

void Video::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (index < kPaletteWords) {
        uint8_t* bytes = &palette_[2 * index];
        if (mask & 0xFF00) bytes[0] = static_cast<uint8_t>(value >> 8);
        if (mask & 0x00FF) bytes[1] = static_cast<uint8_t>(value);
        ++changes_;
    } else if (index >= kMemoryModeIndex && index < kMemoryModeIndex + kRegisterSpan) {
        r0_ = merge(r0_, value, mask);
    } else if (index >= kPriorityIndex && index < kPriorityIndex + kRegisterSpan) {
        r1_ = merge(r1_, value, mask);
    } else if (index >= kControlIndex && index < kControlIndex + kRegisterSpan) {
        r2_ = merge(r2_, value, mask);
    }
}

void Video::setContrast(int32_t contrast) {
    // Masked before the comparison, so 0x1F after 0x0F changes nothing.
    contrast &= 0x0F;
    if (contrast == contrast_) return;
    contrast_ = contrast;
    ++changes_;
}

}  // namespace x68k
