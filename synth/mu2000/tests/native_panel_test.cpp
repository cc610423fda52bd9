// The front panel's tick (meters, blink clock, timers, engine events, reset follow-up) and its snapshot.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using testing::panel_rig;
using testing::synthetic_rom_set;

// Drives the front panel through a rig that joins it to an engine. Tests write voices, part bytes,
// timers and settings straight into the two, advance time with ticks counted in frames, and look
// at the panel's fields or at a snapshot taken from them. Events posted by the engine and its
// reset counter reach the panel only at a tick, so each test sets up its state first and ticks
// afterwards. The tests outside the fixture build their own ROM or view to examine how a missing
// voice is reported.
class NativePanel : public ::testing::Test {
protected:
    // A voice of a part at a velocity, sounding or released some frames ago.
    voice_slot& voice(int32_t slot, int32_t part, int32_t velocity) {
        // Returns the slot itself, so a test can go on to turn the sounding voice into a released
        // one. Fields not set here keep what an earlier use left in them.
        voice_slot& v = rig_.engine().core.voices[size_t(slot)];
        v.part = part;
        v.velocity = velocity;
        v.state = 1;
        return v;
    }
    void set_meter_level(int32_t part, uint8_t level) {
        // Written directly, past the engine's own calculation. The meter's target is ((level - 1)
        // x velocity) >> 7, so a level of 128 gives the full factor of 127.
        rig_.engine().params.parts[size_t(part)].bytes[part_byte::effect_input_level] = level;
    }
    // Exactly the frames between two meter steps, so each call moves the meters once.
    void step() { rig_.tick(1102); }
    native_panel& panel() { return rig_.panel(); }
    native_engine& engine() { return rig_.engine(); }

    synthetic_rom_set roms_;
    // Built from the ROM set above, which therefore has to be declared first.
    panel_rig rig_{roms_};
};

TEST_F(NativePanel, ATickOfNoFramesMovesNoTimerButDrainsEventsAndFollowsAReset) {
    panel().blink_clock = 100;
    // One frame short of a meter step, so any frame counted by the tick would move meter 3.
    panel().meter_clock = 1101;
    panel().received_timer = 50;
    panel().message_timer = 10;
    panel().enter_timer = 5;
    panel().meters[3] = 40;
    panel().mute_mask = 0x30;
    voice(0, 3, 127);
    set_meter_level(3, 128);
    // The event's value carries the address in its low byte and the data above it; address 1 with
    // data 1 lands in settings[8].
    rig_.post(panel_event_kind::system_parameter, 0x0001 | 1 << 8);  // address 1: keep the A/D parts
    // The panel notices a reset by this counter having changed, not through an event.
    ++engine().reset_counter;
    rig_.tick(0);
    EXPECT_EQ(panel().blink_clock, 100);
    EXPECT_EQ(panel().meter_clock, 1101);
    EXPECT_EQ(panel().received_timer, 50);
    EXPECT_EQ(panel().message_timer, 10);
    EXPECT_EQ(panel().enter_timer, 5);
    EXPECT_EQ(panel().meters[3], 40) << "no meter step";
    EXPECT_EQ(panel().settings[8], 1) << "the event was drained";
    EXPECT_EQ(engine().ad_hold, 1);
    EXPECT_EQ(panel().mute_mask, 0u) << "the reset was followed";
}

TEST_F(NativePanel, AReleasedVoiceCountsForElevenThousandTwentyFourFrames) {
    struct release_case {
        uint64_t frames_ago;
        uint8_t meter;
    };
    // The last frame count that still counts and the first that does not.
    for (const release_case c : {release_case{11024, 49}, release_case{11025, 0}}) {
        SCOPED_TRACE(c.frames_ago);
        panel().meters[3] = 0;
        voice_slot& v = voice(0, 3, 100);
        set_meter_level(3, 128);
        v.state = 0;
        v.released = 1;
        // Set well above both cases, because the release time is an unsigned difference from it.
        engine().now = 50000;
        v.release_time = engine().now - c.frames_ago;
        step();
        EXPECT_EQ(panel().meters[3], c.meter) << "(127 x 100) >> 7 = 99, half of it";
    }
}

