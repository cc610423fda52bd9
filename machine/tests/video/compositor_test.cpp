#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "machine/video/colour_table.hpp"
#include "machine/video/line_compositor.hpp"
#include "machine/video/pixel_vectors.hpp"

namespace x68k {
namespace {

// Colour words and the RGB565 colours they show, worked out from the word's layout (green 15-11, red 10-6,
// blue 5-1, intensity 0) by hand.
constexpr uint16_t kRedWord = 0x07C0, kRed = 0xF800;
constexpr uint16_t kGreenWord = 0xF800, kGreen = 0x07C0;
constexpr uint16_t kBlueWord = 0x003E, kBlue = 0x001F;
constexpr uint16_t kWhiteWord = 0xFFFE, kWhite = 0xFFDF;

// The video memories of one machine, and a line record built as the scan-line callback would for a 256-pixel
// wide display whose sprite coordinates start at (16, 16).
class CompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        compositor->setup(VideoMemory{text.data(), graphic.data(), pcg.data(), sprite.data(), palette.data()});
        record = LineState{};
        record.width = 256;
        record.lineMode = 2;
        record.contrast = -1;
        record.spriteRaster = 0;  // sprite line 0 is output line 0
        record.bgPage = {0x4000, 0x6000};
        row.fill(0xDEAD);
    }

    void setGraphicPalette(uint32_t entry, uint16_t word) { setPaletteWord(entry, word); }
    void setTextPalette(uint32_t entry, uint16_t word) { setPaletteWord(256 + entry, word); }
    void setPaletteWord(uint32_t index, uint16_t word) {
        palette[2 * index] = static_cast<uint8_t>(word >> 8);
        palette[2 * index + 1] = static_cast<uint8_t>(word);
        ++paletteChanges;
    }
    void setVideo(uint16_t r0, uint16_t r1, uint16_t r2) {
        LineState::putBe16(&record.videoRegisters[0], r0);
        LineState::putBe16(&record.videoRegisters[2], r1);
        LineState::putBe16(&record.videoRegisters[4], r2);
    }
    void setSpriteControl(uint16_t bgControl, uint16_t resolution) {
        LineState::putBe16(&record.spriteControl[0], bgControl);
        LineState::putBe16(&record.spriteControl[8], resolution);
    }
    // Text plane bit of pixel x on VRAM line y.
    void setTextPixel(uint32_t plane, uint32_t x, uint32_t y) {
        text[plane * 0x10000 + y * 64 + x / 16] |= static_cast<uint16_t>(0x8000 >> (x & 15));
    }
    // A 16 x 16 pattern of one colour code.
    void fillPattern16(uint32_t pattern, uint8_t code) {
        std::fill_n(pcg.begin() + pattern * 128, 128, static_cast<uint8_t>(code * 0x11));
    }
    void setSprite(uint32_t n, uint16_t x, uint16_t y, uint16_t control, uint16_t priority) {
        sprite[4 * n] = x;
        sprite[4 * n + 1] = y;
        sprite[4 * n + 2] = control;
        sprite[4 * n + 3] = priority;
    }

    const std::array<uint16_t, 800>& compose() {
        compositor->convertPalettes(record.contrast, paletteChanges);
        compositor->compose(record, row.data());
        return row;
    }

    std::vector<uint16_t> text = std::vector<uint16_t>(0x40000);
    std::vector<uint16_t> graphic = std::vector<uint16_t>(0x40000);
    std::vector<uint8_t> pcg = std::vector<uint8_t>(0x8000);
    std::vector<uint16_t> sprite = std::vector<uint16_t>(0x4000);
    std::vector<uint8_t> palette = std::vector<uint8_t>(0x400);
    int32_t paletteChanges = 1;
    std::unique_ptr<LineCompositor> compositor = std::make_unique<LineCompositor>();
    LineState record{};
    std::array<uint16_t, 800> row{};
};

