// The parallel pair types 11 00 to 11 08: their descriptors, the routing of each input through its own effect into
// both outputs, and the delay lines of the chorus, flanger and delay pairs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& parallelType(uint8_t lsb) {
    return findInsertionType(0x11, lsb);
}

constexpr int32_t kRest = 128;  // the idle output of the default rounding offsets

void setDelayOffset(Rig& rig, const std::string& name, int value) {
    for (size_t i = 0; i < rig.type().delayOffsetCount; ++i) {
        if (name == rig.type().delayOffsets[i].name) {
            rig.block.delayOffsets[i] = static_cast<int16_t>(value);
            return;
        }
    }
    ADD_FAILURE() << rig.type().displayName << " has no delay offset " << name;
}

TEST(ParallelPairs, DescriptorsHoldTheirListedSizes) {
    struct Size {
        uint8_t lsb;
        size_t coefficients, delayOffsets, steps, groups, operands;
        int initGroup;
    };
    const Size sizes[] = {
        {0x00, 98, 7, 30, 13, 0, -1},    {0x01, 98, 7, 35, 14, 0, -1},  {0x02, 113, 10, 39, 15, 0, -1},
        {0x03, 182, 0, 136, 26, 12, -1}, {0x05, 129, 0, 78, 21, 6, -1},
    };
    for (const Size& s : sizes) {
        const InsertionTypeDescriptor& d = parallelType(s.lsb);
        SCOPED_TRACE(d.displayName);
        ASSERT_EQ(d.lsb, s.lsb);
        EXPECT_EQ(d.coefficientCount, s.coefficients);
        EXPECT_EQ(d.delayOffsetCount, s.delayOffsets);
        EXPECT_EQ(d.stepCount, s.steps);
        EXPECT_EQ(d.stepGroupCount, s.groups);
        EXPECT_EQ(d.operandCount, s.operands);
        EXPECT_EQ(d.initGroup, s.initGroup);
    }
}

TEST(ParallelPairs, FlangerDelayDiffersFromChorusDelayByExactlyItsListedValues) {
    const InsertionTypeDescriptor& chorus = parallelType(0x00);
    const InsertionTypeDescriptor& flanger = parallelType(0x01);
    ASSERT_EQ(chorus.coefficientCount, flanger.coefficientCount);
    struct Listed {
        const char* name;
        int value;
    };
    const Listed listed[] = {{"mix_1.gain", 101},
                             {"lfo_1.rate", 2},
                             {"lfo_1.rateLow", 116},
                             {"lfo_1.gain2", 0},
                             {"lfo_1.gain3", 32},
                             {"interpTap_1.offsetLow", 51},
                             {"interpTap_1.gain", 0},
                             {"interpTap_1.gainLow", 222},
                             {"interpTap_1.offset2Low", 51},
                             {"lfo_1.gain6", 0},
                             {"lfo_1.gain7", 32},
                             {"interpTap_2.offsetLow", 51},
                             {"interpTap_2.gain", 0},
                             {"interpTap_2.gainLow", 222},
                             {"interpTap_2.offset2Low", 51},
                             {"mix_5.gain2", 86}};
    std::set<std::string> expected;
    for (const Listed& l : listed) expected.insert(l.name);
    for (size_t i = 0; i < chorus.coefficientCount; ++i) {
        const std::string name = chorus.coefficients[i].name;
        ASSERT_EQ(name, flanger.coefficients[i].name);
        const bool differs = chorus.coefficients[i].initialValue != flanger.coefficients[i].initialValue;
        EXPECT_EQ(differs, expected.contains(name)) << name;
        for (const Listed& l : listed) {
            if (name == l.name) {
                EXPECT_EQ(flanger.coefficients[i].initialValue, l.value) << name;
            }
        }
    }
    for (size_t i = 0; i < chorus.delayOffsetCount; ++i) {
        EXPECT_STREQ(chorus.delayOffsets[i].name, flanger.delayOffsets[i].name);
        EXPECT_EQ(chorus.delayOffsets[i].initialOffset, flanger.delayOffsets[i].initialOffset);
    }
}

