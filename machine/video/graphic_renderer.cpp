/*
 * Draws one display line of the graphic store into the line buffers. The constructor works out
 * from the line's record where each page's line starts and how far it is scrolled; render() then
 * picks one routine by colour depth. That routine turns store bits into palette codes and codes
 * into colours, filling G1, or G2 and G3 for a split front page. The arrays keep pixels of earlier
 * lines, so only the two valid flags tell the caller which of them hold this line. In the 16 and
 * 256-colour modes the split comes first, because the half-tone blends read G2.
 */
#include "machine/video/graphic_renderer.hpp"

#include <algorithm>

#include "machine/video/text_renderer.hpp"
#include "machine/video/vram_changes.hpp"

namespace x68k {

namespace {

constexpr uint32_t kPageMask = 0x1FF;
constexpr uint32_t kPlane1024Mask = 0x3FF;

// The special-mode bits of R2's high byte.
struct Special {
    explicit Special(uint16_t r2)
        : gt(r2 & 0x0100), gg(r2 & 0x0200), bp(r2 & 0x0400), hp(r2 & 0x0800), exon(r2 & 0x1000) {}
    // Needs both bits. With exon alone the 16 and 256-colour routines fill G2 and G3 and still
    // draw the front page into G1; with both set the front page stays out of G1.
    bool split() const { return bp && exon; }
    bool ggMode() const { return gg && bp && hp && exon; }
    bool gtMode() const { return gt && bp && hp && exon; }
    bool gt, gg, bp, hp, exon;
};

// One 512 x 512 page's view of a line: its line start and horizontal scroll.
struct PageLine {
    const uint16_t* words;
    uint32_t scrollX;
    // The mask wraps the page horizontally: with scrollX 500, pixel 12 reads word 0 of the same
    // line.
    uint16_t at(int32_t i) const { return words[(scrollX + static_cast<uint32_t>(i)) & kPageMask]; }
};

class GraphicLine {
public:
    GraphicLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers)
        : record_(record), buffers_(buffers), special_(record.videoR2()), width_(buffers.width) {
        const int32_t y = sourceLine(record);
        for (uint32_t page = 0; page < 4; ++page) {
            const uint32_t line = (record.graphicScrollY[page] + static_cast<uint32_t>(y)) & kPageMask;
            pages_[page] = PageLine{memory.graphic + line * kGraphicLineWords, record.graphicScrollX[page]};
        }
        graphic_ = memory.graphic;
        palette_ = memory.palette;
        y_ = static_cast<uint32_t>(y);
    }

    void render() {
        const uint16_t r0 = record_.videoR0();
        // Cleared first, because a routine may return without drawing while the arrays still hold
        // an earlier line.
        buffers_.g1Valid = false;
        buffers_.splitValid = false;
        // The low two bits decide first: 3 is the 65536-colour page, 1 and 2 are both the
        // 256-colour pairs. Only when they are 0 does bit 2 choose between the 1024 x 1024 plane
        // and the four pages.
        if ((r0 & 3) == 3) {
            render65536();
        } else if ((r0 & 3) != 0) {
            render256();
        } else if (r0 & 4) {
            render1024();
        } else {
            render16();
        }
    }

private:
    bool on(uint32_t bit) const { return record_.videoR2() & (1u << bit); }
    // Two bits per slot, slot 0 in front: 0xE4 puts page 0 in slot 0 and page 3 in slot 3.
    uint32_t pageAtSlot(uint32_t slot) const { return (record_.videoRegisters[3] >> (2 * slot)) & 3; }
    uint16_t colour(uint32_t code) const { return buffers_.graphicColour(code); }

    // The four pages share the same words, one nibble each: page 2 owns bits 8-11.
    uint32_t code16(uint32_t page, int32_t i) const { return (pages_[page].at(i) >> (4 * page)) & 0xF; }

    // Pixels with colour bit 0 set become special pixels in G2, the rest the split page's pixels in G3.
    void split16(uint32_t code, int32_t i) {
        // Code 5 gives colour 4 in G2 and 0 in G3; code 4 gives 0 in G2 and colour 4 in G3. Both
        // are written for each pixel, so nothing of an earlier line remains.
        buffers_.g2[i] = (code & 1) ? colour(code & 0xE) : 0;
        buffers_.g3[i] = (code & 1) ? 0 : colour(code);
    }

    // fill is true for the first page drawn: its code 0 pixels must be written as colour 0, since
    // G1 still holds old pixels. Later pages treat code 0 as transparent.
    void page16(uint32_t page, bool fill) {
        uint16_t* g1 = buffers_.g1.data();
        for (int32_t i = 0; i < width_; ++i) {
            const uint32_t code = code16(page, i);
            if (code || fill) g1[i] = colour(code);
        }
    }

