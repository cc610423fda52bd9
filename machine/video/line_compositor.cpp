/*
 * Builds one frame buffer row from the text/sprite line and the graphic lines G1, G2 and G3.
 * convertPalettes() must run before compose(), since it clears the per-pixel marks and supplies
 * the colour table that the renderers read. compose() has the planes rendered, then paints them
 * through Canvas from the back priorities to the front, so later steps cover earlier ones. Text
 * and sprites share one line, and its flags tell them apart when only one is wanted. R2's high
 * byte decides how the special pixels of G2 are mixed in.
 */
#include "machine/video/line_compositor.hpp"

#include <algorithm>

#include "machine/video/graphic_renderer.hpp"
#include "machine/video/pixel_lanes.hpp"
#include "machine/video/sprite_renderer.hpp"
#include "machine/video/text_renderer.hpp"

namespace x68k {

namespace {

constexpr int32_t kMaxWidth = 768;

// The frame buffer row as it is built: the first buffer drawn is copied whole, later ones only where they are
// not transparent (0).
class Canvas {
public:
    Canvas(uint16_t* out, const LineBuffers& b) : out_(out), b_(b), width_(b.width) {
        // Skips the left margin, so that index 0 is the screen edge here as it is in G1, G2 and
        // G3.
        ts_ = b.ts.data() + LineBuffers::kMargin;
        flags_ = b.flags.data() + LineBuffers::kMargin;
    }

    bool drawn() const { return drawn_; }

    void draw(const uint16_t* line) {
        if (!drawn_) {
            std::copy_n(line, width_, out_);
        } else {
            for (int32_t i = 0; i < width_; ++i) out_[i] = line[i] ? line[i] : out_[i];
        }
        drawn_ = true;
    }

    void drawTextSprite() { draw(ts_); }

    // The text/sprite line where the pixel flag says it came from that plane.
    void drawTextSprite(uint8_t flag) {
        // On an empty row the whole line is copied whatever its flags, because each pixel of the
        // row needs a value.
        if (!drawn_) {
            draw(ts_);
            return;
        }
        // Both tests evaluated, without a branch, so that the loop runs on vectors.
        for (int32_t i = 0; i < width_; ++i) out_[i] = ((ts_[i] != 0) & ((flags_[i] & flag) != 0)) ? ts_[i] : out_[i];
    }

    // The plane's pixels half-toned with the special pixels of G2 where there are any.
    void blend(uint8_t flag) {
        const uint16_t* g2 = b_.g2.data();
        if (!drawn_) {
            for (int32_t i = 0; i < width_; ++i) {
                if (g2[i]) {
                    // Also taken where the text/sprite pixel is 0; the result is then the special
                    // colour dimmed.
                    out_[i] = blendB(ts_[i], g2[i]);
                } else {
                    // Text pixels alone: a bare pixel of the text line shows nothing.
                    out_[i] = (flag == kTextPixel && !(flags_[i] & kTextPixel)) ? 0 : ts_[i];
                }
            }
            drawn_ = true;
            return;
        }
        for (int32_t i = 0; i < width_; ++i) {
            // Over an existing row, only the plane's own non-zero pixels change anything.
            if (ts_[i] && (flags_[i] & flag)) out_[i] = g2[i] ? blendB(ts_[i], g2[i]) : ts_[i];
        }
    }

    void specialInFront() {
        startBlack();
        const uint16_t* g2 = b_.g2.data();
        for (int32_t i = 0; i < width_; ++i) {
            if (g2[i]) out_[i] = g2[i];
        }
    }

    void specialHalfToneBehind() {
        startBlack();
        const uint16_t* g2 = b_.g2.data();
        for (int32_t i = 0; i < width_; ++i) {
            if (out_[i] == 0 && g2[i]) out_[i] = halfTone(g2[i]);
        }
    }

    void finish() { startBlack(); }

private:
    void startBlack() {
        // With no plane drawn, this is what keeps the row's former contents from showing.
        if (!drawn_) std::fill_n(out_, width_, uint16_t{0});
        drawn_ = true;
    }

