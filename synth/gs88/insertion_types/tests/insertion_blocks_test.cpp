// The amplitude modulator and the sign-selected level of the multi-effect types.

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace gs88 {
namespace {

CoefficientBlock blockOf(std::initializer_list<int> bytes) {
    CoefficientBlock block;
    int16_t i = 0;
    for (const int byte : bytes) block.coefficients[static_cast<size_t>(i++)] = static_cast<uint8_t>(byte);
    return block;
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
