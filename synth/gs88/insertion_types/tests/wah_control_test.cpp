// The guitar wah's control: the pedal value maps through the piece that the sign of its level chooses, and the
// smoothed value glides to it and keeps gliding when no signal plays.

#include "synth/gs88/insertion_types/wah_control.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using descriptor::coef;

// Unit scales throughout; the threshold offset3 of -2^20 splits the pedal range: below it the first piece halves
// the position, above it the second passes it unchanged. The smoother is a one-pole lag of 16/128.
constexpr auto kTable =
    std::array{coef("control_1.value", 16),     coef("control_1.valueLow", 0),   coef("control_1.value2", 0),
               coef("control_1.value3", 0),     coef("control_1.gain", 32),      coef("control_1.offset", 0),
               coef("control_1.offset2", 0),    coef("control_1.gain2", 32),     coef("control_1.gain3", -128),
               coef("control_1.offset3", -32),  coef("control_1.gain4", 64),     coef("control_1.gain4Low", 0),
               coef("control_1.offset4", 0),    coef("control_1.offset4Low", 0), coef("control_1.gain5", 32),
               coef("control_1.gain5Low", 0),   coef("control_1.offset5", 0),    coef("control_1.offset5Low", 0),
               coef("control_1.b0", 16),        coef("control_1.b0Low", 0),      coef("control_1.a1", 112),
               coef("control_1.a1Low", 0),      coef("control_1.gain6", 32),     coef("control_1.gain7", 127),
               coef("control_1.gain7Low", 255), coef("control_1.offset6", 0),    coef("control_1.offset6Low", 0),
               coef("control_1.gain8", 32),     coef("control_1.offset7", 0),    coef("control_1.offset7Low", 0),
               coef("control_1.gain9", 32),     coef("control_1.gain9Low", 0)};
constexpr WahControlIndex kIndex = wahControlIndex(kTable, "control_1");

CoefficientBlock blockWithPedal(int value) {
    CoefficientBlock block;
    for (size_t i = 0; i < kTable.size(); ++i) block.coefficients.set(i, kTable[i].initialValue);
    block.coefficients.set(static_cast<size_t>(kIndex.value), static_cast<uint8_t>(value));
    return block;
}

TEST(WahControl, ThePedalMapsThroughThePieceItsLevelChooses) {
    // value x 2^15 is the position; 2^20 is the threshold.
    struct Case {
        int value;
        int32_t settled;
    };
    for (const Case c : {Case{16, 1 << 18}, Case{24, 3 << 17}, Case{40, 5 << 18}, Case{64, 1 << 21}}) {
        const CoefficientBlock block = blockWithPedal(c.value);
        WahControl control;
        WahControlOutput y{};
        for (int n = 0; n < 400; ++n) y = control.process(block, kIndex);
        EXPECT_NEAR(y.smoothed, c.settled, 16) << c.value;
        EXPECT_NEAR(y.shaped, c.settled, 128) << c.value;
    }
}

TEST(WahControl, TheSmoothedValueGlidesToAMovedPedal) {
    WahControl control;
    const CoefficientBlock low = blockWithPedal(16);
    for (int n = 0; n < 400; ++n) control.process(low, kIndex);
    const CoefficientBlock high = blockWithPedal(64);
    int32_t previous = control.smoothed();
    int calls = 0;
    while (control.process(high, kIndex).smoothed < (1 << 18) + 0.63 * ((1 << 21) - (1 << 18))) {
        ASSERT_GT(control.smoothed(), previous);
        previous = control.smoothed();
        ++calls;
    }
    // A pole at 112/128 reaches 63% in about 7.5 calls.
    EXPECT_GE(calls, 6);
    EXPECT_LE(calls, 8);
}

TEST(WahControl, RandomBlocksStayWithin24Bits) {
    for (uint32_t seed = 1; seed <= 32; ++seed) {
        const CoefficientBlock block = testkit::randomBlock(seed);
        WahControl control;
        for (int n = 0; n < 1000; ++n) {
            const WahControlOutput y = control.process(block, kIndex);
            for (const int32_t v : {y.smoothed, y.shaped}) {
                ASSERT_GE(v, kSampleMin) << seed;
                ASSERT_LE(v, kSampleMax) << seed;
            }
        }
    }
}

}  // namespace
}  // namespace gs88
