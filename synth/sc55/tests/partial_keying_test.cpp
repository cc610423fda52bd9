// The partial choice by velocity, the velocity gate and the key-follow pitch, from their stated values.

#include <gtest/gtest.h>

#include "synth/sc55/voices/sc55_partial_keying.hpp"

namespace {

// Bytes 65 and 67 bound the velocities at which the partial plays, and byte 68 is the level at the
// top. The two curve numbers pick rows of the table that rampCurves builds.
Sc55Partial velocityPartial(uint8_t low, uint8_t high, uint8_t top) {
    Sc55Partial p{};
    p.raw[64] = 1;  // level curve 1
    p.raw[36] = 2;  // velocity curve 2
    p.raw[65] = low;
    p.raw[66] = 0;
    p.raw[67] = high;
    p.raw[68] = top;
    p.present = true;
    return p;
}

// Each curve returns its own index, so a curve value in a result shows directly which index was
// read. The one exception is entry 0 of curve 1, which makes a read at index 0 visible: 64 there
// instead of 0.
std::array<std::array<uint8_t, 256>, 16> rampCurves() {
    std::array<std::array<uint8_t, 256>, 16> curves{};
    for (auto& curve : curves) {
        for (size_t i = 0; i < 256; ++i) curve[i] = uint8_t(i);
    }
    curves[1][0] = 64;  // level curve 1 at index 0: half way
    return curves;
}

TEST(Sc55PartialKeying, TheSoftPedalReadsTheVelocityCurveNearer72Percent) {
    const auto curves = rampCurves();
    const Sc55Partial p = velocityPartial(0, 127, 127);
    EXPECT_EQ(sc55_select_partials(1, 127, p, p, 0, false, curves).partials[0].curve_value, 127);
    // 72 percent of 127 is 91.4, and the ramp hands back the index 91.
    EXPECT_EQ(sc55_select_partials(1, 127, p, p, 0, true, curves).partials[0].curve_value, 91);
}

// Equal bounds leave a range of zero width, in which a velocity has no relative position. The
// level curve is then read at index 0, where the ramp holds 64: 100 * 64 / 127 gives 50.
TEST(Sc55PartialKeying, EqualVelocityBoundsPlayOnlyAtThatVelocityFromCurveIndexZero) {
    const auto curves = rampCurves();
    const Sc55Partial p = velocityPartial(90, 90, 100);
    for (uint8_t v : {89, 91, 1, 127}) EXPECT_EQ(sc55_select_partials(1, v, p, p, 0, false, curves).count, 0);
    const Sc55PartialChoice at = sc55_select_partials(1, 90, p, p, 0, false, curves);
    ASSERT_EQ(at.count, 1);
    EXPECT_EQ(at.enables, 1);
    EXPECT_EQ(at.partials[0].mapped, 50);  // half way from 0 to the top level 100
}

TEST(Sc55PartialKeying, TheMelodicGatePassesEveryKeyAndVelocity) {
    const Sc55VelocityGate melodic = {0, 127, 64, 64, 0};
    for (uint8_t v : {1, 64, 127}) {
        const Sc55GateResult r = sc55_velocity_gate(3, 60, v, melodic);
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.velocity, v);
    }
    // Velocity 0 and a part number beyond 15 each have their own code, apart from the 5 of a note
    // that passes.
    EXPECT_EQ(sc55_velocity_gate(3, 60, 0, melodic).code, 1);
    EXPECT_EQ(sc55_velocity_gate(16, 60, 1, melodic).code, 0);
    // Key 39 and velocity 100 both lie outside 40 to 80. The last field holds one bit per part:
    // with bit 3 set, the same note on part 3 passes despite the range.
    const Sc55VelocityGate ranged = {40, 80, 64, 64, 0};
    EXPECT_EQ(sc55_velocity_gate(3, 39, 100, ranged).code, 4);
    EXPECT_EQ(sc55_velocity_gate(3, 39, 100, {40, 80, 64, 64, 1u << 3}).code, 5);
}

TEST(Sc55PartialKeying, KeyFollowOfAHundredPercentKeepsTheKeyAndScaleTuningMovesCents) {
    Sc55Partial p{};
    p.raw[10] = 64;
    // Byte 13 is centred on 64 and counts in steps of 10 percent, so 74 means that one key up
    // raises the pitch by one semitone.
    p.raw[13] = 74;  // 100 %
    std::array<uint8_t, 12> scale{};
    scale.fill(64);
    for (uint8_t key : {30, 59, 60, 61, 100}) {
        const Sc55KeyPitch pitch = sc55_key_follow_pitch(key, key, key, p, scale);
        ASSERT_TRUE(pitch.valid);
        EXPECT_EQ(pitch.key, key);
        EXPECT_EQ(pitch.fraction, 0);
    }
    p.raw[13] = 64;  // no key follow: every key plays key 60's pitch
    EXPECT_EQ(sc55_key_follow_pitch(72, 72, 72, p, scale).key, 60);
    p.raw[13] = 74;
    scale[0] = 74;  // C ten cents up
    const Sc55KeyPitch c = sc55_key_follow_pitch(60, 60, 60, p, scale);
    EXPECT_EQ(c.key, 60);
    // Ten cents come out as about 100, so the fraction counts a thousandth of a semitone; the
    // tolerance of 1 allows for rounding.
    EXPECT_NEAR(c.fraction, 100, 1);
    // 85 is 21 above the centre. Such a value is reported as invalid, not limited to the nearest
    // allowed one.
    p.raw[13] = 85;  // beyond +-20 of the centre
    EXPECT_FALSE(sc55_key_follow_pitch(60, 60, 60, p, scale).valid);
}

}  // namespace
