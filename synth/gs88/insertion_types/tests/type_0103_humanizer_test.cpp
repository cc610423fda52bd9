#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;
using Complex = std::complex<double>;

const InsertionTypeDescriptor& humanizer() {
    return findInsertionType(0x01, 0x03);
}

double pair(int high, int low, double scale) {
    return (high * 256 + low) / scale;
}

// One formant resonator linearised: integrator and tuning weights k = k2 and the damping gain4; returns the
// integrator s1, the band output s2 and the pre-integrator node e for a formant input of 1.
struct Formant {
    double k, gain4;
    struct Outputs {
        Complex s1, s2, e;
    };
    Outputs at(double w) const {
        const Complex z1 = std::polar(1.0, -w);
        const Complex s2 = 0.5 * k * gain4 * (1.0 + z1) / ((1.0 - z1) + k * gain4 * z1 + k * k * z1 / (1.0 - z1));
        return {k * z1 * s2 / (1.0 - z1), s2, s2 * (1.0 - z1) / k};
    }
};

const Formant kF1 = {pair(25, 162, 32768), pair(15, 128, 32768)};
const Formant kF2 = {pair(11, 82, 8192), pair(19, 0, 32768)};
const Formant kF3 = {pair(7, 60, 32768), pair(28, 0, 32768)};
const Formant kF4 = {pair(20, 144, 8192), pair(27, 0, 32768)};

// Bank A weighs F1's band and integrator outputs and F2's band output and node, bank B likewise F3 and F4.
Complex bankA(double w) {
    const auto a = kF1.at(w);
    const auto b = kF2.at(w);
    return 1.25 * (pair(63, 128, 8192) * a.s2 + pair(24, 0, 8192) * a.s1) +
           1.25 * (pair(24, 0, 8192) * b.s2 + pair(9, 0, 8192) * b.e);
}
Complex bankB(double w) {
    const auto a = kF3.at(w);
    const auto b = kF4.at(w);
    return 1.25 * (pair(32, 0, 8192) * a.s2 + pair(24, 0, 8192) * a.s1) +
           1.25 * (pair(30, 128, 8192) * b.s2 + pair(15, 128, 8192) * b.e);
}

// Everything around the banks with the drive off: the mono mix of the input and its one-sample-late copy,
// the DC blocker, the unity shelf, the output gain and the wrapper.
double frame(double w) {
    const Complex z1 = std::polar(1.0, -w);
    const double g2 = pair(127, 192, 32768);
    const double k = pair(-1, 128, 32768);
    const Complex dcBlocker = g2 * (1.0 - z1) / (1.0 - (1.0 + k) * z1);
    const double wrapper = (127.0 / 128) * (32.0 / 128) * (127.0 / 128) * (127.0 / 32) * (127.0 / 128);
    return std::abs(0.5 * (1.0 + z1) * dcBlocker) * (127.0 / 128) * (127.0 / 128) * (94.0 / 128) * wrapper;
}

double omega(double hz) {
    return 2.0 * std::numbers::pi * hz / kSampleRate;
}

// Drive off: the formants hear the high-passed input itself.
void linearise(Rig& rig) {
    rig.set("mix_3.gain", 32);
    rig.set("mix_3.gain2", 0);
}

const double kFrequencies[] = {150, 300, 500, 800, 1000, 1300, 1800, 2500, 3300, 5000};

TEST(Humanizer, FirstVowelSoundsThroughBankAFormants) {
    Rig rig(humanizer());
    linearise(rig);
    for (double hz : kFrequencies) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        const double expected = decibels(std::abs(bankA(omega(hz))) * frame(omega(hz)) * 0.99997);
        EXPECT_NEAR(decibels(sineGain(rig, hz, 0x100000)), expected, 0.5);
    }
}

TEST(Humanizer, VowelChangeGlidesOverToBankBEvenThroughSilence) {
    Rig rig(humanizer());
    linearise(rig);
    rig.set("control_1.offset", -64);
    rig.set("control_1.gain2", 127);
    rig.set("control_1.gain2Low", 255);
    rig.runSilence(2000);
    for (double hz : kFrequencies) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        const double expected = decibels(std::abs(bankB(omega(hz))) * frame(omega(hz)));
        EXPECT_NEAR(decibels(sineGain(rig, hz, 0x100000)), expected, 0.5);
    }
}

TEST(Humanizer, ResetSilencesTheFiltersButKeepsTheVowel) {
    Rig rig(humanizer());
    linearise(rig);
    rig.set("control_1.offset", -64);
    rig.set("control_1.gain2", 127);
    rig.set("control_1.gain2Low", 255);
    rig.run(noise(0x300000, 2000, 8));
    rig.program().reset();
    EXPECT_TRUE(rig.isIdle());
    // Still bank B: its low formant near 300 Hz, not bank A's near 1 kHz.
    for (double hz : {300.0, 1000.0}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        const double expected = decibels(std::abs(bankB(omega(hz))) * frame(omega(hz)));
        EXPECT_NEAR(decibels(sineGain(rig, hz, 0x100000)), expected, 0.5);
    }
}

TEST(Humanizer, GlideRateSetsHowSoonTheOldVowelFadesToHalf) {
    // Rate pair 0:127 with k 16: the control value moves 16/128 x 127/32768 of its distance per sample.
    const double timeConstant = 1.0 / ((16.0 / 128) * (127.0 / 32768));
    Rig rig(humanizer());
    linearise(rig);
    // 1 kHz is bank A's first formant, where bank B is some 40 dB quieter: its level follows bank A's weight.
    constexpr size_t kWindow = 320;
    constexpr size_t kSettle = 4000;
    const auto x = sine(1000.0, 0x100000, kSettle + 8000);
    const auto settled = lefts(rig.run(std::span(x).subspan(0, kSettle)));
    const double start = amplitudeAt(std::span(settled).subspan(kSettle - kWindow), 1000.0, 0);
    rig.set("control_1.offset", -64);
    const auto y = lefts(rig.run(std::span(x).subspan(kSettle)));
    double halfTime = 0.0;
    for (size_t at = 0; at + kWindow <= y.size(); at += 32) {
        if (amplitudeAt(std::span(y).subspan(at, kWindow), 1000.0, 0) < start / 2) {
            halfTime = static_cast<double>(at) + kWindow / 2.0;
            break;
        }
    }
    EXPECT_NEAR(halfTime, timeConstant * std::log(2.0), 0.15 * timeConstant * std::log(2.0));
}

TEST(Humanizer, DriveSwitchSendsAnOverdrivenCopyIntoTheFormants) {
    // Third harmonic over fundamental of a loud 1 kHz tone, with the formants fed directly or through the drive.
    const auto thirdHarmonic = [](bool driven) {
        Rig rig(humanizer());
        rig.set("mix_3.gain", driven ? 0 : 32);
        rig.set("mix_3.gain2", driven ? 32 : 0);
        const auto y = lefts(rig.run(sine(1000.0, 0x200000, 12000)));
        return decibels(amplitudeAt(y, 3000.0, 4000) / amplitudeAt(y, 1000.0, 4000));
    };
    EXPECT_GT(thirdHarmonic(true), thirdHarmonic(false) + 30.0);
    EXPECT_GT(thirdHarmonic(true), -35.0);
}

}  // namespace
}  // namespace gs88
