// The edit pages: value texts by kind, the parameter line, the drum page, the EQ page and the address view.
#include "synth/mu2000/panel/lcd_edit_pages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "synth/mu2000/panel/lcd_composer.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::cells;
using testing::synthetic_rom_set;

// Checks the edit pages both through the whole composer (compose) and through the single
// formatters they use (value_text, put_param_line, drum_instrument_name).
class EditPages : public ::testing::Test {
protected:
    EditPages() {
        roms_.set_text(0x1D016C, "ALL");
        roms_.set_text(0x1D0154, "OFF");
        roms_.set_text(0x1D0158, "ON ");
        // Note names are entries of four characters indexed by note number, so note 60 starts at 4
        // x 60. The EQ frequency texts below are indexed the same way.
        roms_.set_text(0x1CFF4D + 4 * 60, " C3 ");
        roms_.set_text(0x1D2C11, "CUTOFF FREQ ");
        roms_.set_text(0x1D2C41, "RESONANCE   ");
        roms_.set_text(0x1D2C71, "HPF CUTOFF  ");
        roms_.set_text(0x1D5053, "MASTER TUNE=");
        roms_.set_text(0x1D506B, "DEVICE NUMBER");  // 13 characters with its spill
        roms_.set_text(0x2B1A60 + 4 * 30, "1.2k");
        roms_.set_text(0x2B1A60 + 4 * 12, " 80 ");
        rig_ = std::make_unique<testing::panel_rig>(roms_);
    }
    // Only the kind is set, so the cases depend on the kind and the value and on no other
    // parameter field.
    std::string value_text(uint8_t kind, int32_t value) const {
        page_param param;
        param.kind = kind;
        char text[12];
        format_value(rig_->view(), param, value, text, sizeof text);
        return text;
    }
    lcd_page compose(const panel_snapshot& s) const { return rig_->page(s); }

    synthetic_rom_set roms_;
    std::unique_ptr<testing::panel_rig> rig_;
};

TEST_F(EditPages, ValueTextsByKind) {
    struct value_case {
        uint8_t kind;
        int32_t value;
        std::string text;
    };
    // Kinds 0 and 13 count from 64 (88 gives +24). Kinds 5 and 14 are tenths around 128 and 1024,
    // so 255 is 127 tenths, +12.7. Kind 15 shows the value plus one up to 16, then ALL. An index
    // without a text, such as note 300, and an unknown kind such as 200 give an empty string.
    const std::vector<value_case> cases = {
        {0, 64, "+00"},       {0, 0, "-64"},     {13, 88, "+24"}, {1, 7, "007"},     {2, 5, "05"},    {3, 0, "OFF"},
        {3, 12, "12"},        {4, -1, "OFF"},    {4, 17, "B02"},  {5, 128, "+00.0"}, {5, 0, "-12.8"}, {5, 255, "+12.7"},
        {14, 1024, "+000.0"}, {14, 0, "-102.4"}, {15, 15, "16"},  {15, 16, "ALL"},   {16, 0, "01"},   {8, 0, "OFF"},
        {8, 1, "ON"},         {9, 60, " C3"},    {9, 300, ""},    {10, 30, "1.2k"},  {10, 1, ""},     {18, 6, "7"},
        {25, 5, ""},          {26, 12, "12"},    {27, 5, ""},     {200, 5, ""},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.kind) << " " << c.value);
        EXPECT_EQ(value_text(c.kind, c.value), c.text);
    }
}

TEST_F(EditPages, TheParameterLineShowsScrollSymbolsLabelAndValue) {
    panel_snapshot s;
    s.mode = 2;
    s.edit_page = 0;
    s.item_value = 70;
    lcd_page page = compose(s);
    EXPECT_EQ(page.chars[0], 21) << "nothing above item 0";
    // Column 16 holds 18 while items follow and 21 at the end; column 0 holds 19 when items
    // precede and 21 at the start.
    EXPECT_EQ(page.chars[16], 18);
    // The label's trailing blank is dropped before the value is appended: eleven characters, then
    // 70 - 64 = +06, then one blank up to column 15.
    EXPECT_EQ(cells(page, 1, 15), "CUTOFF FREQ+06 ");
    s.edit_item = 2;
    page = compose(s);
    EXPECT_EQ(page.chars[0], 19);
    EXPECT_EQ(page.chars[16], 21) << "the last of three items";
    EXPECT_EQ(cells(page, 1, 14), "HPF CUTOFF+06 ");
    EXPECT_EQ(page.chars[24], ' ') << "row 1 column 0 of a part page";
}

TEST_F(EditPages, ALabelTakesTheLineUpToItsEqualsSign) {
    panel_snapshot s;
    s.mode = 2;
    s.edit_page = 6;
    s.item_value = 1024;
    lcd_page page = compose(s);
    // Label and value share the 15 cells between the scroll symbols. The twelve characters of
    // "MASTER TUNE=" leave three for the value, which is cut there.
    EXPECT_EQ(cells(page, 24 + 1, 24 + 15), "MASTER TUNE=+00");
    lcd_page line;
    line.chars.fill(' ');
    put_param_line(line, 0, false, false, "A FIFTEEN LABEL", "+00");
    EXPECT_EQ(cells(line, 1, 15), "A FIFTEEN LABEL") << "no room for the value";
    put_param_line(line, 0, false, false, "FOURTEEN LABEL", "+00");
    EXPECT_EQ(cells(line, 1, 15), "FOURTEEN LABEL+") << "one cell left";
}

