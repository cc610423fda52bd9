/*
 * Pins down the arithmetic that gives a voice its amplitude, filter cutoff, resonance, pan gains
 * and effect sends. Most tests fill a parameter struct by hand, call one function and compare
 * integers, so a change in rounding or clamping shows up. The filter target and the envelope are
 * structs that the functions update, and the target is passed again to later calls because the
 * result depends on where the last one left it. Functions that can refuse their input report it
 * through a valid flag or a bool, which is tested with values of 128.
 */
#include <gtest/gtest.h>

#include <memory>

#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"
#include "synth/sc55/voices/sc55_filter_amp_pan.hpp"

namespace {

Sc55AmpParams levels(uint8_t a, uint8_t b, uint8_t c) {
    Sc55AmpParams p{};
    // The fourth level is 0 and so is flag, which keeps that level out of the product; otherwise
    // each result would be silent.
    p.levels = {a, b, c, 0};
    return p;
}

TEST(Sc55Amplitude, FullLevelsAndTheSquareLaw) {
    // (127 x 127 x 127) >> 6 = 32005, x 33288 >> 15 = 32513; squared, >> 16, x 520 >> 8.
    EXPECT_EQ(sc55_amplitude(levels(127, 127, 127)), 32762);
    // The gain goes with the square of the level byte.
    const double half = sc55_amplitude(levels(127, 127, 64));
    // (127 / 64) squared is about 3.94, so level 64 should give roughly 8320. The tolerance covers
    // the bits lost in the integer shifts.
    EXPECT_NEAR(32762.0 / half, (127.0 / 64) * (127.0 / 64), 0.02);
    EXPECT_EQ(sc55_amplitude(levels(0, 127, 127)), 0);
    Sc55AmpParams fourth = levels(127, 127, 127);
    fourth.flag = 1;
    fourth.levels[3] = 64;
    // With the flag set, the fourth level follows the same square law: 64 divides the gain by
    // about 3.94, which lands below a third.
    EXPECT_LT(sc55_amplitude(fourth), 32762 / 3);
}

TEST(Sc55Amplitude, ControllerAndLfoModulation) {
    Sc55AmpParams p = levels(127, 127, 64);
    const uint16_t plain = sc55_amplitude(p);
    p.controller = -20000;
    // The floor has to come before the squaring, because the square of a negative sum would be a
    // positive gain.
    EXPECT_EQ(sc55_amplitude(p), 0);  // floored at 0
    p.controller = 0;
    p.lfo1_depth = 0x4000;
    p.lfo1_output = 32767;
    EXPECT_GT(sc55_amplitude(p), plain);
    p.lfo1_output = -32767;
    EXPECT_LT(sc55_amplitude(p), plain);
    p.controller = 30000;
    p.lfo1_output = 0;
    // The result saturates; a wrap to 16 bits would turn the loudest setting into a quiet one.
    EXPECT_EQ(sc55_amplitude(p), 0xFFFF);  // past the top of the square law
}

TEST(Sc55FilterCutoff, PartOffsetAddsAtMostSixteen) {
    Sc55TvfParams p{};
    p.cutoff = 60;
    struct Case {
        uint8_t offset;
        uint8_t lift;
        uint16_t cutoff;
    };
    // The offset counts from 64, and the result is in 1/256 steps. Offset 127 asks for +63 but is
    // held to +16, giving 76, unless lift is 1, which lets through 60 + 63 = 123. Downward there
    // is no such limit: 40 gives 60 - 24 = 36, and 0 would give -4, so it stops at 0.
    const Case cases[] = {{64, 0, 60 * 256},   {70, 0, 66 * 256}, {127, 0, 76 * 256},
                          {127, 1, 123 * 256}, {0, 0, 0},         {40, 0, 36 * 256}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.offset));
        p.cutoff_offset = k.offset;
        p.lift_limit = k.lift;
        const Sc55Cutoff c = sc55_tvf_cutoff(0, p);
        ASSERT_TRUE(c.valid);
        EXPECT_EQ(c.value, k.cutoff);
    }
    p.cutoff_offset = 64;
    // 0x7000 + 60 x 256 = 0xAC00, which is cut to the largest signed 16-bit value.
    EXPECT_EQ(sc55_tvf_cutoff(0x7000, p).value, 0x7FFF);
    p.cutoff = 128;
    EXPECT_FALSE(sc55_tvf_cutoff(0, p).valid);
}

TEST(Sc55FilterCutoff, MappedCutoffStaysBelowItsCeiling) {
    Sc55TvfMaps maps{};
    maps.cutoff_map.fill(0x7FFF);
    maps.resonance_ceiling.fill(255);
    maps.resonance_limit.fill(127);
    Sc55TvfParams p{};
    p.cutoff = 127;
    p.cutoff_offset = 64;
    p.resonance = 0;
    p.resonance_offset = 64;
    p.resonance_limit = 127;
    Sc55TvfTarget target{};
    target.resonance = 8;
    const Sc55Cutoff c = sc55_tvf_target(target, 0x7FFF, p, 0, maps);
    ASSERT_TRUE(c.valid);
    EXPECT_EQ(c.value, 58880);
    // 58880 is 0xE600, so the control word is 0xE6AF, with the destination in its high byte.
    EXPECT_EQ(target.control, (58880 & 0xFF00) | 0xAF);
    EXPECT_EQ(sc55_tvf_target(target, 0x7FFF, p, 0, maps).value, 58880);
    EXPECT_EQ(target.control, 0xFF00);  // already there
}

