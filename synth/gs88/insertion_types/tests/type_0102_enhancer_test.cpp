/*
 * Checks the insertion type found under 0x01, 0x02, in which each channel adds a filtered, driven
 * copy of its signal to the high-passed dry one. Quiet sines are compared with a transfer function
 * computed from the rig's coefficients. Loud ones, at half of full scale, are split into harmonics
 * to show what the drive adds, where it adds next to nothing and how it grows with the gain.
 */
#include <gtest/gtest.h>

#include <string>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& enhancer() {
    return findInsertionType(0x01, 0x02);
}

struct Harmonics {
    double fundamental, second, third, fifth;
};

// The first 4000 samples are left out so that start-up transients don't count as harmonics. 5 * hz
// must stay below half the sample rate, or the fifth would alias; for a 2500 Hz tone it lies at
// 12500 Hz.
Harmonics harmonicsOf(Rig& rig, double hz, bool right = false) {
    constexpr size_t kSettle = 4000;
    const auto frames = rig.run(sine(hz, kFullScale * 0.5, kSettle + 16000));
    const auto y = right ? rights(frames) : lefts(frames);
    return {amplitudeAt(y, hz, kSettle), amplitudeAt(y, 2 * hz, kSettle), amplitudeAt(y, 3 * hz, kSettle),
            amplitudeAt(y, 5 * hz, kSettle)};
}

// Below the gain chain's clipping the exciter is linear: per channel the high-passed input d plus the driven
// band through two first-order sections, then the shelf.
Complex smallSignalResponse(const Rig& rig, bool right, double hz) {
    const Complex z1 = unitDelay(hz);
    const std::string side = right ? "Right" : "Left";
    const std::string n = right ? "2" : "1";
    const auto c = [&](const std::string& name) { return coefficientValue(rig, name); };
    const double in = c("wrapper.inputFade" + side) / 128 * c("wrapper.inputGain" + side) / 128;
    const Complex d = in * c("gain_" + n + ".gain") / 128 * dcBlockerResponse(rig, "dcBlocker_" + n, z1);
    const std::string chain = "gainChain_" + n + ".";
    // The divisors are the coefficients' scales: gainChain_2.gain at 40 counts as 40 / 32 = 1.25
    // and gain3 at 96 as 3, while gain4 would reach unity only at 128.
    const double drive =
        c(chain + "gain") / 32 * c(chain + "gain2") / 32 * c(chain + "gain3") / 32 * c(chain + "gain4") / 128;
    // The first-order sections are numbered across the channels, 1 and 2 for the left, 3 and 4 for
    // the right, unlike the other instances here, which carry the channel's number.
    const Complex e = d * firstOrderResponse(rig, right ? "iir1_3" : "iir1_1", z1) * drive *
                      firstOrderResponse(rig, right ? "iir1_4" : "iir1_2", z1);
    const Complex m = c("mix_" + n + ".gain") / 32 * d + c("mix_" + n + ".gain2") / 128 * e;
    return m * shelfPairResponse(rig, "shelfPair_" + n, z1) * wrapperOutputGain(rig, side);
}

TEST(Enhancer, QuietSignalsFollowTheTransferFunctionOfEachChannel) {
    // The right channel with a lower sensitivity and an asymmetric drive, so that the channels differ.
    Rig probe(enhancer());
    probe.set("gainChain_2.gain", 40);
    probe.set("gainChain_2.gain3", 96);
    // The probe only supplies coefficients and is never run. Each measurement starts a fresh rig
    // from this copy, so no tone leaves filter state behind for the next.
    const CoefficientBlock block = probe.block;
    for (bool right : {false, true}) {
        for (double hz : {40.0, 200.0, 1000.0, 3000.0, 6000.0, 10000.0, 14000.0}) {
            SCOPED_TRACE(testing::Message() << (right ? "right" : "left") << " at " << hz << " Hz");
            Rig rig(enhancer(), block);
            const double expected = decibels(std::abs(smallSignalResponse(rig, right, hz)));
            EXPECT_NEAR(decibels(sineGain(rig, hz, 0x10000, right)), expected, 0.1);
        }
    }
}

TEST(Enhancer, AddsOddHarmonicsToTonesAboveItsCutoff) {
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right" : "left");
        Rig rig(enhancer());
        const Harmonics h = harmonicsOf(rig, 2500.0, right);
        EXPECT_GT(decibels(h.third / h.fundamental), -30.0);
        EXPECT_GT(decibels(h.fifth / h.fundamental), -45.0);
        // The drive is symmetric: even harmonics stay far below the odd ones.
        EXPECT_LT(h.second, h.third / 30.0);
    }
}

TEST(Enhancer, LeavesTonesBelowItsCutoffClean) {
    Rig rig(enhancer());
    const Harmonics h = harmonicsOf(rig, 100.0);
    EXPECT_LT(decibels(h.third / h.fundamental), -70.0);
}

TEST(Enhancer, WithTheMixLevelAtZeroOnlyTheDrySignalRemains) {
    Rig rig(enhancer());
    rig.set("mix_1.gain2", 0);
    rig.set("mix_2.gain2", 0);
    const Harmonics h = harmonicsOf(rig, 2500.0);
    EXPECT_LT(decibels(h.third / h.fundamental), -80.0);
    // The dry path is the high-passed input at unity before the shelf.
    Rig plain(enhancer());
    plain.set("mix_1.gain2", 0);
    EXPECT_NEAR(decibels(sineGain(plain, 2500.0, 0x100000)), decibels(sineGain(plain, 800.0, 0x100000)), 1.5);
}

TEST(Enhancer, HarmonicsGrowWithTheSensitivity) {
    Rig soft(enhancer());
    soft.set("gainChain_1.gain", 8);
    Rig hard(enhancer());
    hard.set("gainChain_1.gain", 100);
    const Harmonics quiet = harmonicsOf(soft, 2500.0);
    const Harmonics loud = harmonicsOf(hard, 2500.0);
    // From 8 to 100 the gain rises 12.5 times, about 22 dB. The third harmonic is taken relative
    // to the fundamental, so a louder output alone doesn't pass.
    EXPECT_GT(decibels(loud.third / loud.fundamental), decibels(quiet.third / quiet.fundamental) + 6.0);
}

}  // namespace
}  // namespace gs88
