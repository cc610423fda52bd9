// The LCD's right-hand picture: fixed and voice icons from the program ROM and the indicator dots.
#include "synth/mu2000/panel/lcd_icons.hpp"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "synth/mu2000/panel/lcd_composer.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::synthetic_rom_set;

using dot = std::pair<int32_t, int32_t>;

// Collects (x, y) pairs row by row from the top and left to right within a row, with both column
// bounds included. Tests compare whole vectors, so an expected list must be in this order too.
std::vector<dot> lit_dots(const lcd_page& page, int32_t first_column, int32_t last_column) {
    std::vector<dot> dots;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = first_column; x <= last_column; ++x) {
            if (picture_dot(page, x, y)) dots.emplace_back(x, y);
        }
    }
    return dots;
}

// Draws only the dots, with no ROM view, so its result also serves as the reference for a page
// composed without icons.
lcd_page indicators(const panel_snapshot& s) {
    lcd_page page;
    draw_indicators(s, page);
    return page;
}

// A snapshot on the top screen whose only indicators are the note shift (no sends, pan of column 19 aside).
panel_snapshot top(uint8_t note_shift) {
    panel_snapshot s;
    s.bar_view = 1;  // no view dots of bar view 0
    s.blink_on = 1;  // no cursor or view dots
    s.part_note_shift = note_shift;
    s.part_pan = 64;
    return s;
}

TEST(LcdIndicators, TheNoteShiftShowsItsSignTensAndDigit) {
    struct shift_case {
        uint8_t shift;
        std::vector<dot> dots;  // columns 16 and 17
    };
    // The number shown is the distance from 64: 64 gives 0, 40 gives 24 on the negative side and
    // 77 gives 13 on the positive side, where the sign dot (16, 0) is lit. The dots are listed by
    // row, then by column, because lit_dots collects them that way.
    const std::vector<shift_case> cases = {
        // 0: segments a-f; plus (17, 0), the sign (16, 0) and the XG dot (17, 5).
        {64, {{16, 0}, {17, 0}, {16, 2}, {17, 2}, {16, 3}, {17, 5}, {16, 6}, {17, 6}, {17, 7}}},
        // d 24: tens dots (17, 1) and (16, 1); 4 is segments b, c, f, g; no sign.
        {40, {{17, 0}, {16, 1}, {17, 1}, {16, 3}, {17, 3}, {17, 5}, {16, 6}, {17, 7}}},
        // d 13: tens (17, 1) and (16, 7); 3 is segments a, b, c, d, g; positive.
        {77, {{16, 0}, {17, 0}, {17, 1}, {16, 2}, {16, 3}, {17, 3}, {17, 5}, {16, 6}, {17, 6}, {16, 7}}},
    };
    for (const shift_case& c : cases) {
        SCOPED_TRACE(int(c.shift));
        EXPECT_EQ(lit_dots(indicators(top(c.shift)), 16, 17), c.dots);
    }
}

TEST(LcdIndicators, SendBarsRiseEverySixteen) {
    struct send_case {
        uint8_t value;
        int32_t lowest_row;  // 16 for none
    };
    // A bar has one row for each started sixteen, growing up from row 15. Values 1 and 16 both
    // give one row, 17 gives two (rows 14 and 15), and 113 already reaches all eight, so 127 looks
    // the same.
    for (const send_case c : {send_case{0, 16}, send_case{1, 15}, send_case{16, 15}, send_case{17, 14},
                              send_case{113, 8}, send_case{127, 8}}) {
        SCOPED_TRACE(int(c.value));
        panel_snapshot s = top(64);
        s.part_chorus_send = c.value;
        const lcd_page page = indicators(s);
        // Starts at row 8 because the rows above it in column 17 belong to the note shift and the
        // XG dot.
        for (int32_t y = 8; y < 16; ++y) EXPECT_EQ(picture_dot(page, 17, y), y >= c.lowest_row) << y;
    }
}

