// What reaches the panel from the engine, the utility settings and their hand-over, the keys of the panel's own
// pages, mute and solo, and the bar values of the top screen.
#include "synth/mu2000/panel/panel_events.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::panel_rig;
using testing::synthetic_rom_set;

// Two ways lead into the panel here: events posted as the engine would post them, which a tick
// delivers, and keys pressed directly. Many tests also write panel or engine members by hand to
// reach a state without the keys that lead there, so only the step under test runs.
class PanelEvents : public ::testing::Test {
protected:
    PanelEvents() { rig_.engine().internal_sysex_probe = &recorder_; }
    // The address sits in the low byte and the value in the byte above it: address 1 with value 20
    // is posted as 0x1401. The tick of 0 frames delivers the event without letting any time pass.
    void system_param(uint8_t address, uint8_t value) {
        rig_.post(panel_event_kind::system_parameter, uint32_t(address) | uint32_t(value) << 8);
        rig_.tick(0);
    }
    void key(panel_key k) { rig_.panel().press_key(rig_.engine(), k); }
    native_panel& panel() { return rig_.panel(); }
    native_engine& engine() { return rig_.engine(); }

    synthetic_rom_set roms_;
    panel_rig rig_{roms_};
    testing::sysex_recorder recorder_;
};

// A system parameter's address is not the index of its item: address 1 sets item 8, 3 sets item 10
// and 8 sets item 13. Values above an item's range are cut to its maximum, so 20 becomes 1 and 9
// becomes 7.
TEST_F(PanelEvents, NativeSystemParametersSetTheirUtilityItemsClamped) {
    system_param(1, 20);
    EXPECT_EQ(panel().settings[8], 1);
    EXPECT_EQ(engine().ad_hold, 1);
    system_param(3, 0);
    EXPECT_EQ(panel().settings[10], 0);
    EXPECT_FALSE(engine().receive_system_on);
    system_param(8, 9);
    EXPECT_EQ(panel().settings[13], 7) << "contrast 0-7";
    const std::array<int16_t, utility_item_count> before = panel().settings;
    // None of these addresses may change a setting, whether it lies between used ones or beyond
    // them.
    for (int32_t address : {7, 10, 11, 12, 13, 14, 15, 16, 17, 19, 22, 100, 255}) system_param(uint8_t(address), 1);
    EXPECT_EQ(panel().settings, before);
    EXPECT_EQ(engine().device_number, 16) << "not reachable by a system parameter";
}

// The setting keeps just 0 or 1, so 5 is stored as 1. In performance mode the parameter is ignored
// and the setting keeps its last value.
TEST_F(PanelEvents, TheVoiceMapSwitchTakesAnyNonZeroValueOutsidePerformanceMode) {
    system_param(18, 0);
    EXPECT_EQ(panel().settings[17], 0);
    EXPECT_EQ(engine().voice_map_switch, 0);
    system_param(18, 5);
    EXPECT_EQ(panel().settings[17], 1);
    EXPECT_EQ(engine().voice_map_switch, 1);
    engine().performance_mode = 1;
    system_param(18, 0);
    EXPECT_EQ(panel().settings[17], 1);
}

// Outside performance mode the channel is merely stored. In performance mode it also goes out as
// four messages, one for each part 0 to 3 at address 08 p 04, and the engine takes them, so the
// parts' receive channels follow.
TEST_F(PanelEvents, ThePerformanceChannelReachesThePerformancePartsInPerformanceMode) {
    system_param(6, 3);
    EXPECT_EQ(engine().performance_channel, 3);
    EXPECT_TRUE(recorder_.bodies.empty());
    engine().performance_mode = 1;
    system_param(6, 5);
    ASSERT_EQ(recorder_.bodies.size(), 4u);
    for (uint8_t p = 0; p < 4; ++p) {
        EXPECT_EQ(recorder_.bodies[p], (std::vector<uint8_t>{0x43, 0x10, 0x4C, 0x08, p, 0x04, 5}));
        EXPECT_EQ(engine().params.parts[p].receive_channel(), 5);
    }
}

