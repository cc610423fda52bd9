// Overdrive and Distortion share their program: the drive, the level-dependent gain and the amplifier model.

#include <gtest/gtest.h>

#include <cmath>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& overdrive() {
    return findInsertionType(0x01, 0x10);
}
const InsertionTypeDescriptor& distortion() {
    return findInsertionType(0x01, 0x11);
}

// Output level (RMS around its mean) of a settled 500 Hz sine at a level in dB below full scale.
double outputLevel(const InsertionTypeDescriptor& type, double inputDb) {
    Rig rig(type);
    constexpr size_t kSettle = 6000;
    const auto frames = rig.run(sine(500.0, kFullScale * std::pow(10.0, inputDb / 20.0), kSettle + 8000));
    const auto y = lefts(frames);
    double mean = 0.0;
    for (size_t n = kSettle; n < y.size(); ++n) mean += y[n];
    mean /= static_cast<double>(y.size() - kSettle);
    double sum = 0.0;
    for (size_t n = kSettle; n < y.size(); ++n) sum += (y[n] - mean) * (y[n] - mean);
    return std::sqrt(sum / static_cast<double>(y.size() - kSettle));
}

TEST(Overdrive, TransferCurveIsLinearWhenQuietAndFlattensWhenDriven) {
    for (const InsertionTypeDescriptor* type : {&overdrive(), &distortion()}) {
        SCOPED_TRACE(type->displayName);
        const double levels[] = {-84, -78, -72, -60, -48, -36, -24, -12, -6, 0};
        std::vector<double> out;
        for (double db : levels) out.push_back(decibels(outputLevel(*type, db)));
        // Quiet inputs pass proportionally: 6 dB more in gives 6 dB more out.
        EXPECT_NEAR(out[1] - out[0], 6.0, 0.7);
        EXPECT_NEAR(out[2] - out[1], 6.0, 0.7);
        // Output never falls as the input rises.
        for (size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i], out[i - 1] - 0.5) << levels[i];
        // Driven hard, 24 dB more input adds little output: the curve has flattened.
        EXPECT_LT(out[9] - out[6], 3.0);
        EXPECT_GT(out[9], out[0] + 20.0);
    }
}

TEST(Overdrive, LoudSineComesOutRichInOddHarmonics) {
    Rig rig(overdrive());
    const auto y = lefts(rig.run(sine(300.0, kFullScale / 2, 16000)));
    const double fundamental = amplitudeAt(y, 300.0, 6000);
    EXPECT_GT(decibels(amplitudeAt(y, 900.0, 6000) / fundamental), -25.0);
}

TEST(Overdrive, DistortionSoundsDifferentFromOverdriveForTheSameInput) {
    Rig od(overdrive());
    Rig ds(distortion());
    const auto x = sine(440.0, kFullScale / 4, 6000);
    EXPECT_NE(lefts(od.run(x)), lefts(ds.run(x)));
}

// Index of the first sample at which two rigs' left outputs differ.
size_t firstDifference(Rig& a, Rig& b, const std::vector<int32_t>& x) {
    const auto ya = lefts(a.run(x));
    const auto yb = lefts(b.run(x));
    for (size_t n = 0; n < ya.size(); ++n) {
        if (ya[n] != yb[n]) return n;
    }
    return ya.size();
}

TEST(Overdrive, CombReadsItsSecondTapTwentySevenSamplesAfterTheFirst) {
    const auto x = impulse(0x400000, 200);
    Rig reference(overdrive());
    reference.set("fir_1.gain", 0);
    Rig firstTap(overdrive());
    Rig secondTap(overdrive());
    secondTap.set("fir_1.gain", 0);
    secondTap.set("fir_1.gain2", 64);
    // Only the amplifier path: the direct path would hide nothing but keeps the outputs busy.
    for (Rig* rig : {&reference, &firstTap, &secondTap}) rig->set("mix_2.gain", 0);
    const size_t first = firstDifference(reference, firstTap, x);
    Rig reference2(overdrive());
    reference2.set("fir_1.gain", 0);
    reference2.set("mix_2.gain", 0);
    const size_t second = firstDifference(reference2, secondTap, x);
    ASSERT_LT(first, x.size());
    EXPECT_EQ(second - first, 27u);
}

TEST(Overdrive, QuietSignalsTakeTheShapersFloorValueAsARawSample) {
    // Below the shaper's threshold its sum is negative and it yields the byte "value" as it is: even the largest
    // byte barely moves the level-dependent gain, where the byte as a shifted level would lower it by about 3 dB.
    Rig zero(overdrive());
    Rig full(overdrive());
    full.set("piecewise_1.value", 127);
    const double amplitude = kFullScale / 1000.0;
    EXPECT_NEAR(decibels(sineGain(full, 500.0, amplitude) / sineGain(zero, 500.0, amplitude)), 0.0, 0.05);
}

}  // namespace
}  // namespace gs88
