// What the front panel shows: the power-on sequence, the part page of A01, messages, letters, dot pages and
// level meters, each measured on the rendered snapshot cells.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/gs88/tests/kit/lcd_driver.hpp"

namespace gs88 {
namespace {

using testkit::column;
using testkit::dotLit;
using testkit::fieldOf;
using testkit::LcdDriver;
using testkit::lineOf;
using testkit::litDots;

const std::string kBlank(16, ' ');

TEST(LcdPowerOn, ShowsEachLineForItsStretchOfSampleTime) {
    struct Case {
        uint64_t time;
        bool on;
        std::string line;
    };
    // Rows come in pairs, the last sample time of one stretch and the first of the next, so a
    // boundary that is off by one sample fails. One panel steps through the whole table, so the
    // times must keep rising.
    const std::vector<Case> cases{
        {0, false, kBlank},
        {4799, false, kBlank},
        {4800, true, kBlank},
        {5759, true, kBlank},
        {5760, true, "    Mode 1      "},
        {32319, true, "    Mode 1      "},
        {32320, true, "COMPUTER SW:MIDI"},
        {58559, true, "COMPUTER SW:MIDI"},
        {58560, true, "%IN B Sel.: Rear"},
        {85439, true, "%IN B Sel.: Rear"},
        {85440, true, "%OUT/THRU:   OUT"},
        {109919, true, "%OUT/THRU:   OUT"},
        {109920, true, "%InMode:Standard"},
        {140999, true, "%InMode:Standard"},
    };
    LcdDriver panel;
    // Loud parts would raise the meters if they were drawn, which makes the zero dot count below
    // prove that they are held back until power-on ends.
    for (int i = 0; i < 32; ++i) panel.state.levels[static_cast<size_t>(i)] = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const DisplaySnapshot s = panel.stepTo(c.time);
        EXPECT_EQ(s.on, c.on ? 1 : 0);
        EXPECT_EQ(lineOf(s), c.line);
        EXPECT_EQ(testkit::text(s.partField), "   ");
        for (const auto& field : s.fields) EXPECT_EQ(testkit::text(field), "   ");
        EXPECT_EQ(litDots(s), 0);
    }
    // One sample after the table's last row the part page takes over.
    const DisplaySnapshot page = panel.stepTo(141000);
    EXPECT_EQ(testkit::text(page.partField), "A01");
    EXPECT_EQ(lineOf(page), "001 Piano 1     ");
}

TEST(LcdPowerOn, DoubleModuleShowsMode2AndNoInvertedDots) {
    LcdDriver panel;
    // A double module inverts the dots of the normal page, so a dark matrix at 6000, inside the
    // mode line's stretch, shows that the inversion also waits for the end of power-on.
    panel.state.doubleModule = 1;
    const DisplaySnapshot s = panel.stepTo(6000);
    EXPECT_EQ(lineOf(s), "    Mode 2      ");
    EXPECT_EQ(litDots(s), 0);
}

TEST(LcdPowerOn, EventsRunTheirTimersAndShowOnlyIfStillAliveAfterIt) {
    LcdDriver panel;
    panel.stepTo(139000);
    panel.message(0);  // 40 states from 139768: still showing at 141000
    // The message's timer is already running here, but the power-on text still covers the line.
    panel.stepTo(139000 + 768);
    EXPECT_EQ(lineOf(panel.step()), "%InMode:Standard");
    EXPECT_EQ(lineOf(panel.stepTo(141000)), " No INSTRUMENT  ");

    // If timers stood still during power-on, this message would appear at its end; the plain part
    // page shows that it ran out unseen.
    LcdDriver early;
    early.stepTo(100000);
    early.message(2);  // expires long before the end of power-on
    early.stepTo(100768);
    EXPECT_EQ(lineOf(early.pastPowerOn()), "001 Piano 1     ");
}

// Rows that name no field still check that the level reads 100, the default. The setter is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct PartPageCase {
    const char* what;
    void (*set)(PanelState&);
    std::string line;
    SnapshotField field = SnapshotField::level;
    std::string fieldText = "100";
};

