// Rotary Multi (03 00): its descriptor, its outputs that only the rotary mixes feed, and its input drive's mix.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& rotaryMulti() {
    return findInsertionType(0x03, 0x00);
}

TEST(RotaryMulti, DescriptorHoldsItsListedSizesAndTheEqualiserBases) {
    const InsertionTypeDescriptor& d = rotaryMulti();
    // Compares addresses, not contents: 02 0C and 03 00 must resolve to one shared descriptor, so
    // an equal copy would fail.
    EXPECT_EQ(&findInsertionType(0x02, 0x0C), &d);
    EXPECT_EQ(d.coefficientCount, 151u);
    EXPECT_EQ(d.delayOffsetCount, 12u);
    EXPECT_EQ(d.stepCount, 69u);
    EXPECT_EQ(d.stepGroupCount, 24u);
    // Groups count from 0, so with 24 of them this is the last one.
    EXPECT_EQ(d.initGroup, 23);
    const std::vector<int32_t> operands(d.operands, d.operands + d.operandCount);
    // The first sixteen values climb by 626, from 34 to 34 + 15 x 626 = 9424; the seventeenth,
    // 43356, leaves that progression.
    EXPECT_EQ(operands, (std::vector<int32_t>{34, 660, 1286, 1912, 2538, 3164, 3790, 4416, 5042, 5668, 6294, 6920, 7546,
                                              8172, 8798, 9424, 43356}));
    // The accelerations are skipped at load: the init group sets them instead.
    for (size_t p = 0; p < 20; ++p) EXPECT_EQ(d.parameters[p].skipAtLoad, p == 9 || p == 13 ? 1 : 0) << p + 1;
}

TEST(RotaryMulti, Mix2PassesTheDcBlockedInputAloneAsNoStepWritesItsSecondWeight) {
    const InsertionTypeDescriptor& d = rotaryMulti();
    Rig rig(d);
    const int16_t gain2 = rig.index("mix_2.gain2");
    // A zero start is not enough by itself: the loop below also shows that no step targets this
    // weight, through either index it checks, so loading or changing a parameter that way leaves
    // it at 0.
    EXPECT_EQ(d.coefficients[gain2].initialValue, 0);
    for (size_t i = 0; i < d.stepCount; ++i) {
        EXPECT_NE(d.steps[i].coefficient, gain2);
        EXPECT_NE(d.steps[i].coefficientHigh, gain2);
    }
}

TEST(RotaryMulti, BothOutputsComeFromTheRotaryMixesTheRightOneCallLater) {
    const auto signal = noise(0x200000, 4000, 4);
    Rig silent(rotaryMulti());
    // Every weight of both mixes goes to 0, so a signal reaching an output by another path would
    // move it off 128, the level of silence.
    for (const char* sum : {"mix_7", "mix_8"}) {
        for (const char* member : {".gain", ".gain2", ".gain3", ".gain4", ".gain5"}) {
            silent.set(std::string(sum) + member, 0);
        }
    }
    const auto quiet = silent.run(signal, signal);
    EXPECT_TRUE(
        std::all_of(quiet.begin(), quiet.end(), [](const Frame& f) { return f.left == 128 && f.right == 128; }));
    // With the two mixes alike, the right output repeats the left one a call later.
    Rig alike(rotaryMulti());
    for (const char* member : {".gain", ".gain2", ".gain3", ".gain4", ".gain5"}) {
        // The weights come from this rig's own block, so mix_8 matches whatever mix_7 holds there.
        alike.set(std::string("mix_8") + member, alike.block.coefficients[alike.index(std::string("mix_7") + member)]);
    }
    const auto heard = alike.run(signal, signal);
    // Without this check two silent outputs would satisfy the comparison below.
    EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](const Frame& f) { return f.left != 128; }), 3000);
    // The bound stops one frame early because the last left value has no later right one; the
    // first right value goes unchecked.
    for (size_t n = 0; n + 1 < heard.size(); ++n) ASSERT_EQ(heard[n + 1].right, heard[n].left) << n;
}

}  // namespace
}  // namespace gs88
