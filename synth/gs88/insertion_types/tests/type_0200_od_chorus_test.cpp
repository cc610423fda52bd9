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
#include "synth/gs88/insertion_types/tests/insertion_test_kit.hpp"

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

// The drive section alone, on the coefficients of a loaded OD -> Chorus.
struct DriveRig {
    CoefficientBlock block = loadedBlock(pairType(0x00));
    DriveSectionIndex index = driveSectionIndex(pairType(0x00).coefficientTable());
    DriveSection drive;

    void set(const char* name, int value) {
        for (size_t i = 0; i < pairType(0x00).coefficientCount; ++i) {
            if (std::string(pairType(0x00).coefficients[i].name) == name)
                block.coefficients[i] = static_cast<uint8_t>(value);
        }
    }
    std::vector<int32_t> run(const std::vector<int32_t>& input) {
        std::vector<int32_t> out;
        for (int32_t d : input) out.push_back(drive.run(block, index, d));
        return out;
    }
};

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

}  // namespace
}  // namespace gs88
