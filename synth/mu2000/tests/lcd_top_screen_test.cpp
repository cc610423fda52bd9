// The top screen: meters in their three layouts with the mute, solo and blink rules, the pan view, the voice
// fields and names, and the performance top screen.
#include "synth/mu2000/panel/lcd_top_screen.hpp"

#include <gtest/gtest.h>

#include <string>

#include "synth/mu2000/panel/lcd_composer.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::cells;
using testing::synthetic_rom_set;

constexpr uint8_t space = ' ';

class TopScreen : public ::testing::Test {
protected:
    // Pan texts have three characters per value, so value 64 starts 192 bytes into the table. A/D
    // preset records are 80 bytes apart, which puts the name of preset 3 at 240. All texts must be
    // set before the rig is built from them.
    TopScreen() {
        roms_.set_text(0x1DDBA7, "USR");
        roms_.set_text(0x1DE266 + 240, "GUITAR 3");
        roms_.set_text(0x1D4962, "VOLUME ");
        roms_.set_text(0x1D4977 + 3 * 64, " C ");
        roms_.set_text(0x1D4977 + 3 * 20, "L44");
        rig_ = std::make_unique<testing::panel_rig>(roms_);
    }
    lcd_page compose(const panel_snapshot& s) const { return rig_->page(s); }
    const rom_view& view() const { return rig_->view(); }
    // Gives every part the same value and selects live meters rather than a parameter. A value of
    // 0 still draws one row, because the height is value / step + 1.
    static panel_snapshot with_bars(uint8_t value) {
        panel_snapshot s;
        s.bars.fill(value);
        s.meters_shown = 1;
        return s;
    }

    synthetic_rom_set roms_;
    std::unique_ptr<testing::panel_rig> rig_;
};

TEST_F(TopScreen, AMutedPartShowsNoBarOnTheTopScreenButOnAnEditPage) {
    panel_snapshot s = with_bars(0);
    s.bars[4] = 60;  // 60 / 16 + 1 = 4 rows
    // Bit n of the mask mutes part n.
    s.mute_mask = uint64_t(1) << 4;
    lcd_page page;
    page.chars.fill(space);
    // The arguments after the page are the first cell of the display row and the value step per
    // bar row. A cell holds two parts, so part 4 falls in cell 1 + 4 / 2 = 3, as the left bar of
    // its glyph.
    draw_meter_row(s, page, 24, 16);
    EXPECT_EQ(page.chars[24 + 3], two_bar_glyph(0, 1)) << "parts 4 and 5 share cell 3; a shown part has a row";
    s.mute_mask = 0;
    draw_meter_row(s, page, 24, 16);
    EXPECT_EQ(page.chars[24 + 3], two_bar_glyph(4, 1)) << "part 5 shows its one row";
    // Outside the top screen the mute bit no longer hides the bar: part 4 gets its four rows back.
    s.mode = 2;
    s.mute_mask = uint64_t(1) << 4;
    draw_meter_row(s, page, 24, 16);
    EXPECT_EQ(page.chars[24 + 3], two_bar_glyph(4, 1));
    s.mode = 0;
    s.mute_mask = 0;
    // Solo hides part 4 without any mute bit, leaving only part 5 in the shared cell.
    s.solo_on = 1;
    s.solo_part = 5;
    draw_meter_row(s, page, 24, 16);
    EXPECT_EQ(page.chars[24 + 3], two_bar_glyph(0, 1)) << "only the solo part";
}

TEST_F(TopScreen, TheSelectedPartBlinksOnlyWhileTheBarsShowAParameter) {
    panel_snapshot s = with_bars(100);
    s.selected_part = 2;
    s.blink_on = 1;
    lcd_page page = compose(s);
    EXPECT_EQ(page.chars[24 + 2], two_bar_glyph(8, 8)) << "meters do not blink (tall view, lower row)";
    // With the meters off, the bars show a parameter and the blink phase removes the bar of part
    // 2. Its neighbour, part 3, keeps its full lower cell.
    s.meters_shown = 0;
    s.bar_view = 1;
    page = compose(s);
    EXPECT_EQ(page.chars[24 + 2], two_bar_glyph(0, 8));
}