TEST(ParallelPairs, EachDriveVoicingSelectsItsOwnAmountGroups) {
    // Voicing 0 (overdrive) and 1 (distortion) of drive 1, then of drive 2; the other values run the empty group.
    const InsertionTypeDescriptor& d = parallelType(0x03);
    const std::vector<int32_t> operands(d.operands, d.operands + d.operandCount);
    EXPECT_EQ(operands, (std::vector<int32_t>{2, 5, 8, 8, 8, 8, 14, 17, 8, 8, 8, 8}));
    EXPECT_EQ(d.stepGroups[8].count, 0);
    for (const int amountGroup : {1, 13}) {
        const CoefficientStep& pick = d.steps[d.stepGroups[amountGroup].first + 1];
        EXPECT_EQ(pick.kind, 14);
        EXPECT_EQ(pick.registerSelect, amountGroup == 1 ? 0 : 5);  // P1 and P6
        EXPECT_EQ(pick.operandStart, amountGroup == 1 ? 0 : 6);
    }
}

TEST(ParallelPairs, TypesWithoutDelayLinesIgnoreAndLeaveTheDelayMemory) {
    for (const uint8_t lsb : {0x03, 0x05, 0x06, 0x08}) {
        Rig rig(parallelType(lsb));
        SCOPED_TRACE(rig.type().displayName);
        // Words an earlier type left behind.
        for (size_t i = 0; i < 100; ++i) rig.memory().ring[i * 97] = static_cast<int32_t>(i + 1);
        rig.memory().nonZeroCount = 100;
        const auto before = rig.memory().ring;
        EXPECT_TRUE(rig.isIdle());
        rig.run(noise(0x400000, 3000, 3), noise(0x400000, 3000, 4));
        EXPECT_EQ(rig.memory().ring, before);
        EXPECT_EQ(rig.memory().nonZeroCount, 100);
        rig.program().reset();
        EXPECT_TRUE(rig.isIdle());
    }
}

// Where each effect enters the two outputs, and the gains that silence it.
struct Routing {
    uint8_t lsb;
    const char* leftToLeft;  // the left input's effect into the left output
    const char* leftToRight;
    const char* rightToLeft;  // the right input's effect into the left output
    const char* rightToRight;
    std::vector<const char*> leftLevels;  // gains after which the left effect gives nothing
    std::vector<const char*> rightLevels;
    bool rightIsStereo = false;  // the right effect gives different signals to the two mixes
};

const std::vector<Routing>& routings() {
    static const std::vector<Routing> table = {
        {0x00, "mix_6.gain", "mix_7.gain", "mix_6.gain2", "mix_7.gain2", {"gain_2.gain"}, {"gain_3.gain"}},
        {0x01, "mix_6.gain", "mix_7.gain", "mix_6.gain2", "mix_7.gain2", {"gain_2.gain"}, {"gain_3.gain"}},
        {0x02, "mix_6.gain", "mix_7.gain", "mix_6.gain2", "mix_7.gain2", {"gain_3.gain"}, {"gain_5.gain"}},
        {0x03, "mix_3.gain", "mix_4.gain", "mix_3.gain2", "mix_4.gain2", {"gain_7.gain"}, {"gain_8.gain"}},
        {0x04,
         "mix_7.gain2",
         "mix_8.gain",
         "mix_7.gain",
         "mix_8.gain2",
         {"gain_9.gain"},
         {"gain_8.gain", "gain_10.gain"},
         true},
        {0x05, "mix_4.gain", "mix_5.gain", "mix_4.gain2", "mix_5.gain2", {"gain_7.gain"}, {"gain_8.gain"}},
        {0x06, "mix_3.gain", "mix_4.gain", "mix_3.gain2", "mix_4.gain2", {"gain_7.gain"}, {"gainChain_3.gain2"}},
        {0x07,
         "gain_7.gain",
         "gain_8.gain",
         "gainChain_2.gain",
         "gainChain_3.gain",
         {"gain_6.gain"},
         {"gainChain_2.gain2", "gainChain_3.gain2"},
         true},
        {0x08, "gain_9.gain", "gain_10.gain", "gain_4.gain", "gain_5.gain", {"gain_8.gain"}, {"gain_3.gain"}},
    };
    return table;
}