    // Slot 1 half-toned with the special pixels in front of it.
    void page16OverSpecial(uint32_t page, bool fill) {
        // Where G2 is 0 this works as page16. Under a special pixel, code 0 blanks G1 and a
        // non-zero colour is blended; a non-zero code whose colour is 0 keeps the pages behind, or
        // gives 0 if this is the first page.
        uint16_t* g1 = buffers_.g1.data();
        for (int32_t i = 0; i < width_; ++i) {
            const uint32_t code = code16(page, i);
            const uint16_t special = buffers_.g2[i];
            if (special == 0) {
                if (code || fill) g1[i] = colour(code);
            } else if (code == 0) {
                g1[i] = 0;
            } else if (colour(code) != 0) {
                g1[i] = blendA(special, colour(code));
            } else if (fill) {
                g1[i] = 0;
            }
        }
    }

    void render16() {
        // Must precede the slot loop, where slot 1 may be blended with G2.
        if (on(0) && special_.exon) {
            const uint32_t page = pageAtSlot(0);
            for (int32_t i = 0; i < width_; ++i) split16(code16(page, i), i);
            buffers_.splitValid = true;
        }
        bool rendered = false;
        // Back to front, so nearer slots overwrite farther ones. The unsigned counter stops at 0
        // without wrapping.
        for (uint32_t slot = 3; slot >= 1; --slot) {
            if (!on(slot)) continue;
            if (slot == 1 && special_.ggMode() && buffers_.splitValid) {
                page16OverSpecial(pageAtSlot(slot), !rendered);
            } else {
                page16(pageAtSlot(slot), !rendered);
            }
            rendered = true;
        }
        if (on(0) && !special_.split()) {
            page16(pageAtSlot(0), !rendered);
            rendered = true;
        }
        buffers_.g1Valid = rendered;
    }

    void render1024() {
        if (!on(4)) return;
        const uint32_t y = (record_.graphicScrollY[0] + y_) & kPlane1024Mask;
        const uint16_t* line = graphic_ + (y & kPageMask) * kGraphicLineWords;
        const uint32_t yNibble = 2 * (y >= 512);
        const bool split = special_.split();
        for (int32_t i = 0; i < width_; ++i) {
            const uint32_t x = (record_.graphicScrollX[0] + static_cast<uint32_t>(i)) & kPlane1024Mask;
            const uint32_t code = (line[x & kPageMask] >> (4 * (yNibble + (x >= 512)))) & 0xF;
            if (split) {
                split16(code, i);
            } else {
                buffers_.g1[i] = colour(code);
            }
        }
        (split ? buffers_.splitValid : buffers_.g1Valid) = true;
    }

    static uint32_t byteOf(uint16_t word, uint32_t pair) { return pair ? word >> 8 : word & 0xFF; }

    // A 256-colour pixel: the high nibble from the pair's odd page's view, the low nibble from its even page's.
    uint32_t code256(uint32_t pair, int32_t i) const {
        // The two pages of a pair scroll separately. With equal scrolls both nibbles come from one
        // word and make up its whole byte.
        const uint32_t high = byteOf(pages_[2 * pair + 1].at(i), pair) & 0xF0;
        const uint32_t low = byteOf(pages_[2 * pair].at(i), pair) & 0x0F;
        return high | low;
    }
    // Takes both nibbles through the even page's scroll, so the odd page's scroll has no effect
    // here.
    uint32_t wholeByte(uint32_t pair, int32_t i) const { return byteOf(pages_[2 * pair].at(i), pair); }

    void split256(uint32_t pair) {
        for (int32_t i = 0; i < width_; ++i) {
            const uint32_t code = code256(pair, i);
            if (code & 1) {
                // 0 in G2 means no special pixel, so the intensity bit keeps a black special
                // colour non-zero. Code 1 has no colour bits left and gives 0.
                buffers_.g2[i] = (code & 0xFE) ? static_cast<uint16_t>(colour(code & 0xFE) | 0x20) : 0;
                buffers_.g3[i] = 0;
            } else {
                buffers_.g2[i] = 0;
                buffers_.g3[i] = colour(code);
                // G3 cannot tell a pixel of colour 0 from an empty one. The mark lets backPair256
                // keep the back pair from showing through it in the gt mode.
                if (code != 0 && colour(code) == 0) buffers_.colourless[i] = 1;
            }
        }
        buffers_.splitValid = true;
    }

