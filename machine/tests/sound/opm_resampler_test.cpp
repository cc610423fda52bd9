#include "machine/sound/opm_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "synth/common/sample_rate/tests/kit/tone_measure.hpp"

namespace tavro {
namespace {

using srctest::channel;
using srctest::decibels;
using srctest::rms;
using srctest::toneAmplitude;
using srctest::zeroCrossingFrequency;

constexpr double kInputRate = 62500.0;
constexpr double kOutputRate = 48000.0;

OpmResampler& designed() {
    static OpmResampler resampler = [] {
        OpmResampler r;
        char error[160];
        EXPECT_TRUE(r.design(error));
        return r;
    }();
    resampler.clear();
    return resampler;
}

// Resamples `seconds` of a sine of peak `amplitude` at `hz` (left; the right channel in opposite phase).
std::vector<float> resampleSine(double hz, double seconds, double amplitude) {
    OpmResampler& r = designed();
    std::vector<float> out;
    uint64_t n = 0;
    const auto frames = static_cast<size_t>(seconds * kOutputRate);
    for (size_t i = 0; i < frames; ++i) {
        while (r.needsInput()) {
            const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n++) / kInputRate);
            r.push(static_cast<float>(v), static_cast<float>(-v));
        }
        const OpmResampler::Frame f = r.output();
        out.push_back(f.left);
        out.push_back(f.right);
    }
    return out;
}

TEST(OpmResampler, TakesOneHundredTwentyFiveInputFramesForEveryNinetySix) {
    OpmResampler& r = designed();
    EXPECT_EQ(r.taps(), 190);
    int pushed = 0;
    for (int i = 0; i < 96 * 10; ++i) {
        while (r.needsInput()) {
            r.push(0.0f, 0.0f);
            ++pushed;
        }
        r.output();
    }
    EXPECT_EQ(pushed, 125 * 10 - 1);  // the 1250th frame is the first the next output needs
}

TEST(OpmResampler, AOneKilohertzSineKeepsItsPitchAndLevel) {
    const std::vector<float> out = resampleSine(1000.0, 1.0, 8000.0);
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        const std::vector<double> steady = channel(out, side, 480);
        EXPECT_NEAR(zeroCrossingFrequency(steady, kOutputRate), 1000.0, 0.01);
        EXPECT_NEAR(decibels(toneAmplitude(steady, 1000.0, kOutputRate) / 8000.0), 0.0, 0.1);
    }
}

// Input above the output's Nyquist frequency would fold back into the audible band (28 kHz to 20 kHz); the
// design's stop band, the Blackman-Harris window's -92 dB side lobes, holds it under -90 dB, while a tone
// just inside the pass band comes through whole.
TEST(OpmResampler, ContentAbove24KilohertzIsRemoved) {
    for (double hz : {24500.0, 26000.0, 28000.0, 31000.0}) {
        SCOPED_TRACE(hz);
        const std::vector<double> steady = channel(resampleSine(hz, 0.25, 8000.0), 0, 480);
        EXPECT_LT(decibels(rms(steady) * std::sqrt(2.0) / 8000.0), -90.0);
    }
    const std::vector<double> passed = channel(resampleSine(18000.0, 0.25, 8000.0), 0, 480);
    EXPECT_NEAR(decibels(toneAmplitude(passed, 18000.0, kOutputRate) / 8000.0), 0.0, 0.1);
}

// After silence, a single-frame impulse on either side rings through every tap: the frame stays among the
// newest 190 inputs for 190 x 96 / 125 = 146 outputs, whose values on that side are the row coefficients
// and so nearly all nonzero, while the other side stays exactly zero; once it has left the history the output
// is exactly zero again.
TEST(OpmResampler, AnImpulseAfterSilenceRingsThroughEveryTapOnItsSide) {
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        OpmResampler& r = designed();
        uint64_t pushed = 0;
        const uint64_t impulseAt = 1000;
        int ringing = 0;
        int lastRinging = -1;
        for (int i = 0; i < 2000; ++i) {
            while (r.needsInput()) {
                const float v = pushed++ == impulseAt ? 8000.0f : 0.0f;
                r.push(side == 0 ? v : 0.0f, side == 1 ? v : 0.0f);
            }
            const OpmResampler::Frame f = r.output();
            EXPECT_EQ(side == 0 ? f.right : f.left, 0.0f);
            if ((side == 0 ? f.left : f.right) != 0.0f) {
                ++ringing;
                lastRinging = i;
            }
        }
        EXPECT_GE(ringing, 140);
        EXPECT_LE(ringing, 147);
        EXPECT_NEAR(lastRinging, (impulseAt + 190) * 96 / 125, 2);
    }
}

}  // namespace
}  // namespace tavro
