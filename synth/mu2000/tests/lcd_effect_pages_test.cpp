// The effect edit pages, with descriptor rows and value formats supplied here (the shipped tables are empty).
#include "synth/mu2000/panel/lcd_effect_pages.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "synth/mu2000/panel/lcd_composer.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::cells;
using testing::synthetic_rom_set;

// A format used with this row prints the value as three digits; the cases at the end of the file
// show its clamping.
constexpr native_fx::effect_value_format three_digits{4, 0, 1, "%03d"};
// The 64 is the centre: the value is shown by its distance from it, with the sign as a separate
// character.
constexpr native_fx::effect_value_format angle{6, 64, 1, "%c%3d"};

// A reverb type 02/00 of ten parameters numbered 1-10, display codes 0-9.
constexpr std::array<native_fx::effect_param_descriptor, 10> ten_params = {{
    {1, 0, 0, 127, &three_digits},
    {2, 1, 0, 127, &three_digits},
    {3, 2, 0, 127, &three_digits},
    {4, 3, 0, 127, &three_digits},
    {5, 4, 0, 127, &three_digits},
    {6, 5, 0, 127, &three_digits},
    {7, 6, 0, 127, &three_digits},
    {8, 7, 0, 127, &three_digits},
    {9, 8, 0, 127, &three_digits},
    {10, 9, 0, 127, &three_digits},
}};
// The type is written here with one byte per half, 0x0200, whereas a snapshot packs it in
// seven-bit halves, 0x02 << 7. The group refers to ten_params, which therefore needs static
// storage.
constexpr std::array<native_fx::effect_param_group, 1> reverb_groups = {{{ten_params, {0x0200}, false}}};

// Composes effect pages from a view of its own instead of the panel rig's, because the parameter
// groups have to be swapped for the ones above.
class EffectPages : public ::testing::Test {
protected:
    EffectPages() {
        roms_.set_text(0x1D35C1, "REV");
        roms_.set_text(0x1D35C7, "CHO");
        roms_.set_text(0x1D35CD, "VAR");
        roms_.set_text(0x1D01B0, "INS");
        roms_.set_text(0x1D01B4, "SYS");
        roms_.set_text(0x1D3868 + 8, "SYSTM");
        roms_.set_text(0x1D3868, "INSRT");
        roms_.set_text(0x1D3A1E, "TYPE=");
        roms_.set_text(0x1D3A24, "REV PAN=    ");
        roms_.set_text(0x1D3ABD, "INS* LEVEL= ");
        // Parameter names are entries of twelve bytes indexed by display code. In ten_params the
        // code is one less than the parameter number, so parameter 10 reads "PARAM 9=".
        for (int32_t code = 0; code < 10; ++code)
            roms_.set_text(0x2AF90C + 12 * uint32_t(code), "PARAM " + std::to_string(code) + "=");
        // The type has to be in the ROM before the engine is loaded and the catalog built from its
        // program.
        roms_.set_effect_type(testing::effect_list::reverb, 3, "HALL 2", 0x02, 0x00);
        engine_ = std::make_unique<testing::loaded_engine>(roms_, roms_.known_version_values());
        native_fx::dump_only_values values = roms_.known_version_values();
        values.reverb_param_groups = reverb_groups;
        view_ = rom_view((*engine_)->program_rom, values);
        catalog_ = build_effect_type_catalog(*(*engine_)->program_rom);
        // The view gets a bare pointer, so catalog_ has to stay alive for as long as view_ is
        // used.
        view_.set_catalog(catalog_.get());
    }
    lcd_page compose(const panel_snapshot& s) const {
        lcd_page page;
        compose_lcd_page(s, view_, page);
        return page;
    }
    // Mode 2 is the edit mode; the tests use pages 8 to 11 for reverb, chorus, variation and
    // insertion.
    static panel_snapshot effect_page(uint8_t page, uint8_t item) {
        panel_snapshot s;
        s.mode = 2;
        s.edit_page = page;
        s.edit_item = item;
        return s;
    }

    synthetic_rom_set roms_;
    std::unique_ptr<testing::loaded_engine> engine_;
    rom_view view_;
    std::unique_ptr<effect_type_catalog> catalog_;
};

TEST_F(EffectPages, AReverbTypeOfTenParametersEndsWithThePan) {
    panel_snapshot s = effect_page(8, 0);
    s.effect_type = 0x02 << 7;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 1, 3), "REV");
    // Item 0 is the type itself: \x15 (21) says that nothing precedes it and \x12 (18) that more
    // items follow.
    EXPECT_EQ(cells(page, 24, 40), "\x15TYPE=HALL 2    \x12");
    // Items 1-10 are the parameters, so item 10 is the last of them and the symbols on both sides
    // still show neighbours.
    s.edit_item = 10;
    s.item_value = 42;
    page = compose(s);
    EXPECT_EQ(cells(page, 1, 10), "REV:HALL 2");
    EXPECT_EQ(cells(page, 24, 40), "\x13PARAM 9=042    \x12");
    s.edit_item = 11;
    // Pan 0 is 64 steps left of the centre, hence L64.
    s.item_value = 0;
    page = compose(s);
    EXPECT_EQ(cells(page, 24, 40), "\x13REV PAN=L64    \x15") << "the pan is the last item";
    // An item past the end leaves the whole lower row blank, scroll symbols included.
    s.edit_item = 12;
    EXPECT_EQ(cells(compose(s), 24, 40), std::string(17, ' ')) << "no item 12";
}