    void backPair256(uint32_t pair) {
        uint16_t* g1 = buffers_.g1.data();
        const uint16_t* g2 = buffers_.g2.data();
        if (special_.ggMode() && buffers_.splitValid) {
            for (int32_t i = 0; i < width_; ++i) {
                const uint16_t entry = colour(wholeByte(pair, i));
                g1[i] = g2[i] == 0 ? entry : (entry != 0 ? blendB(entry, g2[i]) : 0);
            }
        } else if (special_.gtMode() && buffers_.splitValid) {
            for (int32_t i = 0; i < width_; ++i) {
                const uint16_t entry = colour(wholeByte(pair, i));
                g1[i] = (g2[i] == 0 && !buffers_.colourless[i]) ? entry : 0;
                buffers_.colourless[i] = 0;
            }
        } else {
            for (int32_t i = 0; i < width_; ++i) g1[i] = colour(code256(pair, i));
        }
    }

    void render256() {
        const uint32_t P = record_.videoRegisters[3];
        // 0xE4 compares 0 with 2, so pair 1 is the back; 0x4E compares 2 with 0, so pair 0 is.
        // Equal fields leave pair 0 in front.
        const uint32_t back = (P & 3) <= ((P >> 4) & 3) ? 1 : 0;
        const uint32_t front = 1 - back;
        if (on(0) && special_.exon) split256(front);
        if (on(2)) {
            backPair256(back);
            buffers_.g1Valid = true;
        }
        if (on(0) && !special_.split()) {
            // With the back pair off, G1 holds an old line, so code 0 has to be written as well.
            const bool fill = !on(2);
            for (int32_t i = 0; i < width_; ++i) {
                const uint32_t code = code256(front, i);
                if (code || fill) buffers_.g1[i] = colour(code);
            }
            buffers_.g1Valid = true;
        }
    }

    void render65536() {
        // One set page bit of the four is enough to show the page.
        if ((record_.videoR2() & 0xF) == 0) return;
        const PageLine& page = pages_[0];
        const uint16_t* colours = buffers_.colours;
        if (special_.split()) {
            for (int32_t i = 0; i < width_; ++i) {
                const uint32_t v = page.at(i);
                const uint32_t h = v >> 8, l = v & 0xFF;
                const uint16_t c = colours[(palette_[2 * h] << 8) | palette_[2 * l + 1]];
                buffers_.g2[i] = (l & 1) ? c : 0;
                buffers_.g3[i] = (l & 1) ? 0 : c;
            }
            buffers_.splitValid = true;
            return;
        }
        if (buffers_.pixelBytesConverted) {
            const uint16_t* high = buffers_.pixelHighColour.data();
            const uint16_t* low = buffers_.pixelLowColour.data();
            // In runs up to the page's right edge, where the scroll wraps, with no test of the index per pixel.
            for (int32_t i = 0; i < width_;) {
                const uint32_t x = (page.scrollX + static_cast<uint32_t>(i)) & kPageMask;
                // Scroll 500 and width 768 give runs of 12, 512 and 244. As x is at most 511, a
                // run is at least 1 and the loop ends.
                const int32_t run = std::min<int32_t>(width_ - i, static_cast<int32_t>(kPageMask + 1 - x));
                const uint16_t* words = page.words + x;
                uint16_t* g1 = buffers_.g1.data() + i;
                for (int32_t k = 0; k < run; ++k) {
                    const uint32_t v = words[k];
                    // All ones for a non-zero pixel, otherwise 0: pixel 0 must come out as 0
                    // whatever its palette bytes hold.
                    const uint16_t shown = static_cast<uint16_t>(-static_cast<int32_t>(v != 0));
                    g1[k] = static_cast<uint16_t>((high[v >> 8] | low[v & 0xFF]) & shown);
                }
                i += run;
            }
        } else {
            for (int32_t i = 0; i < width_; ++i) {
                const uint32_t v = page.at(i);
                const uint32_t h = v >> 8, l = v & 0xFF;
                // For v 0x0305, h is 3 and picks palette byte 7, l is 5 and picks byte 9.
                const uint32_t word = (palette_[4 * (h >> 1) + 2 + (h & 1)] << 8) | palette_[4 * (l >> 1) + (l & 1)];
                buffers_.g1[i] = v == 0 ? 0 : colours[word];
            }
        }
        buffers_.g1Valid = true;
    }

    const LineState& record_;
    LineBuffers& buffers_;
    Special special_;
    int32_t width_;
    std::array<PageLine, 4> pages_{};
    const uint16_t* graphic_ = nullptr;
    const uint8_t* palette_ = nullptr;
    uint32_t y_ = 0;
};

}  // namespace

void renderGraphicLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers) {
    GraphicLine(record, memory, buffers).render();
}

}  // namespace x68k
