// The MU2000's composed LCD painted by the host: the top screen with its meters, the message overlay and the
// performance top screen, each from a panel snapshot over a synthetic ROM with panel texts and a readable
// synthetic font, compared with goldens that were checked by eye.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/panel/mu2000_panel.hpp"
#include "machine/tests/kit/golden_image.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace mac {
namespace {

using smu2000::panel_snapshot;
using smu2000::testing::synthetic_rom_set;

// painted_matches copies the synth's image over the host's byte for byte, so the sizes must agree.
// A field added to one struct has to go into the other at the same place.
static_assert(sizeof(Mu2000LcdImage) == sizeof(smu2000::mu2000_lcd_image));

class Mu2000LcdGolden : public ::testing::Test {
protected:
    // The order matters: the texts go into the ROM set first, the engine is built from it, and the
    // view is then made from the engine's program_rom.
    Mu2000LcdGolden() {
        roms_.set_text(0x1D0672, "CHECKSUM ERROR  ");
        roms_.set_text(0x1D0683, "CHECKSUM WAS ");
        roms_.set_text(0x1D04EE, "PFM");
        roms_.set_text(0x1D01D4, "USR");
        // Entries take four bytes, so program 5, counted from 0, is at 2522960 + 20. top_screen
        // selects this program.
        roms_.program().put_u32(2522960 + 4 * 5, 0x100);  // program 6 of the XG bank 0 voice table
        roms_.set_text(2100960 + 0x200 + 2, "GRAND PN");
        engine_ = std::make_unique<smu2000::testing::loaded_engine>(roms_, roms_.known_version_values());
        view_ = smu2000::rom_view((*engine_)->program_rom, roms_.known_version_values());
    }

    ::testing::AssertionResult painted_matches(const std::string& name, const panel_snapshot& s) {
        // The snapshot becomes a page of text, the font turns the page into dots, and the host
        // paints those dots; a golden mismatch can come from any of the three steps.
        smu2000::lcd_page page;
        smu2000::mu2000_compose_lcd(s, view_, page);
        smu2000::mu2000_lcd_image lcd;
        smu2000::lcd_page_dots(page, roms_.font(), lcd);
        // The image's contrast is one more than the snapshot's, so the 4 of top_screen is painted
        // as 5.
        lcd.contrast = uint8_t(s.contrast + 1);
        Mu2000LcdImage image;
        std::memcpy(&image, &lcd, sizeof image);
        std::vector<uint16_t> pixels(size_t(kMu2000ImageWidth) * kMu2000ImageHeight);
        draw_panel_image(pixels.data(), kMu2000ImageWidth, image, 0, kMu2000ImageHeight);
        return x68k::test::matchesGolden(name, pixels.data(), kMu2000ImageWidth, kMu2000ImageHeight, kMu2000ImageWidth);
    }

    static panel_snapshot top_screen() {
        panel_snapshot s;
        s.selected_part = 5;
        s.program = 5;
        s.part_volume = 100;
        s.part_expression = 127;
        s.contrast = 4;
        s.meters_shown = 1;
        // Because 37 and 128 share no factor, the 64 parts get 64 different levels within 0 to
        // 127: 11, 48, 85 and so on. A meter drawn in the wrong place therefore changes the
        // picture.
        for (size_t p = 0; p < 64; ++p) s.bars[p] = uint8_t((p * 37 + 11) % 128);
        s.bars[64] = 30;
        s.bars[65] = 90;
        return s;
    }

    // Members are destroyed in reverse order, so the view and the engine go before the ROM set
    // they were made from.
    synthetic_rom_set roms_;
    std::unique_ptr<smu2000::testing::loaded_engine> engine_;
    smu2000::rom_view view_;
};

TEST_F(Mu2000LcdGolden, TopScreenWithMeters) {
    EXPECT_TRUE(painted_matches("mu2000_lcd_top_screen", top_screen()));
}

TEST_F(Mu2000LcdGolden, MessageOverlay) {
    // Only the message fields differ from the snapshot of TopScreenWithMeters, so any difference
    // between the two goldens comes from the message.
    panel_snapshot s = top_screen();
    s.message_kind = 3;
    s.message_value = 0x2A;
    EXPECT_TRUE(painted_matches("mu2000_lcd_message", s));
}

TEST_F(Mu2000LcdGolden, PerformanceTopScreen) {
    panel_snapshot s = top_screen();
    s.performance_on = 1;
    s.selected_part = 1;
    s.perf_bank = 1;
    s.perf_number = 11;
    s.perf_volume = 100;
    const std::string name = "SYNTH STACK ";
    // Copies twelve characters and no terminator, so perf_name must have room for at least twelve.
    std::copy(name.begin(), name.end(), s.perf_name.begin());
    EXPECT_TRUE(painted_matches("mu2000_lcd_performance", s));
}

}  // namespace
}  // namespace mac