TEST_F(TopScreen, NoteShiftBarsCentreOnForty) {
    panel_snapshot s = with_bars(88);
    s.meters_shown = 0;
    // In this view a bar gains one row for every three steps above 40. At 88 the formula gives 17
    // and at 127 it gives 30, and both are limited to the 16 rows of two stacked cells.
    s.bar_view = 7;
    for (const uint8_t shift : {uint8_t(88), uint8_t(127)}) {
        s.bars.fill(shift);
        const lcd_page page = compose(s);  // tall meters: (88 - 40) / 3 + 1 = 17
        EXPECT_EQ(page.chars[24 + 1], two_bar_glyph(8, 8)) << int(shift);
        EXPECT_EQ(page.chars[1], two_bar_glyph(8, 8)) << int(shift);
    }
    // The lowest case, (40 - 40) / 3 + 1, leaves a single row, so the upper cell is blank.
    s.bars.fill(40);
    EXPECT_EQ(compose(s).chars[1], space) << "one row below, none above";
    EXPECT_EQ(compose(s).chars[24 + 1], two_bar_glyph(1, 1));
}

TEST_F(TopScreen, ThePanViewShowsPositionsBelowAndRightHeightsAbove) {
    panel_snapshot s = with_bars(0);
    s.meters_shown = 0;
    s.bar_view = 3;
    struct pan_case {
        uint8_t pan;
        int32_t position;
        int32_t height;
    };
    // Left of centre the position in the lower cell grows from 2 at 63 to 6 at 0. Right of centre
    // the position stays at 1 and the upper cell shows a height instead, 3 rows at 100 and 5 at
    // 127.
    for (const pan_case c :
         {pan_case{63, 2, 0}, pan_case{64, 1, 0}, pan_case{127, 1, 5}, pan_case{0, 6, 0}, pan_case{100, 1, 3}}) {
        SCOPED_TRACE(int(c.pan));
        s.bars[2] = c.pan;
        s.bars[3] = 64;
        const lcd_page page = compose(s);
        // The glyph code combines both parts as 207 + 7 * left position + right position. Part 3
        // is centred and adds 1, so pan 63 on part 2 gives 207 + 14 + 1 = 222.
        EXPECT_EQ(page.chars[24 + 2], 207 + 7 * c.position + 1);
        EXPECT_EQ(page.chars[2], c.height == 0 ? space : two_bar_glyph(c.height, 0));
    }
}

TEST_F(TopScreen, TheMeterRowsShowTheHalfOrGroupOfTheSelectedPart) {
    panel_snapshot s = with_bars(0);
    s.selected_part = 40;
    s.bars[40] = 127;
    s.bars[8] = 127;
    lcd_page page;
    page.chars.fill(space);
    draw_meter_row(s, page, 24, 16);
    EXPECT_EQ(page.chars[24 + 5], two_bar_glyph(8, 1)) << "parts 32-63: part 40 in cell 5";
    EXPECT_EQ(page.chars[24 + 1], two_bar_glyph(1, 1));
    // The selected part is still 40, but with step 19 the row shows the lower half of the parts.
    // Part 8 lands in the same cell that part 40 had before: 1 + 8 / 2 = 5.
    draw_meter_row(s, page, 24, 19);
    EXPECT_EQ(page.chars[24 + 5], two_bar_glyph(7, 1)) << "parts 0-31: part 8 in cell 5, 127 / 19 + 1";
    page.chars.fill(space);
    // Two stacked cells give 16 rows per bar but room for only 16 parts, so the group of sixteen
    // around the selected part is shown. Part 40 fills both cells, while the silent part 41 has
    // one row in the lower cell only.
    draw_tall_meters(s, page);
    EXPECT_EQ(page.chars[24 + 5], two_bar_glyph(8, 1)) << "parts 32-47: part 40 in column 5";
    EXPECT_EQ(page.chars[5], two_bar_glyph(8, 0));
    s.selected_part = 64;
    draw_tall_meters(s, page);
    EXPECT_EQ(page.chars[24 + 5], two_bar_glyph(8, 1)) << "an A/D part shows parts 0-15";
}

