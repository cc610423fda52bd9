// Tremolo and its twin Auto Pan: an LFO gain on each channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"
#include "test_kit/signal_measures.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& tremolo() {
    return findInsertionType(0x01, 0x25);
}
const InsertionTypeDescriptor& autoPan() {
    return findInsertionType(0x01, 0x26);
}

struct Envelopes {
    std::vector<double> left;
    std::vector<double> right;
};

// Window levels of a 1 kHz sine on both inputs over two LFO cycles (the initial rate turns the LFO once in
// 2^24 / 1599 = 10492 samples), after the smoother has settled.
Envelopes envelopes(const InsertionTypeDescriptor& type) {
    Rig rig(type);
    const auto frames = rig.run(sine(1000.0, kFullScale / 8, 26000));
    const Frame rest = rig.silence();
    Envelopes e{windowLevels(lefts(frames), 160, rest.left), windowLevels(rights(frames), 160, rest.right)};
    e.left.erase(e.left.begin(), e.left.begin() + 30);
    e.right.erase(e.right.begin(), e.right.begin() + 30);
    return e;
}

double spanDb(const std::vector<double>& levels) {
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    return decibels(*high / *low);
}

using test_kit::correlation;

TEST(Tremolo, SquareWaveSwingsTheGainBetweenItsTwoLevels) {
    // The square wave at full scale either way makes the channel gain (20 << 17) + 87/128 of (0 .. 2^23): from
    // 0x280000 to 0x7EFFFF, a swing of 20 log10(8323071 / 2621440) = 10.04 dB.
    const Envelopes e = envelopes(tremolo());
    EXPECT_NEAR(spanDb(e.left), 10.04, 0.5);
    EXPECT_NEAR(spanDb(e.right), 10.04, 0.5);
}

TEST(Tremolo, TremoloMovesBothChannelsTogetherAndAutoPanAgainstEachOther) {
    const Envelopes together = envelopes(tremolo());
    EXPECT_GT(correlation(together.left, together.right), 0.99);
    const Envelopes apart = envelopes(autoPan());
    EXPECT_LT(correlation(apart.left, apart.right), -0.95);
    EXPECT_NEAR(spanDb(apart.right), 10.04, 0.5);
}

TEST(Tremolo, ZeroDepthLeavesTheToneUnmodulated) {
    // Depth gains of 0: each channel gain is the constant offset5 << 17 (and offset6 << 17 on the right).
    Rig rig(tremolo());
    rig.set("lfo_1.gain14", 0);
    rig.set("lfo_1.gain15", 0);
    const auto frames = rig.run(sine(1000.0, kFullScale / 8, 26000));
    auto levels = windowLevels(lefts(frames), 160, rig.silence().left);
    levels.erase(levels.begin(), levels.begin() + 30);
    EXPECT_LT(spanDb(levels), 0.05);
}

}  // namespace
}  // namespace gs88