TEST(LcdIndicators, ThePanDotMovesDownColumnNineteen) {
    struct pan_case {
        uint8_t pan;
        int32_t row;
    };
    // Only 64 itself gives the centre row 12; one step to either side already moves the dot, 63 to
    // row 13 and 65 to row 11. Higher values move it up the picture, ending at row 9 for 127.
    for (const pan_case c : {pan_case{0, 15}, pan_case{42, 14}, pan_case{63, 13}, pan_case{64, 12}, pan_case{65, 11},
                             pan_case{106, 10}, pan_case{127, 9}}) {
        panel_snapshot s = top(64);
        s.part_pan = c.pan;
        const lcd_page page = indicators(s);
        // Checking every row of the lower half proves that exactly one dot is lit there, and that
        // row 8 stays dark at both extremes.
        for (int32_t y = 8; y < 16; ++y) EXPECT_EQ(picture_dot(page, 19, y), y == c.row) << int(c.pan) << " " << y;
    }
}

TEST(LcdIndicators, SystemModeDotsFollowTheChoiceOnItsPage) {
    struct mode_case {
        uint8_t mode, choice, gs, performance;
        bool xg, gs_dot, perf;
    };
    // In mode 0 the dot follows the GS and performance flags, with XG lit when neither is set. In
    // mode 4 the choice on the page decides instead: the last case has the GS flag set, yet choice
    // 2 lights the performance dot.
    for (const mode_case c : {mode_case{0, 0, 0, 0, true, false, false}, mode_case{0, 0, 1, 0, false, true, false},
                              mode_case{0, 0, 0, 1, false, false, true}, mode_case{4, 1, 0, 0, false, true, false},
                              mode_case{4, 2, 1, 0, false, false, true}}) {
        panel_snapshot s;
        s.mode = c.mode;
        s.system_mode_choice = c.choice;
        s.gs_mode = c.gs;
        s.performance_on = c.performance;
        const lcd_page page = indicators(s);
        EXPECT_EQ(picture_dot(page, 17, 5), c.xg);
        EXPECT_EQ(picture_dot(page, 16, 4), c.gs_dot);
        EXPECT_EQ(picture_dot(page, 16, 5), c.perf);
    }
}

class LcdIcons : public ::testing::Test {
protected:
    // An icon takes 32 bytes: sixteen 16-bit rows from the top down, with the leftmost dot in bit
    // 15.
    void put_icon(uint32_t at, const std::array<uint16_t, 16>& rows) {
        for (size_t r = 0; r < rows.size(); ++r) roms_.program().put_u16(at + 2 * uint32_t(r), rows[r]);
    }
    // Packs columns 0 to 15 back into the word layout put_icon writes, column 0 becoming 0x8000,
    // so that a drawn icon can be compared directly with its ROM rows.
    static std::array<uint16_t, 16> icon_rows(const lcd_page& page) {
        std::array<uint16_t, 16> rows{};
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) rows[size_t(y)] |= uint16_t(picture_dot(page, x, y) ? 0x8000 >> x : 0);
        }
        return rows;
    }
    // Mixes the row number into the seed so that misplaced rows or a wrong icon show up in a
    // comparison. For seed 0x0F0F, row 0 is 0x2D2D ^ 0x0F0F = 0x2222; products wrap to 16 bits.
    static std::array<uint16_t, 16> pattern(uint16_t seed) {
        std::array<uint16_t, 16> rows;
        for (size_t r = 0; r < rows.size(); ++r) rows[r] = uint16_t(seed * (r + 3) ^ (seed << (r % 5)));
        return rows;
    }
    // Builds a fresh engine on each call, so a test can change roms_ between two draws and see the
    // change. With known false the view gets version values that the synthetic set does not match.
    lcd_page draw(const panel_snapshot& s, bool known = true) {
        testing::loaded_engine engine(roms_, roms_.known_version_values());
        const rom_view view(engine->program_rom,
                            known ? roms_.known_version_values() : native_fx::shipped_dump_only_values);
        lcd_page page;
        draw_icon(s, view, page);
        return page;
    }

    synthetic_rom_set roms_;
};

TEST_F(LcdIcons, TheEqPageIconIsTheAndOfFiveWithRowNineSet) {
    std::array<uint16_t, 16> expected;
    expected.fill(0xFFFF);
    // The five source icons lie one after another, 32 bytes apart, and only dots set in all five
    // survive in the expected picture.
    for (uint32_t k = 0; k < 5; ++k) {
        const std::array<uint16_t, 16> rows = pattern(uint16_t(0x1357 * (k + 1)));
        put_icon(0x1D3B78 + 32 * k, rows);
        for (size_t r = 0; r < 16; ++r) expected[r] &= rows[r];
    }
    // Row 9 replaces the result of the AND: every dot is lit except the leftmost one.
    expected[9] = 0x7FFF;
    panel_snapshot s;
    s.mode = 2;
    s.edit_page = 12;
    EXPECT_EQ(icon_rows(draw(s)), expected);
}

