// GTR Multi 1 (04 00): its descriptor, the feedback delay's time from its offsets (a time of 0 reading the word of
// the previous turn of the memory), and the amplifier simulation that runs whether or not mix_3 hears it.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& gtrMulti1() {
    return findInsertionType(0x04, 0x00);
}

int16_t delayOffsetNamed(const InsertionTypeDescriptor& d, std::string_view name) {
    for (size_t i = 0; i < d.delayOffsetCount; ++i) {
        if (name == d.delayOffsets[i].name) return static_cast<int16_t>(i);
    }
    ADD_FAILURE() << "no delay offset " << name;
    return 0;
}

// The compressor passed dry, the drive bypassed through mix_4's direct weight, the modulation's dry side into the
// delay; the left output is the dry side (echo 0) or the delay's return alone (echo 1). The three lines share the
// memory, so the compressor's and the modulation's lines write nothing here: a tap then finds the delay's own word.
Rig delayRig(bool echo) {
    Rig rig(gtrMulti1());
    rig.set("mix_2.gain", 32);
    rig.set("delayWrite_1.gain", 0);
    rig.set("delayWrite_2.gain", 0);
    rig.set("mix_4.gain", 32);
    rig.set("mix_8.gain2", 64);
    rig.set("mix_9.gain", echo ? 0 : 127);
    rig.set("mix_9.gain2", echo ? 127 : 0);
    return rig;
}

TEST(GtrMulti1, DescriptorHoldsItsListedSizes) {
    const InsertionTypeDescriptor& d = gtrMulti1();
    EXPECT_EQ(d.coefficientCount, 196u);
    EXPECT_EQ(d.delayOffsetCount, 9u);
    EXPECT_EQ(d.stepCount, 131u);
    EXPECT_EQ(d.stepGroupCount, 28u);
    EXPECT_EQ(d.operandCount, 12u);
    EXPECT_EQ(d.initGroup, -1);
    // The modulation line's DC blocker takes its kLow from the write position's Low byte, which no step writes.
    Rig rig(d);
    const int16_t kLow = rig.index("delayWrite_2.writePositionLow");
    EXPECT_EQ(d.coefficients[kLow].initialValue, 128);
    for (size_t i = 0; i < d.stepCount; ++i) {
        EXPECT_NE(d.steps[i].coefficient, kLow);
        EXPECT_NE(d.steps[i].coefficientLow, kLow);
    }
}

TEST(GtrMulti1, DelayEchoesAfterTheDistanceOfItsOffsets) {
    const auto input = impulse(0x200000, 9800);
    Rig dry = delayRig(false);
    Rig echo = delayRig(true);
    const size_t heard = firstDeparture(lefts(dry.run(input)), 128);
    ASSERT_LT(heard, 10u);
    EXPECT_EQ(firstDeparture(lefts(echo.run(input)), 128) - heard, 9600u);
}

// A time of 0 puts the tap on the slot that delayWrite_3 is about to write: the tap reads the slot's old word, the
// one a whole turn of the memory old unless another line has written the slot since.
TEST(GtrMulti1, DelayTimeOfZeroReadsTheSlotBeforeTheDelayWritesIt) {
    const int16_t tap = delayOffsetNamed(gtrMulti1(), "delayTap_2.tapPosition");
    Rig echo = delayRig(true);
    echo.block.delayOffsets[tap] = 16384;
    const auto input = impulse(0x200000, 16);
    EXPECT_EQ(firstDeparture(lefts(echo.run(input)), 128), input.size());  // the fresh word is not heard
    Rig planted = delayRig(true);
    planted.block.delayOffsets[tap] = 16384;
    planted.memory().ring[delayAddress(16384, planted.memory().writePosition)] = 0x4000;
    EXPECT_GT(planted.step(0, 0).left, 128 + 0x10000);
}

// The drive opened with unit filters and the shelving pair flat; the amplifier simulation a unit-gain path to its
// comb, a resonator whose low output the comb reads.
Rig amplifierRig() {
    Rig rig(gtrMulti1());
    rig.set("mix_2.gain", 32);
    for (const char* name : {"iir1_2.b0", "iir1_3.b0", "iir1_4.b0", "iir1_5.b0", "biquad_1.b0", "gain_4.gain",
                             "gain_5.gain", "mix_9.gain"}) {
        rig.set(name, 127);
    }
    for (const char* name : {"gainChain_2.gain", "gainChain_2.gain5", "gainChain_2.gain6", "shelfPair_1.b0",
                             "shelfPair_1.b02", "biquad_2.b0", "svf2_2.gain", "fir_2.gain", "mix_4.gain2"}) {
        rig.set(name, 32);
    }
    rig.set("iir1_6.b0", 64);
    rig.set("svf2_1.gain4", 64);
    rig.set("svf2_2.gain4", 64);
    rig.set("svf2_2.k2", 64);
    rig.set("svf2_2.k", 8);
    rig.set("gain_6.gain", 127);
    rig.set("mix_6.gain", 127);
    return rig;
}

TEST(GtrMulti1, AmplifierSimulationAnswersOneCallLaterAndIsCurrentWhenSwitchedIn) {
    const auto input = impulse(0x100000, 64);
    Rig amplified = amplifierRig();
    amplified.set("mix_3.gain2", 32);
    Rig direct = amplifierRig();
    direct.set("mix_3.gain", 32);
    EXPECT_EQ(firstDeparture(lefts(amplified.run(input)), 128), firstDeparture(lefts(direct.run(input)), 128) + 1);

    // One rig hears the simulation throughout, the other switches it in after 3000 calls of a tone.
    const auto tone = sine(220.0, 0x100000, 6000);
    Rig always = amplifierRig();
    always.set("mix_3.gain2", 32);
    Rig switched = amplifierRig();
    std::vector<Frame> heard;
    std::vector<Frame> late;
    for (size_t n = 0; n < tone.size(); ++n) {
        if (n == 3000) switched.set("mix_3.gain2", 32);
        heard.push_back(always.step(tone[n], tone[n]));
        late.push_back(switched.step(tone[n], tone[n]));
    }
    size_t loud = 0;
    for (size_t n = 3000; n < tone.size(); ++n) {
        ASSERT_EQ(late[n].left, heard[n].left) << n;
        loud += heard[n].left != 128 ? 1 : 0;
    }
    EXPECT_GT(loud, 2500u);
}

}  // namespace
}  // namespace gs88
