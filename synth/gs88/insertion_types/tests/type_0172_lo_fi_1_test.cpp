// Lo-Fi 1: limiter, requantiser, sample-and-hold and filters on a mono sum.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& loFi1() {
    return findInsertionType(0x01, 0x72);
}

// Requantiser, post-filter and mix passing the held value straight to the left output.
void passTheHeldValue(Rig& rig) {
    rig.set("gainChain_2.gain", 0x7F);
    rig.set("gainChain_2.gainLow", 0xFF);
    rig.set("gainChain_2.gain2", 0x7F);
    for (int g = 3; g <= 10; ++g) rig.set("gainChain_2.gain" + std::to_string(g), 0x20);
    rig.set("offset_1.offset", 0);
    rig.set("fir_2.gain", 0);
    rig.set("fir_2.gain2", 0x7F);
    rig.set("iir1_5.b0", 0x7F);
    rig.set("iir1_5.b1", 0);
    rig.set("iir1_5.a1", 0);
    rig.set("mix_4.gain2", 0);
}

TEST(LoFi1, TheHoldLastsAWholeNumberOfSamplesSetByTheHoldPeriod) {
    // A new value every floor(value / 16) + 2 samples.
    const struct {
        int value;
        size_t samples;
    } cases[] = {{8, 2}, {15, 2}, {16, 3}, {40, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Rig rig(loFi1());
        passTheHeldValue(rig);
        rig.set("const_1.value", c.value);
        rig.runSilence(60000);  // the limiter's gain recovers from 0
        const auto left = lefts(rig.run(sine(1000.0, 0x40000, 3000)));
        std::vector<size_t> changes;
        for (size_t i = 1000; i < left.size(); ++i) {
            if (left[i] != left[i - 1]) changes.push_back(i);
        }
        ASSERT_GT(changes.size(), 100u);
        for (size_t i = 1; i < changes.size(); ++i) ASSERT_EQ(changes[i] - changes[i - 1], c.samples) << i;
    }
}

TEST(LoFi1, TheDryPathIsTheMonoSumOnBothSides) {
    // Balance at the dry end: both outputs carry the DC-blocked mono sum, the right one a sample later.
    Rig rig(loFi1());
    rig.set("mix_5.gain", 0x7F);
    rig.set("mix_5.gain2", 0);
    rig.set("mix_6.gain", 0x7F);
    rig.set("mix_6.gain2", 0);
    const auto frames = rig.run(noise(0x200000, 2000, 3), noise(0x200000, 2000, 4));
    for (size_t i = 0; i + 1 < frames.size(); ++i) ASSERT_EQ(frames[i].left, frames[i + 1].right) << i;
}

}  // namespace
}  // namespace gs88
