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

// A bypassed stage keeps the last two frames of each side as the history, limited to 24 bits, whatever the length
// of the call: a section switched on after it reads them as its x1 and x2.
TEST(MultiEq, TheBypassedHistoryIsTheLastTwoFramesOfEveryCallLength) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        int32_t frames;
        float before_last_left, last_left, before_last_right, last_right;  // the call's last two frames
        int32_t x2_left, x1_left, x2_right, x1_right;
    } cases[] = {
        {2, 3 * step, -5 * step, 7 * step, 9 * step, 3, -5, 7, 9},
        {5, 1.5f, nan, -2.0f, 11 * step, 8388607, 0, -8388608, 11},
        {32, -0.5f, 0.25f, 0.125f, -0.75f, -4194304, 2097152, 1048576, -6291456},
        {7, -0.0f, 1e-9f, 2.5f * step, -2.5f * step, 0, 0, 2, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        multi_eq eq;
        all_pass_through(eq);
        std::vector<float> left(size_t(c.frames), 0.9f), right(size_t(c.frames), -0.9f);
        left[size_t(c.frames - 2)] = c.before_last_left, left[size_t(c.frames - 1)] = c.last_left;
        right[size_t(c.frames - 2)] = c.before_last_right, right[size_t(c.frames - 1)] = c.last_right;
        eq.process(left.data(), right.data(), c.frames);
        eq.set_section(1, {0, 32768, 0, 0, 0}, false);  // y = x1
        eq.set_section(3, {0, 0, 0, 32768, 0}, false);  // y = y1
        float l[2] = {0.0f, 0.0f}, r[2] = {0.0f, 0.0f};
        eq.process(l, r, 2);
        // Section 3 gives its y1, the bypassed history's last frame, then its own first output: the last frame twice.
        EXPECT_EQ(l[0], float(c.x1_left) * step);
        EXPECT_EQ(r[0], float(c.x1_right) * step);
        EXPECT_EQ(l[1], float(c.x1_left) * step);
        EXPECT_EQ(r[1], float(c.x1_right) * step);
        multi_eq second;
        all_pass_through(second);
        second.process(left.data(), right.data(), c.frames);
        second.set_section(4, {0, 0, 32768, 0, 0}, false);  // y = x2
        float l2[1] = {0.0f}, r2[1] = {0.0f};
        second.process(l2, r2, 1);
        EXPECT_EQ(l2[0], float(c.x2_left) * step);
        EXPECT_EQ(r2[0], float(c.x2_right) * step);
    }
}

}  // namespace
}  // namespace smu2000