TEST(LcdPartPage, ShowsProgramBankMapNameAndValues) {
    // The character after the program number marks the bank: a space for 0, '+' for 1 and 125, '#'
    // for 126 and 127, '_' when the bank MSB is ignored. A tone map mark goes before the name and
    // pushes it one place right. Pan and key shift are shown relative to 64: pan 40 gives L24 and
    // 90 gives R26, while pan 0 reads Rnd; key 70 gives + 6 and 40 gives -24.
    const std::vector<PartPageCase> cases{
        {"bank 0", [](PanelState&) {}, "001 Piano 1     "},
        {"ignores bank MSB", [](PanelState& s) { s.parts[1].ignoreBankMsb = 1; }, "001_Piano 1     "},
        {"bank 1", [](PanelState& s) { s.parts[1].programBank = 1; }, "001+Piano 1     "},
        {"bank 125", [](PanelState& s) { s.parts[1].programBank = 125; }, "001+Piano 1     "},
        {"bank 126", [](PanelState& s) { s.parts[1].programBank = 126; }, "001#Piano 1     "},
        {"bank 127", [](PanelState& s) { s.parts[1].programBank = 127; }, "001#Piano 1     "},
        {"drum part",
         [](PanelState& s) {
             // Bank 126 alone would give '#', so the '*' shows that the drum mark takes
             // precedence.
             s.parts[1].drumMap = 1;
             s.parts[1].programBank = 126;
         },
         "001*Piano 1     "},
        {"program 128", [](PanelState& s) { s.parts[1].programNumber = 127; }, "128 Piano 1     "},
        {"tone map 1", [](PanelState& s) { s.parts[1].toneMap = 1; }, "001 \x22Piano 1    "},
        {"tone map 2 by LSB",
         [](PanelState& s) {
             // The two settings disagree on purpose: the mark of map 2 shows that a bank select
             // LSB of 2 wins over the part's tone map.
             s.parts[1].bankSelectLsb = 2;
             s.parts[1].toneMap = 1;
         },
         "001 \x27Piano 1    "},
        {"map override",
         [](PanelState& s) {
             // Here the LSB asks for map 2 and the override for map 1. The mark of map 1 puts the
             // override above the LSB.
             s.mapOverride = 1;
             s.parts[1].bankSelectLsb = 2;
         },
         "001 \x22Piano 1    "},
        {"tone map 3", [](PanelState& s) { s.parts[1].toneMap = 3; }, "001 Piano 1     "},
        {"level 7", [](PanelState& s) { s.parts[1].level = 7; }, "001 Piano 1     ", SnapshotField::level, "  7"},
        {"level 0", [](PanelState& s) { s.parts[1].level = 0; }, "001 Piano 1     ", SnapshotField::level, "  0"},
        {"pan rnd", [](PanelState& s) { s.parts[1].pan = 0; }, "001 Piano 1     ", SnapshotField::pan, "Rnd"},
        {"pan centre", [](PanelState&) {}, "001 Piano 1     ", SnapshotField::pan, "  0"},
        {"pan 40", [](PanelState& s) { s.parts[1].pan = 40; }, "001 Piano 1     ", SnapshotField::pan, "L24"},
        {"pan 90", [](PanelState& s) { s.parts[1].pan = 90; }, "001 Piano 1     ", SnapshotField::pan, "R26"},
        {"pan 1", [](PanelState& s) { s.parts[1].pan = 1; }, "001 Piano 1     ", SnapshotField::pan, "L63"},
        {"reverb", [](PanelState& s) { s.parts[1].reverb = 127; }, "001 Piano 1     ", SnapshotField::reverb, "127"},
        {"chorus", [](PanelState& s) { s.parts[1].chorus = 15; }, "001 Piano 1     ", SnapshotField::chorus, " 15"},
        {"key 64", [](PanelState&) {}, "001 Piano 1     ", SnapshotField::keyShift, "\x11 0"},
        {"key 70", [](PanelState& s) { s.parts[1].keyShift = 70; }, "001 Piano 1     ", SnapshotField::keyShift, "+ 6"},
        {"key 40", [](PanelState& s) { s.parts[1].keyShift = 40; }, "001 Piano 1     ", SnapshotField::keyShift, "-24"},
        {"channel 1", [](PanelState&) {}, "001 Piano 1     ", SnapshotField::channel, "A01"},
        {"channel B16",
         [](PanelState& s) {
             // Channels count from 0, so 15 shows as 16, and 16 means off. The port letter belongs
             // to the receive channel only: the part field must still read A01.
             s.parts[1].rxPortB = 1;
             s.parts[1].rxChannel = 15;
         },
         "001 Piano 1     ", SnapshotField::channel, "B16"},
        {"channel off", [](PanelState& s) { s.parts[1].rxChannel = 16; }, "001 Piano 1     ", SnapshotField::channel,
         "A--"},
    };
    for (const PartPageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh panel for each row keeps one row's settings out of the next.
        LcdDriver panel;
        c.set(panel.state);
        const DisplaySnapshot s = panel.pastPowerOn();
        EXPECT_EQ(s.on, 1);
        EXPECT_EQ(testkit::text(s.partField), "A01");
        EXPECT_EQ(lineOf(s), c.line);
        EXPECT_EQ(fieldOf(s, c.field), c.fieldText);
    }
}

