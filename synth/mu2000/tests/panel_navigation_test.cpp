// The panel's modes, pages and cursor driven through its keys: one table of key sequences with the state they end
// in, the timed ENTER pair, the jobs, the system-mode switch, the effect pages, and random keys from every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/panel_tables.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using K = panel_key;
using testing::panel_rig;
using testing::synthetic_rom_set;

// A key, or a tick of the panel by a number of frames.
struct press {
    // The key counts only while frames is negative. Any count from 0 up makes the entry a tick, so
    // tick_of(0) is still a tick and its K::top is not pressed.
    K key = K::top;
    int32_t frames = -1;
};
press tick_of(int32_t frames) {
    return {K::top, frames};
}

// The fixture's own rig serves the tests that follow one long sequence, with play mixing keys and
// elapsed frames where timing matters. The table test and the random test build a rig for each
// case or run from the shared ROMs, so that no state carries over.
class PanelNavigation : public ::testing::Test {
protected:
    PanelNavigation() { rig_.engine().internal_sysex_probe = &recorder_; }
    void play(std::initializer_list<press> presses) {
        for (const press& p : presses) {
            if (p.frames >= 0) {
                rig_.tick(p.frames);
            } else {
                panel().press_key(engine(), p.key);
            }
        }
    }
    void keys(std::initializer_list<K> ks) {
        for (K k : ks) panel().press_key(engine(), k);
    }
    // From XG into performance mode through the system-mode page.
    void enter_performance_mode() { keys({K::system_mode, K::cursor_right, K::cursor_right, K::enter}); }
    native_panel& panel() { return rig_.panel(); }
    native_engine& engine() { return rig_.engine(); }

    synthetic_rom_set roms_;
    panel_rig rig_{roms_};
    testing::sysex_recorder recorder_;
};

// Each row starts from a new panel, and rows marked performance first switch the mode through the
// keys. The item is compared only in mode 1 and the page only outside mode 0, so the zeros in
// other rows are fillers.
TEST_F(PanelNavigation, KeySequencesEndInTheirModePageAndItem) {
    struct sequence_case {
        const char* label;
        bool performance;
        std::vector<press> presses;
        int32_t mode, page, item;  // page: menu page in mode 1, edit page in mode 2; item: the cursor there
    };
    const press enter{K::enter}, exit{K::exit}, right{K::cursor_right}, left{K::cursor_left};
    // In performance mode PART MENU opens page 6 rather than page 0. In the first row, one step
    // right and ENTER lead from there to page 0, and EXIT comes back to page 6 with the cursor
    // still on item 1.
    const sequence_case cases[] = {
        {"EXIT from menu page 0 in performance mode", true,
         {{K::part_menu}, right, enter, exit}, 1, 6, 1},
        {"ENTER on edit page 13 item 0 opens the name edit", true, {{K::part_menu}, enter, enter}, 6, 13, 0},
        {"EXIT from the name edit returns to page 13", true, {{K::part_menu}, enter, enter, exit}, 2, 13, 0},
        {"the last item of menu page 6 without an undo copy: a one-second message", true,
         {{K::part_menu}, right, right, right, right, right, enter}, 5, 6, 4},
        {"... and then menu page 6 again", true,
         {{K::part_menu}, right, right, right, right, enter, tick_of(44099), tick_of(1)}, 1, 6, 4},
        {"the utility menu's third item opens job menu B", false, {{K::utility_menu}, right, right, enter}, 1, 3, 0},
        {"EXIT from job menu B goes to the utility menu", false,
         {{K::utility_menu}, right, right, enter, exit}, 1, 1, 2},
        {"the effect menu's insertion item and EXIT back", false,
         {{K::effect_menu}, right, right, right, enter, exit}, 1, 4, 3},
        {"the menu cursor stops at the last item", false,
         {{K::utility_menu}, right, right, right, right, right, right, right}, 1, 1, 4},
        {"and at the first", false, {{K::utility_menu}, left, left}, 1, 1, 0},
        {"edit page 0 from the part menu, EXIT to the part menu", false, {{K::part_menu}, enter, exit}, 1, 0, 0},
        {"EXIT from the part menu goes to the top screen", false, {{K::part_menu}, exit}, 0, 0, 0},
    };
    for (const sequence_case& c : cases) {
        SCOPED_TRACE(c.label);
        panel_rig rig(roms_);
        native_panel& p = rig.panel();
        if (c.performance) {
            // The fixture's enter_performance_mode presses keys on the fixture's rig, so the same
            // four keys are given here to the local one.
            for (K k : {K::system_mode, K::cursor_right, K::cursor_right, K::enter}) p.press_key(rig.engine(), k);
            ASSERT_EQ(rig.engine().performance_mode, 1);
        }
        for (const press& step : c.presses) {
            if (step.frames >= 0) {
                rig.tick(step.frames);
            } else {
                p.press_key(rig.engine(), step.key);
            }
        }
        EXPECT_EQ(p.mode, c.mode);
        if (c.mode == 1) {
            EXPECT_EQ(p.menu_page, c.page);
            EXPECT_EQ(p.menu_items[size_t(c.page)], c.item);
        }
        if (c.mode == 2 || c.mode == 6) {
            EXPECT_EQ(p.edit_page, c.page);
        }
        // The message has only just opened, so its full second of 44100 frames is still left.
        // return_page is the menu it goes back to, which the row after it confirms by letting
        // 44099 and then 1 frame pass.
        if (c.mode == 5) {
            EXPECT_EQ(p.message_state, 4);
            EXPECT_EQ(p.message_timer, 44100);
            EXPECT_EQ(p.return_page, c.page);
        }
    }
}

