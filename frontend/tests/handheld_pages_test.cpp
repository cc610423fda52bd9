/*
 * Walks the real menu pages by pad presses and checks the rows, the settings they change and the
 * side effects of the actions. Most tests pick a row by its label through accept() and then read
 * the page shown through row(), so they do not depend on row positions. Pages are reached through
 * page_for() with the menu's current path, while root() gives the root page directly. Settings,
 * ROM files, disk labels and the menu are shared by the whole process, so the fixture sets them to
 * a known state and opens the menu before each test.
 */
#include "frontend/handheld_pages.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "frontend/app_settings.hpp"
#include "frontend/disk_image_pages.hpp"
#include "frontend/file_launch.hpp"
#include "frontend/onscreen_keyboard.hpp"
#include "frontend/overlay.hpp"
#include "frontend/tests/kit/imgui_driver.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"
#include "frontend/update_check.hpp"
#include "host/control_api/control_api.hpp"
#include "host/control_api/job_queue.hpp"

namespace frontend {
namespace {

namespace fs = std::filesystem;
enum : int32_t { kUp = 0, kDown = 1, kA = 4, kB = 5, kMenu = 26 };

// The release matters: a button left held could form a chord with a later one.
void press(int32_t button) {
    handheld_pad_button(button, true);
    handheld_pad_button(button, false);
}

// Gives the first row with this label, or -1 when the page has none.
int32_t index_of(const std::vector<Entry>& page, const std::string& label) {
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i].label == label) return static_cast<int32_t>(i);
    }
    return -1;
}

// Moves the highlight to the labelled row of the page shown, then accepts it.
void accept(const std::string& label) {
    const int32_t target = index_of(page_for(nav().path), label);
    // This also guards the loop below, which would never end for a target of -1. A fatal assertion
    // returns from this helper only; the calling test goes on. The loop needs only the down
    // button, because the cursor wraps from the last row to the first.
    ASSERT_GE(target, 0) << label;
    while (nav().cursor != target) press(kDown);
    press(kA);
}

// The label must be on the page shown, since the index is not checked here. The result refers into
// that page's list, so read it at once and do not keep it across a change of page.
const Entry& row(const std::string& label) {
    const std::vector<Entry>& page = page_for(nav().path);
    return page[static_cast<std::size_t>(index_of(page, label))];
}

class HandheldPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_app_settings();
        // The ROM rows report what is in the data folder, so files left by another test would show
        // up in place of NONE.
        for (const char* f : {"sc55", "sc88pro", "cm64", "mu2000", "fluidsynth", "games"}) {
            fs::remove_all(test::private_data_folder() + "/" + f);
        }
        for (const char* rom : {"iplrom.dat", "cgrom.dat", "scsiexrom.dat"})
            fs::remove(test::private_data_folder() + "/" + rom);
        // Must be cleared before the menu opens: a missing ROM moves the ROM rows to the top and
        // keeps the menu from closing.
        report_missing_rom(nullptr);
        for (std::string& label : disk_slot_labels()) label.clear();
        osk_set_open(false);
        synth_panel_visible() = false;
        set_handheld_mode(true);
        // The menu button toggles, so the menu has to be closed first for this press to open it.
        nav().set_open(false);
        press(kMenu);
    }
    void TearDown() override {
        nav().set_open(false);
        osk_set_open(false);
        set_handheld_mode(false);
        synth_panel_visible() = false;
        reset_update_check();
    }
};

