/*
 * Turns CPU accesses to the graphic window into reads and masked writes of the one shared store.
 * Each access takes the layout from R20 afresh and maps the window index to a storage word and, at
 * the lower depths, to a nibble or byte in it. Writes end in store(), which merges the bits and
 * notes the word as changed; a write that bypassed it would go unnoted.
 */
#include "machine/video/graphic_vram.hpp"

#include "machine/bus.hpp"
#include "machine/video/vram_changes.hpp"

namespace x68k {

namespace {

constexpr uint16_t kPlainWords = 0x0800;
constexpr uint16_t kPlane1024 = 0x0400;
constexpr uint32_t kOpen = 0xFFFF;

enum class Layout { Plain, Plane1024, Colours16, Colours256, None, Colours65536 };

Layout layoutOf(uint16_t r20) {
    // The plain bit wins over the plane bit, and both win over the depth field: 0x0C00 is Plain,
    // 0x0700 is Plane1024.
    if (r20 & kPlainWords) return Layout::Plain;
    if (r20 & kPlane1024) return Layout::Plane1024;
    switch ((r20 >> 8) & 3) {
        case 0:
            return Layout::Colours16;
        case 1:
            return Layout::Colours256;
        case 2:
            return Layout::None;
        default:
            return Layout::Colours65536;
    }
}

// The storage word and nibble of a pixel of the 1024 x 1024 plane: its quadrant picks the nibble.
struct NibbleAt {
    uint32_t word;
    uint32_t shift;
};

NibbleAt plane1024(uint32_t p) {
    const uint32_t x = p & 0x3FF;
    const uint32_t y = (p >> 10) & 0x3FF;
    const uint32_t nibble = 2 * (y >= 512) + (x >= 512);
    return {(y & 0x1FF) * kGraphicLineWords + (x & 0x1FF), 4 * nibble};
}

NibbleAt page16(uint32_t p) {
    // p 0x40005 is page 1, word 5, shift 4.
    return {p & (kGraphicVramWords - 1), 4 * ((p >> 18) & 3)};
}

}  // namespace

uint16_t Crtc::Gvram::read(uint32_t p, uint16_t) {
    const uint16_t* q = bus_->graphicVram();
    switch (layoutOf(crtc_->reg(20))) {
        case Layout::Plain:
        case Layout::Colours65536:
            return p < kGraphicVramWords ? q[p] : kOpen;
        case Layout::Plane1024: {
            const NibbleAt at = plane1024(p);
            return (q[at.word] >> at.shift) & 0xF;
        }
        case Layout::Colours16: {
            const NibbleAt at = page16(p);
            return (q[at.word] >> at.shift) & 0xF;
        }
        case Layout::Colours256:
            if (p < kGraphicVramWords) return q[p] & 0xFF;
            // The second page is the high bytes of the words whose low bytes form the first.
            if (p < 2 * kGraphicVramWords) return q[p - kGraphicVramWords] >> 8;
            return kOpen;
        case Layout::None:
            break;
    }
    return kOpen;
}

void Crtc::Gvram::write(uint32_t p, uint16_t v, uint16_t m) {
    switch (layoutOf(crtc_->reg(20))) {
        case Layout::Plain:
        case Layout::Colours65536:
            if (p < kGraphicVramWords) store(p, v, m);
            break;
        case Layout::Plane1024:
        case Layout::Colours16: {
            // A nibble page is reached through the low byte only.
            if (!(m & kLaneOdd)) break;
            const NibbleAt at = layoutOf(crtc_->reg(20)) == Layout::Plane1024 ? plane1024(p) : page16(p);
            store(at.word, static_cast<uint16_t>((v & 0xF) << at.shift), static_cast<uint16_t>(0xF << at.shift));
            break;
        }
        case Layout::Colours256:
            if (p < kGraphicVramWords) {
                store(p, v, m & kLaneOdd);
            } else if (p < 2 * kGraphicVramWords) {
                // The pixel still arrives in the CPU's low byte, so value and mask both move up.
                store(p - kGraphicVramWords, static_cast<uint16_t>(v << 8), static_cast<uint16_t>((m & kLaneOdd) << 8));
            }
            break;
        case Layout::None:
            break;
    }
}

void Crtc::Gvram::store(uint32_t word, uint16_t value, uint16_t mask) {
    // A 256-colour write without the low byte ends here, with nothing stored or noted.
    if (mask == 0) return;
    uint16_t& w = bus_->graphicVram()[word];
    w = static_cast<uint16_t>((value & mask) | (w & ~mask));
    noteGraphicWord(*bus_, word);
}

}  // namespace x68k