TEST_F(TopScreen, TheWideViewsDrawAllSixtyFourParts) {
    panel_snapshot s = with_bars(0);
    s.top_view = 2;
    // Parts 32 to 63 are in the upper row, so part 63 is the right bar of cell 1 + 31 / 2 = 16.
    // Part 62, at 0, supplies the single row on the left.
    s.bars[63] = 38;  // 38 / 19 + 1 = 3
    s.bars[0] = 19;
    // The A/D parts 64 and 65 share cell 24, in front of the lower row, where 127 / 19 + 1 gives 7
    // rows.
    s.bars[65] = 127;
    const lcd_page page = compose(s);
    EXPECT_EQ(page.chars[16], two_bar_glyph(1, 3));
    EXPECT_EQ(page.chars[24 + 1], two_bar_glyph(2, 1));
    EXPECT_EQ(page.chars[24], two_bar_glyph(1, 7));
    EXPECT_EQ(page.chars[0], space) << "row 0 column 0 is left alone";
}

TEST_F(TopScreen, PartNumbersShowBankVoiceSymbolAndProgram) {
    panel_snapshot s;
    s.top_view = 1;
    s.top_cursor = 1;
    // Bank MSB 64 shows the text USR in place of a number, and program 9 is displayed counted from
    // one as 010. Character 0x11 stands before the field the cursor is on, here the program.
    s.bank_msb = 64;
    s.program = 9;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 7),
              "\x10USR\x11"
              "010");
    // With MSB 0 the bank field shows the LSB.
    s.bank_msb = 0;
    s.bank_lsb = 3;
    s.top_cursor = 0;
    EXPECT_EQ(cells(compose(s), 0, 7),
              "\x11"
              "003\x10"
              "010");
    // In GS mode the field shows the MSB instead, 008, although the LSB is still 3. The fallback
    // voice changes the symbol before the program to 0x15.
    s.gs_mode = 1;
    s.bank_msb = 8;
    s.voice_fallback = 1;
    EXPECT_EQ(cells(compose(s), 0, 7),
              "\x11"
              "008\x15"
              "010");
    // Bit 0 mutes the selected part, and the symbol for a muted fallback voice, 0x16, takes the
    // place of 0x15.
    s.mute_mask = 1;
    EXPECT_EQ(cells(compose(s), 0, 7),
              "\x11"
              "008\x16"
              "010")
        << "muted with a fallback voice";
    s.part_mode = 2;
    EXPECT_EQ(cells(compose(s), 1, 3), "000") << "a GS drum part";
}

TEST_F(TopScreen, AnAdPartNamesItsPreset) {
    panel_snapshot s;
    s.selected_part = 64;
    s.bank_lsb = 0;
    s.ad_preset = 3;
    s.program = 3;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 9, 16), "GUITAR 3");
    EXPECT_EQ(cells(page, 24 + 10, 24 + 12), "000") << "category 0";
    s.ad_preset = 0;
    s.bank_lsb = 1;  // the presets of category 1 follow the 13 of category 0
    roms_.set_text(0x1DE266 + 80 * 13, "VOICE 13");
    // The rig was built before this name was written, so a new engine and view are made from the
    // changed ROM set.
    testing::loaded_engine engine(roms_, roms_.known_version_values());
    const rom_view view(engine->program_rom, roms_.known_version_values());
    lcd_page second;
    compose_lcd_page(s, view, second);
    EXPECT_EQ(cells(second, 9, 16), "VOICE 13");
}