// The timer counts frames up from 0 at an ENTER, and a second ENTER opens the view while the count
// is below 17640, which is 0.4 seconds at 44100 frames a second. A gap of 13230 frames is inside
// the window and one of 22050 is not.
TEST_F(PanelNavigation, TwoEntersWithinFourTenthsOfASecondOpenTheAddressView) {
    play({{K::enter}, tick_of(13230), {K::enter}});
    EXPECT_EQ(panel().address_view, 1) << "0.3 s apart";
    keys({K::exit});
    EXPECT_EQ(panel().address_view, 0) << "EXIT only closes it";
    EXPECT_EQ(panel().mode, 0);

    // The first tick lets the window of the earlier ENTER run out, so that the next one begins a
    // new pair.
    play({tick_of(30000), {K::enter}, tick_of(22050), {K::enter}});
    EXPECT_EQ(panel().address_view, 0) << "0.5 s apart";
    EXPECT_EQ(panel().enter_timer, 0) << "the second re-arms the window";
    play({tick_of(17639), {K::enter}});
    EXPECT_EQ(panel().address_view, 1) << "one frame inside the window";
}

// The reverb page is the first of the row, so stepping back does nothing at all, not even to the
// timer. A step that does move sets the timer to 17640, the end of the window, so an ENTER before
// it cannot pair with one after it.
TEST_F(PanelNavigation, ThePartKeyOnTheReverbPageStaysThereAndKeepsTheEnterTimer) {
    keys({K::effect_menu, K::enter});
    ASSERT_EQ(panel().mode, 2);
    ASSERT_EQ(panel().edit_page, 8);
    panel().enter_timer = 100;
    keys({K::part_down});
    EXPECT_EQ(panel().edit_page, 8);
    EXPECT_EQ(panel().enter_timer, 100);
    keys({K::part_up});
    EXPECT_EQ(panel().edit_page, 9) << "on to chorus";
    EXPECT_EQ(panel().enter_timer, 17640);
    // The row goes on from chorus on page 9 through page 10 to the insertions on page 11, which
    // share that page and differ by edit_block.
    keys({K::part_up, K::part_up});
    EXPECT_EQ(panel().edit_page, 11);
    EXPECT_EQ(panel().edit_block, 0) << "insertion 1";
    for (int i = 0; i < 6; ++i) keys({K::part_up});
    EXPECT_EQ(panel().edit_page, 12) << "the EQ ends the row";
    // EXIT leads to the effect menu, page 4, though the EQ was reached by the part keys.
    keys({K::exit});
    EXPECT_EQ(panel().menu_page, 4);
}

