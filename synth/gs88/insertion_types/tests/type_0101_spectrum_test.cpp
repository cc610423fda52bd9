/*
 * Checks the insertion type found under 0x01, 0x01 as a mono chain of eight peaking bands in
 * series. Band positions come from impulse responses, each divided by the all-dry one, while
 * levels are compared with a transfer function built from the coefficients the rig holds. Two
 * sample-exact tests then pin down how the inputs are mixed and how the outputs are timed. Tests
 * build their own rigs, so no filter state passes between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& spectrum() {
    return findInsertionType(0x01, 0x01);
}

// Bands count from 1 and mix_1 is the input mix, so band 1 has its wet weight in mix_2 and band 8
// in mix_9.
std::string wetOf(int band) {
    return "mix_" + std::to_string(band + 1) + ".gain2";
}

// Impulse response of the left output with only one band wet (band 0: all dry), rounding offset removed.
std::vector<double> impulseResponse(int wetBand) {
    Rig rig(spectrum());
    for (int band = 1; band <= 8; ++band) rig.set(wetOf(band), band == wetBand ? 64 : 0);
    const auto frames = rig.run(std::vector<int32_t>(8192, 0), impulse(0x400000, 8192));
    std::vector<double> y;
    for (const Frame& f : frames) y.push_back(f.left - 128.0);
    return y;
}

// Fourier sum at a single frequency, not normalised for length or pulse height; the caller divides
// two results so that the scale cancels.
double magnitudeAt(const std::vector<double>& y, double hz) {
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * hz / kSampleRate;
    for (size_t n = 0; n < y.size(); ++n) sum += y[n] * std::polar(1.0, -w * static_cast<double>(n));
    return std::abs(sum);
}

TEST(Spectrum, EachBandPeaksAtItsNominalFrequency) {
    const double nominal[] = {250, 500, 1000, 1250, 2000, 3150, 4000, 8000};
    const auto dry = impulseResponse(0);
    for (int band = 1; band <= 8; ++band) {
        const double f = nominal[band - 1];
        SCOPED_TRACE(testing::Message() << "band " << band << " at " << f << " Hz");
        const auto wet = impulseResponse(band);
        double best = 0.0;
        double peak = 0.0;
        // The grid steps by 0.4 percent, about 0.07 semitone, which is fine enough for the
        // one-semitone tolerance below.
        for (double hz = 0.7 * f; hz < 1.4 * f; hz *= 1.004) {
            // Dividing by the dry response cancels the input mix and the output gain, leaving the
            // effect of one band.
            const double gain = magnitudeAt(wet, hz) / magnitudeAt(dry, hz);
            if (gain > best) {
                best = gain;
                peak = hz;
            }
        }
        // Within a semitone of the band's frequency, and a real boost there.
        EXPECT_NEAR(std::log2(peak / f) * 12.0, 0.0, 1.0) << "peak at " << peak;
        EXPECT_GT(decibels(best), 3.0);
    }
}

// The whole mono chain as one transfer function: the input mix, the eight bands in series, the output gain.
Complex smallSignalResponse(const Rig& rig, double hz) {
    const Complex z1 = unitDelay(hz);
    const auto c = [&](const std::string& name) { return coefficientValue(rig, name) / 128; };
    // The left input arrives a sample late, hence z1 on mix_1.gain. The right wrapper coefficients
    // serve both inputs, which holds while the left ones match them.
    Complex y = c("wrapper.inputFadeRight") * c("wrapper.inputGainRight") * (c("mix_1.gain") * z1 + c("mix_1.gain2"));
    for (int band = 1; band <= 8; ++band) {
        // Bands 1 to 7 tune k2 at unit scale, band 8 at scale 4.
        y *= peakingBandResponse(rig, "svf2_" + std::to_string(band), "mix_" + std::to_string(band + 1),
                                 band < 8 ? 128 : 32, z1);
    }
    return y * c("gain_1.gain") * wrapperOutputGain(rig, "Left");
}

TEST(Spectrum, LoadedBandsShapeTheSignalAsTheirTransferFunctionsPredict) {
    for (double hz : {50.0, 180.0, 250.0, 500.0, 900.0, 1250.0, 2000.0, 3150.0, 4000.0, 6000.0, 8000.0, 12000.0}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        Rig rig(spectrum());
        EXPECT_NEAR(decibels(sineGain(rig, hz, 0x100000)), decibels(std::abs(smallSignalResponse(rig, hz))), 0.1);
    }
}

TEST(Spectrum, MixesBothInputsIntoOneChannelWithTheLeftInputOneSampleLate) {
    const auto x = noise(0x300000, 600, 3);
    const std::vector<int32_t> quiet(600, 0);
    Rig fromLeft(spectrum());
    Rig fromRight(spectrum());
    const auto left = lefts(fromLeft.run(x, quiet));
    const auto right = lefts(fromRight.run(quiet, x));
    for (size_t n = 1; n < x.size(); ++n) ASSERT_EQ(left[n], right[n - 1]) << n;

    Rig same(spectrum());
    Rig opposite(spectrum());
    std::vector<int32_t> inverted;
    for (int32_t v : x) inverted.push_back(-v);
    // Only the sign of the right input differs between the runs, so equal outputs would mean that
    // it never reaches the mix.
    const auto a = lefts(same.run(x, x));
    const auto b = lefts(opposite.run(x, inverted));
    EXPECT_NE(a, b);
}

TEST(Spectrum, RightOutputIsTheLeftOutputOneSampleLater) {
    Rig rig(spectrum());
    const auto frames = rig.run(noise(0x300000, 600, 4), noise(0x300000, 600, 5));
    for (size_t n = 1; n < frames.size(); ++n) ASSERT_EQ(frames[n].right, frames[n - 1].left) << n;
}

}  // namespace
}  // namespace gs88
