/*
 * Carries bus reads and writes to the text planes: a write is masked, then stored in the addressed
 * word or at the same place in several planes, and each stored word is noted for redrawing.
 */
#include "machine/video/text_vram.hpp"

#include "machine/bus.hpp"
#include "machine/video/vram_changes.hpp"

namespace x68k {

namespace {

constexpr uint16_t kSimultaneous = 0x0100;
constexpr uint16_t kWriteMask = 0x0200;

}  // namespace

uint16_t Crtc::Tvram::read(uint32_t index, uint16_t) {
    return bus_->textVram()[index & (kTextVramWords - 1)];
}

void Crtc::Tvram::write(uint32_t p, uint16_t v, uint16_t m) {
    const uint16_t r21 = crtc_->reg(21);
    // Bits set in R23 keep their old value.
    if (r21 & kWriteMask) m = static_cast<uint16_t>(m & ~crtc_->reg(23));
    if (!(r21 & kSimultaneous)) {
        store(p & (kTextVramWords - 1), v, m);
        return;
    }
    // With R21 at 0x0150, word 0x20005 is stored at 0x00005 and 0x20005.
    const uint32_t offset = p & (kTextPlaneWords - 1);
    for (uint32_t plane = 0; plane < 4; ++plane) {
        if (r21 & (0x10u << plane)) store(plane * kTextPlaneWords + offset, v, m);
    }
}

void Crtc::Tvram::store(uint32_t word, uint16_t value, uint16_t mask) {
    uint16_t& w = bus_->textVram()[word];
    w = static_cast<uint16_t>((value & mask) | (w & ~mask));
    noteTextWord(*bus_, word);
}

}  // namespace x68k