// On the top screen cursor left counts up to field 2. The A/D parts lack that field, so choosing
// one pulls the cursor back to 1, while part 63, the last normal part, leaves it alone.
TEST_F(PanelNavigation, SelectingAnAdPartMovesTheTopCursorOffTheBankField) {
    keys({K::cursor_left, K::cursor_left});
    ASSERT_EQ(panel().top_cursor, 2);
    for (int i = 0; i < 63; ++i) keys({K::part_up});
    EXPECT_EQ(panel().selected_part, 63);
    EXPECT_EQ(panel().top_cursor, 2);
    keys({K::part_up});
    EXPECT_EQ(panel().selected_part, 64) << "A/D part 1";
    EXPECT_EQ(panel().top_cursor, 1);
    keys({K::part_up, K::part_up});
    EXPECT_EQ(panel().selected_part, 0) << "wraps over the 66 parts";
    // Moving right first takes the cursor from field 1 to 0, and the two further steps then
    // advance the bar view to 2. It stops at 7, though nine more steps are pressed.
    keys({K::cursor_right, K::cursor_right, K::cursor_right});
    EXPECT_EQ(panel().bar_view, 2);
    for (int i = 0; i < 9; ++i) keys({K::cursor_right});
    EXPECT_EQ(panel().bar_view, 7);
}

// Part 10 is chosen first. Performance mode selects part 0 for itself but keeps the 10, and
// leaving for GS brings it back along with the normal level offset and pan handling.
TEST_F(PanelNavigation, PerformanceModeKeepsTheMultiModePartForTheWayBack) {
    for (int i = 0; i < 10; ++i) keys({K::part_up});
    recorder_.bodies.clear();
    enter_performance_mode();
    EXPECT_EQ(engine().performance_mode, 1);
    EXPECT_EQ(panel().selected_part, 0);
    EXPECT_EQ(engine().recall_counter, 1u) << "the performance in use is recalled";
    EXPECT_EQ(engine().recall_pending, 0);
    EXPECT_EQ(engine().core.level_offset, 8) << "every voice 8 steps quieter";
    EXPECT_TRUE(engine().core.performance_send_pan);
    // Further bodies may follow, so only the first two are fixed. XG System On comes first because
    // it resets parameters and would undo a setting sent ahead of it.
    ASSERT_GE(recorder_.bodies.size(), 2u);
    EXPECT_EQ(recorder_.bodies[0], (std::vector<uint8_t>{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}));
    EXPECT_EQ(recorder_.bodies[1], (std::vector<uint8_t>{0x43, 0x10, 0x4C, 0x00, 0x00, 0x05, 0x20}));
    keys({K::part_up, K::part_up, K::part_up});  // performance parts do not step on the top screen without their view
    EXPECT_EQ(panel().selected_part, 0);

    recorder_.bodies.clear();
    // The page opens on the mode in use, performance as choice 2, so one step left is GS, choice
    // 1. That is also why ENTER alone, further down, changes nothing.
    keys({K::system_mode, K::cursor_left, K::enter});
    EXPECT_EQ(engine().performance_mode, 0) << "to GS";
    EXPECT_EQ(engine().core.level_offset, 0);
    EXPECT_FALSE(engine().core.performance_send_pan);
    EXPECT_EQ(panel().selected_part, 10);
    ASSERT_FALSE(recorder_.bodies.empty());
    // The last byte is the checksum over address and data: 0x40 + 0x00 + 0x7F + 0x00 = 191, which
    // is 63 modulo 128, and 128 - 63 = 65 = 0x41.
    EXPECT_EQ(recorder_.bodies[0], (std::vector<uint8_t>{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}));
    recorder_.bodies.clear();
    keys({K::system_mode, K::enter});
    EXPECT_TRUE(recorder_.bodies.empty()) << "the choice unchanged: nothing is applied";
}

