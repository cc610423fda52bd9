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

double omega(double hz) {
    return 2.0 * std::numbers::pi * hz / kSampleRate;
}

// A peaking band linearised: resonator tuning k (integrator) and k2, input gain, damping gain3 (= gain4) and
// the wet weight, all as plain factors.
struct BandModel {
    double k, k2, gain, damping, wet;

    Complex response(double w) const {
        const Complex z1 = std::polar(1.0, -w);
        const Complex d = (1.0 - z1) * (1.0 - z1) - 2.0 * k2 * damping * z1 * (1.0 - z1) - k2 * k * z1;
        return 1.0 + wet * k2 * gain * (1.0 - z1 * z1) / d;
    }

    double centre() const {
        double best = 0.0;
        double at = 0.0;
        for (double hz = 20.0; hz < 15000.0; hz *= 1.002) {
            const double g = std::abs((response(omega(hz)) - 1.0));
            if (g > best) {
                best = g;
                at = hz;
            }
        }
        return at;
    }
};

// The bands as the type loads them: band 1 a boost, band 2 a cut.
const BandModel kBand1 = {-30 / 128.0, 40 / 128.0, 38 / 32.0, -97 / 128.0, 122 / 128.0};
const BandModel kBand2 = {-16 / 128.0, 25 / 128.0, 33 / 32.0, -53 / 32.0, -121 / 128.0};

const InsertionTypeDescriptor& stereoEq() {
    return findInsertionType(0x01, 0x00);
}

void flattenShelves(Rig& rig) {
    for (const char* shelf : {"shelfPair_1", "shelfPair_2"}) {
        for (const char* member : {"b1", "b1Low", "a1", "a1Low", "b0Low", "b02Low", "b12", "b12Low", "a12", "a12Low"}) {
            rig.set(std::string(shelf) + "." + member, 0);
        }
        rig.set(std::string(shelf) + ".b0", 32);
        rig.set(std::string(shelf) + ".b02", 32);
    }
}

void setWet(Rig& rig, int band1, int band2) {
    rig.set("mix_1.gain2", band1);
    rig.set("mix_3.gain2", band1);
    rig.set("mix_2.gain2", band2);
    rig.set("mix_4.gain2", band2);
}

// Gain of the equaliser at hz over the gain of the same rig with both bands dry.
double bandEffect(int band1Wet, int band2Wet, double hz, bool right) {
    Rig wet(stereoEq());
    flattenShelves(wet);
    setWet(wet, band1Wet, band2Wet);
    Rig dry(stereoEq());
    flattenShelves(dry);
    setWet(dry, 0, 0);
    return sineGain(wet, hz, 0x100000, right) / sineGain(dry, hz, 0x100000, right);
}

TEST(StereoEq, MidBandsBoostAndCutAroundTheirCentresAsTheirResonatorsPredict) {
    struct Case {
        const char* name;
        const BandModel& model;
        int band1Wet, band2Wet;
    };
    const Case cases[] = {{"mid 1 boost", kBand1, 122, 0}, {"mid 2 cut", kBand2, 0, -121}};
    for (const Case& c : cases) {
        const double f0 = c.model.centre();
        for (double factor : {0.25, 0.5, 1.0, 2.0, 4.0}) {
            const double hz = f0 * factor;
            const double expected = decibels(std::abs(c.model.response(omega(hz))));
            for (bool right : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << " at " << hz << " Hz, " << (right ? "right" : "left"));
                EXPECT_NEAR(decibels(bandEffect(c.band1Wet, c.band2Wet, hz, right)), expected, 0.3);
            }
        }
    }
    // At their centres the loaded bands are a clear boost and a clear cut.
    EXPECT_GT(decibels(std::abs(kBand1.response(omega(kBand1.centre())))), 6.0);
    EXPECT_LT(decibels(std::abs(kBand2.response(omega(kBand2.centre())))), -6.0);
}

TEST(StereoEq, ShelvingPairGainFollowsItsTwoFirstOrderSections) {
    // shelfPair_1 as loaded, as pairs: b0, b1, a1 of the low section, b02, b12, a12 of the high one.
    const double b0 = (32 * 256 + 146) / 8192.0, b1 = (-120 * 256 + 41) / 32768.0, a1 = (122 * 256 + 32) / 32768.0;
    const double b02 = (20 * 256 + 9) / 8192.0, b12 = (48 * 256 + 5) / 32768.0, a12 = (-1 * 256 + 217) / 32768.0;
    const auto shelf = [&](double hz) {
        const Complex z1 = std::polar(1.0, -omega(hz));
        return std::abs((b0 + b1 * z1) / (1.0 - a1 * z1) * (b02 + b12 * z1) / (1.0 - a12 * z1));
    };
    for (double hz : {30.0, 100.0, 300.0, 1000.0, 3000.0, 10000.0}) {
        Rig loaded(stereoEq());
        setWet(loaded, 0, 0);
        Rig flat(stereoEq());
        flattenShelves(flat);
        setWet(flat, 0, 0);
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        const double measured = sineGain(loaded, hz, 0x100000) / sineGain(flat, hz, 0x100000);
        EXPECT_NEAR(decibels(measured), decibels(shelf(hz)), 0.2);
    }
    // The loaded low section lifts the bass.
    EXPECT_GT(decibels(shelf(30.0) / shelf(10000.0)), 3.0);
}

TEST(StereoEq, ChannelsAreEqualisedSeparatelyAndBothLeaveOneSampleLate) {
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right" : "left");
        Rig rig(stereoEq());
        const auto pulse = impulse(0x200000, 400);
        const std::vector<int32_t> quiet(400, 0);
        const auto frames = right ? rig.run(quiet, pulse) : rig.run(pulse, quiet);
        const auto driven = right ? rights(frames) : lefts(frames);
        const auto other = right ? lefts(frames) : rights(frames);
        for (int32_t v : other) ASSERT_EQ(v, 128);
        EXPECT_EQ(driven[0], 128);
        EXPECT_GT(std::abs(driven[1] - 128), 0x100000);
    }
}

}  // namespace
}  // namespace gs88
