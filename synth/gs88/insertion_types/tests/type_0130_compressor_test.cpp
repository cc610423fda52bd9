// Compressor and Limiter: a detector on the undelayed input, the gain on the delayed one.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& compressor() {
    return findInsertionType(0x01, 0x30);
}
const InsertionTypeDescriptor& limiter() {
    return findInsertionType(0x01, 0x31);
}

// In silence the gain state recovers to full; this many samples bring both types there.
constexpr size_t kRecovery = 60000;

TEST(Compressor, GainActsOnTheSignalDelayedByTheLookAhead) {
    // An impulse on the right input (which enters at once) leaves the output exactly the look-ahead later:
    // the tap lies 32 samples (Compressor) or 120 samples (Limiter) behind the write.
    for (auto [type, lookAhead] : {std::pair{&compressor(), size_t{32}}, std::pair{&limiter(), size_t{120}}}) {
        SCOPED_TRACE(type->displayName);
        Rig rig(*type);
        rig.runSilence(kRecovery);
        const int32_t rest = rig.silence().left;
        const auto frames = rig.run(std::vector<int32_t>(1000, 0), impulse(0x400000, 1000));
        EXPECT_EQ(firstDeparture(lefts(frames), rest), lookAhead);
    }
}

// Steady output level in dB of a 1 kHz sine at a level in dB below full scale, after the gain has settled.
double outputDb(const InsertionTypeDescriptor& type, double inputDb) {
    Rig rig(type);
    rig.runSilence(kRecovery);
    const auto frames = rig.run(sine(1000.0, kFullScale * std::pow(10.0, inputDb / 20.0), 40000));
    const auto levels = windowLevels(lefts(frames), 3200, rig.silence().left);
    return decibels(levels.back());
}

TEST(Compressor, QuietInputPassesInProportionAndLoudInputIsCompressed) {
    for (const InsertionTypeDescriptor* type : {&compressor(), &limiter()}) {
        SCOPED_TRACE(type->displayName);
        // Far below the threshold (yet well above the 24-bit floor): 6 dB more in, 6 dB more out.
        EXPECT_NEAR(outputDb(*type, -54) - outputDb(*type, -60), 6.0, 0.5);
        // Far above it: 12 dB more in gives much less than 12 dB more out.
        EXPECT_LT(outputDb(*type, 0) - outputDb(*type, -12), 4.0);
    }
}

TEST(Compressor, CompressionStartsNearMinus41DecibelsFullScale) {
    // With the gain state at full (E = 2^23) the detector's level is about 4 x 0.921 x E x |d| / 2^23 against the
    // threshold offset (-3 << 15) + (249 << 7) = -66432: |d| of about 18170, which the wrapper's quarter input gain and
    // the input mix reach at a peak of about 72700, -41 dBFS.
    EXPECT_NEAR(outputDb(compressor(), -48) - outputDb(compressor(), -54), 6.0, 0.5);
    EXPECT_LT(outputDb(compressor(), -30) - outputDb(compressor(), -36), 1.0);
}

TEST(Compressor, LimiterHoldsLoudLevelsFlatterThanTheCompressor) {
    const double compressorRise = outputDb(compressor(), 0) - outputDb(compressor(), -12);
    const double limiterRise = outputDb(limiter(), 0) - outputDb(limiter(), -12);
    EXPECT_LT(limiterRise, compressorRise);
}

}  // namespace
}  // namespace gs88