// State 1 has no time limit, and of the keys tried here only EXIT ends it. The cancelled page,
// state 3, then lasts 55125 frames and falls back to menu page 2, where the job was opened; 55124
// and 1 frame check that limit exactly.
TEST_F(PanelNavigation, AWaitingJobStaysUntilExitThenShowsTheCancelledPage) {
    keys({K::utility_menu, K::cursor_right, K::enter, K::enter});
    ASSERT_EQ(panel().mode, 3);
    EXPECT_EQ(panel().job_kind, 0);
    recorder_.bodies.clear();
    keys({K::enter});
    EXPECT_EQ(panel().mode, 5);
    EXPECT_EQ(panel().message_state, 1);
    EXPECT_TRUE(recorder_.bodies.empty()) << "a waiting job sends nothing";
    rig_.tick(441000);
    EXPECT_EQ(panel().mode, 5) << "ten seconds later it still waits";
    keys({K::value_up, K::cursor_left, K::enter});
    EXPECT_EQ(panel().message_state, 1);
    keys({K::exit});
    EXPECT_EQ(panel().message_state, 3);
    rig_.tick(55124);
    EXPECT_EQ(panel().mode, 5);
    rig_.tick(1);
    EXPECT_EQ(panel().mode, 1);
    EXPECT_EQ(panel().menu_page, 2);
}

// Unlike the waiting job, this one sends at once and goes straight to the done page, state 2, for
// 61740 frames or 1.4 seconds.
TEST_F(PanelNavigation, TheDrumSetupResetJobSendsItsMessageAndShowsTheDonePage) {
    keys({K::utility_menu, K::cursor_right, K::cursor_right, K::enter, K::cursor_right, K::cursor_right, K::enter});
    ASSERT_EQ(panel().mode, 3);
    ASSERT_EQ(panel().job_kind, 5);
    // Five steps overshoot on purpose, to show that the value stops at 3. Setups count from 0, so
    // 3 is the fourth, and it is the message's data byte.
    for (int i = 0; i < 5; ++i) keys({K::value_up});
    EXPECT_EQ(panel().job_value, 3) << "drum setups 1-4";
    recorder_.bodies.clear();
    keys({K::enter});
    ASSERT_EQ(recorder_.bodies.size(), 1u);
    EXPECT_EQ(recorder_.bodies[0], (std::vector<uint8_t>{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7D, 0x03}));
    EXPECT_EQ(panel().message_state, 2);
    EXPECT_EQ(panel().message_timer, 61740);
}

// Keys in any order from every mode keep the panel's members within their ranges.
// A body the panel sends: an XG parameter change of an address and one to 58 data bytes, or the GS reset.
bool well_formed(const std::vector<uint8_t>& body) {
    // The GS reset is compared as a whole, since it has neither the XG header nor its address
    // layout.
    const std::vector<uint8_t> gs_reset = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};
    if (body == gs_reset) return true;
    // Header and address take 6 bytes, so 7 is the shortest body with any data and 64 the longest
    // allowed.
    const bool xg = body.size() >= 7 && body.size() <= 6 + 58 && body[0] == 0x43 && body[1] == 0x10 && body[2] == 0x4C;
    // Bytes inside a system exclusive message must stay below 0x80, as higher ones are MIDI status
    // bytes.
    return xg && std::all_of(body.begin() + 3, body.end(), [](uint8_t b) { return b < 0x80; });
}

