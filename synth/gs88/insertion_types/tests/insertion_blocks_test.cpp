// The amplitude modulator and the sign-selected level of the multi-effect types.

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace gs88 {
namespace {

CoefficientBlock blockOf(std::initializer_list<int> bytes) {
    CoefficientBlock block;
    int16_t i = 0;
    for (const int byte : bytes) block.coefficients.set(static_cast<size_t>(i++), static_cast<uint8_t>(byte));
    return block;
}

// Programs multiply by the widened words the block keeps beside each byte, so a rewrite must move both readings:
// each byte is written over one of the other sign and the other ends of the range.
TEST(CoefficientReads, EveryRewriteMovesTheSignedAndTheLowReading) {
    struct Case {
        uint8_t byte;
        int32_t asSigned;
        int32_t asLow;
    };
    constexpr Case kCases[] = {{0x00, 0, 0}, {0x01, 1, 1}, {0x7F, 127, 127}, {0x80, -128, 128}, {0xFF, -1, 255}};
    for (const Case& before : kCases) {
        for (const Case& after : kCases) {
            CoefficientBlock block = blockOf({before.byte, before.byte});
            block.coefficients.set(1, after.byte);
            EXPECT_EQ(block.coefficients[1], after.byte);
            EXPECT_EQ(coef(block, 1), after.asSigned) << int{before.byte} << " then " << int{after.byte};
            EXPECT_EQ(lowCoef(block, 1), after.asLow) << int{before.byte} << " then " << int{after.byte};
            EXPECT_EQ(coef(block, 0), before.asSigned);
            // A product of 2^20 at unit scale reads the signed byte: 2^13 per step.
            EXPECT_EQ(q7(block, 1, sat(int32_t{1 << 20})), after.asSigned * 8192);
            EXPECT_EQ(w15(block, CoefficientPair{0, 1}, sat(int32_t{1 << 20})), before.asSigned * 8192 + after.asLow * 32);
        }
    }
}

TEST(Vca, TheControlScalesTheSignalAndTheCrossTermAddsTheSecondControl) {
    const CoefficientBlock none = blockOf({0});
    const CoefficientBlock half = blockOf({64});
    EXPECT_EQ(vca(none, 0, 0x200000, 0x400000, 0x100000), 0x100000);            // half of x
    EXPECT_EQ(vca(none, 0, 0x200000, 0, 0x100000), 0);                          // closed
    EXPECT_EQ(vca(half, 0, 0x200000, 0x400000, 0x100000), 0x100000 + 0x80000);  // plus half of the second
    EXPECT_EQ(vca(half, 0, 0x7FFFFF, 0x7FFFFF, 0x7FFFFF), 0x7FFFFF);            // saturated
}

TEST(SignSelectedLevel, TheSignOfTheProductChoosesBetweenTwoLevelBytes) {
    // gain, then the level for a negative product, then the other.
    const CoefficientBlock block = blockOf({-3, 40, -20});
    EXPECT_EQ(signSelectedLevel(block, 0, 1, 2, 5), 40 << 17);  // -15: negative
    EXPECT_EQ(signSelectedLevel(block, 0, 1, 2, -5), -20 << 17);
    EXPECT_EQ(signSelectedLevel(block, 0, 1, 2, 0), -20 << 17);  // zero is not negative
    const CoefficientBlock fullScale = blockOf({1, 127, -128});
    EXPECT_EQ(signSelectedLevel(fullScale, 0, 1, 2, -1), kSampleMax);
    EXPECT_EQ(signSelectedLevel(fullScale, 0, 1, 2, 1), kSampleMin);
}

}  // namespace
}  // namespace gs88
