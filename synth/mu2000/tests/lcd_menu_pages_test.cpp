// The page tables and the menu, job and message pages.
#include "synth/mu2000/panel/lcd_menu_pages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "synth/mu2000/panel/lcd_composer.hpp"
#include "synth/mu2000/panel/panel_tables.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::cells;
using testing::synthetic_rom_set;

TEST(PanelTables, TheirTelltaleRows) {
    EXPECT_EQ(page_table(4, false)[0].minimum, -1);
    EXPECT_EQ(page_table(4, false)[0].kind, 4);
    EXPECT_EQ(page_table(4, false).size(), 17u);
    EXPECT_EQ(page_table(4, true).size(), 9u);
    for (const page_param& job : page_table(7, false)) EXPECT_EQ(job.kind, 25);
    // A zero text offset marks a menu row without ROM text; records 4 and 8 have none for their
    // first row.
    EXPECT_EQ(menu_records[4].row1_text, 0u);
    EXPECT_EQ(menu_records[8].row1_text, 0u);
    EXPECT_EQ(menu_records[4].item_count, 1);
    for (const menu_record& record : menu_records) {
        // Each record has room for five items, and the slots past its item count must stay zero.
        for (size_t k = record.item_count; k < 5; ++k) {
            EXPECT_EQ(record.item_rows[k], 0);
            EXPECT_EQ(record.item_columns[k], 0);
        }
    }
    // Comparing the data pointers proves that both names refer to the same array, not merely to
    // equal contents.
    EXPECT_EQ(page_table(6, false).data(), utility_items.data()) << "the utility page edits the utility settings";
    EXPECT_TRUE(page_table(8, false).empty());
    EXPECT_EQ(variation_commons(true).size(), 4u);
    EXPECT_EQ(variation_commons(false).size(), 3u);
    EXPECT_EQ(insertion_commons()[1].label_length, 11u);
}

class MenuPages : public ::testing::Test {
protected:
    // Menu rows are 17 characters and may follow each other directly: 0x1D2B64 + 17 is 0x1D2B75.
    // Each '*' in these texts is an item marker, shown as character 0x14. The rig is built last,
    // from the finished ROM set.
    MenuPages() {
        roms_.set_text(0x1D2B64, "*PART    *EQ  *FX");
        roms_.set_text(0x1D2B75, "*DRUM    *MORE   ");
        roms_.set_text(0x1D2BA8, "*PART   *EQ *FX  ");
        roms_.set_text(0x1D3876, "*INFO  *VERSION  ");
        roms_.set_text(0x1D38A9, "*MEMORY *SYSTEM  ");
        roms_.set_text(0x1D04F2, "PART COPY   ");
        roms_.set_text(0x1D04EE, "PFM");
        roms_.set_text(0x1D0503, "ARE YOU SURE?  ");
        roms_.set_text(0x1D04CC, "PLEASE WAIT... ");
        roms_.set_text(0x1D5730, "COMPLETED!    ");
        roms_.set_text(0x1D52A8, "CANCELLED");
        roms_.set_text(0x1D411E, "NOTHING TO UNDO! ");
        roms_.set_text(0x1D57C9, "DRUM SETUP RST ");
        rig_ = std::make_unique<testing::panel_rig>(roms_);
    }
    lcd_page compose(const panel_snapshot& s) const { return rig_->page(s); }

    synthetic_rom_set roms_;
    std::unique_ptr<testing::panel_rig> rig_;
};

TEST_F(MenuPages, APartMenuChoosesItsRecordByThePart) {
    panel_snapshot s;
    s.mode = 1;
    // The expected strings are split after \x14 because a hex escape takes in every hex digit that
    // follows, so the E of EQ or the F of FX would become part of the character code. Both bounds
    // of cells are included, hence 17 characters.
    EXPECT_EQ(cells(compose(s), 0, 16),
              "\x14PART    \x14"
              "EQ  \x14"
              "FX");
    s.part_mode = 2;
    EXPECT_EQ(&menu_record_of(s), &menu_records[1]);
    EXPECT_EQ(cells(compose(s), 0, 16),
              "\x14PART   \x14"
              "EQ \x14"
              "FX  ");
    // The part mode is still 2 here, so the return to record 0 comes from the part number alone.
    s.selected_part = 64;
    EXPECT_EQ(&menu_record_of(s), &menu_records[0]) << "an A/D part";
}