// Writing the settings array changes nothing in the engine until apply_settings copies the values
// over. Items 1, 9, 11 and 12 are the device number, EQ hold, receive SysEx and receive bank
// select.
TEST_F(PanelEvents, ApplyingTheSettingsHandsThemToTheEngine) {
    panel().settings[1] = 4;
    panel().settings[9] = 1;
    panel().settings[11] = 0;
    panel().settings[12] = 0;
    panel().apply_settings(engine());
    EXPECT_EQ(engine().device_number, 4);
    EXPECT_EQ(engine().eq_hold, 1);
    EXPECT_FALSE(engine().receive_sysex);
    EXPECT_FALSE(engine().receive_bank_select);
}

TEST_F(PanelEvents, MessagesRequestsAndBulkTimers) {
    for (int32_t i = 0; i < 40; ++i) rig_.post(panel_event_kind::dump_request, uint32_t(i));
    rig_.tick(0);
    // The ring has 32 places and holds at most 31 requests, since equal read and write positions
    // mean empty. Of the 40 posted, values 0 to 30 stay and the last nine are lost, so place 30
    // holds the newest one kept.
    EXPECT_EQ((panel().request_write - panel().request_read) % 32, 31u) << "a full queue drops the rest";
    EXPECT_EQ(panel().request_queue[30].value, 30);
    EXPECT_EQ(panel().request_queue[30].dump, 1);
    rig_.post(panel_event_kind::bulk_received, 0x49);
    rig_.tick(0);
    // At 44100 frames a second this is 2 seconds. The bulk with 0x4C below gets 1.5 seconds, 66150
    // frames, and its shorter time replaces the one still running.
    EXPECT_EQ(panel().received_timer, 88200);
    rig_.post(panel_event_kind::bulk_received, 0x4C);
    rig_.tick(0);
    EXPECT_EQ(panel().received_timer, 66150);
    rig_.post(panel_event_kind::refused_performance, 0);
    rig_.tick(0);
    EXPECT_EQ(panel().message_kind, 2);
}

// Pressing MUTE again on the same part goes on from mute to solo, and a third press clears both. A
// solo is kept as the mute of everything else: all bits but bit 5, and both A/D bits.
TEST_F(PanelEvents, TheMuteKeyMutesThenSolosThenEndsTheSolo) {
    panel().selected_part = 5;
    key(panel_key::mute);
    EXPECT_EQ(engine().muted_parts, uint64_t(1) << 5);
    EXPECT_EQ(engine().ad_mute_mask, 0);
    key(panel_key::mute);
    EXPECT_EQ(panel().solo_on, 1);
    EXPECT_EQ(engine().muted_parts, ~(uint64_t(1) << 5));
    EXPECT_EQ(engine().ad_mute_mask, 3);
    key(panel_key::mute);
    EXPECT_EQ(panel().solo_on, 0);
    EXPECT_EQ(engine().muted_parts, 0u) << "part 5 plays again";
    panel().selected_part = 6;
    key(panel_key::mute);
    // Choosing another part between presses makes the next press a plain mute instead of a solo.
    // The mutes add up: bits 6 and 7 are 0x40 + 0x80 = 0xC0.
    panel().selected_part = 7;
    key(panel_key::mute);
    EXPECT_EQ(engine().muted_parts, uint64_t(0xC0));
}

// A mute has to silence what already sounds, so voices belonging to the part are forced into
// release. The voice of part 6 shows that other parts' voices are left alone.
TEST_F(PanelEvents, MutingAPartReleasesItsSoundingVoices) {
    voice_slot& voice = engine().core.voices[7];
    voice.part = 5;
    voice.state = 1;
    voice_slot& other = engine().core.voices[8];
    other.part = 6;
    other.state = 1;
    panel().selected_part = 5;
    key(panel_key::mute);
    EXPECT_EQ(voice.forced_release, 1);
    EXPECT_EQ(other.forced_release, 0);
}

