// The guitar multis' drive: the amplifier simulation's comb output reaches the type one call after its input and
// its older tap 27 calls after that; the simulation runs whether or not the type hears it.

#include "synth/gs88/insertion_types/guitar_drive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using descriptor::coef;
using testkit::firstDeparture;

// The drive's front with GTR Multi 1's fixed values; the simulation nearly transparent up to its comb section, a
// slow resonator whose low output the comb taps.
constexpr auto kTable = std::array{coef("dcBlocker_2.gain", 32),
                                   coef("dcBlocker_2.gain2", 127),
                                   coef("dcBlocker_2.gain2Low", 192),
                                   coef("dcBlocker_2.unity", 32),
                                   coef("dcBlocker_2.k", -1),
                                   coef("dcBlocker_2.kLow", 128),
                                   coef("iir1_2.b0", 127),
                                   coef("iir1_2.b1", 0),
                                   coef("iir1_2.a1", 0),
                                   coef("iir1_3.a1", 0),
                                   coef("iir1_3.b1", 0),
                                   coef("iir1_3.b0", 127),
                                   coef("iir1_4.a1", 0),
                                   coef("iir1_4.b1", 0),
                                   coef("iir1_4.b0", 127),
                                   coef("gainChain_2.gain", 48),
                                   coef("gainChain_2.gain2", -128),
                                   coef("gainChain_2.gain3", -128),
                                   coef("gainChain_2.gain4", -128),
                                   coef("gainChain_2.gain5", 64),
                                   coef("gainChain_2.gain6", 64),
                                   coef("piecewise_1.gain", 127),
                                   coef("piecewise_1.offset", -64),
                                   coef("piecewise_1.value", 0),
                                   coef("offset_1.gain", 64),
                                   coef("offset_1.offset", 32),
                                   coef("offset_2.offset", 64),
                                   coef("offset_2.gain", -128),
                                   coef("gain_3.gain", 32),
                                   coef("iir1_5.a1", 0),
                                   coef("iir1_5.b1", 0),
                                   coef("iir1_5.b0", 127),
                                   coef("biquad_1.b2", 0),
                                   coef("biquad_1.b1", 0),
                                   coef("biquad_1.b0", 127),
                                   coef("biquad_1.a1", 0),
                                   coef("biquad_1.a2", 0),
                                   coef("gain_4.gain", 127),
                                   coef("iir1_6.b1", 0),
                                   coef("iir1_6.b1Low", 0),
                                   coef("iir1_6.b0", 127),
                                   coef("iir1_6.b0Low", 255),
                                   coef("iir1_6.a1", 0),
                                   coef("iir1_6.a1Low", 0),
                                   coef("svf2_1.k", 0),
                                   coef("svf2_1.kLow", 0),
                                   coef("svf2_1.unity", 32),
                                   coef("svf2_1.gain", 32),
                                   coef("svf2_1.gain2", 0),
                                   coef("svf2_1.gain3", 0),
                                   coef("svf2_1.gain4", 127),
                                   coef("svf2_1.unity2", 32),
                                   coef("svf2_1.k2", 0),
                                   coef("svf2_1.k2Low", 0),
                                   coef("biquad_2.b0", 32),
                                   coef("biquad_2.b0Low", 0),
                                   coef("biquad_2.sideGain", 0),
                                   coef("biquad_2.b1", 0),
                                   coef("biquad_2.b1Low", 0),
                                   coef("biquad_2.b2", 0),
                                   coef("biquad_2.b2Low", 0),
                                   coef("biquad_2.a1", 0),
                                   coef("biquad_2.a1Low", 0),
                                   coef("biquad_2.a2", 0),
                                   coef("biquad_2.a2Low", 0),
                                   coef("svf2_2.k", 16),
                                   coef("svf2_2.kLow", 0),
                                   coef("svf2_2.unity", 32),
                                   coef("svf2_2.gain", 32),
                                   coef("svf2_2.gain2", 0),
                                   coef("svf2_2.gain3", -16),
                                   coef("svf2_2.gain4", 127),
                                   coef("svf2_2.unity2", 32),
                                   coef("svf2_2.k2", 16),
                                   coef("svf2_2.k2Low", 0),
                                   coef("fir_2.gain", 32),
                                   coef("fir_2.gainLow", 0),
                                   coef("fir_2.gain2", 0),
                                   coef("fir_2.gain2Low", 0)};