TEST(LcdPartPage, ShowsInternalPartOneOnly) {
    LcdDriver panel;
    // The neighbours would show 042 and 043, so picking the wrong slot cannot pass; program 9
    // shows as 010 because numbers are displayed from 1.
    panel.state.parts[0].programNumber = 41;
    panel.state.parts[2].programNumber = 42;
    panel.state.parts[1].programNumber = 9;
    EXPECT_EQ(lineOf(panel.pastPowerOn()).substr(0, 3), "010");
}

// States in which a line shows, counted from the state that applies the event.
int statesShowing(LcdDriver& panel, const std::string& line, int limit = 1000) {
    int count = 0;
    // Steps through all limit states even after the line has gone, so a line that comes back is
    // counted too, and the panel is left limit states further on.
    for (int i = 0; i < limit; ++i) count += lineOf(panel.step()) == line ? 1 : 0;
    return count;
}

TEST(LcdMessages, EachCodeCoversTheLineFor39States) {
    const std::vector<std::pair<int, std::string>> texts{
        {0, " No INSTRUMENT  "}, {1, "  No DRUM SET   "}, {2, "Check Sum Error "},
        {3, "    Mode 1      "}, {4, "    Mode 2      "},
    };
    for (const auto& [code, line] : texts) {
        SCOPED_TRACE(code);
        LcdDriver panel;
        panel.pastPowerOn();
        panel.message(code);
        // The 40-state timer gives 39 visible states. Counting over 200 also catches a message
        // that stays too long.
        EXPECT_EQ(statesShowing(panel, line, 200), 39);
        EXPECT_EQ(lineOf(panel.step()), "001 Piano 1     ");
    }
}

