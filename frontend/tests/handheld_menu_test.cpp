/*
 * Feeds pad events to the handheld menu and checks where they lead: the page and row shown, the
 * action run, and which events are left for the joystick. The fixture replaces the menu's row
 * source and its action hook, so navigation is tested apart from the real pages. The menu, the
 * held buttons and the on-screen keyboard are global state, so they are reset around each test and
 * again before each table case. The later tests check a menu that a missing ROM holds open and an
 * update dialog that takes presses.
 */
#include "frontend/handheld_menu.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "frontend/onscreen_keyboard.hpp"
#include "frontend/overlay.hpp"
#include "frontend/tests/kit/imgui_driver.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"
#include "frontend/update_check.hpp"

namespace frontend {
namespace {

using Event = std::pair<int32_t, bool>;
enum : int32_t { kUp = 0, kDown = 1, kA = 4, kB = 5, kX = 6, kL1 = 8, kSelect = 14, kStart = 15, kMenu = 26 };

// A small tree in place of the real pages: row 1 of the root opens a page of two rows; the others are actions.
std::vector<Row> fake_rows(const Path& path) {
    if (path.empty()) return {{"ACT", "", 0, ""}, {"PAGE", "", 1, ""}, {"ACT2", "", 0, ""}};
    if (path == Path{1}) return {{"X", "", 0, ""}, {"Y", "", 0, ""}};
    return {};
}

// Filled by the activate hook that SetUp installs; it is at namespace scope because that lambda
// captures nothing.
std::vector<std::pair<Path, int32_t>> activations;

// Button -1 makes the menu forget which buttons are held. Without it, a SELECT left down by one
// case would turn the next case's START into the chord that opens the menu.
void reset_menu() {
    handheld_pad_button(-1, false);
    osk_set_open(false);
    nav().set_open(false);
    nav().closable = true;
    page_cache().clear();
    activations.clear();
}

// Both hooks are globals, so TearDown must put the real page_rows and activate_entry back for
// other tests in the same process.
class HandheldNavTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_app_settings();
        nav().rows_of = fake_rows;
        nav().activate = [](const Path& path, int32_t index) { activations.emplace_back(path, index); };
        reset_menu();
    }
    void TearDown() override {
        reset_menu();
        nav().rows_of = page_rows;
        nav().activate = activate_entry;
        reset_update_check();
        report_missing_rom(nullptr);
        set_handheld_mode(false);
    }
    // Gives one result per event, in order: true when the menu or the keyboard took it, false when
    // it goes on to the joystick.
    std::vector<bool> feed(const std::vector<Event>& events) {
        std::vector<bool> used;
        for (auto [button, pressed] : events) used.push_back(handheld_pad_button(button, pressed));
        return used;
    }
};

