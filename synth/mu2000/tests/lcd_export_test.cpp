// The LCD export: dots from the custom characters and the font ROM, the contrast, the message overlay, and the
// read through the module with its snapshot request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/panel/lcd_composer.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::cells;
using testing::panel_rig;
using testing::synthetic_font_row;
using testing::synthetic_rom_set;

// Both overlay suites need these texts: one shows them, and the other checks that they stay out
// when the ROM is not known.
void set_message_texts(synthetic_rom_set& roms) {
    roms.set_text(0x1D062E, "DATA COUNT WRONG!");
    roms.set_text(0x1D060C, "ADDRESS REFUSED!!");
    roms.set_text(0x1D0672, "CHECKSUM ERROR  ");
    roms.set_text(0x1D0683, "CHECKSUM WAS ");
}

TEST(LcdDots, CustomCharactersRepeatAndTheRestComeFromTheFont) {
    synthetic_rom_set roms;
    lcd_page page;
    // Blanks everywhere first, so that only the cells set below can produce dots.
    page.chars.fill(' ');
    // Each custom character is eight rows of five dots, with 31 a full row.
    page.cgram[0] = {1, 2, 3, 4, 5, 6, 7, 8};
    page.cgram[7] = {31, 0, 31, 0, 31, 0, 31, 0};
    page.chars[0] = 0;
    // Codes 8-15 show the same eight custom characters as 0-7; from 16 on the font ROM supplies
    // the rows.
    page.chars[1] = 8;
    page.chars[2] = 15;
    page.chars[3] = 16;
    page.chars[47] = 'A';
    mu2000_lcd_image image;
    lcd_page_dots(page, roms.font(), image);
    EXPECT_EQ(image.cells[0], page.cgram[0]);
    EXPECT_EQ(image.cells[1], page.cgram[0]) << "code 8 is custom character 0";
    EXPECT_EQ(image.cells[2], page.cgram[7]);
    for (int32_t r = 0; r < 8; ++r) {
        EXPECT_EQ(image.cells[3][size_t(r)], synthetic_font_row(16, r));
        EXPECT_EQ(image.cells[47][size_t(r)], synthetic_font_row('A', r));
        EXPECT_EQ(image.cells[10][size_t(r)], 0) << "a space";
    }
    // The font has 16 bytes per character, so this one ends after the first four rows of 'A'. The
    // rows beyond the end must come out as 0 instead of being read.
    const std::vector<uint8_t> short_font(16 * 'A' + 4, 0x11);
    lcd_page_dots(page, short_font, image);
    EXPECT_EQ(image.cells[47], (std::array<uint8_t, 8>{0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0})) << "rows past the end";
}

class MessageOverlay : public ::testing::Test {
protected:
    MessageOverlay() {
        set_message_texts(roms_);
        rig_ = std::make_unique<panel_rig>(roms_);
    }
    // Sets the message in the live panel state and composes again. Kind 0 gives the page without a
    // message.
    lcd_page page_with(int32_t kind, uint8_t value) {
        rig_->panel().message_kind = kind;
        rig_->panel().message_value = value;
        return rig_->page();
    }
    synthetic_rom_set roms_;
    std::unique_ptr<panel_rig> rig_;
};

TEST_F(MessageOverlay, AChecksumErrorShowsTheRightChecksum) {
    const lcd_page page = page_with(3, 10);
    EXPECT_EQ(cells(page, 0, 16), "CHECKSUM ERROR   ");
    // The right checksum is shown as two hex digits, so 10 reads 0A.
    EXPECT_EQ(cells(page, 24, 40), "CHECKSUM WAS 0A  ");
}

TEST_F(MessageOverlay, KindsOtherThanOneAndThreeShowTheRefusedText) {
    EXPECT_EQ(cells(page_with(1, 0), 0, 16), "DATA COUNT WRONG!");
    const lcd_page two = page_with(2, 0);
    EXPECT_EQ(cells(two, 0, 16), "ADDRESS REFUSED!!");
    EXPECT_EQ(cells(two, 24, 40), std::string(17, ' '));
    // A kind without a text of its own is treated like kind 2, so the two pages must match in
    // every cell.
    EXPECT_EQ(page_with(5, 0).chars, two.chars);
}

