// The page composer: the part number and level glyph, the system-mode page, the fixed performance pages, and
// composition of any snapshot over any ROM staying inside the page.
#include "synth/mu2000/panel/lcd_composer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::cells;
using testing::synthetic_rom_set;

// Composes pages over a synthetic ROM that holds just the texts these pages use. A page is 48
// cells in two rows of 24, so 24 + c is column c of the lower row, and cells(page, first, last)
// includes both ends.
class LcdComposer : public ::testing::Test {
protected:
    LcdComposer() {
        roms_.set_text(0x1D04EE, "PFM");
        roms_.set_text(0x1D3E74, "SYSTEM MODE  ");
        roms_.set_text(0x1D3E85, " XG    GS    PFM");
        roms_.set_text(0x1D4229, "PERFORMANCE NAME ");
        roms_.set_text(0x1D46B0, "PERF COPY   ");
        roms_.set_text(0x1D46C1, "FROM ");
        roms_.set_text(0x1D46CA, " TO ");
        roms_.set_text(0x1D46D2, "STORE TO     ");
        roms_.set_text(0x1D0503, "ARE YOU SURE?  ");
        roms_.set_text(0x1D4714, "UNDO TO      ");
        // The rig is built after the last text is in place, so that it starts from a complete ROM.
        rig_ = std::make_unique<testing::panel_rig>(roms_);
    }
    lcd_page compose(const panel_snapshot& s) const { return rig_->page(s); }
    const rom_view& view() const { return rig_->view(); }

    synthetic_rom_set roms_;
    std::unique_ptr<testing::panel_rig> rig_;
};

TEST_F(LcdComposer, PartNumbersNameTheBlockAndThePart) {
    struct part_case {
        uint8_t part;
        std::string top;
        std::string bottom;
    };
    // The top field is the part plus one. The bottom one splits it into blocks of 16: part 17 is
    // block 1 (B), 17 % 16 + 1 = 2, hence B02. From 64 on the two fields read together as "A/D1",
    // "A/D2", counted from 1 again.
    for (const part_case& c : {part_case{0, "01", "A01"}, part_case{17, "18", "B02"}, part_case{63, "64", "D16"},
                               part_case{64, " A", "/D1"}, part_case{65, " A", "/D2"}}) {
        SCOPED_TRACE(int(c.part));
        panel_snapshot s;
        s.selected_part = c.part;
        const lcd_page page = compose(s);
        EXPECT_EQ(cells(page, 17, 18), c.top);
        EXPECT_EQ(cells(page, 24 + 17, 24 + 19), c.bottom);
        for (int32_t k = 0; k < 4; ++k) {
            // The last four columns hold the custom characters 0-3 in the upper row and 4-7 in the
            // lower one.
            EXPECT_EQ(page.chars[size_t(20 + k)], k);
            EXPECT_EQ(page.chars[size_t(44 + k)], 4 + k);
        }
    }
}

TEST_F(LcdComposer, TheLevelGlyphShowsVolumeAndExpression) {
    struct level_case {
        uint8_t volume, expression;
        uint8_t code;
    };
    // Heights (level + 15) / 16: 0 -> 0, 1 -> 1, 16 -> 1, 17 -> 2, 127 -> 8.
    for (const level_case c : {level_case{0, 0, 127}, level_case{1, 0, 127 + 9}, level_case{16, 17, 127 + 2 + 9},
                               level_case{127, 127, 127 + 8 + 72}}) {
        panel_snapshot s;
        s.part_volume = c.volume;
        s.part_expression = c.expression;
        EXPECT_EQ(compose(s).chars[19], c.code) << int(c.volume) << " " << int(c.expression);
    }
}

TEST_F(LcdComposer, PerformanceModeShowsTheTextOrThePartAndAFullRightBar) {
    panel_snapshot s;
    s.performance_on = 1;
    s.selected_part = 2;
    s.perf_volume = 64;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 17, 18), "  ");
    EXPECT_EQ(cells(page, 41, 43), "PFM");
    // Volume 64 gives (64 + 15) / 16 = 4 for the left bar, while the right bar stays at its full
    // height of 8.
    EXPECT_EQ(page.chars[19], two_bar_glyph(4, 8));
    s.perf_part_view = 1;
    s.perf_part_volume = 127;
    page = compose(s);
    // The part view replaces the PFM text with the part plus one, and the left bar now follows
    // perf_part_volume instead of perf_volume.
    EXPECT_EQ(cells(page, 41, 43), "03 ");
    EXPECT_EQ(page.chars[19], two_bar_glyph(8, 8));
}

