/*
 * Checks the MU2000 display painter from image bits to pixels, then render_synth_panel, which
 * paints the panel of the active sound module. The Mu2000Panel tests call unpack_lcd_image and
 * draw_panel_image directly. The SynthPanel tests put fake exports into the global export table,
 * mark a module ready and active, and look at the result: 0 for nothing painted, 1 for a character
 * panel, 2 for the MU2000. That state is shared by the whole process, so the fixture sets it up
 * and clears it around each test.
 */
#include "host/panel/synth_panel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host/modules/module_host_state.hpp"
#include "host/panel/mu2000_panel.hpp"
#include "machine/tests/kit/golden_image.hpp"

namespace mac {
namespace {

// The colour (168, 241, 9) cut to 5, 6 and 5 bits: 21, 60 and 1, packed as AF81.
constexpr uint16_t kBacklight = (168 >> 3) << 11 | (241 >> 2) << 5 | (9 >> 3);

Mu2000LcdImage image_with(uint8_t contrast) {
    Mu2000LcdImage image{};
    image.contrast = contrast;
    return image;
}

// The dots of one cell from a 5 x 8 picture given as text rows.
void put_cell(Mu2000LcdImage& image, int32_t cell, const std::array<uint8_t, 8>& rows) {
    std::memcpy(image.cells[cell], rows.data(), 8);
}

// The six green bits, 0 to 63; the backlight's value is 60.
uint8_t green_of(uint16_t pixel) {
    return static_cast<uint8_t>((pixel >> 5) & 0x3F);
}

TEST(Mu2000Panel, ElementsFollowTheImageInTheDisplaysOrder) {
    std::array<bool, kMu2000ElementCount> states{};
    Mu2000LcdImage image = image_with(4);
    EXPECT_EQ(unpack_lcd_image(image, states), kMu2000ElementCount);
    EXPECT_EQ(std::count(states.begin(), states.end(), true), 1) << "only the symbol is always on";
    EXPECT_TRUE(states[1872]);

    image.cells[0][0] = 0x10;   // upper row, first dot
    // A text row has 17 cells of 40 elements, so the lower row starts at element 680. Row 7, bit 0
    // of its first cell is 680 + 7 * 5 + 4 = 719.
    image.cells[24][7] = 0x01;  // lower row, last dot of its first cell
    image.cells[19][2] = 0x08;
    image.cells[44][0] = 0x10;                       // picture row 8, column 0
    // Picture cells are five dots wide and start at cell 20, so the first dot of cell 23 is column
    // 3 * 5 = 15.
    image.cells[23][3] = 0x10;                       // picture row 3, column 15
    // These two bits light 33 elements, the 32 from 1362 to 1393 and number 1923, so a single bit
    // can drive a whole group.
    reinterpret_cast<uint8_t*>(&image)[188] = 0x09;  // bits 0 and 3
    unpack_lcd_image(image, states);
    EXPECT_TRUE(states[0]);
    EXPECT_TRUE(states[680 + 39]);
    EXPECT_TRUE(states[1856 + 4]);
    EXPECT_FALSE(states[1856 + 5]);
    EXPECT_TRUE(states[1600 + 16 * 8]);
    EXPECT_TRUE(states[1600 + 16 * 3 + 15]);
    EXPECT_EQ(std::count(states.begin() + 1362, states.begin() + 1394, true), 32);
    EXPECT_TRUE(states[1923]);
    EXPECT_FALSE(states[1921]);
}

TEST(Mu2000Panel, ContrastWeighsLitAndUnlitElements) {
    std::vector<uint16_t> pixels(480 * 270);
    // A pixel inside element 0 (x 15, y 67, 4 x 5), unlit, at the contrasts that matter.
    const struct {
        uint8_t contrast;
        bool unlit_vanishes;
    } cases[] = {{8, true}, {12, true}, {0, false}, {1, false}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.contrast));
        draw_panel_image(pixels.data(), 480, image_with(c.contrast), 0, 270);
        // Row 69, column 17 is two pixels in from the element's corner. An unlit element vanishes
        // when its colour equals the backlight.
        EXPECT_EQ(pixels[69 * 480 + 17] == kBacklight, c.unlit_vanishes);
    }
    draw_panel_image(pixels.data(), 480, image_with(0), 0, 270);
    const uint16_t at_zero = pixels[69 * 480 + 17];
    draw_panel_image(pixels.data(), 480, image_with(1), 0, 270);
    EXPECT_EQ(pixels[69 * 480 + 17], at_zero) << "contrast 0 behaves as 1";
    // The display's band starts at row 59, so row 10 is above it and row 100 is inside it.
    EXPECT_EQ(pixels[10 * 480 + 100], 0) << "rows outside the band are black";
    EXPECT_EQ(pixels[100 * 480 + 5], kBacklight);

    Mu2000LcdImage lit = image_with(8);
    lit.cells[0][0] = 0x10;
    draw_panel_image(pixels.data(), 480, lit, 0, 270);
    EXPECT_LT(green_of(pixels[69 * 480 + 17]), green_of(kBacklight) / 2) << "a lit dot at contrast 8 is dark";
}

Mu2000LcdImage sample_image() {
    Mu2000LcdImage image = image_with(4);
    const std::array<uint8_t, 8> letters[] = {
        {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00},  // A
        {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11, 0x00},  // M
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00},  // U
    };
    for (int32_t n = 0; n < 17; ++n) put_cell(image, n, letters[n % 3]);
    // The lower row starts one letter later than the upper, with M at cell 24 since 25 % 3 is 1,
    // so swapped rows would show in the golden.
    for (int32_t n = 24; n < 41; ++n) put_cell(image, n, letters[(n + 1) % 3]);
    for (int32_t cell : {20, 21, 22, 23, 44, 45, 46, 47}) {
        for (int32_t r = 0; r < 8; ++r) image.cells[cell][r] = static_cast<uint8_t>(r % 2 ? 0x15 : 0x0A);
    }
    for (int32_t byte = 184; byte < 192; ++byte) reinterpret_cast<uint8_t*>(&image)[byte] = 0x0F;
    return image;
}

