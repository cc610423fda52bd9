// StereoFlanger, its twin Stereo Chorus, and Step Flanger: one modulated line per channel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& stereoFlanger() {
    return findInsertionType(0x01, 0x23);
}
const InsertionTypeDescriptor& stepFlanger() {
    return findInsertionType(0x01, 0x24);
}
const InsertionTypeDescriptor& stereoChorus() {
    return findInsertionType(0x01, 0x42);
}

// The left line's wet signal alone, with the LFO stopped at phase 0 (no modulation on the left tap).
Rig frozenWetLeft(const InsertionTypeDescriptor& type) {
    Rig rig(type);
    rig.set("lfo_1.rate", 0);
    rig.set("lfo_1.rateLow", 0);
    rig.set("mix_3.gain", 0);
    return rig;
}

std::vector<double> deviations(const std::vector<int32_t>& y, int32_t rest) {
    std::vector<double> d;
    for (int32_t v : y) d.push_back(std::abs(static_cast<double>(v - rest)));
    return d;
}

TEST(StereoFlanger, TapOffsetsGiveWholeAndHalfSampleDelays) {
    // The tap's two offset pairs add up to the delay in samples; an odd sum puts the word halfway between two
    // samples. The left input enters a sample late, so 51 samples read back at sample 52.
    struct Case {
        int offset2Low;
        double at52, at53;  // share of the echo on each sample
    };
    for (const Case& c : {Case{51, 1.0, 0.0}, Case{52, 0.5, 0.5}}) {
        SCOPED_TRACE(c.offset2Low);
        Rig rig = frozenWetLeft(stereoFlanger());
        rig.set("mix_1.gain", 0);
        rig.set("interpTap_1.offset2Low", c.offset2Low);
        const int32_t rest = rig.silence().left;
        const auto y = deviations(lefts(rig.run(impulse(0x400000, 100), std::vector<int32_t>(100, 0))), rest);
        const double echo = y[52] + y[53];
        EXPECT_NEAR(y[52] / echo, c.at52, 0.02);
        EXPECT_NEAR(y[53] / echo, c.at53, 0.02);
        for (size_t n = 0; n < 52; ++n) EXPECT_LT(y[n], 1.0) << n;
    }
}

TEST(StereoFlanger, FlangerFeedsBackAndTheChorusDoesNot) {
    // The loop around the line is its 51 samples plus the one-sample feedback register: echoes every 52 samples,
    // each 101/128 (the initial feedback gain) of the last, less the line's gains. The chorus has one echo only.
    // (Sample 52 carries the first echo: the left input enters a sample late.)
    Rig flanger = frozenWetLeft(stereoFlanger());
    Rig chorus = frozenWetLeft(stereoChorus());
    const auto input = impulse(0x400000, 400);
    const std::vector<int32_t> silence(400, 0);
    const auto f = deviations(lefts(flanger.run(input, silence)), flanger.silence().left);
    const auto c = deviations(lefts(chorus.run(input, silence)), chorus.silence().left);
    EXPECT_GT(f[104], 0.7 * f[52]);
    EXPECT_LT(f[104], 0.8 * f[52]);
    EXPECT_GT(f[156], 0.7 * f[104]);
    // What follows the chorus's echo is only the DC blocker's slow tail, under 1% of the echo.
    for (size_t n = 53; n < c.size(); ++n) EXPECT_LT(c[n], 0.01 * c[52]) << n;
}

TEST(StereoFlanger, EachTapReadsItsOwnLine) {
    for (const InsertionTypeDescriptor* type : {&stereoFlanger(), &stereoChorus(), &stepFlanger()}) {
        for (bool leftOnly : {true, false}) {
            SCOPED_TRACE(::testing::Message() << type->displayName << (leftOnly ? " left" : " right"));
            Rig rig(*type);
            const int32_t rest = rig.silence().left;
            const auto x = noise(0x300000, 3000, 3);
            const std::vector<int32_t> zero(x.size(), 0);
            const auto frames = leftOnly ? rig.run(x, zero) : rig.run(zero, x);
            const auto silentSide = leftOnly ? rights(frames) : lefts(frames);
            EXPECT_EQ(firstDeparture(silentSide, rest), silentSide.size());
        }
    }
}

// Delays of the echoes of impulses every `spacing` samples on the left input, the smoothers made instant so the
// taps follow the held value at once.
std::vector<size_t> stepFlangerEchoDelays(int stepRate, int stepRateLow, size_t spacing, size_t count) {
    Rig rig(stepFlanger());
    rig.set("mix_1.gain", 0);
    rig.set("mix_3.gain", 0);
    rig.set("control_1.b0", 127);
    rig.set("control_1.b0Low", 255);
    rig.set("control_1.a1", 0);
    rig.set("control_1.a1Low", 0);
    rig.set("envelope_1.offset", stepRate);
    rig.set("envelope_1.offsetLow", stepRateLow);
    const int32_t rest = rig.silence().left;
    std::vector<int32_t> x(spacing * count, 0);
    for (size_t k = 0; k < count; ++k) x[k * spacing] = 0x400000;
    const auto y = deviations(lefts(rig.run(x, std::vector<int32_t>(x.size(), 0))), rest);
    std::vector<size_t> delays;
    for (size_t k = 0; k < count; ++k) {
        size_t n = k * spacing + 1;
        while (n < y.size() && y[n] < 0x40000) ++n;
        delays.push_back(n - k * spacing);
    }
    return delays;
}

TEST(StepFlanger, DelayMovesOnlyWhenTheStepClockFires) {
    // The clock counts up by (11 << 7) + (66 >> 1) = 1441 per sample from -2^23 and fires once its count is not
    // negative: at sample 0 and every 5822 samples after. Between fires the held value, and so the delay, stays.
    constexpr size_t kSpacing = 128;
    const auto delays = stepFlangerEchoDelays(11, 66, kSpacing, 200);
    size_t changes = 0;
    for (size_t k = 1; k < delays.size(); ++k) {
        if (delays[k] == delays[k - 1]) continue;
        ++changes;
        // Some fire lies between the two echoes' read times.
        const size_t before = (k - 1) * kSpacing + delays[k - 1];
        const size_t after = k * kSpacing + delays[k];
        EXPECT_GT(after / 5822, before / 5822) << "delay changed between samples " << before << " and " << after;
    }
    EXPECT_GE(changes, 3u);
}

TEST(StepFlanger, StoppedClockHoldsTheDelay) {
    // A step rate of 0 fires once at the start and never again.
    const auto delays = stepFlangerEchoDelays(0, 0, 128, 200);
    for (size_t d : delays) EXPECT_EQ(d, delays.front());
}

}  // namespace
}  // namespace gs88
