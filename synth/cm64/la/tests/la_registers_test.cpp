/*
 * Writes commands and registers to a partial bank and checks the fields they leave behind: ramps,
 * phase steps, masks, packed wave bytes and event times. Time is set by hand through the clock of
 * the bank. Ramp values are brought up to date only on request, so a test applies a command, moves
 * the clock and then reads through valueAt or asks for the next event.
 */
#include "synth/cm64/la/la_registers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "synth/cm64/la/la_partial_events.hpp"
#include "synth/cm64/la/tests/kit/la_synth_fixture.hpp"
#include "synth/cm64/la/tests/kit/la_test_commands.hpp"

namespace {

using la_kit::command;
using la_kit::pitch_command;
using la_kit::ramp_command;

class LaRegisters : public la_kit::LaSynthFixture {
protected:
    // Leaves the clock at the given time, so calls within a test must go forward, and a later
    // command or event query takes place at the time read last.
    uint32_t valueAt(int r, int p, uint64_t time) {
        bank().clock = time;
        la_partial_catch_up(bank(), p);
        return bank().ramp[r][p].value;
    }
};

TEST_F(LaRegisters, FastestAscentReachesFullLevelAfter140Samples) {
    bank().clock = 1000;
    apply(ramp_command(1, 3, 255, false, 0x7F));
    // The level moves 480768 per sample and the goal is 255 << 18 = 66846720. After 139 steps it
    // stands at 66826752, just short; step 140 would overshoot and is held at the target. Thus
    // reach_time names the last sample before arrival.
    EXPECT_EQ(bank().ramp[1][3].step, 7512u * 64);
    EXPECT_EQ(bank().ramp[1][3].reach_time, 1000u + 139);
    EXPECT_LT(valueAt(1, 3, 1139), 255u << 18);
    EXPECT_EQ(valueAt(1, 3, 1140), 255u << 18);
    EXPECT_EQ(valueAt(1, 3, 5000), 255u << 18);
    EXPECT_EQ(la_partial_next_event(bank(), 3).key, 5000u * 32 + 3) << "a reached ramp reports at once";
    EXPECT_EQ(la_partial_next_event(bank(), 3).code, 0xE3);
}

TEST_F(LaRegisters, RateZeroFreezesTheRampWithoutAnEvent) {
    apply(ramp_command(0, 5, 200, false, 60));
    const uint32_t moving = valueAt(0, 5, 50);
    EXPECT_GT(moving, 0u);
    // Applied at sample 50, where valueAt left the clock, so the level reached by then is the one
    // that must hold.
    apply(ramp_command(0, 5, 200, false, 0));
    EXPECT_EQ(valueAt(0, 5, 5000), moving);
    EXPECT_EQ(la_partial_next_event(bank(), 5).key, kLaNever);
}

TEST_F(LaRegisters, DescentTowardsAHigherTargetReachesAtOnce) {
    apply(ramp_command(0, 2, 10, false, 0x7F));
    bank().clock = 400;
    // The ramp has aimed no higher than 10, so it lies below 200 when told to descend. The
    // direction flag decides: the goal counts as reached now, and the value jumps there on the
    // next sample.
    apply(ramp_command(0, 2, 200, true, 20));
    EXPECT_EQ(bank().ramp[0][2].reach_time, 400u);
    EXPECT_EQ(valueAt(0, 2, 401), 200u << 18);
}

TEST_F(LaRegisters, PitchSetsThePhaseStepAtEightTimesTwoToThePitchOctave) {
    // The step is 8 * 2^(pitch / 4096): 0x1000 is one octave and gives 16, 0xE000 is fourteen and
    // gives 8 << 14.
    const std::pair<uint16_t, uint32_t> cases[] = {{0, 8}, {0x1000, 16}, {0x2000, 32}, {0xE000, 8 << 14}};
    for (const auto& [pitch, step] : cases) {
        apply(pitch_command(1, pitch));
        EXPECT_EQ(bank().phase_step[1], step) << pitch;
    }
    // The highest pitch that leaves a partial active. Between whole octaves the step need only be
    // within one part in 300 of the exact power.
    apply(pitch_command(1, 0xEFFF));
    EXPECT_TRUE(la_partial_active(bank(), 1));
    EXPECT_NEAR(double(bank().phase_step[1]), 8.0 * std::exp2(0xEFFF / 4096.0), 8.0 * std::exp2(0xEFFF / 4096.0) / 300);
}

TEST_F(LaRegisters, OnlyAGroupLeaderSwitchesItsGroup) {
    // Two bits for each grouping, lowest first: 0xE4 is 11 10 01 00 in binary. Each grouping
    // governs eight neighbouring partials.
    la_control_write(bank(), 0, 0xE4);  // groupings 0, 1, 2, 3
    EXPECT_EQ(bank().grouping[0], 0);
    EXPECT_EQ(bank().grouping[1], 1);
    EXPECT_EQ(bank().grouping[2], 2);
    EXPECT_EQ(bank().grouping[3], 3);
    apply(pitch_command(9, 0xF000));  // not a leader in group 1 (pairs)
    EXPECT_EQ(bank().mode_mask, 0xFFFFFFFFu);
    apply(pitch_command(8, 0xF000));
    // Partial 8 leads the pair 8 and 9, so both bits are cleared at once; partial 24 does the same
    // below for bits 24 to 31.
    EXPECT_EQ(bank().mode_mask, 0xFFFFFCFFu);
    apply(pitch_command(24, 0xFFFF));  // leader of eight
    EXPECT_EQ(bank().mode_mask, 0x00FFFCFFu);
    apply(pitch_command(24, 0x1000));
    EXPECT_EQ(bank().mode_mask, 0xFFFFFCFFu);
}

TEST_F(LaRegisters, InactivePartialRampsRunAsSixteenBitCounters) {
    apply(ramp_command(1, 4, 255, false, 40));
    apply(pitch_command(4, 0xFFFF));
    la_control_write(bank(), 3, 0x50);
    const uint32_t start = bank().ramp[1][4].value & 0xFFFF;
    const uint32_t step = bank().ramp[1][4].step;
    // The low sixteen bits go on counting and wrap without a carry into the bits above, where the
    // 5 from the 0x50 written to register 3 sits at bit 22.
    EXPECT_EQ(valueAt(1, 4, 1000), ((start + 1000 * step) & 0xFFFF) | 5u << 22);
    EXPECT_EQ(la_partial_next_event(bank(), 4).key, kLaNever);
}

TEST_F(LaRegisters, GroupRegistersThreeAndFourOnlyClearSilentBits) {
    bank().silent_mask = 0xFFFFFFFF;
    const LaGroup before = bank().group[1];
    la_group_write(bank(), 1, 3, 0x1234);
    la_group_write(bank(), 1, 4, 0x1234);
    // Group 1 owns partials 8 to 15, so just that byte of the mask is cleared.
    EXPECT_EQ(bank().silent_mask, 0xFFFF00FFu);
    EXPECT_EQ(bank().group[1].target[0], before.target[0]);
    EXPECT_EQ(bank().group[1].value[0], before.value[0]);
    la_group_write(bank(), 0, 6, 0x4321);
    EXPECT_EQ(bank().group[0].shadow[1], 0x4321);
    EXPECT_EQ(bank().group[0].value[1], 0);
    // Bit 15 makes the write take effect at once: 0xC321 sets the value to its low fifteen bits,
    // 0x4321, while 0x4321 without that bit left the value at 0.
    la_group_write(bank(), 2, 6, 0xC321);
    EXPECT_EQ(bank().group[2].value[1], 0x4321);
}

TEST_F(LaRegisters, StartCommandsPackWaveAndShapeBytes) {
    apply(command(kLaCommandStartSynth, {7, 0, 1, 1, 2, 5, 0x13, 6}));
    // Payload byte 4 lands at bit 3, so 2 gives 0x10, and byte 5 fills the low three bits.
    EXPECT_EQ(bank().wave[7], 0x40 | 0x20 | 0x10 | 5);
    EXPECT_EQ(bank().shape[7], 0x13 | 6 << 5);
    // Bit 5 of the first byte selects the second bank, the low five bits the partial.
    apply(command(kLaCommandStartPcm, {7 | 0x20, 1, 0, 0, 3, 2, 0x05, 0x0B}));
    EXPECT_EQ(synth->bank[1].wave[7], 0x80 | 0x18 | 2);
    EXPECT_EQ(synth->bank[1].shape[7], 0x5B);
}

TEST_F(LaRegisters, LoopingPcmWaveHasNoEndBoundary) {
    apply(pitch_command(6, 0x1000));
    apply(la_kit::pcm_start_command(6, false, 2, true, 3, false));
    EXPECT_EQ(bank().end_time[6], kLaNever);
    EXPECT_NE(bank().loop_time[6], kLaNever);
    apply(la_kit::pcm_start_command(6, true, 2, true, 3, false));
    EXPECT_EQ(bank().end_time[6], kLaNever);
    EXPECT_EQ(bank().loop_time[6], kLaNever) << "one looping interpolated stream has no boundary at all";
    apply(la_kit::pcm_start_command(6, true, 2, false, 0, false));
    EXPECT_NE(bank().end_time[6], kLaNever);
    EXPECT_LT(bank().loop_time[6], bank().end_time[6]) << "the last sample comes before the end";
}

TEST_F(LaRegisters, ReverbAndMasterGainCommands) {
    apply(command(kLaCommandReverbSetting, {2, 6, 5}));
    // The third byte counts eightfold and the second singly: 128 + 40 + 6 = 174.
    EXPECT_EQ(synth->reverb.setting, 2u * 64 + 5 * 8 + 6);
    apply(command(kLaCommandMasterGain, {51}));
    EXPECT_FLOAT_EQ(synth->master_gain, 0.8f);
    apply(command(11, {1, 2, 3}));  // no such command: nothing happens
    EXPECT_FLOAT_EQ(synth->master_gain, 0.8f);
}

}  // namespace