// Panel parts 64 and 65 are the A/D parts, with bits 0 and 1 of their own mask, so part 65 mutes
// as 2. Its solo mutes all 64 normal parts, as the soloed part is not among them, and leaves mask
// 1 for the other A/D part.
TEST_F(PanelEvents, ASoloOnAnAdPartMutesEveryPartAndTheOtherAdPart) {
    panel().selected_part = 65;
    key(panel_key::mute);
    EXPECT_EQ(engine().ad_mute_mask, 2);
    key(panel_key::mute);
    EXPECT_EQ(engine().muted_parts, ~uint64_t(0));
    EXPECT_EQ(engine().ad_mute_mask, 1);
    panel().settings[18] = 1;
    panel().apply_settings(engine());
    EXPECT_EQ(engine().ad_mute_mask, 3) << "setting 18 mutes both A/D parts";
    // Ending the solo lifts the mutes made by the key. The mask stays 3 because setting 18 still
    // holds both A/D parts muted.
    key(panel_key::mute);
    EXPECT_EQ(engine().muted_parts, 0u);
    EXPECT_EQ(engine().ad_mute_mask, 3);
}

// With a menu open the key leaves the mask empty and records no part; -1 stands for none.
TEST_F(PanelEvents, TheMuteKeyActsOnlyOnTheTopScreen) {
    panel().mode = 1;
    key(panel_key::mute);
    EXPECT_EQ(panel().mute_mask, 0u);
    EXPECT_EQ(panel().last_muted_part, -1);
}

TEST_F(PanelEvents, MutingTheWholePerformanceTurnsItsPartsOff) {
    engine().performance_mode = 1;
    // Each performance part has a block of 36 bytes, so part 2's byte 17 is at 36 * 2 + 17 = 89.
    // It starts non-zero so that the zero written by the mute can be seen.
    for (int32_t k = 0; k < 4; ++k) engine().current_performance[36 * size_t(k) + 17] = 0x40;
    key(panel_key::mute);
    EXPECT_EQ(panel().all_muted, 1);
    EXPECT_EQ(engine().muted_parts, ~uint64_t(0));
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(engine().current_performance[36 * size_t(k) + 17], 0);
        EXPECT_EQ(engine().params.parts[size_t(k)].bytes[0x35], 0) << "receive note off";
    }
    EXPECT_EQ(engine().performance_edited, 1);
    key(panel_key::mute);
    EXPECT_EQ(panel().all_muted, 0);
    // The second press switches note reception on again.
    EXPECT_EQ(engine().params.parts[2].bytes[0x35], 1);
}

// TOP steps through the views while the top screen is shown, three presses coming back to view 0.
// From another mode it returns to the top screen instead and resets the bar view.
TEST_F(PanelEvents, KeysOfThePanelsOwnPages) {
    key(panel_key::top);
    EXPECT_EQ(panel().top_view, 1);
    key(panel_key::top);
    key(panel_key::top);
    EXPECT_EQ(panel().top_view, 0);
    // Opening a menu closes the address view but remembers that it was open.
    panel().address_view = 1;
    key(panel_key::utility_menu);
    EXPECT_EQ(panel().mode, 1);
    EXPECT_EQ(panel().menu_page, 1);
    EXPECT_EQ(panel().saved_address_view, 1);
    EXPECT_EQ(panel().address_view, 0);
    key(panel_key::eq);
    EXPECT_EQ(panel().mode, 2);
    EXPECT_EQ(panel().edit_page, 12);
    panel().bar_view = 3;
    key(panel_key::top);
    EXPECT_EQ(panel().mode, 0);
    EXPECT_EQ(panel().bar_view, 0);
    key(panel_key::system_mode);
    EXPECT_EQ(panel().mode, 4);
    EXPECT_EQ(panel().system_mode_choice, 0) << "XG";
    panel().swallow_key = 1;
    key(panel_key::top);
    EXPECT_EQ(panel().mode, 4) << "swallowed";
    // A job waiting in mode 5 ignores TOP, and EXIT cancels it. The cancelled page is then timed
    // at 55125 frames, 1.25 seconds.
    panel().mode = 5;
    panel().message_state = 1;
    key(panel_key::top);
    EXPECT_EQ(panel().mode, 5);
    key(panel_key::exit);
    EXPECT_EQ(panel().message_state, 3) << "the waiting job is cancelled";
    EXPECT_EQ(panel().message_timer, 55125);
}

