/*
 * Drives the pass-through type 0x00/0x00 sample by sample and checks its delay, level, saturation,
 * idle test and silent output. A sample fed in one step is heard in the next, so checks on a
 * signal need a second step or a longer run. An empty channel rests at 128, not 0, which is why
 * silence is compared with that value.
 */
#include <gtest/gtest.h>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& thru() {
    return findInsertionType(0x00, 0x00);
}

TEST(Thru, DelaysBothChannelsByExactlyOneSample) {
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right" : "left");
        Rig rig(thru());
        const auto pulse = impulse(0x400000, 6);
        const std::vector<int32_t> quiet(6, 0);
        const auto frames = right ? rig.run(quiet, pulse) : rig.run(pulse, quiet);
        const auto out = right ? rights(frames) : lefts(frames);
        const auto other = right ? lefts(frames) : rights(frames);
        for (size_t n = 0; n < out.size(); ++n) {
            EXPECT_EQ(other[n], 128) << n;
            // The pulse enters at n = 0, so only n = 1 may leave the resting level; the 5 percent
            // margin allows for gains slightly off unity.
            if (n == 1) {
                EXPECT_NEAR(out[n], 0x400000, 0x400000 / 20) << n;
            } else {
                EXPECT_EQ(out[n], 128) << n;
            }
        }
    }
}

TEST(Thru, PassesASineAtNearlyUnityGain) {
    Rig rig(thru());
    EXPECT_NEAR(decibels(sineGain(rig, 1000.0, 0x200000)), 0.0, 0.5);
    EXPECT_NEAR(decibels(sineGain(rig, 1000.0, 0x200000, true)), 0.0, 0.5);
}

TEST(Thru, ClosedFadesGiveExactlyTheRoundingOffsetForAnyInput) {
    // The descriptor's initial block: fades at 0 before the unit opens them.
    const InsertionTypeDescriptor& type = thru();
    CoefficientBlock block;
    for (size_t i = 0; i < type.coefficientCount; ++i) block.coefficients.set(i, type.coefficients[i].initialValue);
    // Passing the block keeps the fades closed, whereas a rig built from the type alone lets
    // signal through.
    Rig rig(type, block);
    for (int32_t v : {kSampleMax, kSampleMin, 0x123456, 0}) {
        const Frame f = rig.step(v, -v);
        EXPECT_EQ(f.left, 128);
        EXPECT_EQ(f.right, 128);
    }
}

TEST(Thru, ExtremeInputsAndGainsSaturateInsteadOfWrapping) {
    Rig rig(thru());
    for (const char* gain :
         {"wrapper.inputGainLeft", "wrapper.inputGainRight", "wrapper.outputGainLeft", "wrapper.outputGainRight"}) {
        rig.set(gain, -128);
    }
    // Two inversions: the output keeps the input's sign and lands at full scale.
    rig.step(kSampleMax, kSampleMin);
    // The first step's output still comes from empty registers, so only this second one shows the
    // extremes.
    const Frame f = rig.step(kSampleMax, kSampleMin);
    EXPECT_GT(f.left, 0x7E0000);
    EXPECT_LT(f.right, -0x7E0000);
}

TEST(Thru, IsIdleOnlyOnceBothRegistersHaveEmptied) {
    Rig rig(thru());
    EXPECT_TRUE(rig.isIdle());
    rig.step(0x1000, 0x1000);
    EXPECT_FALSE(rig.isIdle());
    // One zero step overwrites what 0x1000 left in both registers.
    rig.step(0, 0);
    EXPECT_TRUE(rig.isIdle());
    // Empty registers are not enough: a nonzero input on one channel also keeps the type busy.
    EXPECT_FALSE(rig.isIdle(0, 0x40));
}

TEST(Thru, SilenceGivesTheRoundingOffsetsWhateverTheRegistersHold) {
    Rig rig(thru());
    rig.set("wrapper.roundingOffsetLeft", 10);
    rig.set("wrapper.roundingOffsetRight", -3);
    rig.step(0x300000, 0x300000);
    // The registers still hold 0x300000 here, yet only the offsets come out, times four: 10 gives
    // 40 and -3 gives -12.
    const Frame f = rig.silence();
    EXPECT_EQ(f.left, 40);
    EXPECT_EQ(f.right, -12);
}

}  // namespace
}  // namespace gs88
