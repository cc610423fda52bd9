// The pair types 02 00 to 02 0B: their descriptors, the guitar drive they share, their timing and their taps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& pairType(uint8_t lsb) {
    return findInsertionType(0x02, lsb);
}

// Names of the coefficients whose stored initial bytes differ between two types with one coefficient table.
std::set<std::string> differingInitialValues(const InsertionTypeDescriptor& a, const InsertionTypeDescriptor& b) {
    std::set<std::string> names;
    for (size_t i = 0; i < a.coefficientCount; ++i) {
        if (a.coefficients[i].initialValue != b.coefficients[i].initialValue) names.insert(a.coefficients[i].name);
    }
    return names;
}

const std::set<std::string> kDriveCharacter = {
    "iir1_1.b0",   "iir1_1.b1",   "iir1_1.a1",         "iir1_2.a1",         "iir1_2.b1",   "iir1_2.b0",  "iir1_3.a1",
    "iir1_3.b1",   "iir1_3.b0",   "gainChain_1.gain5", "gainChain_1.gain6", "iir1_4.a1",   "iir1_4.b1",  "iir1_4.b0",
    "biquad_1.b2", "biquad_1.b1", "biquad_1.b0",       "biquad_1.a1",       "biquad_1.a2", "gain_3.gain"};

std::set<std::string> with(std::set<std::string> base, std::initializer_list<const char*> more) {
    for (const char* name : more) base.insert(name);
    return base;
}

TEST(PairTypes, TwinsDifferFromTheirModelsByExactlyTheListedInitialValues) {
    struct Twin {
        uint8_t type, model;
        std::set<std::string> differences;
    };
    const std::set<std::string> flangerTaps = {"interpTap_1.offsetLow",  "interpTap_1.gain",      "interpTap_1.gainLow",
                                               "interpTap_1.offset2Low", "interpTap_2.offsetLow", "interpTap_2.gain",
                                               "interpTap_2.gainLow",    "interpTap_2.offset2Low"};
    const Twin twins[] = {
        {0x01, 0x00,
         with(flangerTaps, {"mix_4.gain", "lfo_1.rate", "lfo_1.rateLow", "lfo_1.gain2", "lfo_1.gain3", "mix_5.gain2",
                            "lfo_1.offset", "lfo_1.gain6", "lfo_1.gain7", "mix_6.gain2"})},
        {0x03, 0x00, kDriveCharacter},
        {0x04, 0x01,
         with(with(kDriveCharacter, {}),
              {"interpTap_1.offsetLow", "interpTap_1.gain", "interpTap_1.gainLow", "interpTap_1.offset2Low",
               "interpTap_2.offsetLow", "interpTap_2.gain", "interpTap_2.gainLow", "interpTap_2.offset2Low"})},
        {0x05, 0x02, kDriveCharacter},
        {0x07, 0x06,
         with(flangerTaps, {"mix_3.gain", "lfo_1.rate", "lfo_1.rateLow", "lfo_1.gain2", "lfo_1.gain3",
                            "interpTap_1.offset", "interpTap_1.offset2", "mix_4.gain2", "lfo_1.offset", "lfo_1.gain6",
                            "lfo_1.gain7", "interpTap_2.offset", "interpTap_2.offset2", "mix_5.gain2"})},
        {0x0A, 0x09,
         with(flangerTaps, {"mix_2.gain", "lfo_1.rateLow", "lfo_1.gain2", "lfo_1.gain3", "lfo_1.offset", "lfo_1.gain6",
                            "lfo_1.gain7"})},
    };
    for (const Twin& t : twins) {
        const InsertionTypeDescriptor& type = pairType(t.type);
        const InsertionTypeDescriptor& model = pairType(t.model);
        SCOPED_TRACE(type.displayName);
        ASSERT_EQ(type.coefficientCount, model.coefficientCount);
        for (size_t i = 0; i < type.coefficientCount; ++i) {
            ASSERT_STREQ(type.coefficients[i].name, model.coefficients[i].name);
        }
        EXPECT_EQ(differingInitialValues(type, model), t.differences);
    }
}

// The drive's coefficients sit right after the right wrapper entries in every pair type's table, so the index
// built from the drive's own entries addresses them in OD -> Chorus's block.
constexpr auto kDriveTable = descriptor::withWrapper(driveEntries(kOverdriveCharacter, 14));
constexpr DriveSectionIndex kTestDrive = driveSectionIndex(kDriveTable);

// The drive section alone, on the coefficients of a loaded OD -> Chorus.
struct DriveRig {
    CoefficientBlock block = loadedBlock(pairType(0x00));
    DriveSection drive;