TEST(ColourConversion, WordsWithAndWithoutContrast) {
    struct Case {
        uint16_t word;
        int32_t contrast;
        uint16_t rgb;
    };
    const Case cases[] = {
        {0x0000, -1, 0x0000},
        {0x0001, -1, 0x0020},
        {0x0001, 15, 0x0020},
        {0x0001, 0, 0x0020},
        {kRedWord, -1, kRed},
        {kGreenWord, -1, kGreen},
        {kBlueWord, -1, kBlue},
        {kWhiteWord, -1, kWhite},
        {0xFFFF, -1, 0xFFFF},
        {kWhiteWord, 15, kWhite},
        // Contrast 0 leaves every other colour at the faintest blue, with its intensity bit.
        {0x0002, 0, 0x0001},
        {kWhiteWord, 0, 0x0001},
        {0xFFFF, 0, 0x0021},
        // Contrast 7: 31 x 7 / 15 = 14 in each component.
        {kWhiteWord, 7, (14 << 11) | (14 << 6) | 14},
        {0x0000, 7, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " contrast " << std::dec << c.contrast);
        EXPECT_EQ(convertColour(c.word, c.contrast), c.rgb);
    }
}

TEST_F(CompositorTest, EverythingOffGivesBlackAndWritesOnlyTheWidth) {
    setGraphicPalette(0, kWhiteWord);
    setTextPalette(0, kWhiteWord);
    compose();
    for (int x = 0; x < 256; ++x) ASSERT_EQ(row[x], 0) << x;
    EXPECT_EQ(row[256], 0xDEAD);
}

TEST_F(CompositorTest, TransparentTextShowsTextPaletteZeroUnlessASpriteCoversIt) {
    setTextPalette(0, kBlueWord);
    setTextPalette(1, kWhiteWord);
    setTextPalette(0x12, kRedWord);  // palette block 1, code 2
    setTextPixel(0, 3, 0);
    fillPattern16(7, 2);
    setSprite(0, 16 + 40, 16, 0x0107, 3);  // at x 40, line 0 is its first row
    setSpriteControl(0x0200, 0x0000);
    setVideo(0, 0x0 << 12 | 0x1 << 10, 0x0060);  // sprites in front of text, both on
    compose();
    EXPECT_EQ(row[0], kBlue);
    EXPECT_EQ(row[3], kWhite);
    EXPECT_EQ(row[40], kRed);
    EXPECT_EQ(row[55], kRed);
    EXPECT_EQ(row[56], kBlue);
}

TEST_F(CompositorTest, TextScrolledPastThePlaneEdgeIsTransparent) {
    setTextPalette(0, kBlueWord);
    setTextPalette(1, kWhiteWord);
    for (uint32_t x = 0; x < 1024; ++x) setTextPixel(0, x, 0);
    record.textScrollX = 1000;
    setVideo(0, 0, 0x0020);
    compose();
    EXPECT_EQ(row[23], kWhite);
    EXPECT_EQ(row[24], kBlue);
    EXPECT_EQ(row[255], kBlue);
}

TEST_F(CompositorTest, GraphicPageScrollWrapsWithinThePage) {
    setGraphicPalette(1, kRedWord);
    setGraphicPalette(2, kGreenWord);
    graphic[511] = 1;  // page 0, line 0, column 511
    graphic[0] = 2;
    record.graphicScrollX[0] = 511;
    setVideo(0, 0x00E4, 0x0001);
    compose();
    EXPECT_EQ(row[0], kRed);
    EXPECT_EQ(row[1], kGreen);
    EXPECT_EQ(row[2], 0);
}

TEST_F(CompositorTest, ASpriteCoversSixteenLinesEndingAtItsY) {
    setTextPalette(0x01, kWhiteWord);
    fillPattern16(1, 1);
    setSpriteControl(0x0200, 0x0000);
    setVideo(0, 0x2 << 10, 0x0040);  // text behind sprites, sprites on
    // Rows 0-15 of a sprite at Y lie on sprite lines Y - 16 to Y - 1.
    for (uint16_t y : {0, 1, 16, 17}) {
        SCOPED_TRACE(y);
        setSprite(0, 16, y, 0x0001, 1);
        compose();
        EXPECT_EQ(row[0], (y >= 1 && y <= 16) ? kWhite : 0);
    }
}