TEST_F(HandheldPagesTest, TheRootPageFollowsTheSettingsListWithItsHeadings) {
    disk_slot_labels()[0] = "game.dim";
    const std::vector<Entry> page = root();
    struct Expected {
        const char* label;
        const char* heading;
        const char* value;
        bool opens;
    };
    // An empty heading means that the row continues the group above it; only the first row of a
    // group names one.
    const Expected rows[] = {
        {"RESET", "SYSTEM", "", false},
        {"NMI RESET", "", "", false},
        {"BOOT", "", "STD", true},
        {"CPU", "", "16MHZ", true},
        {"RAM", "", "FROM SRAM", true},
        {"FD FAST", "", "ON", false},
        {"FD SPEED", "", "FAST", true},
        {"KEYBOARD", "", "JIS", true},
        {"SCREEN KEYBOARD", "", "", false},
        {"FDD0", "DISKS", "game.dim", true},
        {"FDD1", "", "—", true},
        {"HDD0", "", "—", true},
        {"HDD1", "", "—", true},
        {"SCSI0", "", "—", true},
        {"SCSI1", "", "—", true},
        {"SCSI2", "", "—", true},
        {"SCSI3", "", "—", true},
        {"SCSI4", "", "—", true},
        {"SCSI5", "", "—", true},
        {"SCSI6", "", "—", true},
        {"MIDI", "MIDI", "", true},
        {"MIDI VOL", "", "0 DB", true},
        {"SC55 WAVE", "", "ROM", true},
        {"CM64 CARD", "", "NONE", true},
        {"SYNTH PANEL", "", "OFF", false},
        {"MODE", "CONTROLLERS", "JOYSTICK", true},
        {"MAPPING", "", "", true},
        {"iplrom.dat", "ROMS", "NONE", false},
        {"cgrom.dat", "", "NONE", false},
        {"scsiexrom.dat", "", "NONE", false},
        {"sc55/", "", "NONE", false},
        {"sc88pro/", "", "NONE", false},
        {"cm64/", "", "NONE", false},
        {"mu2000/", "", "NONE", false},
        {"fluidsynth/", "", "NONE", false},
    };
    // The table has 35 rows, so the page has 38: the hint is at index 35, CHECK FOR UPDATES at 36
    // and QUIT at 37.
    ASSERT_EQ(page.size(), std::size(rows) + 3) << "then the ROM hint, CHECK FOR UPDATES and QUIT";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(page[i].label, rows[i].label);
        EXPECT_EQ(page[i].heading, rows[i].heading);
        EXPECT_EQ(page[i].value_text, rows[i].value);
        // The flag and the subpage function have to agree, or a row would look as if it opened a
        // page and have none to show.
        EXPECT_EQ(page[i].opens_page == 1, rows[i].opens);
        EXPECT_EQ(static_cast<bool>(page[i].subpage), rows[i].opens);
    }
    EXPECT_TRUE(page[std::size(rows)].label.starts_with("Put ROM files in " + test::private_data_folder() + "/ ("));
    EXPECT_EQ(page[page.size() - 2].label, "CHECK FOR UPDATES");
    // One space, unlike the empty heading of a row that continues a group.
    EXPECT_EQ(page[page.size() - 2].heading, " ");
    EXPECT_EQ(page.back().label, "QUIT");
}

TEST_F(HandheldPagesTest, AMissingRomPutsTheRomRowsFirst) {
    report_missing_rom("iplrom.dat");
    // One byte is enough for the row to say OK.
    test::write_text(test::private_data_folder() + "/cgrom.dat", "x");
    const std::vector<Entry> page = root();
    EXPECT_EQ(page[0].label, "iplrom.dat");
    EXPECT_EQ(page[0].heading, "ROMS");
    EXPECT_EQ(page[1].value_text, "OK");
    // Three ROM files, five folders and the hint fill indexes 0 to 8, so the settings start at 9.
    EXPECT_EQ(page[9].label, "RESET");
    EXPECT_EQ(page[9].heading, "SYSTEM");
    // Index + 3 equals the size when exactly two rows follow MAPPING.
    EXPECT_EQ(index_of(page, "MAPPING") + 3, static_cast<int32_t>(page.size())) << "then only the spacer rows";
}

TEST_F(HandheldPagesTest, AChoiceReturnsToTheRootWhichShowsIt) {
    accept("CPU");
    EXPECT_EQ(handheld_menu_title(), "CPU");
    EXPECT_EQ(row("16MHZ").value_text, "✓");
    accept("25MHZ");
    EXPECT_TRUE(nav().path.empty()) << "back on the root page";
    EXPECT_EQ(row("CPU").value_text, "25MHZ");
    EXPECT_EQ(app_settings().cpu, 25);
    // The choice is written to the settings file as soon as it is accepted, with no separate save
    // step.
    EXPECT_NE(test::settings_file_text().find("cpu=25\n"), std::string::npos);
    accept("CPU");
    EXPECT_EQ(row("25MHZ").value_text, "✓");
    EXPECT_EQ(row("16MHZ").value_text, "");
}

// The range includes both ends and zero, which gives 49 rows. Row i stands for 24 - i dB: the
// default of 0 dB is row 24, and -6 dB is row 30.
TEST_F(HandheldPagesTest, TheVolumeListRunsFromPlusToMinus24Db) {
    accept("MIDI VOL");
    const std::vector<Entry>& page = page_for(nav().path);
    ASSERT_EQ(page.size(), 49u);
    EXPECT_EQ(page.front().label, "24 DB");
    EXPECT_EQ(page.back().label, "-24 DB");
    EXPECT_EQ(page[24].value_text, "✓");
    accept("-6 DB");
    EXPECT_EQ(app_settings().midiVolume, -6);
    EXPECT_EQ(row("MIDI VOL").value_text, "-6 DB");
}