TEST(LcdMessages, OtherCodesDoNothing) {
    // 256, 511 and their like catch a code cut down to its low byte: 256 and -256 would turn into
    // code 0 and show its text.
    for (const int code : {5, 6, 127, 255, 256, 511, -1, -256, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(code);
        LcdDriver panel;
        panel.pastPowerOn();
        panel.message(code);
        // 45 states outlast a message's 40, so a text that appears late is caught as well.
        for (int i = 0; i < 45; ++i) ASSERT_EQ(lineOf(panel.step()), "001 Piano 1     ");
    }
}

TEST(LcdLetters, SixteenCharactersShowCentredFor123States) {
    LcdDriver panel;
    panel.pastPowerOn();
    panel.writeText(0x100000, "0123456789ABCDEF");
    EXPECT_EQ(statesShowing(panel, "0123456789ABCDEF", 300), 123);

    LcdDriver shorter;
    shorter.pastPowerOn();
    shorter.writeText(0x100000, "HELLO");
    // Five letters leave 11 free cells; the odd one goes to the left, giving 6 spaces before and 5
    // after.
    EXPECT_EQ(statesShowing(shorter, "      HELLO     ", 300), 123);
}

TEST(LcdLetters, SeventeenCharactersScrollThroughTheStripFor408States) {
    LcdDriver panel;
    const std::string page = lineOf(panel.pastPowerOn());
    const std::string letters = "ABCDEFGHIJKLMNOPQ";
    // The part page line, the end sign (code 60, '<'), the letters, the end sign and the page line again.
    const std::string strip = page + "<" + letters + "<" + page;
    // Seventeen is the shortest text that no longer fits the 16 cells, so it scrolls instead of
    // being centred.
    panel.writeText(0x100000, letters);
    for (int state = 0; state < 408; ++state) {
        const std::string line = lineOf(panel.step());
        // The n-th state (counter n + 1) starts at strip character n div 12 + 1.
        ASSERT_EQ(line, strip.substr(static_cast<size_t>(state / 12 + 1), 16)) << state;
    }
    // The strip start grows by one every 12 states. At state 408 it would be 408 / 12 + 1 = 35,
    // which is 16 + 1 + 17 + 1, the start of the closing page line, so the scroll hands over to
    // the page without a jump.
    EXPECT_EQ(lineOf(panel.step()), page);
}

TEST(LcdLetters, PartialWriteShowsNeverWrittenZerosAndMapsControlBytesToSpaces) {
    LcdDriver panel;
    panel.pastPowerOn();
    // Writing 3 letters at offset 5 makes the text 8 long, centred with 4 spaces on each side. The
    // five skipped cells stay zero, unlike a written 0x00, which shows as a space.
    panel.writeText(0x100005, "XYZ");
    EXPECT_EQ(lineOf(panel.step()), std::string("    ") + std::string(5, '\0') + "XYZ    ");

    // The new write sets the length to 7 although the earlier text reached 8, so the old Z at
    // position 7 must not show.
    panel.write(0x100000, {'A', 0x01, 'B', 0x20, 'C', 0x00, 0x7F});
    EXPECT_EQ(lineOf(panel.step()), "     A B C \x7F    ");
}

TEST(LcdLetters, AddressesPastTheLettersAreIgnored) {
    // The letters occupy 0x100000 to 0x10001F, so the first address is the one just past them.
    for (const uint32_t address : {0x100020u, 0x100040u, 0x10007Fu}) {
        SCOPED_TRACE(address);
        LcdDriver panel;
        panel.pastPowerOn();
        panel.writeText(address, "IGNORED");
        EXPECT_EQ(lineOf(panel.step()), "001 Piano 1     ");
    }
}

TEST(LcdLetters, WritesNearTheEndKeepOnlyWhatFits) {
    LcdDriver panel;
    panel.pastPowerOn();
    panel.writeText(0x10001E, "WXYZ");  // two letters fit: positions 30 and 31, length 32
    bool sawEnd = false;
    // The end sign directly after WX proves that Y and Z were dropped. With 32 letters the scroll
    // lasts 49 x 12 = 588 states, and WX< first fits in the window at strip start 34, after 396
    // states, so 600 steps are enough.
    for (int i = 0; i < 600 && !sawEnd; ++i) sawEnd = lineOf(panel.step()).find("WX<") != std::string::npos;
    EXPECT_TRUE(sawEnd);
}

TEST(LcdDotPages, DotsPackByRowAndColumn) {
    LcdDriver panel;
    panel.pastPowerOn();
    // Page byte 16 g + r holds row r of columns 5 g .. 5 g + 4, bit 4 the leftmost.
    std::vector<uint8_t> page(64, 0);
    page[16 * 1 + 3] = 0x04;   // row 3, column 7
    page[16 * 3 + 12] = 0x10;  // row 12, column 15
    page[9] = 0x10;            // row 9, column 0
    page[16 * 2 + 15] = 0x01;  // row 15, column 14
    page[16 * 3 + 1] = 0x0F;   // columns 16 to 19 do not exist
    panel.write(0x100100, page);
    const DisplaySnapshot s = panel.step();
    // Five bytes were set but only four dots may light, as the last byte addresses missing columns
    // only.
    EXPECT_EQ(litDots(s), 4);
    EXPECT_TRUE(dotLit(s, 3, 7));
    EXPECT_TRUE(dotLit(s, 12, 15));
    EXPECT_TRUE(dotLit(s, 9, 0));
    EXPECT_TRUE(dotLit(s, 15, 14));
    // The packed bytes, by hand: (3, 7) is bit 2 of byte 8 x 2 + 3; (12, 15) bit 4 of byte 8 x 7 + 4.
    EXPECT_EQ(s.dots[19], 0x04);
    // Snapshot bytes hold 8 rows each: row r of column group g is in byte 8 x (2 g + r div 8) + r
    // mod 8. Row 9 of group 0 gives 8 x 1 + 1 = 9, and row 15 of group 2 gives 8 x 5 + 7 = 47.
    EXPECT_EQ(s.dots[60], 0x10);
    EXPECT_EQ(s.dots[9], 0x10);
    EXPECT_EQ(s.dots[47], 0x01);
}

TEST(LcdDotPages, WriteStopsAtTheFirstByteAbove1F) {
    LcdDriver panel;
    panel.pastPowerOn();
    panel.write(0x100100, {0x1F, 0x10, 0x20, 0x1F});
    const DisplaySnapshot s = panel.step();
    EXPECT_EQ(column(s, 0), "##..............");
    EXPECT_EQ(column(s, 4), "#...............");
    // Five dots from 0x1F and one from 0x10. Skipping the bad byte instead of stopping there would
    // light row 3 too and give 11.
    EXPECT_EQ(litDots(s), 6);
}

TEST(LcdDotPages, TimerRunsDisplayTimeTimes20AndPageZeroHides) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
        int states;  // snapshots showing the page
    };
    const std::vector<uint8_t> dots(64, 0x1F);
    // A page shows for display time x 20 - 1 snapshots: 39 for time 2, 119 for 6, 299 for 15. An
    // ignored time leaves the default of 6 in force, hence 119 for 17. Writing to a page that is
    // not selected shows nothing, while selecting a page shows it at once.
    const std::vector<Case> cases{
        {"default time 6", {{0x100100, dots}}, 119},
        {"time 2", {{0x102001, {2}}, {0x100100, dots}}, 39},
        {"time 16 is 15", {{0x102001, {16}}, {0x100100, dots}}, 299},
        {"time 17 ignored", {{0x102001, {17}}, {0x100100, dots}}, 119},
        {"time 0", {{0x102001, {0}}, {0x100100, dots}}, 0},
        {"page 1 shown", {{0x102000, {1}}}, 119},
        {"page 0 hides", {{0x100100, dots}, {0x102000, {0}}}, 0},
        {"page 11 ignored", {{0x102000, {11}}}, 0},
        {"write to another page", {{0x100140, dots}}, 0},
        {"empty page write", {{0x102000, {}}}, 0},
        {"page 2 then its dots", {{0x102000, {2}}, {0x100140, dots}}, 119},
        {"page 10 at 10 05 40", {{0x102000, {10}}, {0x100540, dots}}, 119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LcdDriver panel;
        // 640 bytes are ten pages of 64, which lets the rows that only select a page find a full
        // one. Two pages share each 0x100 of address, which puts page 10 at 0x100540.
        panel.write(0x100100, std::vector<uint8_t>(640, 0x1F));  // every page full; its timer runs out at power-on
        panel.pastPowerOn();
        for (const auto& [address, data] : c.writes) panel.write(address, data);
        int showing = 0;
        // 400 states run past the longest case, 299, so a page that never timed out would be
        // counted too high.
        for (int i = 0; i < 400; ++i) {
            const DisplaySnapshot s = panel.step();
            // A full page lights 16 x 16 dots; the meters light one a column.
            showing += litDots(s) == 256 ? 1 : 0;
        }
        EXPECT_EQ(showing, c.states);
    }
}