TEST_F(EffectPages, PerformanceModeShowsOnlyTheLowParameters) {
    panel_snapshot s = effect_page(8, 6);
    s.effect_type = 0x02 << 7;
    s.performance_on = 1;
    s.item_value = 64;
    EXPECT_EQ(cells(compose(s), 24, 40), "\x13REV PAN= C     \x15") << "parameters 6-10 are skipped: item 6 is the pan";
    // Item 5 is parameter 5 as in the normal mode, since the skipped ones all come after it. Its
    // display code is 4.
    s.edit_item = 5;
    EXPECT_EQ(cells(compose(s), 24 + 1, 24 + 8), "PARAM 4=");
}

TEST_F(EffectPages, ATypeWithoutParametersShowsTheTypeLineAndTheCommonItems) {
    panel_snapshot s = effect_page(9, 0);
    // Type 41 has no parameter group here, so the common items follow the type line directly:
    // items 0, 1 and 2 exist and item 2 ends the list.
    s.effect_type = 0x41 << 7;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 1, 3), "CHO");
    EXPECT_EQ(page.chars[24 + 16], 18);
    EXPECT_EQ(cells(page, 24 + 6, 24 + 15), "TYPE 41-00") << "not in the catalog";
    s.edit_item = 2;
    EXPECT_EQ(compose(s).chars[24 + 16], 21) << "two common items, the second is the last";
}

TEST_F(EffectPages, TheVariationPageShowsItsConnection) {
    panel_snapshot s = effect_page(10, 0);
    s.effect_type = 0x05 << 7;
    s.effect_part = 3;
    s.variation_system = 1;
    lcd_page page = compose(s);
    // With the system connection the part does not apply, and its eight cells stay blank so that
    // the connection name keeps its place.
    EXPECT_EQ(cells(page, 1, 16), "VAR        SYSTM");
    s.variation_system = 0;
    page = compose(s);
    // Part 3 shows as PART04, counted from 1.
    EXPECT_EQ(cells(page, 1, 16), "VAR<PART04>INSRT");
}

TEST_F(EffectPages, InsertionBlocksNameTheirNumber) {
    panel_snapshot s = effect_page(11, 0);
    s.edit_block = 3;
    s.effect_part = 70;
    lcd_page page = compose(s);
    // Block 3 is shown as INS4. Parts from 64 on are the A/D parts, so 70 becomes 70 - 64 + 1 = 7,
    // AD07.
    EXPECT_EQ(cells(page, 1, 13), "INS4<AD07>   ");
    s.edit_item = 1;
    s.item_value = 80;
    page = compose(s);
    // The asterisk in the ROM label "INS* LEVEL= " is replaced by the block's digit, and 80 - 64
    // gives +16.
    EXPECT_EQ(cells(page, 24, 40), "\x13INS4 LEVEL=+16 \x12");
}

TEST_F(EffectPages, CommonAndEffectValueTexts) {
    struct common_case {
        uint32_t kind;
        int32_t value;
        std::string text;
    };
    // Kind 1 is a pan around 64, from L64 to R63. Kind 3 gives the part plus one and kind 4 also
    // names the A/D parts from 64 on. Value 127 of kind 3 and the unknown kind 6 leave the text
    // empty.
    for (const common_case& c :
         {common_case{1, 64, " C"}, common_case{1, 0, "L64"}, common_case{1, 127, "R63"}, common_case{0, 60, "-04"},
          common_case{3, 63, "64"}, common_case{4, 64, "AD01"}, common_case{3, 127, ""}, common_case{5, 0, "INS"},
          common_case{5, 1, "SYS"}, common_case{6, 1, ""}}) {
        common_param param;
        param.kind = c.kind;
        char text[16];
        format_common_value(view_, param, c.value, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << c.kind << " " << c.value;
    }
    char text[16];
    format_effect_value(view_, {1, 0, 0, 127, &angle}, 67, text, sizeof text);
    EXPECT_STREQ(text, "+ 68") << "g = 3: (3 x 45 + 1) / 2";
    // The distance is -4, and the sign is printed apart from the rounded size: (4 x 45 + 1) / 2 =
    // 90.
    format_effect_value(view_, {1, 0, 0, 127, &angle}, 60, text, sizeof text);
    EXPECT_STREQ(text, "- 90");
    format_effect_value(view_, {1, 0, 10, 20, &three_digits}, 5, text, sizeof text);
    EXPECT_STREQ(text, "010") << "clamped into the range";
    // A descriptor without a format must give an empty text, not a read through the null pointer.
    format_effect_value(view_, {1, 0, 0, 127, nullptr}, 5, text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST(EffectTypeNames, WithoutACatalogEveryTypeIsNumbered) {
    // A default view has no ROM and no catalog, so the name falls back to the two seven-bit halves
    // of the type in hex.
    const rom_view view;
    EXPECT_EQ(effect_type_name(view, 0x05 << 7), "TYPE 05-00");
    EXPECT_EQ(effect_type_name(view, 0x48 << 7 | 8), "TYPE 48-08");
    EXPECT_EQ(format_block_part(view, 0), "PART01");
    // The A/D numbering starts at 64: 126 - 64 + 1 = 63.
    EXPECT_EQ(format_block_part(view, 126), "AD63");
}

}  // namespace
}  // namespace smu2000