TEST_F(MessageOverlay, LeavesTheRightSevenColumnsAlone) {
    // The part, view and meters are set to fill the right-hand columns, since blank cells could
    // not show whether the overlay had touched them.
    rig_->panel().selected_part = 17;
    rig_->panel().top_view = 2;
    for (uint8_t& m : rig_->panel().meters) m = 90;
    const lcd_page plain = page_with(0, 0);
    for (int32_t kind : {1, 2, 3}) {
        const lcd_page shown = page_with(kind, 0x7F);
        EXPECT_EQ(cells(shown, 17, 23), cells(plain, 17, 23));
        EXPECT_EQ(cells(shown, 41, 47), cells(plain, 41, 47));
        // Without this check the test would also pass if no message were drawn at all.
        EXPECT_NE(cells(shown, 0, 16), cells(plain, 0, 16));
    }
}

TEST(LcdOverlayWithoutKnownRom, ShowsOnlyTheDigits) {
    synthetic_rom_set roms;
    set_message_texts(roms);
    testing::loaded_engine engine(roms);
    const rom_view unknown(engine->program_rom, native_fx::shipped_dump_only_values);
    panel_snapshot s;
    s.message_kind = 3;
    s.message_value = 0x3C;
    lcd_page page;
    mu2000_compose_lcd(s, unknown, page);
    EXPECT_EQ(cells(page, 0, 16), std::string(17, ' '));
    // The ROM text is left out, so the digits start at column 0 instead of following it.
    EXPECT_EQ(cells(page, 24, 40), "3C" + std::string(15, ' '));
}

class LcdRead : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from the function it is in, which a constructor does not allow, so the
    // module is created in SetUp.
    void SetUp() override {
        mu2000_rom_set set = roms_.rom_set();
        ASSERT_TRUE(module_.create(set, nullptr));
    }
    void render() {
        // 96 stereo frames need two samples each. The sound is thrown away; the call is made so
        // that the module can answer a snapshot request.
        std::vector<int16_t> out(96 * 2);
        module_.render(out.data(), 96);
    }
    synthetic_rom_set roms_;
    catalog_slot catalog_;
    // catalog_ is declared first because the module is constructed with it and must be destroyed
    // before it.
    module_state module_{catalog_};
};

TEST_F(LcdRead, TheFirstReadOnlyAsksForASnapshot) {
    mu2000_lcd_image image;
    // A marker value: if the failed read wrote to the image, 99 would be gone.
    image.contrast = 99;
    EXPECT_FALSE(read_lcd(module_, image));
    EXPECT_EQ(image.contrast, 99) << "untouched";
    render();
    EXPECT_TRUE(read_lcd(module_, image));
}

TEST_F(LcdRead, ContrastIsTheSettingPlusOne) {
    mu2000_lcd_image image;
    for (int16_t setting : {int16_t(7), int16_t(0), int16_t(1)}) {
        module_.panel()->settings[13] = setting;
        // This read is there for its request, and its result is ignored. The render then publishes
        // a snapshot with the new setting, which the second read returns.
        read_lcd(module_, image);
        render();
        ASSERT_TRUE(read_lcd(module_, image));
        EXPECT_EQ(image.contrast, setting + 1);
    }
}

TEST_F(LcdRead, TwoReadsWithoutARenderGiveTheSameImage) {
    mu2000_lcd_image first, second;
    read_lcd(module_, first);
    module_.panel()->selected_part = 40;
    render();
    ASSERT_TRUE(read_lcd(module_, first));
    // The panel changes but no render follows, so the next read still gets the published snapshot
    // with part 40. That read also asks for a new one, which the later render delivers.
    module_.panel()->selected_part = 3;
    ASSERT_TRUE(read_lcd(module_, second));
    EXPECT_EQ(first.cells, second.cells);
    render();
    ASSERT_TRUE(read_lcd(module_, second));
    EXPECT_NE(first.cells, second.cells) << "a render call after the read publishes the new selection";
}

TEST(LcdReadWithoutEngine, ReturnsFalseAndAsksNothing) {
    catalog_slot catalog;
    // create is not called, so there is no engine to answer, and read_lcd has to report that
    // instead of using one.
    module_state module(catalog);
    mu2000_lcd_image image;
    EXPECT_FALSE(read_lcd(module, image));
}

}  // namespace
}  // namespace smu2000