TEST_F(TopScreen, ABarViewShowsItsLabelAndValue) {
    panel_snapshot s;
    s.top_view = 1;
    s.bar_view = 1;
    s.part_volume = 7;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 12), "\x10VOLUME  =007");
    s.bar_view = 3;
    // Pan is shown through the ROM table, where entry 20 reads L44, not as a plain number.
    s.part_pan = 20;
    char text[8];
    format_bar_value(s, view(), text, sizeof text);
    EXPECT_STREQ(text, "L44");
    s.part_pan = 64;
    format_bar_value(s, view(), text, sizeof text);
    EXPECT_STREQ(text, " C") << "trailing blanks trimmed";
    s.bar_view = 7;
    // The note shift is shown relative to 64: 52 - 64 = -12.
    s.part_note_shift = 52;
    format_bar_value(s, view(), text, sizeof text);
    EXPECT_STREQ(text, "-12");
}

TEST_F(TopScreen, WithoutTheKnownRomOnlyNumbersAndGlyphsRemain) {
    const rom_view unknown(rig_->engine().program_rom, native_fx::shipped_dump_only_values);
    panel_snapshot s = with_bars(50);
    s.top_view = 1;
    // This bank would show USR, a ROM text, so the field turns into three blanks. The program
    // number and the meters need no ROM text: program 4 still shows 005, and 50 / 16 + 1 gives
    // four rows.
    s.bank_msb = 64;
    s.program = 4;
    lcd_page page;
    compose_lcd_page(s, unknown, page);
    EXPECT_EQ(cells(page, 0, 7), std::string("\x11   \x10"
                                             "005"));
    EXPECT_EQ(cells(page, 9, 16), std::string(8, ' ')) << "no voice name";
    EXPECT_EQ(page.chars[24 + 1], two_bar_glyph(4, 4));
}

TEST_F(TopScreen, ThePerformanceTopScreen) {
    panel_snapshot s = with_bars(0);
    s.performance_on = 1;
    s.perf_bank = 1;
    s.perf_number = 6;
    const std::string name = "BRASS STACK ";
    // The name is exactly twelve characters, trailing blank included, and appears after the colon
    // in cells 5 to 16.
    std::copy(name.begin(), name.end(), s.perf_name.begin());
    s.bars[0] = 127;
    // Part 3 is the right bar of cell 2: 20 / 16 + 1 gives two rows beside the single row of part
    // 2.
    s.bars[3] = 20;
    lcd_page page = compose(s);
    EXPECT_EQ(page.chars[0], 30);
    EXPECT_EQ(cells(page, 1, 3), "007");
    EXPECT_EQ(cells(page, 4, 16), ":BRASS STACK ");
    EXPECT_EQ(page.chars[24 + 1], two_bar_glyph(8, 1));
    EXPECT_EQ(page.chars[24 + 2], two_bar_glyph(1, 2));
    EXPECT_EQ(cells(page, 24 + 14, 24 + 16), "007");
    // Muting everything also removes the one row that silent parts normally keep, and cell 24 + 9
    // then holds character 17.
    s.all_muted = 1;
    page = compose(s);
    EXPECT_EQ(page.chars[24 + 1], space);
    EXPECT_EQ(page.chars[24 + 9], 17);
}

TEST_F(TopScreen, AddressViewsShowTheMessageBytes) {
    panel_snapshot s;
    s.address_view = 1;
    s.selected_part = 64;
    // The value appears in hex and unshifted, 12, unlike the decimal program number of the normal
    // screen, which counts from one. F0 and F7 are the MIDI start and end bytes of a system
    // exclusive message.
    s.program = 0x12;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), "=F0 43104C 100003");
    EXPECT_EQ(cells(page, 24, 29), " 12 F7");
    s.performance_on = 1;
    s.perf_part_view = 0;
    // In performance mode the bar view selects both the address and the value: view 6 shows the
    // note shift, and view 4 below shows the chorus send under a different address.
    s.bar_view = 6;
    s.perf_note_shift = 0x40;
    page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), "=F0 431049 000007");
    EXPECT_EQ(cells(page, 24, 29), " 40 F7");
    s.bar_view = 4;
    s.perf_chorus_send = 0x22;
    page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), "=F0 431059 0B0030");
    EXPECT_EQ(cells(page, 24, 29), " 22 F7");
}

}  // namespace
}  // namespace smu2000