TEST_F(NativePanel, MetersMoveHalfwayToTheirTargetEachStep) {
    struct meter_case {
        uint8_t start;
        uint8_t level;  // 0: no voice
        int32_t velocity;
        std::array<uint8_t, 8> steps;
    };
    // A meter moves by half the remaining distance, cut toward zero. Falling from 25 it moves 12
    // to 13, and at 1 it no longer moves. Rising toward 126 it goes 63, 94, 110 and stays at 125,
    // one short. With a target of 1 it never leaves 0.
    const std::array<meter_case, 3> cases = {{
        {100, 0, 0, {50, 25, 13, 7, 4, 2, 1, 1}},
        {0, 128, 127, {63, 94, 110, 118, 122, 124, 125, 125}},
        {0, 3, 64, {0, 0, 0, 0, 0, 0, 0, 0}},  // target ((3 - 1) x 64) >> 7 = 1
    }};
    for (const meter_case& c : cases) {
        SCOPED_TRACE(int(c.start) * 1000 + c.level);
        // Clears voices left by the previous case, so the falling case and the quiet one have no
        // other voice to follow.
        for (voice_slot& v : engine().core.voices) v = voice_slot{};
        panel().meters[7] = c.start;
        if (c.level != 0) {
            voice(5, 7, c.velocity);
            set_meter_level(7, c.level);
        }
        for (uint8_t expected : c.steps) {
            step();
            ASSERT_EQ(panel().meters[7], expected);
        }
    }
}

TEST_F(NativePanel, AnInsertionPartAtFullVelocityTargetsOneHundredTwentySix) {
    engine().params.parts[12].bytes[part_byte::volume] = 20;
    rig_.engine().update_part_level(12);
    const uint8_t part[] = {12};
    // Makes part 12 the insertion's part. Its input level then becomes 128 although its volume is
    // only 20, which the assertion below confirms before the meter is looked at.
    engine().send_xg_param(3, 0, 0x0C, part);
    ASSERT_EQ(engine().params.parts[12].bytes[part_byte::effect_input_level], 128);
    voice(9, 12, 127);
    // A quieter second voice on the same part, with a target of 59. The meter must follow the
    // louder voice: a sum would give 185, and taking the later voice would give 59.
    voice(10, 12, 60);
    step();
    EXPECT_EQ(panel().meters[12], 63) << "half of the target (127 x 127) >> 7 = 126";
    EXPECT_EQ(panel().meters[64], 0);
    EXPECT_EQ(panel().meters[65], 0);
}

TEST_F(NativePanel, MeterStepsWaitForElevenHundredTwoFrames) {
    voice(0, 2, 127);
    set_meter_level(2, 128);
    // One frame short of a step; the single frame after it completes the 1102.
    rig_.tick(1101);
    EXPECT_EQ(panel().meters[2], 0);
    rig_.tick(1);
    EXPECT_EQ(panel().meters[2], 63);
    rig_.tick(5000);
    EXPECT_EQ(panel().meters[2], 94) << "a long tick makes one step only";
    // The whole steps that were skipped are dropped and only the remainder, 592, counts toward the
    // next one.
    EXPECT_EQ(panel().meter_clock, 5000 % 1102);
}

TEST_F(NativePanel, TheBlinkIsDarkForTheFirstHalfOfEachPeriod) {
    struct blink_case {
        int32_t frames;
        uint8_t on;
    };
    // The ticks add up, so the clock is looked at on 8819, 8820, 17639, 0 and 0 again: dark up to
    // 8819, lit up to 17639, then a new period. The last tick is a full period and changes
    // nothing.
    for (const blink_case c :
         {blink_case{8819, 0}, blink_case{1, 1}, blink_case{8819, 1}, blink_case{1, 0}, blink_case{17640, 0}}) {
        rig_.tick(c.frames);
        EXPECT_EQ(rig_.snapshot().blink_on, c.on) << "at " << panel().blink_clock;
    }
}