    void set(const char* name, int value) {
        for (size_t i = 0; i < pairType(0x00).coefficientCount; ++i) {
            if (std::string(pairType(0x00).coefficients[i].name) == name)
                block.coefficients.set(i, static_cast<uint8_t>(value));
        }
    }
    std::vector<int32_t> run(const std::vector<int32_t>& input) {
        std::vector<int32_t> out;
        for (int32_t d : input) out.push_back(drive.run<kTestDrive>(block, d));
        return out;
    }
};

TEST(PairTypes, DriveEntriesLeadEveryDriveTypesTable) {
    for (uint8_t lsb : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}) {
        for (size_t i = 6; i + 6 < kDriveTable.size(); ++i) {
            ASSERT_STREQ(pairType(lsb).coefficients[i].name, kDriveTable[i].name);
        }
    }
}

TEST(PairTypes, DriveSectionBlocksADcStep) {
    DriveRig rig;
    const auto y = rig.run(std::vector<int32_t>(200000, 0x100000));
    // The DC blocker's integrator takes 1/256 of its output per sample: after many time constants the output has
    // decayed to what the floor arithmetic leaves, amplified by the clipping chain: under 1% of the step's peak.
    const int32_t peak = *std::max_element(y.begin(), y.end());
    EXPECT_GT(peak, 0x10000);
    EXPECT_TRUE(std::all_of(y.end() - 1000, y.end(), [&](int32_t v) { return std::abs(v) < peak / 100; }));
}

TEST(PairTypes, DriveDirectPathIgnoresTheAmplifier) {
    // mix_2 at (gain 32, gain2 0) passes gain_3's signal alone, whatever the amplifier's filters hold.
    DriveRig plain;
    DriveRig scrambled;
    for (DriveRig* rig : {&plain, &scrambled}) {
        rig->set("mix_2.gain", 32);
        rig->set("mix_2.gain2", 0);
    }
    const char* amplifier[] = {"iir1_5.b0", "svf2_1.k",    "svf2_1.gain4", "biquad_2.b0", "biquad_2.a1",
                               "svf2_2.k",  "svf2_2.gain", "fir_1.gain",   "fir_1.gain2"};
    int value = 17;
    for (const char* name : amplifier) scrambled.set(name, value += 29);
    const auto x = noise(0x200000, 4000, 3);
    EXPECT_EQ(plain.run(x), scrambled.run(x));
}

TEST(PairTypes, DriveOddHarmonicsGrowWithTheDriveGain) {
    auto thirdOverFundamental = [](int drive) {
        DriveRig rig;
        rig.set("gainChain_1.gain", drive);
        rig.set("mix_2.gain", 32);
        rig.set("mix_2.gain2", 0);
        const auto y = rig.run(sine(400.0, 0x2000, 12000));
        for (int32_t v : y) EXPECT_TRUE(v >= kSampleMin && v <= kSampleMax);
        return amplitudeAt(y, 1200.0, 4000) / amplitudeAt(y, 400.0, 4000);
    };
    const double soft = thirdOverFundamental(2);
    const double hard = thirdOverFundamental(64);
    EXPECT_GT(hard, 2.0 * soft);
}

TEST(PairTypes, DriveCombReadsItsSecondTapTwentySevenSamplesLater) {
    // fir_1's first pair at scale 4 and its second at unit scale: 16:0 / 8192 and 64:0 / 32768 are both one half,
    // so the amplified path with only the second pair is the path with only the first, 27 samples later.
    auto amplified = [](int first, int second) {
        DriveRig rig;
        rig.set("mix_2.gain", 0);
        rig.set("mix_2.gain2", 32);
        rig.set("fir_1.gain", first);
        rig.set("fir_1.gain2", second);
        return rig.run(impulse(0x400000, 400));
    };
    const auto now = amplified(16, 0);
    const auto later = amplified(0, 64);
    for (size_t n = 0; n + 27 < now.size(); ++n) ASSERT_EQ(later[n + 27], now[n]) << n;
    for (size_t n = 0; n < 27; ++n) EXPECT_EQ(later[n], 0) << n;
}

// Each graph with its direct paths only: the drive's direct output, no effect in the outputs' mixes.
Rig directRig(uint8_t lsb) {
    Rig rig(pairType(lsb));
    for (const CoefficientEntry& e : rig.type().coefficientTable()) {
        const std::string name = e.name;
        if (name == "mix_2.gain" && lsb <= 0x05) rig.set(name, 32);
        if (name == "mix_2.gain2" && lsb <= 0x05) rig.set(name, 0);
    }
    return rig;
}