TEST_F(MenuPages, TheCursorItemBlinks) {
    panel_snapshot s;
    s.mode = 1;
    // Items count from zero across both rows. PART, EQ and FX are 0 to 2, so item 3 is DRUM, whose
    // marker is in cell 24, the first cell of the lower row.
    s.menu_item = 3;
    EXPECT_EQ(compose(s).chars[24], 20);
    s.blink_on = 1;
    const lcd_page page = compose(s);
    EXPECT_EQ(page.chars[24], ' ');
    // MORE begins nine characters into the lower row, and its marker must not blink along with the
    // cursor's.
    EXPECT_EQ(page.chars[24 + 9], 20) << "the other items stay";
}

TEST_F(MenuPages, PerformanceModeShowsOnlyTheFirstRowOfMenuFive) {
    panel_snapshot s;
    s.mode = 1;
    s.menu_page = 5;
    EXPECT_EQ(cells(compose(s), 24, 40), "\x14MEMORY \x14SYSTEM  ");
    // The same menu page now loses its lower row entirely, while the upper one keeps both of its
    // items.
    s.performance_on = 1;
    const lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), "\x14INFO  \x14VERSION  ");
    EXPECT_EQ(cells(page, 24, 40), std::string(17, ' '));
}

TEST_F(MenuPages, JobPagesAskWithTheirValue) {
    panel_snapshot s;
    s.mode = 3;
    s.job_kind = 2;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), "PART COPY    PFM ");
    EXPECT_EQ(cells(page, 24, 38), "ARE YOU SURE?  ");
    // Value 0 showed the text PFM; other values show character 0x1E and three digits, without
    // adding one.
    s.job_value = 7;
    EXPECT_EQ(cells(compose(s), 0, 16),
              "PART COPY    \x1E"
              "007");
    // Blinking clears the value field and leaves the title and the question alone.
    s.blink_on = 1;
    EXPECT_EQ(cells(compose(s), 0, 16), "PART COPY        ");
    s.job_kind = 5;
    EXPECT_EQ(cells(compose(s), 0, 16), "DRUM SETUP RST   ");
    s.blink_on = 0;
    // The job value is still 7, but this job counts it from one behind an S, giving S8.
    EXPECT_EQ(cells(compose(s), 0, 16), "DRUM SETUP RST S8");
    // Job kind 9 has neither title nor value here, yet the question still appears.
    s.job_kind = 9;
    page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), std::string(17, ' '));
    EXPECT_EQ(cells(page, 24, 38), "ARE YOU SURE?  ");
}

TEST_F(MenuPages, TheWaitingPageFillsItsProgressCells) {
    panel_snapshot s;
    s.mode = 5;
    s.message_state = 1;
    for (const uint8_t progress : {uint8_t(0), uint8_t(3), uint8_t(8)}) {
        s.job_progress = progress;
        const lcd_page page = compose(s);
        EXPECT_EQ(cells(page, 0, 14), "PLEASE WAIT... ");
        // The eight progress cells start the lower row: character 16 for a finished step and 17
        // for one still to come. Progress 0 and 8 cover the fully empty and fully filled bar.
        for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(page.chars[size_t(24 + k)], k < progress ? 16 : 17);
    }
}

TEST_F(MenuPages, DonePagesBlinkAndCancelledPagesStayQuiet) {
    panel_snapshot s;
    s.mode = 5;
    s.message_state = 2;
    s.job_kind = 5;
    s.job_value = 1;
    lcd_page page = compose(s);
    EXPECT_EQ(cells(page, 0, 16), "DRUM SETUP RST S2");
    EXPECT_EQ(cells(page, 24, 37), "COMPLETED!    ");
    // The blink phase clears the whole lower row, so the done message flashes.
    s.blink_on = 1;
    EXPECT_EQ(cells(compose(s), 24, 40), std::string(17, ' '));
    // States 3 and 4 put their message in the upper row and leave the lower one blank even while
    // blink_on is 0. Nine cells are compared, so the longer text is cut to "NOTHING T".
    for (const uint8_t state : {uint8_t(3), uint8_t(4)}) {
        s.message_state = state;
        s.blink_on = 0;
        page = compose(s);
        EXPECT_EQ(cells(page, 0, 8), state == 3 ? "CANCELLED" : "NOTHING T");
        EXPECT_EQ(cells(page, 24, 40), std::string(17, ' '));
    }
    // State 5 replaces the messages with memory figures, here both zero and right-aligned before
    // KB.
    s.message_state = 5;
    page = compose(s);
    EXPECT_EQ(cells(page, 0, 11), "USED:    0KB");
    EXPECT_EQ(cells(page, 24, 35), "FREE:    0KB");
}

}  // namespace
}  // namespace smu2000