TEST_F(CompositorTest, ALowerNumberedSpriteStaysInFrontWhateverThePasses) {
    setTextPalette(0x11, kRedWord);
    setTextPalette(0x22, kGreenWord);
    fillPattern16(1, 1);
    fillPattern16(2, 2);
    setSpriteControl(0x0200, 0x0000);
    setVideo(0, 0x2 << 10, 0x0040);
    setSprite(3, 16, 16, 0x0101, 1);      // red, back pass
    setSprite(9, 16 + 8, 16, 0x0202, 3);  // green, front pass, overlapping columns 8-15
    compose();
    EXPECT_EQ(row[7], kRed);
    EXPECT_EQ(row[8], kRed);
    EXPECT_EQ(row[15], kRed);
    EXPECT_EQ(row[16], kGreen);
}

TEST_F(CompositorTest, BgCellsWrapForNegativeScrollCoordinates) {
    setTextPalette(0x11, kRedWord);
    setTextPalette(0x12, kGreenWord);
    // BG0 in 8 x 8 cells: pattern 1 all code 1, pattern 2 all code 2.
    std::fill_n(pcg.begin() + 32, 32, uint8_t{0x11});
    std::fill_n(pcg.begin() + 64, 32, uint8_t{0x22});
    // Cell (63, 63), the one left of and above the origin, is pattern 2; cell (0, 63) pattern 1.
    const uint32_t lastRow = 0x4000 + 63 * 128;
    pcg[lastRow + 63 * 2] = 0x01;
    pcg[lastRow + 63 * 2 + 1] = 2;
    pcg[lastRow] = 0x01;
    pcg[lastRow + 1] = 1;
    setSpriteControl(0x0201, 0x0000);
    record.spriteRaster = 0;
    record.spriteOffsetY = 1;  // BG line -1: the last cell row
    record.spriteOffsetX = 3;  // BG column -3 at the screen edge
    setVideo(0, 0x2 << 10, 0x0040);
    compose();
    EXPECT_EQ(row[0], kGreen);
    EXPECT_EQ(row[2], kGreen);
    EXPECT_EQ(row[3], kRed);
    EXPECT_EQ(row[10], kRed);
}

TEST_F(CompositorTest, In16By16BgModeBg1IsNeverDrawn) {
    setTextPalette(0x11, kRedWord);
    fillPattern16(1, 1);
    for (uint32_t cell = 0; cell < 64 * 64; ++cell) {
        pcg[0x6000 + 2 * cell] = 0x01;
        pcg[0x6000 + 2 * cell + 1] = 1;
    }
    setSpriteControl(0x0208, 0x0001);  // BG1 on, 16 x 16 mode
    record.bg16 = 1;
    setVideo(0, 0x2 << 10, 0x0040);
    compose();
    EXPECT_EQ(row[0], 0);
    setSpriteControl(0x0208, 0x0000);
    record.bg16 = 0;
    std::fill_n(pcg.begin() + 32, 32, uint8_t{0x11});  // 8 x 8 pattern 1
    compose();
    EXPECT_EQ(row[0], kRed);
}