TEST(PairTypes, LeftInputEntersAndRightOutputLeavesOneSampleLate) {
    for (uint8_t lsb = 0x00; lsb <= 0x0B; ++lsb) {
        SCOPED_TRACE(pairType(lsb).displayName);
        const std::vector<int32_t> silence(400, 0);
        const auto pulse = impulse(0x400000, 400);
        Rig fromLeft = directRig(lsb);
        const Frame rest = fromLeft.silence();
        EXPECT_EQ(firstDeparture(lefts(fromLeft.run(pulse, silence)), rest.left), 1u);
        Rig fromRight = directRig(lsb);
        EXPECT_EQ(firstDeparture(rights(fromRight.run(silence, pulse)), rest.right), 1u);
    }
    // Where both inputs are mixed into one drive, the right input reaches the left output at once.
    for (uint8_t lsb : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}) {
        SCOPED_TRACE(pairType(lsb).displayName);
        Rig rig = directRig(lsb);
        const int32_t rest = rig.silence().left;
        EXPECT_EQ(firstDeparture(lefts(rig.run(std::vector<int32_t>(400, 0), impulse(0x400000, 400))), rest), 0u);
    }
}

// Index of the largest deviation from rest in [from, to).
size_t peakAt(const std::vector<int32_t>& y, int32_t rest, size_t from, size_t to) {
    size_t best = from;
    for (size_t n = from; n < to; ++n) {
        if (std::abs(y[n] - rest) > std::abs(y[best] - rest)) best = n;
    }
    return best;
}

