// Space D: the wet signal of each side is the difference of two swept taps, one per line.

#include <gtest/gtest.h>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& spaceD() {
    return findInsertionType(0x01, 0x43);
}

// The left line is written a sample later than the right, so the right tap reads one sample further back (103
// against 102 samples); the two sweep in step.
void matchTheTaps(Rig& rig) {
    rig.set("interpTap_2.offsetLow", 0x67);
    rig.set("interpTap_2.offset2Low", 0x67);
    rig.set("lfo_1.offset", 0);
}

TEST(SpaceD, TapsInStepOnEqualLinesCancel) {
    // The same signal on both sides fills both lines alike, so each side's difference of the taps is zero and
    // only the dry signal remains; the unmatched taps leave a wet signal.
    const auto input = noise(0x200000, 4000, 7);
    Rig matched(spaceD());
    matchTheTaps(matched);
    Rig dry(spaceD());
    dry.set("mix_2.gain2", 0);
    dry.set("mix_4.gain2", 0);
    Rig unmatched(spaceD());
    const auto cancelled = matched.run(input);
    const auto dryOnly = dry.run(input);
    EXPECT_EQ(lefts(cancelled), lefts(dryOnly));
    EXPECT_EQ(rights(cancelled), rights(dryOnly));
    EXPECT_NE(lefts(unmatched.run(input)), lefts(dryOnly));
}

TEST(SpaceD, TheTwoSidesCarryTheDifferenceInOppositePolarity) {
    // Dry paths off: the left wet signal is y1 - y2 and the right y2 - y1, so the outputs mirror about the rest.
    Rig rig(spaceD());
    rig.set("mix_2.gain", 0);
    rig.set("mix_4.gain", 0);
    const auto frames = rig.run(sine(300.0, 0x200000, 3000));
    const Frame rest = rig.silence();
    double energy = 0;
    for (size_t i = 200; i + 1 < frames.size(); ++i) {
        // The right output leaves one sample after the left.
        const int32_t l = frames[i].left - rest.left;
        const int32_t r = frames[i + 1].right - rest.right;
        EXPECT_NEAR(l, -r, 64) << i;
        energy += double(l) * l;
    }
    EXPECT_GT(energy, 0.0);
}

}  // namespace
}  // namespace gs88
