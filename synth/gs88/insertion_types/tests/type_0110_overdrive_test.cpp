// Overdrive and Distortion share their program: the drive, the level-dependent gain and the amplifier model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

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

// Below the shaper's threshold every stage is linear: the program is then one transfer function, built here in
// the frequency domain from the block's coefficients, section by section.
class SmallSignalModel {
public:
    explicit SmallSignalModel(const Rig& rig) : rig_(rig) {}

    Complex leftOutput(double hz) const {
        const Complex z1 = unitDelay(hz);
        // Wrapper input of both channels, the left one a sample late, mixed to mono.
        const double in = byte("wrapper.inputFadeRight") / 128 * byte("wrapper.inputGainRight") / 128;
        Complex x = in * (byte("mix_1.gain") / 128 * z1 + byte("mix_1.gain2") / 128) * (byte("gain_1.gain") / 128);
        x *= dcBlockerResponse(rig_, "dcBlocker_1", z1);
        for (const char* pre : {"iir1_1", "iir1_2", "iir1_3"}) x *= firstOrderResponse(rig_, pre, z1);
        for (const char* stage : {"gain", "gain2", "gain3", "gain4", "gain5", "gain6"}) {
            x *= byte(std::string("gainChain_1.") + stage) / 32;
        }
        x *= -shaperGain() * byte("gain_2.gain") / 32;
        x *= firstOrderResponse(rig_, "iir1_4", z1);
        x *= (byte("biquad_1.b0") / 128 + byte("biquad_1.b1") / 32 * z1 + byte("biquad_1.b2") / 128 * z1 * z1) /
             (1.0 - byte("biquad_1.a1") / 32 * z1 - byte("biquad_1.a2") / 128 * z1 * z1);
        const Complex t = x * (byte("gain_3.gain") / 128);
        const Complex i5 =
            t * (pair("iir1_5.b0", 32768) + pair("iir1_5.b1", 32768) * z1) / (1.0 - pair("iir1_5.a1", 32768) * z1);
        const Svf amp = svf("svf2_1", i5, z1);
        const Complex cabinet =
            (byte("biquad_2.sideGain") / 128 * amp.s2 +
             (pair("biquad_2.b0", 8192) + pair("biquad_2.b1", 8192) * z1 + pair("biquad_2.b2", 32768) * z1 * z1) *
                 amp.c) /
            (1.0 - pair("biquad_2.a1", 8192) * z1 - pair("biquad_2.a2", 32768) * z1 * z1);
        const Svf comb = svf("svf2_2", cabinet, z1);
        const Complex f = comb.s1 * (pair("fir_1.gain", 8192) + pair("fir_1.gain2", 32768) * std::pow(z1, 27));
        const Complex m = byte("mix_2.gain2") / 32 * f + byte("mix_2.gain") / 32 * t;
        return m * shelfPairResponse(rig_, "shelfPair_1", z1) * (byte("gain_4.gain") / 128) *
               wrapperOutputGain(rig_, "Left");
    }

private:
    struct Svf {
        Complex s1, c, s2;
    };

    double byte(const std::string& name) const { return coefficientValue(rig_, name); }
    double pair(const std::string& name, double scale) const { return pairValue(rig_, name, scale); }

    // The level-dependent gain with a negative shaper sum: the raw floor value through both offset stages.
    double shaperGain() const {
        const auto clamp = [](double v) { return std::clamp(v, -8388608.0, 8388607.0); };
        const double w = byte("piecewise_1.value");
        const double o1 = clamp(std::floor(byte("offset_1.gain") * w / 128) + byte("offset_1.offset") * 32768);
        const double o2 = clamp(std::floor(byte("offset_2.gain") * o1 / 128) + byte("offset_2.offset") * 131072);
        return std::floor(o2 / 256) / 32768;
    }

    // Integrator s1, high-pass node c and band output s2 of a state-variable section for an input x.
    Svf svf(const std::string& instance, Complex x, Complex z1) const {
        const double k = pair(instance + ".k", 32768), k2 = pair(instance + ".k2", 32768);
        const double unity = byte(instance + ".unity") / 32, unity2 = byte(instance + ".unity2") / 32;
        const double gain = byte(instance + ".gain") / 32, gain2 = byte(instance + ".gain2") / 128;
        const double gain3 = byte(instance + ".gain3") / 128, gain4 = byte(instance + ".gain4") / 128;
        const Complex s1PerS2 = k * z1 / (1.0 - unity * z1);
        const Complex s2 = gain4 * gain * x / ((1.0 - unity2 * z1) / k2 - gain3 * s1PerS2 - gain4 * gain2 * z1);
        return {s1PerS2 * s2, s2 * (1.0 - unity2 * z1) / k2, s2};
    }

    const Rig& rig_;
};

TEST(Overdrive, QuietSignalsFollowTheTransferFunctionOfTheWholeChain) {
    // Drives that leave the twins' chains at the same small gain, so that a clear signal stays below the
    // shaper's threshold.
    const std::pair<const InsertionTypeDescriptor*, int> drives[] = {{&overdrive(), 8}, {&distortion(), 2}};
    for (const auto& [type, drive] : drives) {
        // The comb's second tap, the cabinet's side input and the direct path are opened so that every term of
        // the amplifier takes part.
        Rig probe(*type);
        probe.set("gainChain_1.gain", drive);
        probe.set("fir_1.gain2", 48);
        probe.set("fir_1.gain2Low", 128);
        probe.set("biquad_2.sideGain", 24);
        probe.set("mix_2.gain", 12);
        const CoefficientBlock block = probe.block;
        // 1185 Hz is where the comb's two taps, 27 samples apart, first come back into phase.
        for (double hz : {60.0, 150.0, 400.0, 1000.0, 1185.0, 2500.0, 6000.0, 12000.0}) {
            SCOPED_TRACE(testing::Message() << type->displayName << " at " << hz << " Hz");
            Rig rig(*type, block);
            const double expected = decibels(std::abs(SmallSignalModel(rig).leftOutput(hz)));
            EXPECT_NEAR(decibels(sineGain(rig, hz, 0x10000)), expected, 0.15);
        }
    }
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
