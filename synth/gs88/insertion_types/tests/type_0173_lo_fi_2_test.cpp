// Lo-Fi 2: waveshaper, modulation and free-running noise sources.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& loFi2() {
    return findInsertionType(0x01, 0x73);
}

TEST(LoFi2, TheWaveshaperAddsOddHarmonicsFromTheSignedSquareAndTheCube) {
    // The signed square and the cube of a sine are odd functions: they add the third harmonic, not the second.
    const auto harmonics = [](bool shaped) {
        Rig rig(loFi2());
        rig.set("iir1_1.b0", 0x7F);  // the left filter open
        rig.set("iir1_1.b1", 0);
        rig.set("iir1_1.a1", 0);
        if (!shaped) {
            rig.set("mix_3.gain2", 0);
            rig.set("mix_3.gain3", 0);
        }
        const auto left = lefts(rig.run(sine(500.0, 0x600000, 16000)));
        return std::array{amplitudeAt(left, 500.0, 4000), amplitudeAt(left, 1000.0, 4000),
                          amplitudeAt(left, 1500.0, 4000)};
    };
    const auto plain = harmonics(false);
    const auto shaped = harmonics(true);
    EXPECT_LT(plain[2], 1e-3 * plain[0]);
    EXPECT_GT(shaped[2], 1e-2 * shaped[0]);
    EXPECT_LT(shaped[1], 1e-3 * shaped[0]);
}

TEST(LoFi2, TheRecursionNoiseRunsInSilenceAndRepeatsFromTheStart) {
    // Two programs started together give the same wrapping sequence, through silence alone.
    const auto noiseOf = [] {
        Rig rig(loFi2());
        rig.set("mix_5.gain3", 0x7F);
        return lefts(rig.runSilence(4000));
    };
    const auto a = noiseOf();
    EXPECT_EQ(a, noiseOf());
    const auto [low, high] = std::minmax_element(a.begin() + 100, a.end());
    EXPECT_LT(*low, 128);  // both sides of the rest
    EXPECT_GT(*high, 128);
}

TEST(LoFi2, WithTheNoiseAndTheModulationOffSilenceRestsAtTheRoundingOffset) {
    // The floored DC blockers keep a small residue after any input, so the signal registers reach 0 only at the
    // unit's reset; from then on silence gives the rounding offset alone.
    Rig rig(loFi2());
    rig.run(noise(0x200000, 500, 5));
    rig.run(std::vector<int32_t>(5000, 0));
    rig.program().reset();
    ASSERT_TRUE(rig.isIdle());
    const auto frames = rig.runSilence(200);
    for (size_t i = 1; i < frames.size(); ++i) {  // the first right sample is the one held from before
        EXPECT_EQ(frames[i].left, 128);
        EXPECT_EQ(frames[i].right, 128);
    }
}

}  // namespace
}  // namespace gs88
