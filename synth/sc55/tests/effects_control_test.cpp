/*
 * Steps the reverb and chorus control against a generator and checks which words reach the effects
 * unit. A set call compares new settings with the held ones and picks a starting state; each step
 * call then does one small piece of the change. A full reverb load passes through state 2 (fade),
 * 4 (clear), 6 (wait), 8 (load) and 10 (filter fade-in) before it rests at 0. Some tests write the
 * state by hand to start at the load. The last two go through the controller, which steps once per
 * update period.
 */
#include <gtest/gtest.h>

#include "synth/sc55/controller/sc55_effects_control.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"

namespace {

using sc55test::GeneratorRig;

Sc55EffectTables tables() {
    return sc55test::controller_rom().effects;
}

// Steps until the state is 0 (at most `limit` calls); returns the number of calls.
int runReverb(Sc55ReverbControl& c, const Sc55EffectTables& t, Sc55Generator& g, int limit = 1000) {
    int calls = 0;
    // A failed EXPECT_TRUE does not leave the loop, so the limit is what ends it when the state
    // never reaches 0.
    while (c.state != 0 && calls < limit) {
        EXPECT_TRUE(sc55_reverb_step(c, t, c.character, g));
        ++calls;
    }
    return calls;
}

TEST(Sc55EffectsControl, ReverbCharacterChangeFadesClearsWaitsAndLoads) {
    GeneratorRig rig;
    Sc55Generator& g = rig.generator();
    const Sc55EffectTables t = tables();
    Sc55ReverbControl c{};
    c.output = 0x4000;  // level 64, no send to chorus, as the unit now plays
    sc55_reverb_update_set(c, {2, 3, 64, 64, 0, 0});
    ASSERT_EQ(c.state, 2);
    int fade = 0;
    while (c.state == 2) {
        ASSERT_TRUE(sc55_reverb_step(c, t, 2, g));
        ++fade;
    }
    EXPECT_EQ(fade, 22);  // 64 / 3 rounded up
    EXPECT_EQ(c.state, 4);
    ASSERT_TRUE(sc55_reverb_step(c, t, 2, g));
    // The high byte of the control word is the feedback target, 0 here, and the low byte selects
    // how the ramp moves. The loop has to die away during the wait before the new program is
    // loaded.
    EXPECT_EQ(g.effects->feedback_ramp.control, 0x00B6);
    EXPECT_EQ(g.effects->offsets[9], 0x2001);
    int wait = 0;
    while (c.state == 6) {
        ASSERT_TRUE(sc55_reverb_step(c, t, 2, g));
        ++wait;
    }
    EXPECT_EQ(wait, 33);
    ASSERT_EQ(c.state, 8);
    ASSERT_TRUE(sc55_reverb_step(c, t, 2, g));
    EXPECT_EQ(c.output, 0x4000);                          // the level is back as soon as the program is loaded
    EXPECT_FLOAT_EQ(g.effects->coefficients[7].k, 2.0f);  // 0x40 / 32
    EXPECT_EQ(g.effects->offsets[0], t.reverb_programs[2][0]);
    EXPECT_EQ(g.effects->offsets[13], t.reverb_programs[2][6]);
    // The load takes over only the high byte of the filter word. The low byte, 0x1C = 28, then
    // needs 14 raises and one more call that finds it there, 15 in all.
    EXPECT_EQ(c.pre_lpf_current, t.reverb_pre_lpf[3] & 0xFF00);
    // The filter word fades in by 2 a call: pre-LPF 3's low byte is 0x1C.
    EXPECT_EQ(runReverb(c, t, g), 0x1C / 2 + 1);
    EXPECT_EQ(c.pre_lpf_current, t.reverb_pre_lpf[3]);
}

TEST(Sc55EffectsControl, LevelStepsUpByTwoAndDownByThree) {
    GeneratorRig rig;
    const Sc55EffectTables t = tables();
    struct Case {
        uint8_t from;
        uint8_t to;
        std::vector<uint8_t> levels;
    };
    // Each list holds the level after every call until the state is 0. Going down, the change ends
    // in the call that would pass the target: 67 - 3 lands exactly on 64, so one more call is
    // needed, while 2 - 3 passes 0 and ends at once. Going up, reaching 70 is enough.
    const Case cases[] = {{64, 70, {66, 68, 70}}, {70, 64, {67, 64, 64}}, {2, 0, {0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.from) << " -> " << int(k.to));
        Sc55ReverbControl c{};
        c.character = 4;
        // Held level and current output start out equal, so the new level is the only difference
        // and the stepwise state 12 is chosen.
        c.level = k.from;
        c.output = uint16_t(k.from << 8);
        sc55_reverb_update_set(c, {4, 0, k.to, 0, 0, 0});
        ASSERT_EQ(c.state, 12);
        std::vector<uint8_t> seen;
        while (c.state != 0 && seen.size() < 10) {
            ASSERT_TRUE(sc55_reverb_step(c, t, 4, rig.generator()));
            seen.push_back(uint8_t(c.output >> 8));
        }
        EXPECT_EQ(seen, k.levels);
    }
}

TEST(Sc55EffectsControl, ReverbTimeSetsTheLoopFeedback) {
    GeneratorRig rig;
    Sc55Generator& g = rig.generator();
    const Sc55EffectTables t = tables();
    struct Case {
        uint8_t time;
        uint8_t feedback;
    };
    // The feedback is time * 454 / 256, rounded down and capped at 191: time 110 gives 195, cut to
    // 191, and time 100 gives 177.
    for (const Case& k : {Case{110, 191}, Case{100, 177}, Case{0, 0}}) {
        SCOPED_TRACE(int(k.time));
        Sc55ReverbControl c{};
        c.state = 8;
        c.character = 4;
        c.time = k.time;
        ASSERT_TRUE(sc55_reverb_step(c, t, 4, g));
        EXPECT_EQ(g.effects->feedback_ramp.control, (k.feedback << 8) | 0xBA);
        // Back to rest with no change flagged, so that the new time alone counts as a difference.
        // Such a change writes 0x0A in the low byte, where a load writes 0xBA.
        c.state = 0;
        c.changes = 0;
        sc55_reverb_update_set(c, {4, 0, c.level, uint8_t(k.time + 1), 0, 0});
        ASSERT_TRUE(sc55_reverb_step(c, t, 4, g));
        EXPECT_EQ(g.effects->feedback_ramp.control >> 8, std::min(191, ((k.time + 1) * 454) >> 8));
        EXPECT_EQ(g.effects->feedback_ramp.control & 0xFF, 0x0A);
    }
}

TEST(Sc55EffectsControl, DelayCharacterPlacesItsTaps) {
    GeneratorRig rig;
    Sc55Generator& g = rig.generator();
    Sc55ReverbControl c{};
    c.state = 8;
    c.character = 7;
    c.time = 10;
    c.delay_feedback = 100;
    ASSERT_TRUE(sc55_reverb_step(c, tables(), 7, g));
    EXPECT_EQ(g.effects->offsets[13], 582);
    EXPECT_EQ(g.effects->offsets[14], 582);
    EXPECT_EQ(g.effects->offsets[15], 582);
    EXPECT_EQ(g.effects->offsets[16], 582);
    // The right taps lie at 1142, 560 beyond the left ones at 582, and offset 12 shares their
    // place.
    for (size_t right : {17, 18, 19, 20, 12}) EXPECT_EQ(g.effects->offsets[right], 1142) << right;
    EXPECT_EQ(g.effects->feedback_ramp.control, (191 << 8) | 0xBA);  // 2 x 100, capped
}

TEST(Sc55EffectsControl, ChorusLoadPlacesTheModulation) {
    GeneratorRig rig;
    Sc55Generator& g = rig.generator();
    const Sc55EffectTables t = tables();
    Sc55ChorusControl c{};
    // A level still sounding makes the load begin with a real fade, which accounts for the first
    // two calls.
    c.level_current = 5;
    sc55_chorus_update_set(c, {1, 64, 8, 80, 3, 0, 20});
    ASSERT_EQ(c.state, 2);
    int calls = 0;
    while (c.state != 0 && calls < 100) {
        ASSERT_TRUE(sc55_chorus_step(c, t, g));
        ++calls;
    }
    // Fade (5, 2, 0), wait, load, and the filter's low byte 0x23 in steps of 2 (18 raises and the call that
    // finds it there).
    EXPECT_EQ(calls, 2 + 33 + 1 + 19);
    EXPECT_EQ(g.effects->lfo_rate, 0);  // depth 0: the taps stay put
    // 6 * 80 + 14338 is 14818, which lies 482 past the chorus input cell at 0x3800 (14336).
    EXPECT_EQ(g.effects->lfo_position, 6u * 80 + 14338);
    EXPECT_EQ(g.effects->offsets[21], 0x3800);
    EXPECT_EQ(g.effects_warm, 1);
    EXPECT_EQ(c.feedback_current, 4);
    EXPECT_EQ(c.to_reverb_current, 10);
    EXPECT_FLOAT_EQ(g.effects->coefficients[9].k, 2.0f);
    // The send setting of 20 is halved to 10 before it is written in thirty-seconds.
    EXPECT_FLOAT_EQ(g.effects->coefficients[9].g, 10.0f / 32);
}

TEST(Sc55EffectsControl, StatesWithoutAStepFail) {
    GeneratorRig rig;
    const Sc55EffectTables t = tables();
    Sc55ReverbControl reverb{};
    for (uint16_t state : {1, 3, 14}) {
        reverb.state = state;
        EXPECT_FALSE(sc55_reverb_step(reverb, t, 0, rig.generator())) << state;
    }
    reverb = Sc55ReverbControl{};
    // The load state itself is valid, so this failure comes from the character; the chorus case
    // with pre-LPF 8 below works the same way.
    reverb.state = 8;
    reverb.character = 8;
    EXPECT_FALSE(sc55_reverb_step(reverb, t, 0, rig.generator()));
    Sc55ChorusControl chorus{};
    chorus.state = 12;
    EXPECT_FALSE(sc55_chorus_step(chorus, t, rig.generator()));
    chorus.state = 10;
    chorus.pre_lpf = 8;
    EXPECT_FALSE(sc55_chorus_step(chorus, t, rig.generator()));

    sc55test::ControllerRig controllerRig;
    Sc55Controller& c = controllerRig.controller();
    c.chorus_update.state = 5;
    // A whole update period must pass first, as the tick steps the effects only when an update is
    // due. The step's false return then becomes the controller's failed flag.
    sc55_controller_advance(c, 160256);
    sc55_controller_tick(c);
    EXPECT_EQ(c.failed, 1);
}

TEST(Sc55EffectsControl, ControllerLoadsTheImageSettingsOneStepPerUpdatePeriod) {
    sc55test::ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // Reverb settings (4, 0, 64, 64, 0, 0) from silence: a fade call that finds it silent, the clear, 33
    // waits and the load, one per update period; the filter fade-in follows.
    const uint64_t samplesPerPeriod = 160256 / 625 + 1;
    // Each period is rounded up from 256.4 to 257 samples. 36 * 257 samples make 5,782,500 ticks,
    // just over 36 periods (5,769,216) and well short of 37, so exactly 36 steps run: 1 + 1 + 33 +
    // 1.
    rig.run(samplesPerPeriod * 36);
    EXPECT_EQ(c.reverb_update.state, 10);
    EXPECT_EQ(c.reverb_update.output, 0x4000);
    EXPECT_FALSE(sc55_controller_stopped(c));
}

}  // namespace