TEST_F(NativePanel, AMessageComesDownAfterOneAndAHalfSeconds) {
    rig_.post(panel_event_kind::wrong_data_count, 0);
    rig_.tick(0);
    EXPECT_EQ(panel().message_kind, 1);
    // The message stands for 66150 frames, and this leaves it one.
    rig_.tick(66149);
    EXPECT_EQ(panel().message_kind, 1);
    rig_.post(panel_event_kind::checksum_error, 0x21);
    // The old message would run out on this very frame, yet the new one takes its place. The frame
    // is not charged to the new message, which lasts another 66149 frames and goes on the one
    // after.
    rig_.tick(1);
    EXPECT_EQ(panel().message_kind, 3) << "a new message restarts the time";
    EXPECT_EQ(panel().message_value, 0x21);
    rig_.tick(66149);
    EXPECT_EQ(panel().message_kind, 3);
    rig_.tick(1);
    EXPECT_EQ(panel().message_kind, 0);
}

TEST_F(NativePanel, AWaitingJobKeepsTheMessageAndItsCountdownStopsAtTheBottom) {
    panel().mode = 5;
    panel().message_state = 1;
    rig_.post(panel_event_kind::refused_performance, 0);
    // Ten above the lowest value, so taking off 100 would overflow; the countdown must stop at the
    // limit. The second tick starts from the limit itself.
    panel().job_progress[1] = std::numeric_limits<int32_t>::min() + 10;
    rig_.tick(100);
    EXPECT_EQ(panel().message_kind, 0) << "no message over a waiting job";
    EXPECT_EQ(panel().job_progress[1], std::numeric_limits<int32_t>::min());
    rig_.tick(100);
    EXPECT_EQ(panel().job_progress[1], std::numeric_limits<int32_t>::min());
}

TEST_F(NativePanel, ATimedMessagePageReturnsToTheMenu) {
    panel().mode = 5;
    panel().message_timer = 1000;
    panel().return_page = 3;
    // One frame short of the timer: the page stays until the whole time has passed, and only then
    // is return_page copied to menu_page.
    rig_.tick(999);
    EXPECT_EQ(panel().mode, 5);
    rig_.tick(1);
    EXPECT_EQ(panel().mode, 1);
    EXPECT_EQ(panel().menu_page, 3);
}

TEST_F(NativePanel, EveryResetClearsMuteAndAdSelectionsUnlessTheyAreKept) {
    struct keep_case {
        int16_t keep_mute;
        int16_t keep_ad;
        bool mute_kept;
        bool ad_kept;
    };
    for (const keep_case c : {keep_case{0, 0, false, false}, keep_case{1, 0, true, false}, keep_case{0, 1, false, true},
                              keep_case{1, 1, true, true}}) {
        SCOPED_TRACE(c.keep_mute * 2 + c.keep_ad);
        // Setting 7 keeps the mute and solo selections over a reset, setting 8 those of the A/D
        // parts; each is tried with the other on and off.
        panel().settings[7] = c.keep_mute;
        panel().settings[8] = c.keep_ad;
        panel().mute_mask = 0x22;
        panel().ad_mute = 2;
        panel().solo_on = 1;
        panel().ad_preset = {3, 4};
        panel().ad_category = {1, 2};
        rig_.engine().send_xg_param(0, 0, 0x7E, std::array<uint8_t, 1>{0});  // from the panel: not counted
        rig_.tick(0);
        EXPECT_EQ(panel().solo_on, 1);
        // From here messages count as received from outside, so the same reset now reaches the
        // panel's follow-up.
        rig_.engine().sysex_from_panel = 0;
        // The XG System On message, without its F0 and F7 framing.
        const std::vector<uint8_t> on = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
        rig_.engine().prefilter_done = false;
        rig_.engine().handle_sysex(on);
        rig_.tick(0);
        EXPECT_EQ(panel().mute_mask, c.mute_kept ? 0x22u : 0u);
        EXPECT_EQ(panel().solo_on, c.mute_kept ? 1 : 0);
        EXPECT_EQ(panel().ad_preset[1], c.ad_kept ? 4 : 0);
        EXPECT_EQ(panel().ad_category[0], c.ad_kept ? 1 : 0);
        if (!c.mute_kept) {
            EXPECT_EQ(engine().muted_parts, 0u);
            // The A/D mute starts at 2. Losing the mute selection while the A/D selections are
            // kept turns it into 3, and losing both turns it into 0.
            EXPECT_EQ(panel().ad_mute, c.ad_kept ? 3 : 0) << "a part solo keeps both A/D parts muted";
        }
    }
}