TEST_F(HandheldPagesTest, TogglesFlipAndTheKeyboardRowShowsTheKeyboard) {
    accept("FD FAST");
    EXPECT_FALSE(app_settings().fdFast);
    EXPECT_EQ(row("FD FAST").value_text, "OFF");
    accept("SYNTH PANEL");
    EXPECT_TRUE(synth_panel_visible());
    EXPECT_EQ(row("SYNTH PANEL").value_text, "ON");
    // The counter may already hold jobs from earlier, so only the difference is checked.
    const uint32_t jobs = mac::jobs_posted();
    accept("NMI RESET");
    EXPECT_EQ(mac::jobs_posted(), jobs + 1);
    // This comes last because accepting the row closes the menu, and accept() needs it open.
    accept("SCREEN KEYBOARD");
    EXPECT_TRUE(osk_is_open());
    EXPECT_FALSE(handheld_menu_open());
    EXPECT_EQ(root()[index_of(root(), "SCREEN KEYBOARD")].value_text, "SHOWN");
}

TEST_F(HandheldPagesTest, TheMappingPagesListEveryControlAndSaveTheChoice) {
    accept("MAPPING");
    const std::vector<Entry>& page = page_for(nav().path);
    // There are 26 controls and the reset row. A is row 4, the same number as its pad button.
    ASSERT_EQ(page.size(), 27u);
    EXPECT_EQ(page[0].label, "UP");
    EXPECT_EQ(page[25].label, "RS");
    EXPECT_EQ(page[26].label, "RESET MAPPING");
    // A copy, because it is compared again at the end, after the mapping has been changed and
    // reset.
    const std::string bound = page[4].value_text;
    accept("A");
    const std::vector<Entry>& choices = page_for(nav().path);
    ASSERT_GT(choices.size(), 1u);
    EXPECT_EQ(choices[static_cast<std::size_t>(index_of(choices, bound))].value_text, "✓");
    // Takes the first choice unless that is the one already bound, in which case it takes the
    // second, so that accepting it is a real change.
    const std::string other = choices[0].label == bound ? choices[1].label : choices[0].label;
    accept(other);
    EXPECT_EQ(row("A").value_text, other);
    EXPECT_NE(app_settings().padMap, "");
    EXPECT_NE(test::settings_file_text().find("padMap="), std::string::npos);
    accept("RESET MAPPING");
    EXPECT_EQ(app_settings().padMap, "");
    EXPECT_EQ(row("A").value_text, bound);
}

TEST_F(HandheldPagesTest, TheRomRowsCountTheFoldersAndSayWhereFilesGo) {
    fs::create_directories(test::private_data_folder() + "/sc55");
    fs::create_directories(test::private_data_folder() + "/mu2000");
    test::write_text(test::private_data_folder() + "/sc55/a", "a");
    for (const char* f : {"a", "b", "c"}) test::write_text(test::private_data_folder() + "/mu2000/" + f, "x");
    // SetUp opened the menu before these files existed. Clearing the cache makes row() see a root
    // page built from the folders as they are now.
    page_cache().clear();
    EXPECT_EQ(row("sc55/").value_text, "1 FILE");
    EXPECT_EQ(row("mu2000/").value_text, "3 FILES");
    // This folder was removed in SetUp and not created again; a folder that does not exist reads
    // the same as one with no files.
    EXPECT_EQ(row("cm64/").value_text, "NONE");
    accept("sc55/");
    EXPECT_EQ(current_notice(),
              "Put sc55 files in " + test::private_data_folder() + "/sc55/, then QUIT and start again.");
}

// With the keyboard shown as well, the menu still takes the pad. Each row that opens a page is
// entered, drawn for one frame and left with B, which must bring the cursor back to that row.
TEST_F(HandheldPagesTest, EveryRowOfEveryPageIsDrawnAndItsPageOpens) {
    test::ImGuiDriver driver(draw_overlay);
    osk_set_open(true);
    driver.frame();
    ASSERT_TRUE(test::ImGuiDriver::window_shows(driver.window("##handheld")));
    const std::vector<Entry> top = root();
    for (std::size_t i = 0; i < top.size(); ++i) {
        // Action rows are skipped, because accepting them would run them, QUIT among them.
        if (top[i].opens_page != 1) continue;
        SCOPED_TRACE(top[i].label);
        const int32_t before = static_cast<int32_t>(i);
        while (nav().cursor != before) press(kDown);
        press(kA);
        // A path holds the row indexes taken from the root, so one step down gives a path with
        // just this index.
        ASSERT_EQ(nav().path, Path{before});
        EXPECT_FALSE(page_for(nav().path).empty());
        driver.frame();
        EXPECT_TRUE(test::ImGuiDriver::window_shows(driver.window("##handheld")));
        press(kB);
        EXPECT_EQ(nav().cursor, before);
    }
    // QUIT is checked through SDL's event queue, so the event subsystem has to run first. The
    // flush makes sure that the SDL_QUIT found below was put there by the row.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    accept("QUIT");
    SDL_Event event;
    EXPECT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT), 1);
    SDL_Quit();
}

}  // namespace
}  // namespace frontend