// The checks run after every step, so a failure points at the key or tick that caused it.
TEST_F(PanelNavigation, RandomKeysKeepEveryMemberInRange) {
    // Parameter lists and type catalogs for every effect page, so that the keys reach their items.
    static constexpr std::array<native_fx::effect_param_descriptor, 3> params = {{{1, 0, 0, 127}, {10, 0, 0, 127}, {12, 0, 0, 4}}};
    // A group lists the types it serves as high byte * 256 + low byte. The types set below
    // therefore find one: 05 00 is 0x0500, 49 00 is 0x4900 and 01 00 is 0x0100.
    static constexpr std::array<native_fx::effect_param_group, 2> groups = {{
        {params, {0x0100, 0x4100, 0x0500}, false},
        {params, {0x4900}, true},
    }};
    roms_.set_effect_type(testing::effect_list::variation, 0, "DELAY LCR", 0x05, 0x00);
    roms_.set_effect_type(testing::effect_list::variation, 1, "DISTORTION", 0x49, 0x00);
    roms_.set_effect_type(testing::effect_list::reverb, 0, "HALL 1", 0x01, 0x00);
    // The fixed seed gives the same 40 runs of 400 steps each time, so a failure can be repeated.
    std::mt19937 random(2026);
    for (int run = 0; run < 40; ++run) {
        panel_rig rig(roms_);
        native_panel& p = rig.panel();
        // This pointer owns the catalog while the view is handed only its address, so it has to
        // live through all steps of the run.
        const std::unique_ptr<effect_type_catalog> catalog = build_effect_type_catalog(*rig.engine().program_rom);
        rig.engine().view.set_catalog(catalog.get());
        rig.engine().dump_values.reverb_param_groups = groups;
        rig.engine().dump_values.chorus_param_groups = groups;
        rig.engine().dump_values.variation_param_groups = groups;
        testing::sysex_recorder sent;
        rig.engine().internal_sysex_probe = &sent;
        for (int n = 0; n < 400; ++n) {
            // Rolls 0 to 14 become keys and 15 a tick of up to 69999 frames. That is longer than
            // the longest timed message above, 61740 frames, so some ticks can end a message
            // outright.
            const auto roll = random() % 16;
            if (roll == 15) {
                rig.tick(int32_t(random() % 70000));
            } else {
                p.press_key(rig.engine(), K(roll));
            }
            for (const std::vector<uint8_t>& body : sent.bodies) ASSERT_TRUE(well_formed(body));
            sent.bodies.clear();
            const panel_snapshot s = rig.snapshot();
            // Only bytes 3 to 6 of the preview carry data, so a larger count would run into the
            // count itself at byte 7.
            ASSERT_LE(s.sysex_preview[7], 4);
            ASSERT_LE(p.ad_category[0], 7);
            ASSERT_LE(p.ad_category[1], 3);
            ASSERT_LE(p.ad_preset[1], 4);
            ASSERT_LT(p.ad_preset[0], 16);
            for (uint8_t v : p.extra_values) ASSERT_LE(v, 127);
            ASSERT_LE(p.mode, 9);
            // These range checks come before the two below that use the page as an index. A failed
            // ASSERT leaves the test, so an illegal page is not used to read beyond the arrays.
            ASSERT_LE(p.menu_page, 6);
            ASSERT_LE(p.edit_page, 13);
            ASSERT_LT(p.menu_items[p.menu_page], 5);
            ASSERT_LT(p.edit_items[p.edit_page], 20);
            ASSERT_GE(p.selected_part, 0);
            ASSERT_LT(p.selected_part, panel_part_count);
            // With the part view open in performance mode just the four performance parts may be
            // selected; otherwise the limit is all 66.
            if (rig.engine().performance_mode && p.perf_part_view) {
                ASSERT_LT(p.selected_part, 4);
            }
            ASSERT_LE(p.top_cursor, 2);
            ASSERT_LE(p.bar_view, 7);
            ASSERT_LE(p.system_mode_choice, 2);
            ASSERT_GE(p.name_cursor, 0);
            // The cursor covers the 12 places of a name, 0 to 11.
            ASSERT_LE(p.name_cursor, 11);
            ASSERT_LE(p.copy_cursor, 2);
            // Performances are numbered 0 to 99, and the copy source, copy target, store target
            // and current number all keep to that.
            ASSERT_LE(p.copy_source, 99);
            ASSERT_LE(p.copy_dest, 99);
            ASSERT_LE(p.store_dest, 99);
            ASSERT_GE(p.drum_note, 13);
            ASSERT_LE(p.drum_note, 91);
            ASSERT_GE(p.edit_block, 0);
            ASSERT_LE(p.edit_block, 3);
            ASSERT_GE(rig.engine().performance_number, 0);
            ASSERT_LE(rig.engine().performance_number, 99);
        }
    }
}

}  // namespace
}  // namespace smu2000