TEST(Sc55FilterCutoff, ResonanceMovesOneStepPerUpdate) {
    Sc55TvfMaps maps{};
    maps.cutoff_map.fill(0x1000);
    maps.resonance_ceiling.fill(200);
    maps.resonance_limit.fill(127);
    Sc55TvfParams p{};
    p.cutoff = 20;
    p.cutoff_offset = 64;
    p.resonance = 100;
    p.resonance_offset = 64;
    p.resonance_limit = 120;
    Sc55TvfTarget target{};
    // The parameters ask for 100, ten steps away, and the target struct carries the progress from
    // one call to the next.
    target.resonance = 90;
    for (uint8_t expected : {91, 92, 93}) {
        ASSERT_TRUE(sc55_tvf_target(target, 0, p, 4, maps).valid);
        EXPECT_EQ(target.resonance, expected);
    }
}

TEST(Sc55Pan, GainsAndSends) {
    sc55test::GeneratorRig rig;
    std::array<uint8_t, 129> table{};
    // Entries below 128 are all different, so a gain reveals which entry was read. Entry 128 would
    // be 256 and is capped to fit a byte.
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 2 > 255 ? 255 : i * 2);
    Sc55PanSends out{};
    ASSERT_TRUE(sc55_pan_sends(out, {64, 64, 0, 40, 20, 0, 0, 0, 0}, table, rig.generator()));
    EXPECT_EQ(out.pan, 64);
    // The high byte takes entry 128 - pan and the low byte entry pan, so 64 reads the same entry
    // twice and 127 reads entries 1 and 127.
    EXPECT_EQ(out.gains, (table[64] << 8) | table[64]);
    EXPECT_EQ(out.sends, (20 << 8) | 40);
    ASSERT_TRUE(sc55_pan_sends(out, {127, 127, 0, 0, 0, 0, 0, 0, 0}, table, rig.generator()));
    EXPECT_EQ(out.pan, 127);
    EXPECT_EQ(out.gains, (table[1] << 8) | table[127]);  // hard right
    ASSERT_TRUE(sc55_pan_sends(out, {64, 64, 30, 0, 0, 0, 0, 0, 0}, table, rig.generator()));
    EXPECT_EQ(out.pan, 30);
    // With the noise register fixed, the random position is predictable, here entry 127 for the
    // low byte.
    rig.generator().noise = 0xFFFF;
    ASSERT_TRUE(sc55_pan_sends(out, {0, 64, 0, 0, 0, 0, 0, 0, 0}, table, rig.generator()));
    EXPECT_EQ(out.pan, -1);  // random
    EXPECT_EQ(out.gains & 0xFF, table[127]);
    // A rhythm key scales the sends: 100 x 64 x 2 / 256 = 50.
    ASSERT_TRUE(sc55_pan_sends(out, {64, 64, 0, 100, 100, 1, 64, 64, 128}, table, rig.generator()));
    // The high byte uses the other scale: 100 x 128 x 2 / 256 = 100, so that send passes
    // unchanged.
    EXPECT_EQ(out.sends, (100 << 8) | 50);
    EXPECT_FALSE(sc55_pan_sends(out, {64, 64, 0, 0, 0, 1, 128, 0, 0}, table, rig.generator()));
    EXPECT_FALSE(sc55_pan_sends(out, {128, 64, 0, 0, 0, 0, 0, 0, 0}, table, rig.generator()));
}

TEST(Sc55FilterSetup, FilterOffAndEnvelopeLevels) {
    std::unique_ptr<Sc55SoundData> data;
    ASSERT_TRUE(sc55_load_sound_data(data, sc55test::sound_blob(15)));
    std::array<uint8_t, 92> raw{};
    raw[39] = 2;
    Sc55TvfParams p{};
    p.cutoff_offset = p.resonance_offset = 64;
    Sc55TvfEnvelope env{};
    Sc55TvfTarget target{};
    ASSERT_TRUE(sc55_tvf_setup(p, raw, 60, 100, env, target, data->tables));
    EXPECT_EQ(p.mode, 0x0301);
    EXPECT_EQ(target.resonance, 64);

    // Levels: an envelope byte above 64 lifts the level by depth x curve, below 64 lowers it.
    std::array<uint8_t, 256> curve{};
    // A flat curve gives the same factor whichever entry is read, and 128 >> 7 is 1, so the
    // expected levels are simply the depth product.
    curve.fill(128);
    // 64 is neutral, so only the bytes changed below have an effect.
    raw.fill(64);
    raw[45] = 80;
    raw[46] = 48;
    raw[50] = 0x85;
    sc55_tvf_levels(env, raw, 1000, 0x7FFF, 0x4000, curve);
    EXPECT_EQ(env.segment.start, 1000);
    EXPECT_EQ(env.segment.target, 1000 + 16383);  // |B| x depth / 0x8000 = 16383, x 128 >> 7
    // Measured from the base of 1000, not from the previous segment's target, so the level goes
    // down to -15383.
    EXPECT_EQ(env.segment_levels[0], 1000 - 16383);
    // Only the low seven bits of 0x85 are the time.
    EXPECT_EQ(env.segment.time, 5);
}

}  // namespace
