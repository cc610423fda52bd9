#include "synth/gs88/insertion_types/node_range.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {
namespace {

constexpr int16_t kFirst = 0;
constexpr int16_t kSecond = 1;
constexpr int16_t kLow = 2;

constexpr std::array<BoundedNode, 1> kUnitMix = {boundedNode(byteTerm(kFirst, 7), byteTerm(kSecond, 7))};
constexpr std::array<BoundedNode, 1> kScaledGain = {boundedNode(byteTerm(kFirst, 5))};
constexpr std::array<BoundedNode, 1> kPairAndOffset = {
    boundedNode(pairTerm({kFirst, kLow}, 7), offsetTerm(kSecond, 1 << 15))};
constexpr std::array<BoundedNode, 2> kTwoNodes = {boundedNode(byteTerm(kFirst, 5)), boundedNode(byteTerm(kSecond, 7))};

// Whether the node, summed at every combination of its signals' rails, keeps its clamp idle: what the check must
// tell without knowing the signals.
bool clampIdleAtEveryRail(const std::function<int32_t(Signal24, Signal24)>& node) {
    const Signal24 rails[] = {sat(kSampleMin), sat(kSampleMax), sat(0)};
    for (Signal24 a : rails) {
        for (Signal24 b : rails) {
            const int32_t sum = node(a, b);
            if (sat(sum) != sum) return false;
        }
    }
    return true;
}

CoefficientBlock blockOf(int first, int second, int low = 0) {
    CoefficientBlock block{};
    block.coefficients.set(kFirst, static_cast<uint8_t>(first));
    block.coefficients.set(kSecond, static_cast<uint8_t>(second));
    block.coefficients.set(kLow, static_cast<uint8_t>(low));
    return block;
}

// Over every pair of bytes the check passes exactly the coefficients for which no signal can make the node clip:
// a sum of two unit-scale products of independent signals, and a scale-4 gain.
TEST(NodeRange, TheCheckPassesExactlyTheCoefficientsThatKeepTheNodeInRangeAtEveryRail) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const CoefficientBlock b = blockOf(first, second);
            const bool unitMix =
                clampIdleAtEveryRail([&](Signal24 x, Signal24 y) { return q7(b, kFirst, x) + q7(b, kSecond, y); });
            ASSERT_EQ(nodesInRange<kUnitMix>(b), unitMix) << first << " " << second;
        }
        const CoefficientBlock b = blockOf(first, 0);
        const bool scaledGain = clampIdleAtEveryRail([&](Signal24 x, Signal24) { return q5(b, kFirst, x); });
        ASSERT_EQ(nodesInRange<kScaledGain>(b), scaledGain) << first;
    }
}

// A 16-bit pair floors its two products apart, both of one signal: the check takes each product's extremes on
// their own, so it may refuse a node that stays in range, but never passes one that clips at a rail or beside one.
TEST(NodeRange, APairWithAnOffsetPassesOnlyWhenItCannotClip) {
    const Signal24 signals[] = {sat(kSampleMin),       sat(kSampleMin + 1), sat(kSampleMin + 255),
                                sat(kSampleMax - 255), sat(kSampleMax - 1), sat(kSampleMax)};
    int passed = 0;
    for (int high = 0; high < 256; ++high) {
        for (int low = 0; low < 256; low += 5) {
            for (int offset : {0, 1, 0xFF, 0x80}) {
                const CoefficientBlock b = blockOf(high, offset, low);
                if (!nodesInRange<kPairAndOffset>(b)) continue;
                ++passed;
                for (Signal24 x : signals) {
                    const int32_t sum = w15(b, {kFirst, kLow}, x) + coef(b, kSecond) * (1 << 15);
                    ASSERT_EQ(sat(sum), sum) << high << " " << low << " " << offset << " " << x;
                }
            }
        }
    }
    EXPECT_TRUE(nodesInRange<kPairAndOffset>(blockOf(127, 0, 255)));
    EXPECT_FALSE(nodesInRange<kPairAndOffset>(blockOf(127, 1, 255)));
    EXPECT_GT(passed, 0);
}

TEST(NodeRange, EveryNodeMustPassForTheListToPass) {
    struct Case {
        int first;
        int second;
        bool inRange;
    };
    const Case cases[] = {
        {32, 127, true}, {33, 127, false}, {32, 0x80, false}, {0xE1, 0x81, true}, {0xE0, 0x81, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
        EXPECT_EQ(nodesInRange<kTwoNodes>(blockOf(c.first, c.second)), c.inRange);
    }
}

}  // namespace
}  // namespace gs88