TEST_F(HandheldNavTest, PadEventSequencesGiveThePageRowAndAction) {
    const bool T = true;
    const bool F = false;
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<bool> used;
        bool open;
        Path path;
        int32_t cursor;
        std::vector<std::pair<Path, int32_t>> activated;
        // Defaults to false, so only the cases that end with the keyboard shown have to state it.
        bool keyboard = false;
    };
    // The wrap cases rely on the three root rows of fake_rows: up from row 0 gives 2, and three
    // downs go 1, 2, 0. A closed menu is expected to have an empty path and cursor 0.
    const Case cases[] = {
        {"SELECT alone goes to the joystick", {{kSelect, T}}, {F}, false, {}, 0, {}},
        {"SELECT then START opens the menu",
         {{kSelect, T}, {kStart, T}, {kStart, F}, {kSelect, F}},
         {F, T, T, T},
         true,
         {},
         0,
         {}},
        {"START then SELECT opens it too", {{kStart, T}, {kSelect, T}}, {F, T}, true, {}, 0, {}},
        {"up on the first row wraps to the last", {{kMenu, T}, {kMenu, F}, {kUp, T}}, {T, T, T}, true, {}, 2, {}},
        {"down on the last row wraps to the first",
         {{kMenu, T}, {kDown, T}, {kDown, T}, {kDown, T}},
         {T, T, T, T},
         true,
         {},
         0,
         {}},
        {"accept opens the row's page", {{kMenu, T}, {kDown, T}, {kA, T}, {kDown, T}}, {T, T, T, T}, true, {1}, 1, {}},
        {"back returns to the row that opened the page",
         {{kMenu, T}, {kDown, T}, {kA, T}, {kDown, T}, {kB, T}},
         {T, T, T, T, T},
         true,
         {},
         1,
         {}},
        {"accept runs an action", {{kMenu, T}, {kDown, T}, {kA, T}, {kA, T}}, {T, T, T, T}, true, {1}, 0, {{{1}, 0}}},
        {"back on the root page closes", {{kMenu, T}, {kB, T}}, {T, T}, false, {}, 0, {}},
        {"an open menu takes START, SELECT and every release",
         {{kMenu, T}, {kStart, T}, {kSelect, T}, {kX, T}, {kA, F}},
         {T, T, T, T, T},
         true,
         {},
         0,
         {}},
        {"the menu button closes it again", {{kMenu, T}, {kMenu, F}, {kMenu, T}}, {T, T, T}, false, {}, 0, {}},
        {"SELECT with L1 shows the keyboard, which then takes the pad",
         {{kSelect, T}, {kL1, T}, {kUp, T}, {kA, T}, {kA, F}},
         {F, T, T, T, T},
         false,
         {},
         0,
         {},
         true},
        {"the chord opens the menu over the keyboard",
         {{kSelect, T}, {kL1, T}, {kStart, T}},
         {F, T, T},
         true,
         {},
         0,
         {},
         true},
        {"forgetting the held buttons breaks the chord",
         {{kSelect, T}, {-1, F}, {kStart, T}},
         {F, T, F},
         false,
         {},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_menu();
        EXPECT_EQ(feed(c.events), c.used);
        EXPECT_EQ(handheld_menu_open(), c.open);
        EXPECT_EQ(nav().path, c.path);
        EXPECT_EQ(nav().cursor, c.cursor);
        EXPECT_EQ(activations, c.activated);
        EXPECT_EQ(osk_is_open(), c.keyboard);
    }
}

// While the ROM is reported missing, B and the menu button are taken but do not close the menu.
// Clearing the report does not close it either; it only lets the next B work.
TEST_F(HandheldNavTest, AMissingRomKeepsTheMenuOpen) {
    set_handheld_mode(true);
    test::ImGuiDriver driver(draw_overlay);
    report_missing_rom("iplrom.dat");
    driver.frame();
    EXPECT_TRUE(handheld_menu_open()) << "opened by itself";
    EXPECT_TRUE(handheld_pad_button(kB, true));
    EXPECT_TRUE(handheld_menu_open()) << "B cannot close it";
    handheld_pad_button(kMenu, true);
    EXPECT_TRUE(handheld_menu_open());
    report_missing_rom(nullptr);
    driver.frame();
    EXPECT_TRUE(handheld_menu_open()) << "it stays open until the user closes it";
    handheld_pad_button(kB, true);
    EXPECT_FALSE(handheld_menu_open());
}

TEST_F(HandheldNavTest, TheUpdateDialogTakesEveryPressAndAOrBClosesIt) {
    // This replaces the global update configuration, so the test ends by installing the one from
    // build_update_config again.
    set_update_check_config({"1.0", "", "", nullptr});
    schedule_update_check(kUpdatePlatformKey, 1);
    check_updates_now(1);
    ASSERT_TRUE(update_dialog_open());
    EXPECT_TRUE(handheld_takes_pad_input());
    EXPECT_TRUE(handheld_pad_button(kX, true));
    EXPECT_TRUE(update_dialog_open());
    // With the menu closed, the dialog takes presses only. A release has to pass, or a button
    // pressed before the dialog came up would stay down for the joystick.
    EXPECT_FALSE(handheld_pad_button(kX, false)) << "releases pass on";
    EXPECT_TRUE(handheld_pad_button(kB, true));
    EXPECT_FALSE(update_dialog_open());
    EXPECT_FALSE(handheld_takes_pad_input());
    set_update_check_config(build_update_config());
}

}  // namespace
}  // namespace frontend
