// Gate Reverb: a burst of 24 gate-line taps after a pre-delay and four allpasses.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& gateReverb() {
    return findInsertionType(0x01, 0x56);
}

// The wet signals of a right impulse, which enters the line at once; the right output leaves a sample late.
std::vector<Frame> wetResponse(Rig& rig, size_t samples) {
    rig.set("mix_7.gain", 0);
    rig.set("mix_9.gain", 0);
    return rig.run(std::vector<int32_t>(samples, 0), impulse(0x400000, samples));
}

void setPattern(Rig& rig, const char* mix, const std::vector<int>& gains) {
    for (size_t i = 0; i < gains.size(); ++i) {
        rig.set(std::string(mix) + ".gain" + (i == 0 ? "" : std::to_string(i + 1)), gains[i]);
    }
}

// The level around the window's own mean: the floored DC blocker leaves a small constant residue after any
// input, which the twelve taps add up.
double rms(const std::vector<int32_t>& y, size_t from, size_t to) {
    double mean = 0;
    for (size_t i = from; i < to; ++i) mean += y[i];
    mean /= double(to - from);
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += (y[i] - mean) * (y[i] - mean);
    return std::sqrt(sum / double(to - from));
}

TEST(GateReverb, TheBurstStartsAtThePreDelayAndEndsAtTheLastTap) {
    // Pre-delay 16; the first left tap sits on the gate line's write and the first right one 116 further; the
    // last left tap lies 2080 samples along the line.
    Rig rig(gateReverb());
    const auto frames = wetResponse(rig, 6000);
    const Frame rest = rig.silence();
    const auto left = lefts(frames);
    EXPECT_EQ(firstDeparture(left, rest.left), 16u);
    EXPECT_EQ(firstDeparture(rights(frames), rest.right), 16u + 116u + 1u);
}

TEST(GateReverb, LongAfterTheBurstTheLongestAllpassSetsTheDecay) {
    // Nothing returns from the gate line, so the tail is the allpasses' ringing, the slowest losing 77/128 at
    // each of its 917-sample passes: a factor 0.33 over 2000 samples.
    Rig rig(gateReverb());
    const auto frames = wetResponse(rig, 14000);
    const auto left = lefts(frames);
    const double expected = std::pow(77.0 / 128.0, 2000.0 / 917.0);
    EXPECT_NEAR(rms(left, 12000, 14000) / rms(left, 10000, 12000), expected, 0.06);
}

TEST(GateReverb, TheSweepPatternRaisesOneSideAndLowersTheOther) {
    // Pattern 2: the left gains climb from 0, the right fall to 0, over the same stretch of the line.
    Rig rig(gateReverb());
    const std::vector<int> up = {0, 11, 23, 34, 46, 58, 69, 81, 93, 104, 116, 127};
    const std::vector<int> down(up.rbegin(), up.rend());
    setPattern(rig, "mix_6", up);
    setPattern(rig, "mix_8", down);
    const auto frames = wetResponse(rig, 2400);
    const Frame rest = rig.silence();
    const auto left = lefts(frames);
    const auto right = rights(frames);
    EXPECT_EQ(firstDeparture(left, rest.left), 16u + 297u);  // the first left tap is silent
    // Early in the burst the right side leads; the diffuser's long output keeps both sides busy later on.
    EXPECT_EQ(firstDeparture(right, rest.right), 16u + 116u + 1u);
    EXPECT_GT(rms(right, 134, 700), 2.0 * rms(left, 134, 700));
}

}  // namespace
}  // namespace gs88
