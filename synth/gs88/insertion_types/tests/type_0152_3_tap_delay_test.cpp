// 3 Tap Delay and 4 Tap Delay: plain taps of one mono line, the first tap damped and fed back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& threeTapDelay() {
    return findInsertionType(0x01, 0x52);
}
const InsertionTypeDescriptor& fourTapDelay() {
    return findInsertionType(0x01, 0x53);
}

constexpr int32_t kImpulse = 0x400000;

std::vector<size_t> echoes(const std::vector<int32_t>& y, int32_t rest) {
    std::vector<size_t> at;
    for (size_t i = 0; i < y.size(); ++i) {
        if (std::abs(y[i] - rest) > kImpulse / 50) at.push_back(i);
    }
    return at;
}

// A right impulse enters the line in its own sample (the left input would enter a sample late); the right output
// leaves one sample late.
std::vector<Frame> rightImpulse(Rig& rig, size_t samples) {
    return rig.run(std::vector<int32_t>(samples, 0), impulse(kImpulse, samples));
}

TEST(ThreeTapDelay, TapsAndTheCentreFeedbackFallWhereTheyAreSet) {
    // Left tap 6400, right 7520, centre 9600 to both; the centre returns to the line a sample after its tap, so
    // the second round of every tap comes 9601 samples after the first.
    Rig rig(threeTapDelay());
    const auto frames = rightImpulse(rig, 19300);
    const Frame rest = rig.silence();
    EXPECT_EQ(echoes(lefts(frames), rest.left), (std::vector<size_t>{6400, 9600, 16001, 19201}));
    EXPECT_EQ(echoes(rights(frames), rest.right), (std::vector<size_t>{1, 7521, 9601, 17122, 19202}));
}

TEST(ThreeTapDelay, WithTheSideTapsSilentBothOutputsCarryTheSameCentreEcho) {
    Rig rig(threeTapDelay());
    rig.set("mix_3.gain2", 0);
    rig.set("mix_5.gain2", 0);
    rig.set("mix_2.gain", 0);  // no feedback: the line holds only the input
    const auto frames = rightImpulse(rig, 20000);
    const Frame rest = rig.silence();
    EXPECT_EQ(echoes(lefts(frames), rest.left), (std::vector<size_t>{9600}));
    EXPECT_EQ(echoes(rights(frames), rest.right), (std::vector<size_t>{1, 9601}));
    EXPECT_EQ(frames[9600].left - rest.left, frames[9601].right - rest.right);
}

TEST(FourTapDelay, TheSpreadRowsPlaceTheTaps) {
    // Taps 1 to 4 at 16000, 9600, 12800 and 6400 samples; tap 1 alone enters the left side at -103/128 and the
    // right at +25/128.
    Rig rig(fourTapDelay());
    rig.set("mix_2.gain", 0);
    const auto frames = rightImpulse(rig, 16100);
    const Frame rest = rig.silence();
    EXPECT_EQ(echoes(lefts(frames), rest.left), (std::vector<size_t>{6400, 9600, 12800, 16000}));

    Rig alone(fourTapDelay());
    for (const char* level : {"gain_3.gain", "gain_4.gain", "gain_5.gain", "mix_2.gain", "mix_7.gain"}) {
        alone.set(level, 0);
    }
    const auto one = rightImpulse(alone, 16100);
    const Frame idle = alone.silence();
    const double left = one[16000].left - idle.left;
    const double right = one[16001].right - idle.right;
    EXPECT_LT(left, 0.0);
    EXPECT_NEAR(left / right, -103.0 / 25.0, 0.05);
}

TEST(FourTapDelay, TheFirstTapFeedsBackThroughTheDampingFilter) {
    // Only tap 1 heard: its repeats come 16001 samples apart and shrink by the feedback level 40/128.
    Rig rig(fourTapDelay());
    for (const char* level : {"gain_3.gain", "gain_4.gain", "gain_5.gain"}) rig.set(level, 0);
    const auto frames = rightImpulse(rig, 32100);
    const int32_t rest = rig.silence().left;
    const auto left = lefts(frames);
    EXPECT_EQ(echoes(left, rest), (std::vector<size_t>{16000, 32001}));
    EXPECT_NEAR(double(left[32001] - rest) / double(left[16000] - rest), 40.0 / 128.0, 0.01);
}

}  // namespace
}  // namespace gs88
