// The SC-88Pro's panel entry fills the host's display record from the LCD model's newest snapshot: unlit before
// the first panel state, the power-on line once states arrive, always as a 16 x 16 dot picture in place of the
// level bars, with the host's colours left alone.

#include "synth/gs88/gs88_panel_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "synth/gs88/gs88_module.hpp"
#include "synth/gs88/tests/kit/module_dumps.hpp"

namespace {

constexpr uint32_t kBacklight = 0x00123456;
constexpr uint32_t kDots = 0x00654321;

mac::PanelDisplay preset() {
    mac::PanelDisplay display = mac::preset_panel_display();
    display.backlight_colour = kBacklight;
    display.dot_colour = kDots;
    return display;
}

std::string line(const mac::PanelDisplay& display) {
    return std::string(reinterpret_cast<const char*>(display.instrument), sizeof display.instrument);
}

// Output time in 96-frame calls; the synth publishes a panel state every 768 internal frames (24 ms).
void renderMs(int ms) {
    int16_t out[2 * 96];
    for (int call = 0; call < ms / 2; ++call) gs88_render(out, 96);
}

class Gs88PanelExport : public ::testing::Test {
protected:
    void SetUp() override { gs88_module_reset(); }
    void TearDown() override { gs88_module_reset(); }

    static void create() {
        gs88::RomFiles files = gs88::testkit::moduleRomFiles();
        const char* message = nullptr;
        ASSERT_TRUE(gs88_create(files, &message)) << message;
    }
};

TEST_F(Gs88PanelExport, WithoutASynthTheRecordIsLeftAlone) {
    mac::PanelDisplay display = preset();
    const mac::PanelDisplay before = display;
    EXPECT_FALSE(gs88_panel_state(&display));
    EXPECT_EQ(std::memcmp(&display, &before, sizeof display), 0);
}

TEST_F(Gs88PanelExport, BeforeTheFirstStateTheDisplayIsUnlit) {
    create();
    mac::PanelDisplay display = preset();
    ASSERT_TRUE(gs88_panel_state(&display));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&display);
    EXPECT_TRUE(std::all_of(bytes, bytes + 102, [](uint8_t b) { return b == 0; })) << "the all-zero snapshot";
    EXPECT_EQ(display.bars_show_glyphs, 1);
    EXPECT_TRUE(
        std::all_of(std::begin(display.bar_levels), std::end(display.bar_levels), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(display.backlight_colour, kBacklight);
    EXPECT_EQ(display.dot_colour, kDots);
}

TEST_F(Gs88PanelExport, ThePowerOnLineShowsOnceStatesArriveAndRepeatsWithoutNews) {
    create();
    renderMs(1400);
    mac::PanelDisplay first = preset();
    ASSERT_TRUE(gs88_panel_state(&first));
    EXPECT_EQ(first.on, 1);
    EXPECT_EQ(line(first), "COMPUTER SW:MIDI");
    EXPECT_EQ(first.bars_show_glyphs, 1);
    EXPECT_TRUE(
        std::all_of(std::begin(first.bar_levels), std::end(first.bar_levels), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(first.backlight_colour, kBacklight);
    EXPECT_EQ(first.dot_colour, kDots);

    mac::PanelDisplay second = preset();
    ASSERT_TRUE(gs88_panel_state(&second));
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << "no new state in between";
}

}  // namespace