TEST(Mu2000Panel, GoldenPicture) {
    std::vector<uint16_t> pixels(480 * 270);
    draw_panel_image(pixels.data(), 480, sample_image(), 0, 270);
    EXPECT_TRUE(x68k::test::matchesGolden("mu2000_display", pixels.data(), 480, 270, 480));
}

// The answer of both fake exports. They fill in their record even when it is false, so a refusal
// has to be noticed from the return value and not from the contents.
bool g_export_answer = true;

bool character_export(PanelDisplay* display, uint64_t) {
    display->on = 1;
    std::memcpy(display->instrument, "EXPORTED", 8);
    return g_export_answer;
}

bool lcd_export(Mu2000LcdImage* image) {
    *image = sample_image();
    return g_export_answer;
}

class SynthPanel : public ::testing::Test {
protected:
    // An export entry holds a character function and an LCD function, and each fake fills only one
    // of them. The SC-55 entry is saved for TearDown to restore; the MU2000 entry is simply
    // emptied there.
    void SetUp() override {
        g_export_answer = true;
        saved_sc55_ = synth_panel_exports[kSynthSc55];
        synth_panel_exports[kSynthSc55] = {&character_export, nullptr};
        synth_panel_exports[kSynthMu2000] = {nullptr, &lcd_export};
    }
    void TearDown() override {
        synth_panel_exports[kSynthSc55] = saved_sc55_;
        synth_panel_exports[kSynthMu2000] = {};
        synth_backends[kSynthSc55].ready = 0;
        synth_backends[kSynthMu2000].ready = 0;
        module_host_state().active_kind = kSynthOff;
    }
    PanelExport saved_sc55_{};

    // Both settings are needed: a module that is active but not ready paints nothing.
    void activate(int32_t kind) {
        synth_backends[kind].ready = 1;
        module_host_state().active_kind = kind;
    }
};

TEST_F(SynthPanel, NothingIsPaintedWithoutAnActiveReadyModule) {
    std::vector<uint16_t> pixels(741 * 268, 0xBEEF);
    EXPECT_EQ(render_synth_panel(pixels.data(), 741, 268), 0);
    module_host_state().active_kind = kSynthSc55;
    EXPECT_EQ(render_synth_panel(pixels.data(), 741, 268), 0) << "active but not built";
    EXPECT_EQ(pixels[0], 0xBEEF);
    activate(kSynthMu2000);
    synth_panel_exports[kSynthMu2000] = {};
    EXPECT_EQ(render_synth_panel(pixels.data(), 741, 268), 0) << "a module without a panel export";
}

TEST_F(SynthPanel, TheCharacterPanelIsPaintedOnlyWhenTheExportAndThePainterBothWork) {
    activate(kSynthSc55);
    // Large enough for the biggest size asked for below, so that the refusal of 481 rows comes
    // from the painter's limit and not from the buffer.
    std::vector<uint16_t> pixels(1280 * 481, 0xBEEF);
    EXPECT_EQ(render_synth_panel(pixels.data(), 741, 268), 1);
    EXPECT_NE(pixels[0], 0xBEEF);
    std::fill(pixels.begin(), pixels.end(), 0xBEEF);
    EXPECT_EQ(render_synth_panel(pixels.data(), 1280, 481), 0) << "too large to paint is not reported as painted";
    EXPECT_EQ(render_synth_panel(pixels.data(), 0, 268), 0);
    EXPECT_EQ(render_synth_panel(nullptr, 741, 268), 0);
    g_export_answer = false;
    EXPECT_EQ(render_synth_panel(pixels.data(), 741, 268), 0);
    // Nothing has written since the refill, so this covers all the failing calls after it.
    EXPECT_EQ(pixels[0], 0xBEEF);
}

TEST_F(SynthPanel, TheMu2000ShowsTheBandOfItsDisplay) {
    activate(kSynthMu2000);
    std::vector<uint16_t> pixels(480 * 152, 0xBEEF);
    // One column or one row short of 480 x 152 is refused.
    EXPECT_EQ(render_synth_panel(pixels.data(), 479, 152), 0);
    EXPECT_EQ(render_synth_panel(pixels.data(), 480, 151), 0);
    ASSERT_EQ(render_synth_panel(pixels.data(), 480, 152), 2);
    std::vector<uint16_t> whole(480 * 270);
    draw_panel_image(whole.data(), 480, sample_image(), 0, 270);
    // The result is rows 59 to 210 of the full 270-row picture, without scaling.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), whole.begin() + 59 * 480));
}

TEST_F(SynthPanel, ABusyModuleMutexLeavesThePictureAlone) {
    activate(kSynthSc55);
    std::mutex& mutex = module_mutex();
    // The painter needs its own thread because a thread must not try to lock a std::mutex it
    // already holds. The holder releases the mutex only after joining the painter, so a render
    // call that waited for it would hang the test instead of returning 0.
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint16_t> pixels(741 * 268, 0xBEEF);
        std::thread painter([&] { EXPECT_EQ(render_synth_panel(pixels.data(), 741, 268), 0); });
        painter.join();
        EXPECT_EQ(pixels[0], 0xBEEF);
    });
    holder.join();
}

}  // namespace
}  // namespace mac
