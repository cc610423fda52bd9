/*
 * Drives the per-tick steps of a voice on their own, without a rig: level with pan and sends, the
 * amp envelope and the filter envelope. Each step changes a small state record in place, so
 * calling it repeatedly plays out the ticks, and the tests count calls or compare the state after
 * them. Settings out of range make a step report failure. Tables are made up here with simple
 * numbers so that the expected results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "synth/sc55/voices/sc55_voice_tick.hpp"

namespace {

// Entry i holds 2 * i, with the last one, 256, held at 255 to fit a byte. Index 128 must exist
// because the gains look up 128 minus the pan position.
std::array<uint8_t, 129> panTable() {
    std::array<uint8_t, 129> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(std::min<size_t>(i * 2, 255));
    return t;
}

TEST(Sc55LevelStep, AttackRampRisesInEightAdvances) {
    const auto table = panTable();
    Sc55LevelState s{};
    s.pan_position = 64;
    const Sc55LevelBytes bytes = {64, 64, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint16_t> attack;
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(sc55_level_step(s, 0x8000, bytes, table));
        attack.push_back(s.attack);
    }
    // Each advance adds 8192. The eighth would reach 65536, one more than 16 bits hold, so it
    // stops at 0xFFFF and stays there.
    EXPECT_EQ(attack, (std::vector<uint16_t>{8192, 16384, 24576, 32768, 40960, 49152, 57344, 0xFFFF, 0xFFFF}));
    EXPECT_EQ(s.level, (0xFFFFu * 0x8000) >> 16);
}

TEST(Sc55LevelStep, SmallLevelChangesHoldTheRamp) {
    const auto table = panTable();
    const Sc55LevelBytes bytes = {64, 64, 0, 0, 0, 0, 0, 0, 0};
    for (int change : {16, 17}) {
        SCOPED_TRACE(change);
        Sc55LevelState s{};
        // The attack is already full, so the amplitude alone moves the level.
        s.attack = 0xFFFF;
        s.pan_position = 64;
        s.level = uint16_t((0xFFFFu * 0x4000) >> 16);
        const uint16_t amplitude = uint16_t(0x4000 + change);  // (0xFFFF x A) >> 16 = A - 1
        ASSERT_TRUE(sc55_level_step(s, amplitude, bytes, table));
        EXPECT_EQ(s.level, 0x4000 - 1 + change);
        // The level starts at 0x3FFF. A change of 16 takes it to 0x400F and keeps the hold control
        // 0xFF00; a change of 17 takes it to 0x4010 and starts a ramp with control 0x40B4. The
        // level itself is updated in both cases.
        EXPECT_EQ(s.control, change < 17 ? 0xFF00 : ((s.level & 0xFF00) | 0xB4));
    }
}

TEST(Sc55LevelStep, PanMovesOneStepPerAdvance) {
    const auto table = panTable();
    Sc55LevelState s{};
    s.pan_position = 40;
    // The first byte is where the pan is heading, and the 64 after it leaves that target
    // unshifted.
    const Sc55LevelBytes bytes = {60, 64, 0, 0, 0, 0, 0, 0, 0};
    int steps = 0;
    while (s.pan_position != 60 && steps < 100) {
        ASSERT_TRUE(sc55_level_step(s, 0, bytes, table));
        ++steps;
        // The high byte comes from the mirrored position. At 60 the table gives 136 for index 68
        // and 120 for index 60, so the gains are 0x8878.
        EXPECT_EQ(s.gains, (table[128 - s.pan_position] << 8) | table[s.pan_position]);
    }
    EXPECT_EQ(steps, 20);
    Sc55LevelState random{};
    // Position 0xFFFF is not a place between the sides, and the step must not walk it towards the
    // target.
    random.pan_position = 0xFFFF;
    ASSERT_TRUE(sc55_level_step(random, 0, bytes, table));
    EXPECT_EQ(random.pan_position, 0xFFFF);
    const Sc55LevelBytes bad = {0x80, 64, 0, 0, 0, 0, 0, 0, 0};
    // Works on a copy, so that a refused step can be compared with the state before it.
    Sc55LevelState kept = s;
    EXPECT_FALSE(sc55_level_step(kept, 0, bad, table));
    EXPECT_EQ(kept.attack, s.attack);
}

TEST(Sc55LevelStep, SendsFollowTheirTargetsAndKeyLevels) {
    const auto table = panTable();
    Sc55LevelState s{};
    s.pan_position = 64;
    // A rhythm key with reverb level 64 halves the reverb send (100 -> 50); chorus level 128 keeps it.
    const Sc55LevelBytes bytes = {64, 64, 0, 10, 100, 1, 64, 128, 64};
    // Sixty advances give the sends time to reach their targets. The result packs chorus in the
    // high byte and reverb in the low one.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(sc55_level_step(s, 0, bytes, table));
    EXPECT_EQ(s.sends, (10 << 8) | 50);
}

TEST(Sc55AmpEnvelope, SegmentTakesItsTime) {
    std::array<uint16_t, 128> times{};
    times.fill(800);  // 800 eighth-ticks: 100 update periods
    Sc55TvaEnvelope e{};
    e.segment = 1;
    e.segment_time = 20;
    e.target_level = 0x80;
    // Factors of 256, like the 64s passed to the step, leave the segment time unscaled, so 800 / 8
    // = 100 periods.
    e.key_factor = {256, 256};
    e.velocity_factor = {256, 256};
    e.times = {20, 20, 20, 20, 20};
    e.levels = {0x80, 0x60, 0x40, 0x40};
    int periods = 0;
    // The low 16 bits of the position reach 0xFFFF when the segment is complete; the next segment
    // is loaded only by the call after that.
    while ((e.position & 0xFFFF) != 0xFFFF && periods < 1000) {
        ASSERT_TRUE(sc55_amp_envelope_step(e, 1, 64, 64, 64, times));
        ++periods;
    }
    EXPECT_NEAR(periods, 100, 1);
    EXPECT_EQ(e.level, 0x8000);
    ASSERT_TRUE(sc55_amp_envelope_step(e, 1, 64, 64, 64, times));
    EXPECT_EQ(e.segment, 2);
    // The old target becomes the new start, so the level runs on without a jump.
    EXPECT_EQ(e.start_level, 0x80);
    EXPECT_EQ(e.target_level, 0x60);
    EXPECT_EQ(sc55_tva_state_code(e), 4);
    EXPECT_FALSE(sc55_amp_envelope_step(e, 1, 0x80, 64, 64, times));
}

TEST(Sc55AmpEnvelope, SilentSustainEndsTheEnvelope) {
    std::array<uint16_t, 128> times{};
    Sc55TvaEnvelope e{};
    e.segment = 4;
    // The last segment is marked complete, so the next step decides between ending and sustaining.
    // A target of 0 ends the envelope, while 0x50 holds at 0x5000.
    e.position = 0xFFFF;
    e.target_level = 0;
    e.levels = {0, 0, 0, 0};
    ASSERT_TRUE(sc55_amp_envelope_step(e, 1, 64, 64, 64, times));
    EXPECT_EQ(e.segment, kSc55TvaEnded);
    EXPECT_EQ(sc55_tva_state_code(e), 22);
    EXPECT_EQ(e.control, 0xFF00);
    Sc55TvaEnvelope held = e;
    held.segment = 4;
    held.position = 0xFFFF;
    held.target_level = 0x50;
    ASSERT_TRUE(sc55_amp_envelope_step(held, 1, 64, 64, 64, times));
    EXPECT_EQ(held.segment, kSc55TvaSustain);
    EXPECT_EQ(held.level, 0x5000);
    ASSERT_TRUE(sc55_amp_envelope_step(held, 1, 64, 64, 64, times));
    EXPECT_EQ(held.segment, kSc55TvaSustain);  // sustains
}

TEST(Sc55AmpEnvelope, DelayThenTheFirstSegment) {
    std::array<uint16_t, 128> times{};
    Sc55TvaEnvelope e{};
    e.segment = 0;
    // Four steps of 0x4000 fill 16 bits: three reach 0xC000 and stay in the delay, the fourth
    // reaches 0x10000 and moves on to segment 1.
    e.delay_rate = 0x4000;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sc55_amp_envelope_step(e, 1, 64, 64, 64, times));
    EXPECT_EQ(e.segment, 0);
    ASSERT_TRUE(sc55_amp_envelope_step(e, 1, 64, 64, 64, times));
    EXPECT_EQ(e.segment, 1);
}

TEST(Sc55FilterEnvelope, StagesLoadTheirSegments) {
    std::array<uint16_t, 128> times{};
    times.fill(4);  // every segment completes at once
    Sc55TimeFactors factors{{256, 256}, {256, 256}, {64, 64, 64}, 0};
    Sc55TvfEnvelope env{};
    // Stages go up in twos. Each completed segment hands its end value on as the next start and
    // takes the next level: stage 4 heads for 200, 6 for 300 and 8 for 400, then 10 holds 400.
    env.stage = 2;
    env.segment = {0xFFFF, 0, 10, 100, 0, 100, 4};
    env.segment_levels = {200, 300, 400};
    env.segment_times = {11, 12, 13};
    ASSERT_EQ(sc55_filter_envelope_step(env, false, factors, times, 1), 2u);
    EXPECT_EQ(env.stage, 4);
    EXPECT_EQ(env.segment.start, 100);
    EXPECT_EQ(env.segment.value, 200);
    ASSERT_EQ(sc55_filter_envelope_step(env, false, factors, times, 1), 2u);
    ASSERT_EQ(sc55_filter_envelope_step(env, false, factors, times, 1), 2u);
    EXPECT_EQ(env.stage, 8);
    EXPECT_EQ(env.segment.value, 400);
    ASSERT_EQ(sc55_filter_envelope_step(env, false, factors, times, 1), 2u);
    EXPECT_EQ(env.stage, 10);  // holds
    EXPECT_EQ(env.segment.value, 400);
    // Here the flag is set at the holding stage, and the answer changes from 2 to 1.
    EXPECT_EQ(sc55_filter_envelope_step(env, true, factors, times, 1), 1u);
    // Stage 5 falls between the even stages, so the step refuses it with 0.
    env.stage = 5;
    EXPECT_EQ(sc55_filter_envelope_step(env, false, factors, times, 1), 0u);
}

}  // namespace