TEST_F(LcdComposer, ThePartGateHidesTheNumberOnSomePages) {
    struct gate_case {
        uint8_t mode, menu_page, edit_page, message_state, confirm_kind;
        bool shown;
    };
    // The gate looks at a different field in each mode: menu_page in mode 1, edit_page in mode 2,
    // and message_state together with confirm_kind in mode 5. There, message state 2 hides the
    // number for confirm kind 3 but not for kind 8.
    for (const gate_case c :
         {gate_case{1, 0, 0, 0, 3, true}, gate_case{1, 2, 0, 0, 3, false}, gate_case{2, 0, 5, 0, 3, true},
          gate_case{2, 0, 6, 0, 3, false}, gate_case{3, 0, 0, 0, 3, false}, gate_case{5, 0, 0, 4, 3, true},
          gate_case{5, 0, 0, 2, 8, true}, gate_case{5, 0, 0, 2, 3, false}, gate_case{12, 0, 0, 0, 3, true}}) {
        SCOPED_TRACE(int(c.mode));
        panel_snapshot s;
        s.mode = c.mode;
        s.menu_page = c.menu_page;
        s.edit_page = c.edit_page;
        s.message_state = c.message_state;
        s.confirm_kind = c.confirm_kind;
        s.selected_part = 4;
        EXPECT_EQ(cells(compose(s), 41, 43), c.shown ? "A05" : "   ");
    }
}

TEST_F(LcdComposer, TheSystemModePage) {
    panel_snapshot s;
    s.mode = 4;
    s.system_mode_choice = 1;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 12), "SYSTEM MODE  ");
    // Column 6 is the blank just before GS in the ROM text, so the cursor symbol overwrites no
    // letter of the choices.
    EXPECT_EQ(page.chars[24 + 6], 16) << "the cursor in front of GS";
    EXPECT_EQ(cells(page, 24, 29), " XG   ");
    s.blink_on = 1;
    EXPECT_EQ(compose(s).chars[24 + 6], ' ');
    s.address_view = 1;
    s.system_mode_choice = 2;
    page = compose(s);
    // The message runs on from the upper row into the lower one. Its 41 before F7 is the checksum
    // of the four bytes from 40 on: 40 + 00 + 7F + 00 is 191, and 191 + 65 (hex 41) is 256, a
    // multiple of 128.
    EXPECT_EQ(cells(page, 0, 16), "=F0 411042 124000");
    EXPECT_EQ(cells(page, 24, 33), " 7F0041 F7");
    s.system_mode_choice = 0;
    page = compose(s);
    // This message is a parameter change, which carries no checksum, so F7 follows its single data
    // byte.
    EXPECT_EQ(cells(page, 0, 16), "=F0 43104C 00007E");
    EXPECT_EQ(cells(page, 24, 29), " 00 F7");
    EXPECT_EQ(cells(page, 41, 43), "   ") << "no part number on this page";
}

TEST_F(LcdComposer, TheNameEditPageBlinksTheCursor) {
    panel_snapshot s;
    s.mode = 6;
    const std::string name = "MY PERF  OK ";
    std::copy(name.begin(), name.end(), s.perf_name.begin());
    s.name_cursor = 2;
    lcd_page page = compose(s);
    // The brackets stand in columns 2 and 15 with the twelve name characters between them, so name
    // character n is in column 3 + n.
    EXPECT_EQ(cells(page, 24 + 2, 24 + 15), "[MY PERF  OK ]");
    s.blink_on = 1;
    page = compose(s);
    EXPECT_EQ(page.chars[24 + 5], 31) << "a blank under the cursor shows code 31";
    s.name_cursor = 0;
    EXPECT_EQ(compose(s).chars[24 + 3], ' ') << "a letter under the cursor blinks away";
    // A cursor beyond the name must touch no cell. blink_on is still 1 here, so the unchanged name
    // shows that the range check holds.
    s.name_cursor = 200;
    EXPECT_EQ(cells(compose(s), 24 + 2, 24 + 15), "[MY PERF  OK ]");
}