// A pattern whose only pixel is at column 0 of row 0 lands, with the reverse bits, at the far column, the far
// row or both: bit 14 and bit 15 of a sprite's control word, bit 6 and bit 7 of a BG cell's first byte.
TEST_F(CompositorTest, ReverseBitsMirrorSpritesAndBgCells) {
    enum class Plane { kSprite, kBg8, kBg16 };
    struct Case {
        const char* name;
        Plane plane;
        uint16_t reverse;  // the sprite's control bits or the cell's first byte
        int32_t column;
        int32_t line;
    };
    const Case cases[] = {
        {"sprite", Plane::kSprite, 0x0000, 0, 0},
        {"sprite horizontal", Plane::kSprite, 0x4000, 15, 0},
        {"sprite vertical", Plane::kSprite, 0x8000, 0, 15},
        {"sprite both", Plane::kSprite, 0xC000, 15, 15},
        {"8 x 8 cell", Plane::kBg8, 0x00, 0, 0},
        {"8 x 8 cell horizontal", Plane::kBg8, 0x40, 7, 0},
        {"8 x 8 cell vertical", Plane::kBg8, 0x80, 0, 7},
        {"16 x 16 cell", Plane::kBg16, 0x00, 0, 0},
        {"16 x 16 cell horizontal", Plane::kBg16, 0x40, 15, 0},
        {"16 x 16 cell vertical", Plane::kBg16, 0x80, 0, 15},
        {"16 x 16 cell both", Plane::kBg16, 0xC0, 15, 15},
    };
    for (const Case& c : cases) {
        for (const bool vectors : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (vectors ? " vectors" : " plain loops"));
            SetUp();
            std::fill(pcg.begin(), pcg.end(), uint8_t{0});
            std::fill(sprite.begin(), sprite.end(), uint16_t{0});
            setTextPalette(0x11, kRedWord);
            setVideo(0, 0x2 << 10, 0x0040);
            const int32_t size = c.plane == Plane::kBg8 ? 8 : 16;
            if (c.plane == Plane::kSprite) {
                pcg[1 * 128] = 0x10;
                setSprite(0, 16, 16, static_cast<uint16_t>(c.reverse | 0x0101), 3);
                setSpriteControl(0x0200, 0x0000);
            } else {
                pcg[size == 8 ? 1 * 32 : 1 * 128] = 0x10;
                pcg[0x4000] = static_cast<uint8_t>(c.reverse | 0x01);  // cell (0, 0) of BG0: pattern 1, block 1
                pcg[0x4001] = 1;
                record.bg16 = size == 16;
                setSpriteControl(0x0201, size == 16 ? 0x0001 : 0x0000);
            }
            allowPixelVectors(vectors);
            std::vector<std::array<int32_t, 2>> lit;
            for (int32_t line = 0; line < size; ++line) {
                record.spriteRaster = line;
                compose();
                for (int32_t x = 0; x < size; ++x) {
                    if (row[static_cast<std::size_t>(x)] == kRed) lit.push_back({x, line});
                }
            }
            allowPixelVectors(true);
            EXPECT_EQ(lit, (std::vector<std::array<int32_t, 2>>{{c.column, c.line}}));
        }
    }
}

TEST_F(CompositorTest, SpecialPixelsOfTheFrontPageComeBeforeTextAndSprites) {
    setGraphicPalette(2, kGreenWord);  // code 3 & 0xE
    setGraphicPalette(4, kBlueWord);   // plain code 4
    setTextPalette(0, 0);
    setTextPalette(1, kWhiteWord);
    graphic[0] = 3;  // bit 0 set: special
    graphic[1] = 4;
    setTextPixel(0, 0, 0);
    setTextPixel(0, 1, 0);
    setTextPixel(0, 2, 0);
    // Text in front of the graphic; page 0 on in slot 0; B/P and EXON.
    setVideo(0, (0 << 10) | (1 << 12) | (2 << 8) | 0xE4, 0x1400 | 0x0021);
    compose();
    EXPECT_EQ(row[0], kGreen);  // the special pixel over the text
    EXPECT_EQ(row[1], kWhite);  // a plain pixel stays behind the text
    EXPECT_EQ(row[2], kWhite);
    EXPECT_EQ(row[3], 0);
}

TEST_F(CompositorTest, SixtyFiveThousandColoursTakeTheirBytesFromThePalette) {
    // Pixel word 0x0302: high byte 3 selects palette byte 4 x 1 + 2 + 1 = 7, low byte 2 selects byte 4 x 1 = 4.
    palette[7] = 0x07;
    palette[4] = 0xC0;  // colour word 0x07C0, red
    graphic[0] = 0x0302;
    ++paletteChanges;
    setVideo(3, 0x00E4, 0x000F);
    compose();
    EXPECT_EQ(row[0], kRed);
    EXPECT_EQ(row[1], 0);
}

TEST_F(CompositorTest, TwoHundredFiftySixColourPairsFollowThePageOrder) {
    setGraphicPalette(0xCD, kRedWord);
    setGraphicPalette(0xAB, kGreenWord);
    graphic[0] = 0xABCD;  // pair 0 (low byte) 0xCD, pair 1 (high byte) 0xAB
    graphic[1] = 0xAB00;  // pair 0 transparent
    graphic[2] = 0x00CD;  // pair 1 transparent
    struct Case {
        uint16_t pageOrder;
        std::array<uint16_t, 3> pixels;
    };
    const Case cases[] = {
        {0x00E4, {kRed, kGreen, kRed}},    // pages 0 and 1 in front
        {0x004E, {kGreen, kGreen, kRed}},  // pages 2 and 3 in front
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageOrder);
        setVideo(1, c.pageOrder, 0x0005);
        compose();
        EXPECT_EQ(row[0], c.pixels[0]);
        EXPECT_EQ(row[1], c.pixels[1]);
        EXPECT_EQ(row[2], c.pixels[2]);
    }
}