// A rig whose two output mixes place the left effect with weight leftWeight and the right one with rightWeight.
Rig routedRig(const Routing& r, int leftWeight, int rightWeight) {
    Rig rig(parallelType(r.lsb));
    rig.set(r.leftToLeft, leftWeight);
    rig.set(r.leftToRight, leftWeight);
    rig.set(r.rightToLeft, rightWeight);
    rig.set(r.rightToRight, rightWeight);
    return rig;
}

bool atRest(const std::vector<Frame>& frames) {
    return std::all_of(frames.begin(), frames.end(),
                       [](const Frame& f) { return f.left == kRest && f.right == kRest; });
}

TEST(ParallelPairs, EachInputReachesBothOutputsOnlyThroughItsOwnEffect) {
    const auto signal = noise(0x200000, 3000, 17);
    const std::vector<int32_t> quiet(signal.size(), 0);
    for (const Routing& r : routings()) {
        SCOPED_TRACE(parallelType(r.lsb).displayName);
        for (const bool rightSide : {false, true}) {
            SCOPED_TRACE(rightSide ? "right input" : "left input");
            const auto& left = rightSide ? quiet : signal;
            const auto& right = rightSide ? signal : quiet;
            // Through its own effect: both outputs carry it, the right one a sample behind the left.
            Rig own = rightSide ? routedRig(r, 0, 64) : routedRig(r, 64, 0);
            const auto heard = own.run(left, right);
            EXPECT_FALSE(atRest(heard));
            if (!rightSide || !r.rightIsStereo) {
                for (size_t n = 0; n + 1 < heard.size(); ++n) ASSERT_EQ(heard[n + 1].right, heard[n].left) << n;
            }
            // Not through the other effect.
            Rig other = rightSide ? routedRig(r, 64, 0) : routedRig(r, 0, 64);
            EXPECT_TRUE(atRest(other.run(left, right)));
            // Nothing once its own effect's level is 0.
            Rig muted = routedRig(r, 64, 64);
            for (const char* level : rightSide ? r.rightLevels : r.leftLevels) muted.set(level, 0);
            EXPECT_TRUE(atRest(muted.run(left, right)));
        }
    }
}

TEST(ParallelPairs, ChoDelayEchoesTheRightInput8000SamplesLater) {
    // The right delay writes at 16384 and reads at 24384.
    Rig rig = routedRig(routings()[0], 0, 127);
    rig.set("mix_5.gain", 0);  // the delay's output alone
    rig.set("mix_5.gain2", 127);
    const auto frames = rig.run(std::vector<int32_t>(9000, 0), impulse(0x400000, 9000));
    const auto right = rights(frames);
    // The right output leaves one call after the left: the echo of sample 0 appears at 8001.
    EXPECT_EQ(firstDeparture(right, kRest), 8001u);
    EXPECT_GT(right[8001] - kRest, 0x380000);
}

TEST(ParallelPairs, ChoDelayVoicesReadTheirWordsBeforeTheDelayLineIsWritten) {
    // A voice set to read the delay line's own write position finds the word written 65536 calls earlier; one
    // sample further back it finds the word of the previous call.
    for (const int lowByte : {0, 1}) {
        SCOPED_TRACE(lowByte);
        Rig rig = routedRig(routings()[0], 127, 0);
        for (const char* pair : {"interpTap_1.offset", "interpTap_1.offset2"}) {
            rig.set(pair, 64);
            rig.set(std::string(pair) + "Low", lowByte);
        }
        rig.set("interpTap_1.gain", 0);
        rig.set("interpTap_1.gainLow", 0);
        rig.set("mix_2.gain", 127);
        rig.set("mix_2.gain2", 0);
        setDelayOffset(rig, "interpTap_1.secondTapBase", 0);
        const auto left = lefts(rig.run(std::vector<int32_t>(200, 0), impulse(0x400000, 200)));
        EXPECT_EQ(firstDeparture(left, kRest), lowByte == 0 ? left.size() : 1u);
    }
}

}  // namespace
}  // namespace gs88
