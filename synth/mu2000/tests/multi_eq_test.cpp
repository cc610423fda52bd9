// The master EQ output stage: 24-bit direct-form-I sections with pass-through bookkeeping.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "synth/mu2000/effect_bus/multi_eq.hpp"

namespace smu2000 {
namespace {

constexpr eq_section_coefficients identity = {32768, 0, 0, 0, 0};
constexpr float step = 1.0f / 8388608.0f;

void all_pass_through(multi_eq& eq) {
    for (int32_t s = 0; s < multi_eq_sections; ++s) eq.set_section(s, identity, true);
}

// Section 0 active with the coefficients, the others pass-through.
multi_eq one_section(const eq_section_coefficients& c) {
    multi_eq eq;
    all_pass_through(eq);
    eq.set_section(0, c, false);
    return eq;
}

TEST(MultiEq, EveryPassThroughLeavesTheSamplesBitForBit) {
    multi_eq eq;
    all_pass_through(eq);
    EXPECT_TRUE(eq.all_pass_through());
    std::vector<float> left = {0.1f, -1.5f, 3.0f, 1e-9f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> right = {2.0f, -7.25f, 0.333f, 1.0f, -1.0f, std::numeric_limits<float>::infinity()};
    const std::vector<float> l0 = left, r0 = right;
    eq.process(left.data(), right.data(), int32_t(left.size()));
    for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(left[i]), std::bit_cast<uint32_t>(l0[i]));
        EXPECT_EQ(std::bit_cast<uint32_t>(right[i]), std::bit_cast<uint32_t>(r0[i]));
    }
}

TEST(MultiEq, AnActiveSectionQuantisesTowardZeroAndLimitsTheInput) {
    multi_eq eq = one_section(identity);
    EXPECT_FALSE(eq.all_pass_through());
    std::vector<float> left = {1.5f, 0.3f, -2.5f * step, -0.8f * step, -4.0f};
    std::vector<float> right = {-1.5f, 100.5f * step, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    eq.process(left.data(), right.data(), 5);
    EXPECT_EQ(left[0], 8388607.0f * step);
    EXPECT_EQ(left[1], std::trunc(0.3f * 8388608.0f) * step);
    EXPECT_EQ(left[2], -2.0f * step);
    EXPECT_EQ(left[3], 0.0f);
    EXPECT_EQ(left[4], -1.0f);
    EXPECT_EQ(right[0], -1.0f);
    EXPECT_EQ(right[1], 100.0f * step);
    EXPECT_EQ(right[2], 0.0f) << "NaN gives 0";
    EXPECT_EQ(right[3], 8388607.0f * step);
    EXPECT_EQ(right[4], -1.0f);
}

TEST(MultiEq, TheAccumulatorSaturatesAtTwentyFourBits) {
    multi_eq eq = one_section({65536, -1, 0, 0, 0});
    // Left, frame 0: 65536 x 2^22 = 2^38.
    std::vector<int32_t> pairs = {4194304, 32768, -4194304, -4194304};
    eq.run_section(0, pairs.data(), 2);
    EXPECT_EQ(pairs[0], 8388607) << "acc 2^38";
    EXPECT_EQ(pairs[1], 65536);  // 65536 x 32768 = 2^31, / 2^15
    // Right side, frame 1: 65536 x -2^22 - 32768 = -(2^38 + 32768).
    EXPECT_EQ(pairs[3], -8388608);
    multi_eq big = one_section({1 << 30, 0, 0, 1 << 30, 0});
    std::vector<int32_t> loud = {8388607, -8388608, 8388607, -8388608};
    big.run_section(0, loud.data(), 2);
    EXPECT_EQ(loud, (std::vector<int32_t>{8388607, -8388608, 8388607, -8388608}));
}

TEST(MultiEq, ASectionSwitchedOnContinuesFromTheHistoryItFollowed) {
    // y = x / 2 + y1 / 2: on a constant input its history makes it continue at the input's level.
    multi_eq eq;
    all_pass_through(eq);
    std::vector<float> left(32, 0.5f), right(32, -0.25f);
    eq.process(left.data(), right.data(), 32);
    eq.set_section(2, {16384, 0, 0, 16384, 0}, false);
    std::vector<float> l2(4, 0.5f), r2(4, -0.25f);
    eq.process(l2.data(), r2.data(), 4);
    EXPECT_EQ(l2[0], 0.5f);
    EXPECT_EQ(r2[0], -0.25f);
}

TEST(MultiEq, SingleFramePassesKeepTheTwoFrameHistory) {
    multi_eq eq;
    all_pass_through(eq);
    for (int32_t v = 1; v <= 3; ++v) {
        float l = float(v) * step, r = -float(v) * step;
        eq.process(&l, &r, 1);
    }
    eq.set_section(4, {0, 0, 32768, 0, 0}, false);  // y = x2
    float l = 4 * step, r = -4 * step;
    eq.process(&l, &r, 1);
    EXPECT_EQ(l, 2 * step);
    EXPECT_EQ(r, -2 * step);
}

}  // namespace
}  // namespace smu2000
