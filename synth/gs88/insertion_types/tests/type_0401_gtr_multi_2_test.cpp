// GTR Multi 2 (04 01): its descriptor with the equaliser's band bases among its operands, and mix_6, whose first
// two weights both take the equalised signal into the modulation line.

#include <gtest/gtest.h>

#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& gtrMulti2() {
    return findInsertionType(0x04, 0x01);
}

TEST(GtrMulti2, DescriptorHoldsItsListedSizesAndTheEqualiserBases) {
    const InsertionTypeDescriptor& d = gtrMulti2();
    EXPECT_EQ(d.coefficientCount, 188u);
    EXPECT_EQ(d.delayOffsetCount, 7u);
    EXPECT_EQ(d.stepCount, 134u);
    EXPECT_EQ(d.stepGroupCount, 29u);
    EXPECT_EQ(d.initGroup, -1);
    ASSERT_EQ(d.operandCount, 29u);
    const std::vector<int32_t> bases(d.operands + 12, d.operands + 29);
    EXPECT_EQ(bases, (std::vector<int32_t>{34, 660, 1286, 1912, 2538, 3164, 3790, 4416, 5042, 5668, 6294, 6920, 7546,
                                           8172, 8798, 9424, 43356}));
}

// The compressor passed dry, the drive bypassed through mix_4's direct weight, the equaliser flat and its band
// out; the left output is the modulation line's fixed tap alone.
Rig modulationRig(int gain, int gain2) {
    Rig rig(gtrMulti2());
    rig.set("mix_2.gain", 32);
    rig.set("mix_4.gain", 32);
    rig.set("shelfPair_1.b0", 32);
    rig.set("shelfPair_1.b02", 32);
    rig.set("gain_6.gain", 127);
    rig.set("mix_7.gain", 0);
    rig.set("mix_7.gain2", 127);
    rig.set("mix_6.gain", gain);
    rig.set("mix_6.gain2", gain2);
    return rig;
}

TEST(GtrMulti2, Mix6WeightsTheEqualisedSignalTwice) {
    Rig first = modulationRig(48, 0);
    Rig second = modulationRig(0, 48);
    Rig both = modulationRig(48, 48);
    const double one = sineGain(first, 500.0, 0x80000);
    EXPECT_GT(one, 0.05);
    EXPECT_NEAR(sineGain(second, 500.0, 0x80000), one, one * 1e-3);
    EXPECT_NEAR(decibels(sineGain(both, 500.0, 0x80000) / one), 6.02, 0.05);
}

}  // namespace
}  // namespace gs88