TEST(LcdDotPages, RewritingTheShownPageRestartsItsTimer) {
    LcdDriver panel;
    panel.pastPowerOn();
    const std::vector<uint8_t> dots(64, 0x1F);
    panel.write(0x102001, {2});
    panel.write(0x100100, dots);
    for (int i = 0; i < 30; ++i) panel.step();
    // After 30 states only 9 of the first 39 remain, so 39 more require a restart. The single byte
    // rewrites dots that are already lit, which keeps the page at 256.
    panel.write(0x100100, {0x1F});
    int showing = 0;
    for (int i = 0; i < 100; ++i) showing += litDots(panel.step()) == 256 ? 1 : 0;
    EXPECT_EQ(showing, 39);
}

TEST(LcdMeters, SilentPartsShowOneDotAtTheBottom) {
    LcdDriver panel;
    panel.state.levels.fill(0);
    const DisplaySnapshot s = panel.pastPowerOn();
    for (int c = 0; c < 16; ++c) EXPECT_EQ(column(s, c), "...............#") << c;
}

TEST(LcdMeters, BarHeightFollowsTheLevel) {
    // A bar of n lights n + 1 dots, since the bottom one is lit even in silence. The steps are
    // uneven: 255 and 256 both give 1, 768 gives 2, and anything from 32385 up to the largest
    // value stays at 15.
    const std::vector<std::pair<int32_t, int>> cases{
        {0, 0},    {255, 1},  {256, 1},  {768, 2},    {2560, 3},   {3584, 4},
        {3840, 5}, {5888, 6}, {8192, 7}, {19968, 13}, {32385, 15}, {0x7FFFFFFF, 15},
    };
    for (const auto& [level, bar] : cases) {
        SCOPED_TRACE(level);
        LcdDriver panel;
        panel.state.levels.fill(0);
        panel.state.levels[1] = level;
        // Rows run from top to bottom: bar 13 is two dark dots, then 14 lit ones.
        const std::string expected =
            std::string(static_cast<size_t>(15 - bar), '.') + std::string(static_cast<size_t>(bar + 1), '#');
        EXPECT_EQ(column(panel.pastPowerOn(), 0), expected);
    }
}