TEST_F(NativePanel, OnTheTopScreenTheBarsAreTheMeters) {
    // Every part gets a different value above zero, so a bar taken from a neighbouring part would
    // be noticed.
    for (int32_t p = 0; p < 64; ++p) panel().meters[size_t(p)] = uint8_t(p + 1);
    panel_snapshot s = rig_.snapshot();
    EXPECT_EQ(s.meters_shown, 1);
    for (int32_t p = 0; p < 64; ++p) ASSERT_EQ(s.bars[size_t(p)], p + 1);
    EXPECT_EQ(s.bars[64], 0);
    EXPECT_EQ(s.bars[65], 0);
    panel().bar_view = 1;
    s = rig_.snapshot();
    EXPECT_EQ(s.meters_shown, 0);
    EXPECT_EQ(s.bars[5], 100) << "the volumes";
}

TEST_F(NativePanel, OutsidePerformanceModeThePerformanceFieldsAreZero) {
    // All of these are non-zero, so zeros in the first snapshot can come only from performance
    // mode being off. Turning the mode on then brings the same values out.
    panel().copy_bank = 1;
    panel().copy_source = 5;
    panel().store_dest = 7;
    panel().all_muted = 1;
    panel().perf_top_view = 1;
    engine().current_performance.fill(0x55);
    engine().performance_number = 9;
    panel_snapshot s = rig_.snapshot();
    EXPECT_EQ(s.performance_on, 0);
    const uint8_t* first = &s.perf_top_view;
    // Walks the snapshot's memory from perf_top_view to name_cursor. This relies on the fields
    // between them being adjacent and all belonging to performance mode, so a field of another
    // kind placed among them would break the check.
    for (const uint8_t* b = first; b <= &s.name_cursor; ++b) ASSERT_EQ(*b, 0) << "byte " << (b - first);
    EXPECT_EQ(s.copy_bank + s.copy_source + s.copy_dest + s.copy_cursor + s.store_dest + s.all_muted, 0);
    engine().performance_mode = 1;
    s = rig_.snapshot();
    EXPECT_EQ(s.perf_number, 9);
    EXPECT_EQ(s.store_dest, 7);
    EXPECT_EQ(s.all_muted, 1);
    EXPECT_EQ(s.perf_name[0], 0x55);
}

TEST_F(NativePanel, TheSnapshotShowsTheSelectedPartsLevels) {
    part_params& part = engine().params.parts[6];
    // The bytes are given different values so that each level in the snapshot can be traced to its
    // own byte.
    part.bytes[0x0B] = 90;
    part.bytes[0x0E] = 20;
    part.bytes[0x13] = 30;
    part.bytes[0x12] = 40;
    part.bytes[0x14] = 50;
    part.bytes[0x08] = 70;
    panel().selected_part = 6;
    panel_snapshot s = rig_.snapshot();
    EXPECT_EQ(s.part_volume, 90);
    EXPECT_EQ(s.part_pan, 20);
    EXPECT_EQ(s.part_reverb_send, 30);
    EXPECT_EQ(s.part_chorus_send, 40);
    EXPECT_EQ(s.part_note_shift, 70);
    EXPECT_EQ(s.part_variation_send, 0) << "insertion connection, another part";
    // Naming the selected part, 6, as the one the insertion connection serves makes the send read
    // as full.
    engine().params.effect1[0x5B] = 6;
    EXPECT_EQ(rig_.snapshot().part_variation_send, 127);
    // With the other connection the part's own send byte, 50, is shown, and the part named above
    // no longer matters.
    engine().params.effect1[0x5A] = 1;
    EXPECT_EQ(rig_.snapshot().part_variation_send, 50);
    // Numbers from 64 up are the A/D parts, so 65 reads ad_parts[1]. Its preset and category
    // appear as program and bank LSB, and the note shift shows 64 in place of part 6's 70.
    panel().selected_part = 65;
    engine().ad_parts[1].volume = 77;
    engine().ad_parts[1].variation_send = 33;
    panel().ad_preset[1] = 4;
    panel().ad_category[1] = 2;
    s = rig_.snapshot();
    EXPECT_EQ(s.part_volume, 77);
    EXPECT_EQ(s.part_variation_send, 33);
    EXPECT_EQ(s.program, 4);
    EXPECT_EQ(s.ad_preset, 4);
    EXPECT_EQ(s.bank_lsb, 2);
    EXPECT_EQ(s.part_note_shift, 64);
}