TEST_F(CompositorTest, The1024PlaneTakesTheNibbleOfItsQuadrant) {
    setGraphicPalette(5, kRedWord);
    setGraphicPalette(7, kGreenWord);
    graphic[511] = 0x0500;  // (511, 512): lower left quadrant, nibble 2
    graphic[0] = 0x7000;    // (512, 512): lower right quadrant, nibble 3
    record.graphicScrollX[0] = 511;
    record.graphicScrollY[0] = 512;
    setVideo(4, 0x00E4, 0x0010);
    compose();
    EXPECT_EQ(row[0], kRed);
    EXPECT_EQ(row[1], kGreen);
}

// Each channel of a half-tone lies within two steps of the channels' mean, or of half the channel.
void expectNear(uint16_t actual, uint32_t red, uint32_t green, uint32_t blue) {
    EXPECT_NEAR(actual >> 11, red, 2);
    EXPECT_NEAR((actual >> 5) & 0x3F, green, 2);
    EXPECT_NEAR(actual & 0x1F, blue, 2);
}

TEST_F(CompositorTest, TextHalfTonesWithTheSpecialPixelsInTheTranslucentMode) {
    setGraphicPalette(2, kGreenWord);
    setGraphicPalette(4, kRedWord);
    setTextPalette(1, kWhiteWord);
    graphic[0] = 3;  // special: entry 2
    graphic[1] = 4;
    setTextPixel(0, 0, 0);
    setTextPixel(0, 1, 0);
    // Graphic front, text behind it, sprites back; G/T, B/P, H/P and EXON; text and page 0 on.
    setVideo(0, (2 << 12) | (1 << 10) | 0xE4, 0x1D21);
    compose();
    expectNear(row[0], 31 / 2, (62 + 62) / 2, 31 / 2);  // white text half-toned with green
    EXPECT_EQ(row[1], kRed);                            // the front page's plain pixel covers the text
    EXPECT_EQ(row[2], 0);
}

TEST_F(CompositorTest, SpecialPixelsShowHalfToneWhereNothingElseIs) {
    setGraphicPalette(2, kGreenWord);
    setGraphicPalette(4, kRedWord);
    graphic[0] = 3;
    graphic[1] = 4;
    setVideo(0, 0x00E4, 0x1C01);  // B/P, H/P and EXON without G/T; page 0 on
    compose();
    expectNear(row[0], 0, 62 / 2, 0);
    EXPECT_EQ(row[1], kRed);
    EXPECT_EQ(row[2], 0);
}

// The processors without SSE4.1 draw text and BG rows with plain loops: they must give the pixels that the
// vector forms give, over random memories and lines with every register random (both BG sizes, every colour
// mode and priority order, scrolls that split a text group).
TEST_F(CompositorTest, PlainLoopsDrawWhatTheVectorFormsDraw) {
    std::mt19937 random(6809);
    for (auto& w : text) w = static_cast<uint16_t>(random());
    for (auto& b : pcg) b = static_cast<uint8_t>(random());
    for (auto& w : sprite) w = static_cast<uint16_t>(random());
    for (auto& b : palette) b = static_cast<uint8_t>(random());
    for (int32_t n = 0; n < 2000; ++n) {
        SCOPED_TRACE(n);
        auto* bytes = reinterpret_cast<uint8_t*>(&record);
        for (std::size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<uint8_t>(random());
        record.width = static_cast<uint16_t>(1 + random() % 768);
        record.spriteRaster = static_cast<int32_t>(random() % 1100) - 40;
        record.bgPage = {static_cast<uint16_t>(random() & 0x6000), static_cast<uint16_t>(random() & 0x6000)};
        record.bg16 = random() & 1;
        record.contrast = -1;
        allowPixelVectors(true);
        const std::array<uint16_t, 800> vectors = compose();
        allowPixelVectors(false);
        const std::array<uint16_t, 800> plain = compose();
        allowPixelVectors(true);
        ASSERT_EQ(plain, vectors);
    }
}

}  // namespace
}  // namespace x68k
