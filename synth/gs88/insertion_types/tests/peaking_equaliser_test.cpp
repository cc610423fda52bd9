// The peaking equaliser of the multi-effect types: the shelving pair alone with the band's wet weight at 0, the
// band's peak where the state-variable section's analysis puts it, and the shift flags that scale its products.

#include "synth/gs88/insertion_types/peaking_equaliser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/standard_entries.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;
using descriptor::coef;

// The equaliser's entries in Rotary Multi's order, set up as a resonator: low += k band, band += k2 (h - low - d band)
// with the damping d split over gain3 and gain4.
constexpr auto kTable = std::array{GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                   coef("svf2_1.gain", 0),
                                   coef("svf2_1.gain2", 127),
                                   coef("svf2_1.k", 16),
                                   coef("svf2_1.unity", 32),
                                   coef("svf2_1.gain3", -8),
                                   coef("svf2_1.gain4", -8),
                                   coef("svf2_1.gain5", -32),
                                   coef("svf2_1.unity2", 32),
                                   coef("svf2_1.k2", 16),
                                   coef("mix_4.gain", 0),
                                   coef("mix_4.gain2", 127)};
constexpr PeakingEqualiserIndex kIndex = peakingEqualiserIndex(kTable, "shelfPair_1", "svf2_1", "mix_4");

struct EqualiserRig {
    CoefficientBlock block;
    PeakingEqualiserState state;

    EqualiserRig() {
        for (size_t i = 0; i < kTable.size(); ++i) block.coefficients.set(i, kTable[i].initialValue);
    }
    size_t at(std::string_view name) const {
        for (size_t i = 0; i < kTable.size(); ++i) {
            if (name == kTable[i].name) return i;
        }
        ADD_FAILURE() << "no " << name;
        return 0;
    }
    void set(std::string_view name, int value) { block.coefficients.set(at(name), static_cast<uint8_t>(value)); }
    double value(std::string_view name) const { return static_cast<int8_t>(block.coefficients[at(name)]); }
    std::vector<int32_t> run(const std::vector<int32_t>& x) {
        std::vector<int32_t> y;
        for (int32_t v : x) y.push_back(peakingEqualiser(block, kIndex, state, sat(v)));
        return y;
    }
    double gainAt(double hz) {
        state = {};
        const auto x = sine(hz, 0x40000, 12000);
        return amplitudeAt(run(x), hz, 6000) / amplitudeAt(x, hz, 6000);
    }
};

// The band's response from its difference equations, unflagged products at /128 and the unities at 1:
// L = L z1 + k B z1, P = g2 h + g1 h z1 + (g3 + g4) B z1 + g5 L, B = B z1 + k2 P, y = gm h + gw B.
Complex bandResponse(const EqualiserRig& rig, double hz) {
    const Complex z1 = unitDelay(hz);
    const double k = rig.value("svf2_1.k") / 128, k2 = rig.value("svf2_1.k2") / 128;
    const double g1 = rig.value("svf2_1.gain") / 128, g2 = rig.value("svf2_1.gain2") / 128;
    const double d = (rig.value("svf2_1.gain3") + rig.value("svf2_1.gain4")) / 128;
    const double g5 = rig.value("svf2_1.gain5") / 32;
    const Complex lowPerBand = k * z1 / (1.0 - z1);
    const Complex band = k2 * (g2 + g1 * z1) / (1.0 - z1 - k2 * (d * z1 + g5 * lowPerBand));
    return rig.value("mix_4.gain") / 32 + rig.value("mix_4.gain2") / 128 * band;
}

double analysedPeak(const EqualiserRig& rig) {
    double best = 0, peak = 0;
    for (double hz = 50; hz < 8000; hz += 5) {
        const double g = std::abs(bandResponse(rig, hz));
        if (g > best) best = g, peak = hz;
    }
    return peak;
}

double measuredPeak(EqualiserRig& rig, double around) {
    double best = 0, peak = 0;
    for (double hz = around * 0.7; hz < around * 1.4; hz *= 1.01) {
        const double g = rig.gainAt(hz);
        if (g > best) best = g, peak = hz;
    }
    return peak;
}

TEST(PeakingEqualiser, WithoutTheWetWeightItIsTheShelvingPairAlone) {
    EqualiserRig rig;
    rig.set("mix_4.gain", 32);
    rig.set("mix_4.gain2", 0);
    rig.set("shelfPair_1.b0", 24);  // a shelving pair that is not flat
    rig.set("shelfPair_1.a1", 60);
    ShelfPairState shelf;
    const auto x = noise(0x200000, 4000, 5);
    const auto y = rig.run(x);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(y[n], shelfPair(rig.block, kIndex.shelf, shelf, sat(x[n]))) << n;
}

TEST(PeakingEqualiser, BandPeaksWhereItsAnalysisPutsItAndMovesWithK2) {
    for (const int k2 : {8, 16, 32}) {
        SCOPED_TRACE(k2);
        EqualiserRig rig;
        rig.set("svf2_1.k2", k2);
        const double expected = analysedPeak(rig);
        EXPECT_NEAR(measuredPeak(rig, expected), expected, 0.03 * expected);
    }
    EqualiserRig low, high;
    low.set("svf2_1.k2", 8);
    high.set("svf2_1.k2", 32);
    EXPECT_GT(analysedPeak(high), 1.5 * analysedPeak(low));
}

TEST(PeakingEqualiser, Gain3AndGain4BothWeighThePreviousBand) {
    const auto x = noise(0x200000, 4000, 8);
    auto run = [&](int g3, int g4) {
        EqualiserRig rig;
        rig.set("svf2_1.gain3", g3);
        rig.set("svf2_1.gain4", g4);
        return rig.run(x);
    };
    EXPECT_EQ(run(-12, -4), run(-4, -12));
    // One weight of -16 damps as the two of -8 do, up to the rounding of two products instead of one.
    const auto split = run(-8, -8);
    const auto single = run(-16, 0);
    const auto undamped = run(0, 0);
    double gap = 0, difference = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        gap = std::max(gap, std::abs(double(split[n]) - single[n]));
        difference = std::max(difference, std::abs(double(split[n]) - undamped[n]));
    }
    EXPECT_LT(gap, 64.0);
    EXPECT_GT(difference, 0x10000);
}

TEST(PeakingEqualiser, FlaggedProductsScaleByFourWithTheirFlagAndTheOthersIgnoreFlags) {
    EqualiserRig plain;
    EqualiserRig flagged;
    flagged.block.shiftFlags.set(flagged.at("mix_4.gain2"), true);
    EXPECT_NEAR(flagged.gainAt(600) / plain.gainAt(600), 4.0, 0.04);
    // Flags on every coefficient that no s(.) product reads change nothing.
    EqualiserRig scrambled;
    std::mt19937 random(3);
    for (std::string_view fixed :
         {"shelfPair_1.b0", "shelfPair_1.b1", "shelfPair_1.a1", "shelfPair_1.b02", "shelfPair_1.b12", "shelfPair_1.a12",
          "svf2_1.unity", "svf2_1.gain5", "svf2_1.unity2", "mix_4.gain"}) {
        scrambled.block.shiftFlags.set(scrambled.at(fixed), true);
    }
    for (size_t i = 0; i < kTable.size(); ++i) {
        if (std::string_view(kTable[i].name).ends_with("Low")) scrambled.block.shiftFlags.set(i, (random() & 1) != 0);
    }
    const auto x = noise(0x200000, 4000, 9);
    EXPECT_EQ(EqualiserRig().run(x), scrambled.run(x));
}

}  // namespace
}  // namespace gs88
