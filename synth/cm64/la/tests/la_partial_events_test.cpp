/*
 * Checks which event of a partial comes next and whether a partial is worth rendering in a block.
 * Commands and direct writes set up a bank; the block helper then scans for events due and tracks
 * the groups, and la_partial_prepare decides for one partial, leaving its ramps and flags in that
 * partial's block entry. An event key is the sample time times 32 plus the partial number, so
 * partial 3 at clock 320 has key 10243.
 */
#include "synth/cm64/la/la_partial_events.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "synth/cm64/la/la_registers.hpp"
#include "synth/cm64/la/tests/kit/la_synth_fixture.hpp"
#include "synth/cm64/la/tests/kit/la_test_commands.hpp"

namespace {

class LaPartialEvents : public la_kit::LaSynthFixture {
protected:
    void block() {
        // Cleared so that the bits seen afterwards come from this scan. The limit is the key of
        // partial 0 at the end of the block.
        bank().event_mask = 0;
        la_bank_scan_events(bank(), (bank().clock + kLaBlockSamples) * 32);
        la_bank_track_groups(bank(), kLaBlockSamples);
    }
};

TEST_F(LaPartialEvents, RampReachedAtTheClockHoldsItsTargetForTheWholeBlock) {
    apply(la_kit::ramp_command(0, 4, 100, false, 0x7F));
    // Puts the landing on the first sample of the block: no moving samples are left, and each one
    // reads the target, 100 << 6 = 6400.
    bank().clock = bank().ramp[0][4].reach_time;
    la_partial_prepare(bank(), 4, kLaBlockSamples);
    const LaRampBlock& b = bank().block[4].ramp[0];
    EXPECT_EQ(b.count, 0);
    for (int j = 0; j < kLaBlockSamples; ++j) EXPECT_EQ(la_block_level(b, j), 100u << 6);
    EXPECT_EQ(la_partial_next_event(bank(), 4).key, bank().clock * 32 + 4);
}

TEST_F(LaPartialEvents, SimultaneousEventsAreOrderedByPartialNumber) {
    // Partial 9 is written before 2, so the order of writing cannot explain the result. Both ramps
    // land at the same time, and the keys differ by 9 - 2 = 7.
    apply(la_kit::ramp_command(1, 9, 200, false, 90));
    apply(la_kit::ramp_command(1, 2, 200, false, 90));
    block();
    EXPECT_EQ(bank().next_key, la_partial_next_event(bank(), 2).key);
    EXPECT_LT(la_partial_next_event(bank(), 2).key, la_partial_next_event(bank(), 9).key);
    EXPECT_EQ(la_partial_next_event(bank(), 9).key - la_partial_next_event(bank(), 2).key, 7u);
}

TEST_F(LaPartialEvents, PassedPcmEndKeepsReportingUntilTheWaveLoops) {
    apply(la_kit::pitch_command(3, 0xE000));
    apply(la_kit::pcm_start_command(3, false, 0, false, 7, true));
    const uint64_t end = bank().end_time[3];
    ASSERT_LT(end, 200u);
    // The wave ended before 200, so its event is overdue. It is reported at the current clock,
    // again in each block, until the start command is repeated below with the looping argument
    // set.
    bank().clock = 320;
    for (int n = 0; n < 4; ++n) {
        block();
        ASSERT_TRUE(bank().event_mask >> 3 & 1);
        EXPECT_EQ(bank().event_key[3], bank().clock * 32 + 3);
        EXPECT_EQ(bank().event_code[3], 0x44);
        bank().clock += kLaBlockSamples;
    }
    apply(la_kit::pcm_start_command(3, false, 0, true, 7, true));
    block();
    EXPECT_FALSE(bank().event_mask >> 3 & 1);
}

TEST_F(LaPartialEvents, InactivePartialHasNoEventAndIsFlaggedSilent) {
    apply(la_kit::ramp_command(0, 6, 255, false, 50));
    apply(la_kit::pitch_command(6, 0xFFFF));
    // The pitch of 0xFFFF switches the partial off, so its pending ramp yields no event.
    EXPECT_EQ(la_partial_next_event(bank(), 6).key, kLaNever);
    block();
    block();
    EXPECT_FALSE(la_partial_prepare(bank(), 6, kLaBlockSamples));
    EXPECT_TRUE(bank().silent_mask >> 6 & 1);
    apply(la_kit::ramp_command(0, 6, 255, false, 50));
    EXPECT_FALSE(bank().silent_mask >> 6 & 1) << "a write clears the flag";
}

TEST_F(LaPartialEvents, AudibilityThresholdOfASynthPartial) {
    // Partial 3 is odd with the ring bit set, so its level term is full scale; ramp 0 holds the cutoff term at
    // its cap, and ramp 1's level decides: 2049 gives an estimate of 0x87fd, one below audible.
    apply(la_kit::command(kLaCommandStartSynth, {3, 0, 0, 1, 0, 0, 0, 0}));
    block();
    block();
    ASSERT_TRUE(bank().track[0].filled);
    auto setRamps = [&](uint32_t level1, uint8_t rate1, uint8_t target1) {
        bank().ramp[0][3] = {8191u << 12, bank().clock, kLaNever, 0, 0, 0, 0, 0, 0};
        bank().ramp[1][3] = {level1 << 12, bank().clock, kLaNever, 8, 8, 8, target1, rate1, 0};
        // Cleared so that the flag tested next comes from the prepare that follows.
        bank().silent_mask = 0;
    };
    setRamps(2049, 0, 0);
    EXPECT_FALSE(la_partial_prepare(bank(), 3, kLaBlockSamples));
    EXPECT_TRUE(bank().silent_mask >> 3 & 1);
    setRamps(2049, 1, 255);
    EXPECT_FALSE(la_partial_prepare(bank(), 3, kLaBlockSamples));
    EXPECT_FALSE(bank().silent_mask >> 3 & 1) << "heading for an audible level: skipped, not flagged";
    // One level higher raises the estimate by one to 0x87fe, which is enough to be rendered.
    setRamps(2050, 0, 0);
    EXPECT_TRUE(la_partial_prepare(bank(), 3, kLaBlockSamples));
}

TEST_F(LaPartialEvents, PcmAudibilityCountsTheSecondStreamOnlyWithTwoStreams) {
    auto setRamps = [&](uint32_t level0, uint32_t level1) {
        bank().ramp[0][5] = {level0 << 12, bank().clock, kLaNever, 0, 0, 0, 0, 0, 0};
        bank().ramp[1][5] = {level1 << 12, bank().clock, kLaNever, 0, 0, 0, 0, 0, 0};
        bank().silent_mask = 0;
    };
    block();
    block();
    apply(la_kit::pcm_start_command(5, false, 3, true, 3, true));
    // Level 2048 is just too quiet and 2049 is enough, as the last two cases show, so here the
    // 3000 on ramp 1 gets the partial rendered.
    setRamps(2048, 3000);
    EXPECT_TRUE(la_partial_prepare(bank(), 5, kLaBlockSamples)) << "two streams: the louder one counts";
    apply(la_kit::pcm_start_command(5, true, 3, true, 3, true));
    setRamps(2048, 3000);
    EXPECT_FALSE(la_partial_prepare(bank(), 5, kLaBlockSamples)) << "one stream: only ramp 0";
    EXPECT_TRUE(bank().silent_mask >> 5 & 1);
    setRamps(2049, 0);
    EXPECT_TRUE(la_partial_prepare(bank(), 5, kLaBlockSamples));
}

TEST_F(LaPartialEvents, ResonanceAndSweepFlagsOfARenderedSynthPartial) {
    // As above, ramp 1 at level 2306 gives an estimate of 0x88fe: resonance 31 lifts it to the resonant
    // threshold, 30 does not.
    block();
    block();
    auto prepareWith = [&](uint8_t resonance, uint8_t rate0) {
        apply(la_kit::command(kLaCommandStartSynth, {3, 0, 0, 1, 0, 0, resonance, 0}));
        bank().ramp[0][3] = {8191u << 12, bank().clock, kLaNever, 0, 0, 0, 0, 0, 0};
        bank().ramp[1][3] = {2306u << 12, bank().clock, kLaNever, 0, 0, 0, 0, 0, 0};
        // Has to follow the direct writes, since the assignment to ramp 0 above would replace it.
        if (rate0) la_ramp_write(bank(), 0, 3, 0, 1, rate0);
        EXPECT_TRUE(la_partial_prepare(bank(), 3, kLaBlockSamples));
        // Returned by value, so each check has its own result although the next call prepares the
        // same entry again.
        return bank().block[3];
    };
    EXPECT_TRUE(prepareWith(31, 0).resonant);
    EXPECT_FALSE(prepareWith(30, 0).resonant);
    EXPECT_FALSE(prepareWith(0, 0).resonant);
    EXPECT_FALSE(prepareWith(31, 0).swept) << "a steady cutoff over a settled group";
    EXPECT_TRUE(prepareWith(31, 0x40).swept) << "ramp 0 moves within the block";
}

}  // namespace