// With effect1[0x5A] at 0 the effect belongs to a single part, numbered in 0x5B, so view 6 is a
// full bar for that part and 0 for the rest. At 1 the bars show each part's send level instead.
TEST_F(PanelEvents, BarValuesFollowTheBarView) {
    engine().params.effect1[0x5A] = 0;  // insertion connection
    engine().params.effect1[0x5B] = 9;
    panel().bar_view = 6;
    for (int32_t c = 0; c < panel_part_count; ++c) {
        ASSERT_EQ(panel().bar_value(engine(), c), c == 9 ? 127 : 0) << c;
    }
    engine().params.effect1[0x5A] = 1;
    engine().params.parts[9].bytes[0x14] = 22;
    engine().ad_parts[0].variation_send = 44;
    EXPECT_EQ(panel().bar_value(engine(), 9), 22);
    EXPECT_EQ(panel().bar_value(engine(), 64), 44);
    panel().bar_view = 7;
    engine().params.parts[3].bytes[0x08] = 88;
    EXPECT_EQ(panel().bar_value(engine(), 3), 88);
    EXPECT_EQ(panel().bar_value(engine(), 65), 64);
    engine().performance_mode = 1;
    panel().bar_view = 1;
    // In performance mode the bar comes from the performance's own data, here byte 2 of part 2's
    // block, 36 * 2 + 2 = 74. Parts from 4 up have no block and show 0.
    engine().current_performance[36 * 2 + 2] = 111;
    EXPECT_EQ(panel().bar_value(engine(), 2), 111);
    EXPECT_EQ(panel().bar_value(engine(), 4), 0);
    panel().mode = 1;
    EXPECT_EQ(panel().bar_value(engine(), 2), 0);
}

// The bar is not simply the stored byte: on page 4, item 0, a 5 gives 40 and a 127 gives 0, while
// page 0's 64 stays 64.
TEST_F(PanelEvents, OnPartEditPagesTheBarsShowTheItemUnderTheCursor) {
    panel().mode = 2;
    struct edit_case {
        uint8_t page, item;
        size_t byte;
        uint8_t value;
        int32_t bar;
    };
    for (const edit_case c :
         {edit_case{0, 0, 0x18, 64, 64}, edit_case{2, 0, 0x76, 30, 80}, edit_case{4, 0, 0x04, 5, 40},
          edit_case{4, 0, 0x04, 127, 0}, edit_case{1, 3, 0x69, 127, 127}}) {
        // Page and item read as one number in a failure: page 1, item 3 is 103. Both cases of page
        // 4, item 0 appear as 400.
        SCOPED_TRACE(int(c.page) * 100 + c.item);
        panel().edit_page = c.page;
        panel().edit_items[c.page] = c.item;
        engine().params.parts[12].bytes[c.byte] = c.value;
        EXPECT_EQ(panel().bar_value(engine(), 12), c.bar);
    }
    panel().edit_page = 4;
    panel().edit_items[4] = 1;  // detune: the two nibbles as one byte
    // Nibbles 8 and 0 make 128, half of the byte's range, and the bar shows it as 64, half of its
    // own.
    engine().params.parts[12].bytes[0x09] = 0x08;
    engine().params.parts[12].bytes[0x0A] = 0x00;
    EXPECT_EQ(panel().bar_value(engine(), 12), 64);
    EXPECT_EQ(panel().bar_value(engine(), 64), 0) << "no A/D bars on edit pages";
    panel().edit_page = 6;
    EXPECT_EQ(panel().bar_value(engine(), 12), 0);
}

// An item's number is its own index, whereas system_param_item turns a parameter address into an
// index, 20 into 18, and gives -1 for an address without an item. The label packs two numbers into
// 64 bits, with 12 in the upper half.
TEST(UtilityItems, NameTheirSystemParameterAddressAndRange) {
    EXPECT_EQ(utility_items[17].number, 17);
    EXPECT_EQ(utility_items[0].maximum, 2047);
    EXPECT_EQ(utility_items[4].minimum, 13);
    EXPECT_EQ(utility_items[13].label, uint64_t(12) << 32 | 1921419u);
    EXPECT_EQ(system_param_item(20), 18);
    EXPECT_EQ(system_param_item(7), -1);
}

}  // namespace
}  // namespace smu2000