    uint16_t* out_;
    const LineBuffers& b_;
    int32_t width_;
    const uint16_t* ts_;
    const uint8_t* flags_;
    bool drawn_ = false;
};

struct Priorities {
    // 0 is the front: 0x0600 gives gr 2, tx 1 and sp 0, so sprites cover text and text covers
    // graphics.
    explicit Priorities(uint16_t r1) : gr((r1 >> 8) & 3), tx((r1 >> 10) & 3), sp((r1 >> 12) & 3) {}
    int32_t gr, tx, sp;
};

bool isBack(int32_t priority) {
    // The two-bit fields can also hold 3, which is drawn in the same back pass as 2.
    return priority >= 2;
}

}  // namespace

void LineCompositor::convertPalettes(int32_t contrast, int32_t paletteChanges) {
    // Both clears stand before the early return, since rendering leaves new marks on each line
    // even when the palettes stay the same.
    std::fill(buffers_.flags.begin(), buffers_.flags.end(), uint8_t{0});
    std::fill(buffers_.colourless.begin(), buffers_.colourless.end(), uint8_t{0});
    buffers_.colours = colours_.forContrast(contrast);
    if (converted_ && contrast == convertedContrast_ && paletteChanges == convertedChanges_) return;
    const uint8_t* bytes = memory_.palette;
    for (uint32_t i = 0; i < 256; ++i) {
        const auto word = [&](uint32_t entry) {
            return static_cast<uint16_t>((bytes[2 * entry] << 8) | bytes[2 * entry + 1]);
        };
        // The store holds the graphic palette first and the text palette second, the reverse of
        // the buffer: text entry 0 comes from bytes 0x200 and 0x201.
        buffers_.palette[i] = buffers_.colours[word(256 + i)];
        buffers_.palette[256 + i] = buffers_.colours[word(i)];
    }
    pairTextColours();
    convertPixelBytes(contrast);
    converted_ = true;
    convertedContrast_ = contrast;
    convertedChanges_ = paletteChanges;
}

void LineCompositor::pairTextColours() {
    for (uint32_t block = 0; block < 16; ++block) {
        const uint16_t* colours = buffers_.palette.data() + 16 * block;
        for (uint32_t pair = 0; pair < 256; ++pair) {
            // The low nibble is the first colour: pair 0x52 of block 3 joins entries 50 and 53 at
            // index 850.
            buffers_.textPairs[256 * block + pair] = packPair(colours[pair & 0xF], colours[pair >> 4]);
        }
    }
}

// Unscaled, a colour word converts bit by bit, so the 65536-colour page may convert a pixel's two palette bytes
// apart and join them: its high byte picks the high byte of an odd palette word, its low byte the low byte of an
// even one.
void LineCompositor::convertPixelBytes(int32_t contrast) {
    buffers_.pixelBytesConverted = keepsComponents(contrast);
    if (!buffers_.pixelBytesConverted) return;
    const uint8_t* bytes = memory_.palette;
    for (uint32_t v = 0; v < 256; ++v) {
        // For v 5 the high colour comes from palette byte 11 and the low colour from byte 9.
        buffers_.pixelHighColour[v] = buffers_.colours[bytes[4 * (v >> 1) + 2 + (v & 1)] << 8];
        buffers_.pixelLowColour[v] = buffers_.colours[bytes[4 * (v >> 1) + (v & 1)]];
    }
}

void LineCompositor::compose(const LineState& record, uint16_t* destination) {
    LineBuffers& b = buffers_;
    // The destination must have room for this many pixels; the limit also keeps the loops inside
    // the line buffers.
    b.width = std::clamp<int32_t>(record.width, 1, kMaxWidth);
    const Priorities p(record.videoR1());
    const uint16_t r2 = record.videoR2();
    const uint8_t special = static_cast<uint8_t>(r2 >> 8);
    const bool exon = special & 0x10;
    const bool textOn = r2 & 0x20;
    const bool spritesOn = (r2 & 0x40) && (record.bgControl() & 0x0200) && !(record.spriteResolution() & 0x0002);

    renderGraphicLine(record, memory_, b);

    uint16_t* ts = b.ts.data() + LineBuffers::kMargin;
    // The plane nearer the front is painted second. Equal priorities take the other branch, where
    // text goes over sprites.
    if (p.sp < p.tx) {
        if (textOn) renderTextLine(record, memory_, b, true);
        if (spritesOn) renderSpriteLine(record, memory_, b, !textOn, false);
    } else {
        if (spritesOn) {
            renderSpriteLine(record, memory_, b, true, true);
        } else {
            // Without sprites the line must still be reset, or old pixels would show through. It
            // is then drawn at the sprites' priority as the backdrop.
            std::fill_n(ts, b.width, textOn ? b.textColour(0) : uint16_t{0});
        }
        if (textOn) renderTextLine(record, memory_, b, false);
    }
    const bool textOnly = p.sp < p.tx && !spritesOn;
    const bool spriteLine = !textOnly;
    // Bits 0, 2, 3 and 4 must be set and bit 6 clear; bit 1 is free, so 0x1D and 0x1F both pass.
    const bool gt = (special & 0x5D) == 0x1D && b.splitValid;

    Canvas canvas(destination, b);
    const auto drawG1 = [&] {
        if (b.g1Valid) canvas.draw(b.g1.data());
    };
    // Has no test of its own: each caller checks splitValid, directly or through gt, as G3 is
    // stale without it.
    const auto drawG3 = [&] { canvas.draw(b.g3.data()); };

    if (isBack(p.gr)) {
        drawG1();
        if (b.splitValid) drawG3();
    }
    bool spritesDrawnBehind = false;
    if (isBack(p.sp) && spriteLine) {
        if (gt && p.gr != 2) {
            if (p.tx > p.gr) canvas.blend(kSpritePixel);
        } else {
            canvas.drawTextSprite();
            spritesDrawnBehind = true;
        }
    }
    if (isBack(p.tx) && textOn) {
        if (gt && p.gr != 2) {
            canvas.blend(kTextPixel);
        } else if (spritesDrawnBehind) {
            canvas.drawTextSprite(kTextPixel);
        } else {
            canvas.drawTextSprite();
        }
    }
    if (p.gr == 1) drawG1();
    if (p.sp == 1 && spriteLine) {
        if (gt && p.gr == 0) {
            if (p.tx != 0) canvas.blend(kSpritePixel);
        } else if (p.tx == 2) {
            // Text at priority 2 is already in the row. Copying the whole line would lift its
            // pixels over graphics at priority 1.
            canvas.drawTextSprite(kSpritePixel);
        } else {
            canvas.drawTextSprite();
        }
    }
    if (p.gr == 1 && b.splitValid && exon && b.g1Valid) {
        // Comes after the priority 1 sprites, so the split page's pixels cover them.
        drawG3();
    } else if (p.gr == 0 && p.tx == 1 && gt && p.sp > 0 && spriteLine) {
        canvas.blend(kSpritePixel);
        drawG3();
    }
    if (p.tx == 1 && textOn) {
        if (p.gr == 0 && gt) {
            canvas.blend(kTextPixel);
        } else if (p.sp == 0) {
            canvas.drawTextSprite();
        } else {
            canvas.drawTextSprite(kTextPixel);
        }
    }
    if (p.gr == 0) drawG1();
    if (p.sp == 0 && spriteLine) {
        if (p.tx == 0) {
            canvas.drawTextSprite();
        } else {
            canvas.drawTextSprite(kSpritePixel);
        }
    }
    if (p.tx == 0 && gt && p.sp > p.gr && spriteLine) {
        canvas.blend(kSpritePixel);
        drawG3();
    } else if (p.gr == 0 && exon && b.splitValid) {
        drawG3();
    }
    // Drawn after G3, so front text also covers the split page.
    if (p.tx == 0 && textOn) canvas.drawTextSprite(kTextPixel);

    // 0x14 has the hp bit clear and lays the special pixels over the finished row. 0x1C has it set
    // and the gt bit clear, and fills only pixels that are still 0, at half brightness.
    if ((special & 0x5C) == 0x14 && b.splitValid) {
        canvas.specialInFront();
    } else if ((special & 0x5D) == 0x1C && b.splitValid) {
        canvas.specialHalfToneBehind();
    }
    canvas.finish();
}

}  // namespace x68k