TEST_F(EditPages, TheDrumPageNamesNoteAndInstrument) {
    // Kit 0 of bank 127 with its instrument-name table at T.
    const uint32_t table = 0x300000;
    // The name is found in steps: a kit byte, then that kit's table address, then an entry of
    // twelve characters. Entries start at note 13.
    roms_.program().put_u8(0x299FCC + 0, 0);
    roms_.program().put_u32(0x299DC0 + 8, table);
    // Note 91 is the last entry: 12 x (91 - 13) = 936.
    roms_.set_text(table + 936, "CRASH CYM 2 ");
    roms_.set_text(table + 12 * (60 - 13), "HI BONGO    ");
    // The names were set after the fixture had built its own rig, so the test builds another one
    // from the changed ROM.
    testing::panel_rig rig(roms_);
    panel_snapshot s;
    s.mode = 2;
    s.edit_page = 5;
    s.bank_msb = 127;
    s.drum_note = 60;
    lcd_page page = rig.page(s);
    EXPECT_EQ(page.chars[0], 16);
    EXPECT_EQ(cells(page, 1, 16), " C3:HI BONGO    ");
    EXPECT_EQ(drum_instrument_name(rig.view(), 127, 0, 91), "CRASH CYM 2");
    EXPECT_EQ(drum_instrument_name(rig.view(), 127, 0, 92), "") << "notes 13-91 only";
    EXPECT_EQ(drum_instrument_name(rig.view(), 64, 0, 60), "") << "kit banks only";
    // An entry of twelve asterisks marks a note without an instrument and must read as an empty
    // name.
    roms_.set_text(table + 12 * (61 - 13), "************");
    testing::panel_rig starred(roms_);
    EXPECT_EQ(drum_instrument_name(starred.view(), 127, 0, 61), "");
}

TEST_F(EditPages, AFlatEqDrawsItsLineAtHeightEight) {
    panel_snapshot s;
    s.mode = 2;
    s.edit_page = 12;
    s.eq_gain = {64, 64, 64, 64, 64};
    const lcd_page page = compose(s);
    // Each cell holds two bars side by side. Column 10 draws only its right one, so the curve
    // starts half a cell in.
    EXPECT_EQ(page.chars[24 + 10], two_bar_glyph(0, 8));
    for (int32_t c = 11; c <= 16; ++c) EXPECT_EQ(page.chars[size_t(24 + c)], two_bar_glyph(8, 8)) << c;
    EXPECT_EQ(cells(page, 10, 16), std::string(7, ' ')) << "nothing above the middle";
    // Gain 64 is the flat middle, so 76 is 12 steps above it. The lower cell is then full, and the
    // rest of the bar goes on in the cell above it.
    s.eq_gain = {76, 76, 76, 76, 76};
    const lcd_page high = compose(s);
    EXPECT_EQ(high.chars[24 + 12], two_bar_glyph(8, 8));
    EXPECT_EQ(high.chars[12], two_bar_glyph(7, 7)) << "12 dB over the middle is 7 rows";
}

TEST_F(EditPages, EqFrequenciesEndingInKAreKilohertz) {
    panel_snapshot s;
    s.mode = 2;
    s.edit_page = 12;
    s.edit_item = 2;
    // Item n shows the frequency of band n - 1: item 2 takes index 30, "1.2k", and item 3 takes
    // index 12, " 80 ". Hz is appended to the four-character text, so the k joins it and the blank
    // separates it.
    s.eq_freq = {0, 30, 12, 0, 0};
    s.item_value = 70;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 1, 9), "EQ:1.2kHz");
    EXPECT_EQ(cells(page, 24 + 1, 24 + 5), "=+06d");
    s.edit_item = 3;
    page = compose(s);
    EXPECT_EQ(cells(page, 1, 9), "EQ: 80 Hz");
}

TEST_F(EditPages, TheAddressViewShowsTheSysexOfTheItem) {
    panel_snapshot s;
    s.mode = 2;
    s.edit_page = 0;
    s.address_view = 1;
    // The first three bytes are the address and the next four the data, of which the eighth byte
    // says how many count. The last byte selects the model: 0 gives 4C and 1 gives 49.
    s.sysex_preview = {0x08, 0x03, 0x18, 0x40, 0, 0, 0, 1, 0, 0};
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), "=F0 43104C 080318");
    EXPECT_EQ(cells(page, 24, 29), " 40 F7");
    s.sysex_preview = {0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 4, 0, 1};
    page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), "=F0 431049 000000");
    EXPECT_EQ(cells(page, 24, 35), " 01020304 F7");
}

}  // namespace
}  // namespace smu2000