TEST(LcdMeters, NegativeLevelsShowNoBar) {
    LcdDriver panel;
    // The magnitude is far beyond a full bar's 32385, so losing the sign would fill the columns.
    panel.state.levels.fill(-100000);
    const DisplaySnapshot s = panel.pastPowerOn();
    for (int c = 0; c < 16; ++c) EXPECT_EQ(column(s, c), "...............#") << c;
}

TEST(LcdMeters, PeakHolds40StatesThenFallsOneStepEvery8) {
    LcdDriver panel;
    panel.state.levels.fill(0);
    panel.pastPowerOn();
    panel.state.levels[1] = 19968;  // bar 13
    // The bar jumps to its full height within one state; only the fall is slowed.
    EXPECT_EQ(column(panel.step(), 0), "..##############");
    panel.state.levels[1] = 0;
    std::vector<int> peakRow;
    for (int i = 0; i < 150; ++i) {
        const std::string rows = column(panel.step(), 0);
        // With the level back at zero, the topmost lit dot is the held peak, so its row tells how
        // far that has fallen.
        peakRow.push_back(static_cast<int>(rows.find('#')));
    }
    // Held in the state that set it and the next 39, then one row lower every 8 states down to the bottom.
    for (int i = 0; i < 39; ++i) EXPECT_EQ(peakRow[static_cast<size_t>(i)], 2) << i;
    // Step 1 covers entries 39 to 46 at row 3 and step 13 entries 135 to 142 at row 15, leaving
    // the last 7 of the 150 to confirm that the peak rests at the bottom.
    for (int step = 1; step <= 13; ++step) {
        for (int j = 0; j < 8; ++j) {
            const size_t at = static_cast<size_t>(39 + (step - 1) * 8 + j);
            EXPECT_EQ(peakRow[at], 2 + step) << at;
        }
    }
    EXPECT_EQ(peakRow.back(), 15);
}

TEST(LcdMeters, ColumnsShowDisplayPositionsA01ToA16) {
    for (int columnIndex = 0; columnIndex < 16; ++columnIndex) {
        SCOPED_TRACE(columnIndex);
        // Internal part 0 is shown as A10: columns 0 to 8 map to parts 1 to 9, column 9 to part 0,
        // and columns 10 to 15 to the part of the same number.
        const size_t part = columnIndex == 9 ? 0 : static_cast<size_t>(columnIndex < 9 ? columnIndex + 1 : columnIndex);
        LcdDriver panel;
        panel.state.levels.fill(0);
        panel.state.levels[16 + part] = 32385;  // port B parts never show
        panel.state.levels[part] = 32385;
        const DisplaySnapshot s = panel.pastPowerOn();
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(column(s, c), c == columnIndex ? std::string(16, '#') : "...............#");
    }
}

TEST(LcdMeters, DoubleModuleInvertsEveryDot) {
    LcdDriver panel;
    panel.state.doubleModule = 1;
    panel.state.levels.fill(0);
    panel.state.levels[1] = 3840;  // bar 5
    const DisplaySnapshot s = panel.pastPowerOn();
    EXPECT_EQ(lineOf(s), "001 Piano 1     ");
    // Bar 5 normally lights the lower 6 rows, so inverted the upper 10 are lit. The text line is
    // not inverted.
    EXPECT_EQ(column(s, 0), "##########......");
    for (int c = 1; c < 16; ++c) EXPECT_EQ(column(s, c), "###############.") << c;
    // Columns 16 to 19 of the last block do not exist and stay dark.
    for (size_t b = 48; b < 64; ++b) EXPECT_EQ(s.dots[b] & 0x0F, 0) << b;
}

}  // namespace
}  // namespace gs88