TEST(PanelVoiceFallback, FollowsTheVoiceMapOfTheSelectedBank) {
    synthetic_rom_set roms;
    // XG bank MSB 0: LSB 5 has a voice table of its own (with map variant 1), LSB 6 does not.
    roms.program().put_u8(2636368 + 5, 3);
    // Entry 10 of voice table 3: a table takes 512 bytes, four for each of 128 programs. The part
    // below selects program 10, so this is the entry looked up. The ROM has to be patched before
    // the rig is built from it.
    roms.program().put_u32(2522960 + 3 * 512 + 10 * 4, 100);
    panel_rig rig(roms);
    part_params& part = rig.engine().params.parts[2];
    part.bytes[part_byte::program] = 10;
    rig.panel().selected_part = 2;
    struct fallback_case {
        uint8_t msb, lsb;
        uint8_t fallback;
    };
    // Only LSB 6, which has no table of its own, must report a fallback. LSB 0 and 127 and bank
    // MSB 8 must not.
    for (const fallback_case c : {fallback_case{0, 5, 0}, fallback_case{0, 6, 1}, fallback_case{0, 0, 0},
                                  fallback_case{0, 127, 0}, fallback_case{8, 5, 0}}) {
        SCOPED_TRACE(int(c.lsb));
        part.bytes[part_byte::bank_msb] = c.msb;
        part.bytes[part_byte::bank_lsb] = c.lsb;
        EXPECT_EQ(rig.snapshot().voice_fallback, c.fallback);
    }
}

TEST(PanelVoiceFallback, EveryGsBankFallsBackWithoutTheKnownRom) {
    synthetic_rom_set roms;
    testing::loaded_engine engine(roms);
    // The snapshot is handed its ROM view as an argument, so the panel can be shown an
    // unrecognised program here without going through the rig.
    const rom_view unknown(engine->program_rom, native_fx::shipped_dump_only_values);
    native_panel panel;
    engine->params.system.xg_mode = 0;
    panel.selected_part = 1;
    for (const uint8_t msb : {uint8_t(1), uint8_t(64), uint8_t(125)}) {
        engine->params.parts[1].bytes[part_byte::bank_msb] = msb;
        panel_snapshot s;
        EXPECT_EQ(panel.snapshot(s, engine.get(), unknown).voice_fallback, 1) << int(msb);
    }
    // Bank 0 is the counter-case: no fallback is reported even with the unknown program.
    engine->params.parts[1].bytes[part_byte::bank_msb] = 0;
    panel_snapshot s;
    EXPECT_EQ(panel.snapshot(s, engine.get(), unknown).voice_fallback, 0);
}

TEST_F(NativePanel, EditPagesCarryTheirBlocksTypeAndPart) {
    panel().mode = 2;
    panel().edit_page = 11;
    panel().edit_block = 2;
    // The type is sent as two 7-bit halves, 5 and 0, and the snapshot joins them to 5 x 128 = 640.
    engine().send_xg_param(3, 2, 0x00, std::array<uint8_t, 2>{0x05, 0x00});
    engine().send_xg_param(3, 2, 0x0C, std::array<uint8_t, 1>{17});
    panel_snapshot s = rig_.snapshot();
    EXPECT_EQ(s.effect_type, 5u * 128);
    EXPECT_EQ(s.effect_part, 17);
    EXPECT_EQ(s.edit_block, 2);
    // The block chosen on the previous page is still 2, but this page shows the type of another
    // effect, and -1 stands for an effect without a part of its own.
    panel().edit_page = 8;
    s = rig_.snapshot();
    EXPECT_EQ(s.effect_type, 1u * 128);
    EXPECT_EQ(s.effect_part, -1);
    panel().edit_page = 12;
    // Two bytes sent in one message fill neighbouring addresses, the gain and then the frequency
    // of the EQ band with index 1.
    engine().send_xg_param(2, 0x40, 0x05, std::array<uint8_t, 2>{70, 40});
    s = rig_.snapshot();
    EXPECT_EQ(s.eq_gain[1], 70);
    EXPECT_EQ(s.eq_freq[1], 40);
    panel().mode = 0;
    EXPECT_EQ(rig_.snapshot().effect_type, 0u) << "only on the edit pages";
}

}  // namespace
}  // namespace smu2000