// The names are resolved to coefficient positions at compile time, because run and
// simulateAmplifier take the index as a template argument. The positions are those of kTable, so a
// block used with this index must hold its coefficients in the table's order.
constexpr GuitarDriveIndex kIndex = guitarDriveIndex(kTable);

// One drive with a coefficient block of its own. A call of the type is played as run first and
// simulateAmplifier second; the call counts expected in the tests rest on that order.
struct DriveRig {
    CoefficientBlock block;
    GuitarDrive drive;

    DriveRig() {
        // Entry i goes to coefficient i, the numbering that guitarDriveIndex found in the same
        // table.
        for (size_t i = 0; i < kTable.size(); ++i) block.coefficients.set(i, kTable[i].initialValue);
    }
    // Finds the coefficient by a linear search over the names. A name that is not in the table
    // changes nothing and reports nothing, so a misspelt one leaves the test running on the
    // initial value. The cast keeps the low eight bits: -16 is stored as 0xF0, and low bytes can
    // be given as 0 to 255.
    void set(std::string_view name, int value) {
        for (size_t i = 0; i < kTable.size(); ++i) {
            if (name == kTable[i].name) block.coefficients.set(i, static_cast<uint8_t>(value));
        }
    }
    // The comb output of each call for an impulse into the simulation at call 0, the drive itself silent.
    std::vector<int32_t> combAfterImpulse(int calls) {
        std::vector<int32_t> f2;
        for (int n = 0; n < calls; ++n) {
            // The comb output is taken before this iteration's sample enters the simulation, so
            // element 0 precedes the impulse and element n shows the response n calls after it.
            // Exchanging the two calls would bring every delay counted in the tests one call
            // forward.
            f2.push_back(drive.run<kIndex>(block, 0).amplified);
            drive.simulateAmplifier<kIndex>(block, sat(n == 0 ? 0x100000 : 0));
        }
        return f2;
    }
};

TEST(GuitarDrive, TheSimulationsOutputReachesTheTypeOneCallAfterItsInput) {
    DriveRig rig;
    const auto f2 = rig.combAfterImpulse(200);
    // Element 0 was read before the impulse went in, so 1 is the earliest index at which the
    // response could show.
    EXPECT_EQ(firstDeparture(f2, 0), 1u);
    // run was given nothing but zeros here, yet 200 calls after the impulse the drive must still
    // report itself as sounding.
    EXPECT_FALSE(rig.drive.isSilent());
}

TEST(GuitarDrive, TheCombsOlderTapIs27CallsBehindTheNewer) {
    DriveRig now;
    DriveRig old;
    // Only the weights of the two taps differ between the rigs. This one mutes the newer tap,
    // whose low byte is already 0 in the table, and opens the older one with the largest positive
    // pair, 127:255, or 32767/32768.
    old.set("fir_2.gain", 0);
    old.set("fir_2.gain2", 127);
    old.set("fir_2.gain2Low", 255);
    const auto a = now.combAfterImpulse(200);
    const auto b = old.combAfterImpulse(200);
    // The newer tap first shows the impulse at element 1, and 1 + 27 = 28. The loop after it
    // starts at the same element, so its first comparison is b[28] with a[1].
    EXPECT_EQ(firstDeparture(b, 0), 28u);
    // Both taps weigh about one (32 at /8192 and 127:255 at /32768): the older is the newer of 27 calls before.
    for (size_t n = 28; n < 200; ++n) ASSERT_NEAR(b[n], a[n - 27], 2 + std::abs(a[n - 27]) / 8192) << n;
}