// The lag in [from, to) at which y best matches its first `window` samples (deviations from rest, correlated).
size_t bestLag(const std::vector<int32_t>& y, int32_t rest, size_t window, size_t from, size_t to) {
    size_t best = from;
    double bestScore = -1e300;
    for (size_t lag = from; lag < to; ++lag) {
        double score = 0.0;
        for (size_t n = 0; n < window; ++n) score += static_cast<double>(y[n] - rest) * (y[n + lag] - rest);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

TEST(PairTypes, DelaysEchoEightThousandSamplesLaterAndFollowTheirTap) {
    struct Case {
        uint8_t lsb;
        bool fromLeft;  // the input that reaches the delay with a direct copy on the same output
        bool onRight;   // the output that carries both
    };
    const Case cases[] = {
        {0x02, false, false}, {0x05, false, false}, {0x08, false, true}, {0x09, true, false}, {0x0A, true, false}};
    for (const Case& c : cases) {
        for (int move : {0, 300}) {
            SCOPED_TRACE(::testing::Message() << pairType(c.lsb).displayName << " tap moved by " << move);
            Rig rig = directRig(c.lsb);
            // Only the direct sound and the delay: no chorus beside the delay of 02 09 and 02 0A.
            if (c.lsb >= 0x09) {
                rig.set("mix_3.gain2", 0);
                rig.set("mix_4.gain2", 0);
            }
            const int16_t tap = delayOffsetIndex(rig.type().delayOffsetTable(), "delayTap_1", "tapPosition");
            rig.block.delayOffsets[static_cast<size_t>(tap)] = static_cast<int16_t>(rig.block.delayOffsets[tap] + move);
            const Frame rest = rig.silence();
            const std::vector<int32_t> silence(12000, 0);
            const auto pulse = impulse(0x400000, 12000);
            const auto frames = c.fromLeft ? rig.run(pulse, silence) : rig.run(silence, pulse);
            const auto y = c.onRight ? rights(frames) : lefts(frames);
            const int32_t r = c.onRight ? rest.right : rest.left;
            EXPECT_EQ(bestLag(y, r, 2000, 7500, 9000), 8000u + static_cast<size_t>(move));
        }
    }
}

TEST(PairTypes, ModulatedTapReadsWholeAndHalfSamples) {
    // With no modulation the tap's two offset pairs add up to its delay: 51 + 51 and 52 + 52 give 51 and 52
    // samples, 51 + 52 the point halfway between, the mean of the two.
    auto wet = [](int offsetLow, int offset2Low) {
        Rig rig = directRig(0x00);
        rig.set("lfo_1.rate", 0);
        rig.set("lfo_1.rateLow", 0);
        rig.set("interpTap_1.gain", 0);
        rig.set("interpTap_1.gainLow", 0);
        rig.set("interpTap_1.offsetLow", offsetLow);
        rig.set("interpTap_1.offset2Low", offset2Low);
        rig.set("mix_5.gain", 0);
        const int32_t rest = rig.silence().left;
        std::vector<int32_t> y = lefts(rig.run(std::vector<int32_t>(600, 0), impulse(0x400000, 600)));
        for (int32_t& v : y) v -= rest;
        return y;
    };
    const auto at51 = wet(51, 51);
    const auto at52 = wet(52, 52);
    const auto half = wet(51, 52);
    EXPECT_GT(*std::max_element(at51.begin(), at51.end()), 0x10000);
    for (size_t n = 1; n < at51.size(); ++n) {
        ASSERT_EQ(at52[n], at51[n - 1]) << n;
        ASSERT_NEAR(half[n], (at51[n] + at52[n]) / 2.0, 8.0) << n;
    }
}

TEST(PairTypes, FlangerSweepRepeatsEvery53430Samples) {
    // OD -> Flanger's LFO (rate 2, rateLow 116) steps by 2 x 128 + 58 = 314 per sample: one sweep in
    // 2^24 / 314 = 53430 samples, the tap back at its shortest delay whenever the phase passes 0.
    Rig rig = directRig(0x01);
    rig.set("mix_4.gain", 0);
    rig.set("mix_5.gain", 0);
    const int32_t rest = rig.silence().left;
    constexpr size_t kSpacing = 256;
    constexpr size_t kLength = 170000;
    std::vector<int32_t> right(kLength, 0);
    for (size_t n = 0; n < kLength; n += kSpacing) right[n] = 0x400000;
    const auto y = lefts(rig.run(std::vector<int32_t>(kLength, 0), right));
    std::vector<size_t> delays;
    for (size_t n = 0; n + kSpacing <= kLength; n += kSpacing) delays.push_back(peakAt(y, rest, n, n + kSpacing) - n);
    // The delays repeat with the sweep: the lag, in impulses, at which the sequence best matches itself.
    double mean = 0.0;
    for (size_t d : delays) mean += static_cast<double>(d);
    mean /= static_cast<double>(delays.size());
    size_t period = 0;
    double bestScore = -1e300;
    for (size_t lag = 150; lag < 260; ++lag) {
        double score = 0.0;
        for (size_t k = 0; k + lag < delays.size(); ++k) score += (delays[k] - mean) * (delays[k + lag] - mean);
        score /= static_cast<double>(delays.size() - lag);
        if (score > bestScore) {
            bestScore = score;
            period = lag;
        }
    }
    EXPECT_NEAR(static_cast<double>(period * kSpacing), 53430.0, 300.0);
}

TEST(PairTypes, EnhancerChorusEnhancesOnlyTheLeftInput) {
    // EH -> Chorus: the right input is only DC-blocked on its way to both outputs, the left one passes the
    // enhancer's clipping chain. With the chorus taps unmodulated at whole samples the right input's path is
    // linear, while a loud 4 kHz sine on the left (above the enhancer's high-pass) gains a third harmonic.
    auto thirdOverFundamental = [](bool fromLeft, bool onRight) {
        Rig rig(pairType(0x06));
        rig.set("lfo_1.rate", 0);
        rig.set("lfo_1.rateLow", 0);
        for (const char* tap : {"interpTap_1", "interpTap_2"}) {
            rig.set(std::string(tap) + ".gain", 0);
            rig.set(std::string(tap) + ".gainLow", 0);
        }
        const auto x = sine(4000.0, kFullScale / 2, 16000);
        const std::vector<int32_t> silence(x.size(), 0);
        const auto frames = fromLeft ? rig.run(x, silence) : rig.run(silence, x);
        const auto y = onRight ? rights(frames) : lefts(frames);
        return decibels(amplitudeAt(y, 12000.0, 6000) / amplitudeAt(y, 4000.0, 6000));
    };
    EXPECT_LT(thirdOverFundamental(false, false), -80.0);
    EXPECT_LT(thirdOverFundamental(false, true), -80.0);
    EXPECT_GT(thirdOverFundamental(true, false), -40.0);
}

TEST(PairTypes, ForcedQuietMakesEveryGraphIdleAndAnEchoKeepsItBusy) {
    for (uint8_t lsb = 0x00; lsb <= 0x0B; ++lsb) {
        SCOPED_TRACE(pairType(lsb).displayName);
        Rig rig(pairType(lsb));
        rig.run(noise(0x300000, 3000, 9));
        EXPECT_FALSE(rig.isIdle());
        // The unit's forced quiet: the program's reset and an emptied delay memory.
        rig.program().reset();
        rig.memory().clear();
        EXPECT_TRUE(rig.isIdle());
        // A word left in the memory (an echo) keeps every graph busy.
        rig.memory().ring[123] = 1;
        rig.memory().nonZeroCount = 1;
        EXPECT_FALSE(rig.isIdle());
    }
}

}  // namespace
}  // namespace gs88