TEST_F(LcdComposer, TheCopyPageBlanksTheFieldUnderTheCursor) {
    panel_snapshot s;
    s.mode = 7;
    s.copy_bank = 1;
    s.copy_source = 4;
    s.copy_dest = 9;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 11), "PERF COPY   ");
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, \x1E would swallow the 005. Numbers show as the stored value plus one, so source 4
    // reads 005.
    const std::string full =
        "FROM \x1E"
        "005 TO \x1E"
        "010";
    EXPECT_EQ(cells(page, 24, 40), full);
    struct cursor_case {
        uint8_t cursor;
        int32_t first, last;
    };
    // Cursor 0 blanks only the symbol in cell 5, cursor 1 the source number in cells 6-8 and
    // cursor 2 the destination number in cells 14-16. The symbol in cell 13 stays in each case.
    for (const cursor_case c : {cursor_case{0, 5, 5}, cursor_case{1, 6, 8}, cursor_case{2, 14, 16}}) {
        s.blink_on = 1;
        s.copy_cursor = c.cursor;
        page = compose(s);
        std::string expected = full;
        for (int32_t i = c.first; i <= c.last; ++i) expected[size_t(i)] = ' ';
        EXPECT_EQ(cells(page, 24, 40), expected) << int(c.cursor);
    }
}

TEST_F(LcdComposer, StoreAndUndoPages) {
    panel_snapshot s;
    s.mode = 8;
    s.store_dest = 41;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 16),
              "STORE TO     \x1E"
              "042");
    EXPECT_EQ(cells(page, 24, 38), "ARE YOU SURE?  ");
    s.blink_on = 1;
    // The blink phase clears the symbol and the three digits, four cells in all, and leaves the
    // text.
    EXPECT_EQ(cells(compose(s), 0, 16), "STORE TO         ");
    // blink_on stays set from the step above, which is what makes this a check that the undo
    // number holds still.
    s.mode = 9;
    s.undo_number = 99;
    EXPECT_EQ(cells(compose(s), 0, 16),
              "UNDO TO      \x1D"
              "100")
        << "mode 9 does not blink";
}

TEST_F(LcdComposer, WithoutTheKnownRomOnlyNumbersAndGlyphsRemain) {
    // The program ROM is the fixture's own, texts included; only the version values differ. The
    // composer must then leave the texts out, and the number moves to column 0 because nothing
    // precedes it.
    const rom_view unknown(rig_->engine().program_rom, native_fx::shipped_dump_only_values);
    panel_snapshot s;
    s.mode = 8;
    s.store_dest = 1;
    lcd_page page;
    compose_lcd_page(s, unknown, page);
    EXPECT_EQ(cells(page, 0, 16),
              "\x1E"
              "002" +
                  std::string(13, ' '));
    EXPECT_EQ(cells(page, 24, 40), std::string(17, ' '));
}

TEST(LcdComposerBadInput, AnySnapshotOverAnyRomStaysInsideThePage) {
    synthetic_rom_set roms;
    roms.randomise_program(7);
    testing::loaded_engine engine(roms);
    for (const bool known : {true, false}) {
        const rom_view view(engine->program_rom,
                            known ? roms.known_version_values() : native_fx::shipped_dump_only_values);
        // Makes sure that the two passes really cover both kinds of view; otherwise the loop could
        // test the same path twice.
        ASSERT_EQ(view.rom_variant(), known);
        // Fixed seeds, a different one for each pass, make a failing round repeatable.
        std::mt19937 random(known ? 11 : 12);
        for (int32_t round = 0; round < 4000; ++round) {
            panel_snapshot s;
            // Filling the snapshot as raw bytes reaches its fields without naming them, so a field
            // added later is covered too.
            auto* bytes = reinterpret_cast<uint8_t*>(&s);
            for (size_t i = 0; i < sizeof s; ++i) bytes[i] = uint8_t(random());
            s.mode = uint8_t(round % 12);  // every mode, with every other field random
            lcd_page page;
            mu2000_compose_lcd(s, view, page);
            mu2000_lcd_image image;
            lcd_page_dots(page, roms.font(), image);
            for (const auto& cell : image.cells) {
                // A character row is five dots wide, so a valid row value fits in five bits, 0 to
                // 31.
                for (uint8_t row : cell) ASSERT_LT(row, 32);
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