// The comb's impulse response, its resonator fed back from the newest low, for two tunings over many laps of the
// ring: checksums of the response as recorded.
TEST(GuitarDrive, TheCombsImpulseResponseIsAsRecorded) {
    struct Case {
        int k;
        uint32_t checksum;
    };
    // The first case repeats the table's own tuning of 16, the second moves it to 90. Both rigs
    // start fresh, so neither response contains anything of the other.
    for (const Case& c : {Case{16, 0x5F352F1Bu}, Case{90, 0x6BD18F3Eu}}) {
        DriveRig rig;
        // The section has two tuning coefficients, k and k2, and the cases keep them equal.
        // Changing one alone gives another filter and so another response than the recorded one.
        rig.set("svf2_2.k", c.k);
        rig.set("svf2_2.k2", c.k);
        uint32_t sum = 2166136261u;
        // The cast makes negative samples well defined, and the unsigned product wraps modulo
        // 2^32. The multiplier is odd, so each step maps different sums to different sums: a
        // change in a single sample always changes the result. The order of the samples counts
        // too, and so does the length of 400 calls.
        for (int32_t f2 : rig.combAfterImpulse(400)) sum = (sum ^ static_cast<uint32_t>(f2)) * 16777619u;
        EXPECT_EQ(sum, c.checksum) << c.k;
    }
}

TEST(GuitarDrive, TheDriveClipsLoudInputAndPassesTheDirectSignal) {
    // The peak output of a 440 Hz tone, settled, at two levels 2048 times apart.
    auto peak = [](double amplitude) {
        // A new rig for each level, so that the loud tone does not start from state that the quiet
        // one left behind.
        DriveRig rig;
        const auto x = testkit::sine(440, amplitude, 2000);
        int32_t highest = 0;
        for (size_t n = 0; n < x.size(); ++n) {
            const GuitarDriveOutput y = rig.drive.run<kIndex>(rig.block, x[n]);
            // The simulation gets the driven signal after run, in the same order as in the impulse
            // tests. Its result is not measured here; only y.driven enters the peak.
            rig.drive.simulateAmplifier<kIndex>(rig.block, y.driven);
            // The first 1000 of the 2000 samples are left out, so a transient at the start of the
            // tone cannot set the peak.
            if (n >= 1000) highest = std::max(highest, std::abs(y.driven));
        }
        return highest;
    };
    const int32_t quiet = peak(0x800);
    const int32_t loud = peak(0x400000);
    EXPECT_GT(quiet, 0);
    // A linear path would make the loud peak about 2048 times the quiet one. Staying under 64
    // times means that the gain has dropped by a factor of more than 32. The check on quiet before
    // it shows that the small tone gets through at all.
    EXPECT_LT(loud, 64 * quiet);
    DriveRig rig;
    EXPECT_NEAR(rig.drive.run<kIndex>(rig.block, 0x800).direct, 0x800, 8);  // before the DC blocker's integrator moves
    // Puts a signal into the simulation as well as the front before the reset, so that the silence
    // expected afterwards covers the state of both halves.
    rig.drive.simulateAmplifier<kIndex>(rig.block, sat(0x800));
    rig.drive.reset();
    EXPECT_TRUE(rig.drive.isSilent());
}

TEST(GuitarDrive, RandomBlocksAndFullScaleInputStayWithin24Bits) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        DriveRig rig;
        // Replaces every value from the table, while kIndex stays valid because it holds positions
        // and not values. The seed is printed with a failure, which is enough to build the same
        // block again.
        rig.block = testkit::randomBlock(seed);
        for (int n = 0; n < 3000; ++n) {
            // The input jumps from one rail to the other on each call, the largest step between
            // neighbouring samples that the range allows.
            const GuitarDriveOutput y =
                rig.drive.run<kIndex>(rig.block, n % 2 == 0 ? testkit::kFullScale : -testkit::kFullScale);
            rig.drive.simulateAmplifier<kIndex>(rig.block, y.driven);
            // The three outputs are checked on every call and not just at the end, because an
            // excess in one call may be gone in the next. The simulation has already run by now,
            // but y.amplified was fetched before it.
            for (const int32_t v : {y.driven, y.direct, y.amplified}) {
                ASSERT_GE(v, kSampleMin) << seed;
                ASSERT_LE(v, kSampleMax) << seed;
            }
        }
    }
}

}  // namespace
}  // namespace gs88
