// 3D Auto and 3D Manual: a mono input placed around the listener.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& auto3d() {
    return findInsertionType(0x01, 0x70);
}
const InsertionTypeDescriptor& manual3d() {
    return findInsertionType(0x01, 0x71);
}

// The left output's level in 1024-sample windows for a steady tone.
std::vector<double> leftLevels(Rig& rig, size_t samples) {
    const auto left = lefts(rig.run(sine(700.0, 0x200000, samples)));
    return windowLevels(left, 1024, rig.silence().left);
}

TEST(Auto3D, ThePositionGoesRoundOnceIn2To26OverTheSpeedPairSamples) {
    // The position advances by a quarter of the pair per sample: 0x0800 takes 32768 samples (32 windows) a turn.
    Rig turning(auto3d());
    turning.set("control_2.value", 0x08);
    turning.set("control_2.valueLow", 0x00);
    const auto levels = leftLevels(turning, 80 * 1024);
    const auto [low, high] = std::minmax_element(levels.begin() + 4, levels.begin() + 36);
    EXPECT_GT(*high, 2.0 * *low);
    for (size_t k = 4; k < 40; ++k) EXPECT_NEAR(levels[k + 32], levels[k], 0.1 * (*high - *low)) << k;

    Rig still(auto3d());
    still.set("control_2.value", 0);
    still.set("control_2.valueLow", 0);
    const auto steady = leftLevels(still, 20 * 1024);
    const auto [a, b] = std::minmax_element(steady.begin() + 2, steady.end());
    EXPECT_LT(*b, 1.02 * *a);
}

TEST(Manual3D, ThePositionGlidesToTheTargetAndStays) {
    Rig rig(manual3d());
    const auto levels = leftLevels(rig, 24 * 1024);
    const auto [low, high] = std::minmax_element(levels.begin() + 12, levels.end());
    EXPECT_LT(*high, 1.02 * *low);                                         // settled
    EXPECT_GT(std::abs(levels[0] - levels.back()), 0.05 * levels.back());  // it moved to get there
}

}  // namespace
}  // namespace gs88
