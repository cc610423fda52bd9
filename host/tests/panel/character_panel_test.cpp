/*
 * Paints PanelDisplay records into RGB565 pictures with draw_panel_text and checks the return
 * value, single pixels and whole golden images. A test usually takes a display record, changes a
 * few fields, paints it through Picture and reads the result back with dot_at and segment_at.
 * Those two helpers hold the layout of the panel at scale 1, so they fit only a 741 x 268 picture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/panel/character_panel.hpp"
#include "host/panel/lcd_font.hpp"
#include "synth/common/panel_display.hpp"
#include "machine/tests/kit/golden_image.hpp"

namespace mac {
namespace {

// Keeps the top 5, 6 and 5 bits of the red, green and blue bytes of an RRGGBB colour, so FF8040
// becomes 1F, 20 and 08, packed as FC08.
uint16_t rgb565(uint32_t colour) {
    return static_cast<uint16_t>(((colour >> 19) & 0x1F) << 11 | ((colour >> 10) & 0x3F) << 5 | ((colour >> 3) & 0x1F));
}

constexpr uint16_t kBlack565 = 0;

struct Picture {
    // The BEEF fill lets a test tell pixels the painter left alone from painted ones. The width is
    // widened before the multiplication so that the product is formed as size_t.
    Picture(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0xBEEF) {}
    uint16_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Rows are packed without padding, so the width is passed twice, first as the row pitch; the
    // range 0 to height asks for the whole picture.
    bool paint(const PanelDisplay& display) {
        return draw_panel_text(pixels.data(), width, width, height, display, 0, height);
    }
    int32_t width;
    int32_t height;
    std::vector<uint16_t> pixels;
};

// Copies no terminator, so the rest of the field keeps what it held before. The text must not be
// longer than the field.
void set_text(uint8_t* field, const char* text) {
    std::memcpy(field, text, std::strlen(text));
}

// The preset on its own paints as a switched-off panel, so on must be set before any dot can
// light.
PanelDisplay lit_display() {
    PanelDisplay display = preset_panel_display();
    display.on = 1;
    return display;
}

// At scale 1 (741 x 268) the centre of dot (r, c) of character p of a field at (x, y).
uint16_t dot_at(const Picture& picture, int32_t x, int32_t y, int32_t p, int32_t r, int32_t c) {
    // Characters are 35 pixels apart and dots 6; the 2 moves from the dot's corner to its inside.
    // Row 4, column 4 of character 1 in the field at (34, 11) is read at (95, 37).
    return picture.at(x + 35 * p + 6 * c + 2, y + 6 * r + 2);
}

// At scale 1 the centre of segment i of bar m.
uint16_t segment_at(const Picture& picture, int32_t m, int32_t i) {
    // Segments count from the top, 11 pixels apart. The lower eight follow the upper eight without
    // a gap, since 71 + 11 * 8 is 159; segment 15 starts at 236.
    const int32_t y = i < 8 ? 71 + 11 * i : 159 + 11 * (i - 8);
    return picture.at(293 + 26 * m + 12, y + 4);
}

// Each byte is a row from the top, with bit 4 as the left dot: 0E is 01110, the three middle dots.
// Code 10h is blank just as the space is.
TEST(CharacterPanel, TheFontHoldsTheControllersPatterns) {
    EXPECT_EQ(lcd_font_glyph(0x41), (LcdGlyph{0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00}));
    EXPECT_EQ(lcd_font_glyph(0x30), (LcdGlyph{0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00}));
    EXPECT_EQ(lcd_font_glyph(0x20), LcdGlyph{});
    EXPECT_EQ(lcd_font_glyph(0x10), LcdGlyph{});
}

TEST(CharacterPanel, ThePanelIsCentredAtTheLargestScaleThatFits) {
    Picture exact(741, 268);
    ASSERT_TRUE(exact.paint(lit_display()));
    EXPECT_EQ(exact.at(0, 0), rgb565(kPanelBacklight)) << "scale 1 leaves no border";
    EXPECT_EQ(exact.at(740, 267), rgb565(kPanelBacklight));

    // Here the height limits the scale: 462 / 268 is about 1.724 and 1280 / 741 about 1.727. The
    // panel comes out some 1277 pixels wide, which leaves only a narrow border at each side.
    Picture wide(1280, 462);
    ASSERT_TRUE(wide.paint(lit_display()));
    EXPECT_EQ(wide.at(0, 230), kBlack565) << "bars at the sides";
    EXPECT_EQ(wide.at(1279, 230), kBlack565);
    EXPECT_EQ(wide.at(640, 0), rgb565(kPanelBacklight));

    // Now the width limits the scale, and the panel takes about 463 of the 480 rows.
    Picture tall(1280, 480);
    ASSERT_TRUE(tall.paint(lit_display()));
    EXPECT_EQ(tall.at(640, 0), kBlack565) << "bars at top and bottom";
    EXPECT_EQ(tall.at(640, 479), kBlack565);
    EXPECT_EQ(tall.at(0, 240), rgb565(kPanelBacklight));
}

TEST(CharacterPanel, CharactersComeFromTheUserGlyphsOrTheFont) {
    PanelDisplay display = lit_display();
    display.user_glyphs[1][0] = 0x10;  // one dot, top left
    display.part[0] = 9;               // user glyph 9 & 7 = 1
    display.part[1] = 0x41;
    display.part[2] = 0x10;
    Picture picture(741, 268);
    ASSERT_TRUE(picture.paint(display));
    const uint16_t dot = rgb565(kPanelDotColour);
    // The glyph's only dot is bit 4, the leftmost column, so column 0 is lit and column 1 is not.
    // Lit dots are black, the same value as the border.
    EXPECT_EQ(dot_at(picture, 34, 11, 0, 0, 0), kBlack565);
    EXPECT_EQ(dot_at(picture, 34, 11, 0, 0, 1), dot);
    EXPECT_EQ(dot_at(picture, 34, 11, 1, 0, 0), dot) << "A's top row is 0E";
    EXPECT_EQ(dot_at(picture, 34, 11, 1, 0, 1), kBlack565);
    EXPECT_EQ(dot_at(picture, 34, 11, 1, 4, 4), kBlack565) << "A's bar";
    for (int32_t r = 0; r < 8; ++r) {
        for (int32_t c = 0; c < 5; ++c) EXPECT_EQ(dot_at(picture, 34, 11, 2, r, c), dot) << "code 16 is blank";
    }
    EXPECT_EQ(dot_at(picture, 153, 11, 0, 0, 0), dot) << "the preset's spaces";
}

TEST(CharacterPanel, BarsShowTheirLevelsOrTheGlyphPicture) {
    PanelDisplay display = lit_display();
    display.bar_levels[0] = 0;
    display.bar_levels[1] = 1;
    display.bar_levels[2] = 16;
    display.bar_levels[3] = 200;
    Picture picture(741, 268);
    ASSERT_TRUE(picture.paint(display));
    const uint16_t dot = rgb565(kPanelDotColour);
    // A bar fills from the bottom: segment i is lit when i is at least 16 minus the level, so
    // level 1 lights segment 15 alone. Level 200 is more than the sixteen segments, and painting
    // must still succeed with it.
    for (int32_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segment_at(picture, 0, i), dot);
        EXPECT_EQ(segment_at(picture, 1, i), i == 15 ? kBlack565 : dot);
        EXPECT_EQ(segment_at(picture, 2, i), kBlack565);
    }
    // In this mode the glyphs form a picture over the bars, in pairs with the even glyph above the
    // odd one. Glyph 3 is the lower half of pair 1, so its row 7 lands on segment 8 + 7 = 15 and
    // its column 4 on bar 5 + 4 = 9.
    display.bars_show_glyphs = 1;
    display.user_glyphs[0][0] = 0x10;  // bar 0, segment 0
    display.user_glyphs[3][7] = 0x01;  // bar 9 (glyph pair 1, column 4), segment 15
    ASSERT_TRUE(picture.paint(display));
    EXPECT_EQ(segment_at(picture, 0, 0), kBlack565);
    EXPECT_EQ(segment_at(picture, 9, 15), kBlack565);
    EXPECT_EQ(segment_at(picture, 2, 15), dot) << "levels are ignored";
    EXPECT_EQ(segment_at(picture, 1, 15), dot);
}

TEST(CharacterPanel, AnOffDisplayIsGreyWithNothingLit) {
    PanelDisplay display = preset_panel_display();
    // The letter and the full bar would light the dots read below if the off state were ignored.
    display.part[0] = 0x41;
    display.bar_levels[0] = 16;
    Picture picture(741, 268);
    ASSERT_TRUE(picture.paint(display));
    EXPECT_EQ(picture.at(5, 260), rgb565(kPanelOffBacklight));
    EXPECT_EQ(dot_at(picture, 34, 11, 0, 4, 4), rgb565(kPanelOffDotColour));
    EXPECT_EQ(segment_at(picture, 0, 15), rgb565(kPanelOffDotColour));
    display.on = 2;  // colours of the record, but nothing lights unless on is exactly 1
    ASSERT_TRUE(picture.paint(display));
    EXPECT_EQ(picture.at(5, 260), rgb565(kPanelBacklight));
    EXPECT_EQ(dot_at(picture, 34, 11, 0, 4, 4), rgb565(kPanelDotColour));
}

TEST(CharacterPanel, PaintingThatCannotHappenReportsItAndTouchesNothing) {
    // A picture 1280 wide is painted in the scaling test; one column more is refused.
    Picture big(1281, 480);
    EXPECT_FALSE(big.paint(lit_display()));
    EXPECT_EQ(big.at(0, 0), 0xBEEF);
    std::vector<uint16_t> one(1, 0xBEEF);
    EXPECT_FALSE(draw_panel_text(one.data(), 1, 0, 1, lit_display(), 0, 1));
    EXPECT_FALSE(draw_panel_text(nullptr, 741, 741, 268, lit_display(), 0, 268));
}

TEST(CharacterPanel, OnlyTheAskedRowsArePainted) {
    Picture picture(741, 268);
    // The row range is half open: row 100 is painted and row 120 is not.
    ASSERT_TRUE(draw_panel_text(picture.pixels.data(), 741, 741, 268, lit_display(), 100, 120));
    EXPECT_EQ(picture.at(5, 99), 0xBEEF);
    EXPECT_EQ(picture.at(5, 100), rgb565(kPanelBacklight));
    EXPECT_EQ(picture.at(5, 120), 0xBEEF);
}

PanelDisplay sample_display() {
    PanelDisplay display = lit_display();
    set_text(display.part, "A01");
    // The literal is split because a hex escape takes in every hex digit after it, so 5C would
    // swallow the 100. The text is 16 characters long, and its last one is replaced by the note
    // glyph below.
    set_text(display.instrument,
             "Piano 1  \x5C"
             "100 \x7E\x7F");
    set_text(display.level, "100");
    set_text(display.pan, "L64");
    set_text(display.reverb, " 40");
    set_text(display.chorus, "  0");
    set_text(display.key_shift, "+12");
    set_text(display.midi_channel, "  1");
    const uint8_t note[8] = {0x02, 0x03, 0x02, 0x02, 0x0E, 0x1E, 0x0C, 0x00};
    std::memcpy(display.user_glyphs[0], note, 8);
    display.instrument[15] = 0;  // the note glyph
    // A ramp from one lit segment in bar 0 to all sixteen in bar 15.
    for (int m = 0; m < 16; ++m) display.bar_levels[m] = static_cast<uint8_t>(m + 1);
    return display;
}

TEST(CharacterPanel, GoldenPictures) {
    Picture exact(741, 268);
    ASSERT_TRUE(exact.paint(sample_display()));
    EXPECT_TRUE(x68k::test::matchesGolden("panel_lit_741x268", exact.pixels.data(), 741, 268, 741));

    Picture tall(1280, 480);
    ASSERT_TRUE(tall.paint(sample_display()));
    EXPECT_TRUE(x68k::test::matchesGolden("panel_lit_1280x480", tall.pixels.data(), 1280, 480, 1280));

    PanelDisplay glyphs = sample_display();
    glyphs.bars_show_glyphs = 1;
    for (int g = 0; g < 8; ++g) {
        // Rows alternate between 0A and 15, and odd glyphs start with the other pattern. Glyph 0
        // ends with 15 and glyph 1 starts with it, so the joint between two stacked glyphs shows
        // as two equal rows.
        for (int r = 0; r < 8; ++r) glyphs.user_glyphs[g][r] = static_cast<uint8_t>((r + g) % 2 ? 0x15 : 0x0A);
    }
    Picture checker(741, 268);
    ASSERT_TRUE(checker.paint(glyphs));
    EXPECT_TRUE(x68k::test::matchesGolden("panel_glyph_bars", checker.pixels.data(), 741, 268, 741));

    PanelDisplay off = sample_display();
    off.on = 0;
    // A width of 600 takes the scale below 1, to about 0.81.
    Picture grey(600, 300);
    ASSERT_TRUE(grey.paint(off));
    EXPECT_TRUE(x68k::test::matchesGolden("panel_off_600x300", grey.pixels.data(), 600, 300, 600));
}

}  // namespace
}  // namespace mac