TEST_F(LcdIcons, TheVoiceIconFollowsTheProgramsCategory) {
    // Program 5 of XG bank 0 has a voice record of its own; the category table gives it category 3.
    roms_.program().put_u32(2522960 + 4 * 5, 0x100);
    roms_.set_text(2100960 + 0x200 + 2, "PIANO 1");
    // The category table holds one byte per program, and the category then selects the icon 32 *
    // category bytes into the icon list.
    roms_.program().put_u8(0x1CD044 + 5, 3);
    const std::array<uint16_t, 16> category3 = pattern(0x0F0F);
    put_icon(0x1BBF70 + 32 * 3, category3);
    // The icon of category 4 is in place from the start, so changing the category byte alone must
    // switch the picture.
    put_icon(0x1BBF70 + 32 * 4, pattern(0x7777));
    panel_snapshot s;
    s.program = 5;
    EXPECT_EQ(icon_rows(draw(s)), category3);
    roms_.program().put_u8(0x1CD044 + 5, 4);
    EXPECT_EQ(icon_rows(draw(s)), pattern(0x7777));
    // The category byte and both icons are still present, so the blank picture comes from the
    // version values alone.
    EXPECT_EQ(icon_rows(draw(s, false)), (std::array<uint16_t, 16>{})) << "no icon without the known ROM";
}

TEST_F(LcdIcons, AdPresetCategoriesBeyondTheListDrawNoIcon) {
    put_icon(0x1CD624, pattern(0x2222));
    panel_snapshot s;
    // Part 64 is an A/D part, whose bank LSB is the preset category. Category 7 still has an icon,
    // while 8 is the first past the list.
    s.selected_part = 64;
    s.bank_lsb = 7;
    EXPECT_EQ(icon_rows(draw(s)), pattern(0x2222));
    for (const uint8_t category : {uint8_t(8), uint8_t(11), uint8_t(255)}) {
        s.bank_lsb = category;
        EXPECT_EQ(icon_rows(draw(s)), (std::array<uint16_t, 16>{})) << int(category);
    }
}

TEST_F(LcdIcons, FixedIconsByPage) {
    struct fixed_case {
        uint8_t mode, page_value;
        uint32_t offset;
    };
    // The page value goes into the menu, system mode and edit fields alike, so one case layout
    // serves modes that read different fields.
    for (const fixed_case c : {fixed_case{1, 1, 0x1CC538}, fixed_case{4, 1, 0x1BBF30}, fixed_case{7, 0, 0x1BBC90},
                               fixed_case{2, 7, 0x1D9F02}}) {
        SCOPED_TRACE(int(c.mode));
        panel_snapshot s;
        s.mode = c.mode;
        s.menu_page = c.page_value;
        s.system_mode_choice = c.page_value;
        s.edit_page = c.page_value;
        EXPECT_EQ(fixed_icon_offset(s), c.offset);
        put_icon(c.offset, pattern(uint16_t(c.offset)));
        // The offset was checked on its own above; this draw also proves that the icon is read
        // from there. The seed is the low 16 bits of the offset, which differ in all four cases.
        EXPECT_EQ(icon_rows(draw(s)), pattern(uint16_t(c.offset)));
    }
}

TEST(LcdPictureWithoutKnownRom, ShowsEveryDotButNoIcon) {
    synthetic_rom_set roms;
    testing::loaded_engine engine(roms);
    const rom_view unknown(engine->program_rom, native_fx::shipped_dump_only_values);
    // A note shift of 40 and a full reverb send make sure there are dots to compare.
    panel_snapshot s = top(40);
    s.part_reverb_send = 127;
    lcd_page page;
    compose_lcd_page(s, unknown, page);
    EXPECT_TRUE(lit_dots(page, 0, 15).empty());
    EXPECT_EQ(lit_dots(page, 16, 19), lit_dots(indicators(s), 16, 19));
    // Guards the comparison above, which two empty lists would also pass.
    EXPECT_FALSE(lit_dots(page, 16, 19).empty());
}

}  // namespace
}  // namespace smu2000
