// Hexa Chorus and TremoloChorus: several modulated taps of shared delay lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& hexaChorus() {
    return findInsertionType(0x01, 0x40);
}
const InsertionTypeDescriptor& tremoloChorus() {
    return findInsertionType(0x01, 0x41);
}

const char* const kWeights[] = {"mix_2.gain",  "mix_2.gain2", "mix_2.gain3",
                                "mix_2.gain4", "mix_2.gain5", "mix_2.gain6"};

TEST(HexaChorus, VoicesSitAtTheirBaseDelays) {
    // With the LFO stopped at phase 0 voice 1 has no modulation and sits at its fixed 76 samples; the other voices,
    // their modulation depth at 0, sit at their initial offsets 0:236, 1:140, 2:44, 2:204 and 3:108.
    const size_t expected[] = {76, 236, 396, 556, 716, 876};
    for (size_t voice = 0; voice < 6; ++voice) {
        SCOPED_TRACE(voice + 1);
        Rig rig(hexaChorus());
        rig.set("lfo_1.rate", 0);
        rig.set("lfo_1.rateLow", 0);
        rig.set("mix_3.gain", 0);
        for (size_t k = 0; k < 6; ++k) {
            rig.set(kWeights[k], k == voice ? 32 : 0);
            rig.set(std::string(kWeights[k]) + "Low", 0);
            if (k > 0) {
                rig.set("interpTap_" + std::to_string(k + 1) + ".gain", 0);
                rig.set("interpTap_" + std::to_string(k + 1) + ".gainLow", 0);
            }
        }
        // The right input is written to the line in the same sample.
        const auto frames = rig.run(std::vector<int32_t>(1000, 0), impulse(0x400000, 1000));
        EXPECT_EQ(firstDeparture(lefts(frames), rig.silence().left), expected[voice]);
    }
}

TEST(TremoloChorus, SecondStageTapsReadTheWordWrittenInTheSameSample) {
    // Line 2 holds the dry left input with the first chorus tap; its tap, with no modulation, reads it back at
    // once: a left impulse (entering a sample late) leaves at sample 1, through the dry part of line 2 alone.
    Rig rig(tremoloChorus());
    rig.set("interpTap_3.gain", 0);
    rig.set("interpTap_3.gainLow", 0);
    rig.set("interpTap_3.gain3", 0);
    rig.set("mix_2.gain2", 0);
    rig.set("delayWrite_2.gain2", 0);
    const auto frames = rig.run(impulse(0x400000, 200), std::vector<int32_t>(200, 0));
    EXPECT_EQ(firstDeparture(lefts(frames), rig.silence().left), 1u);
}

TEST(TremoloChorus, TremoloSwingsTheLevelByItsDepth) {
    // The tremolo gain is (20 << 17) + 87/128 x |q|: from 0x280000 to 0x7EFFFF, 10.04 dB. With the chorus taps
    // unmodulated the tremolo is the only movement of a tone's level.
    Rig rig(tremoloChorus());
    for (int tap = 1; tap <= 4; ++tap) {
        rig.set("interpTap_" + std::to_string(tap) + ".gain", 0);
        rig.set("interpTap_" + std::to_string(tap) + ".gainLow", 0);
    }
    const auto frames = rig.run(sine(1000.0, kFullScale / 8, 26000));
    auto levels = windowLevels(lefts(frames), 160, rig.silence().left);
    levels.erase(levels.begin(), levels.begin() + 30);
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_NEAR(decibels(*high / *low), 10.04, 0.5);
}

}  // namespace
}  // namespace gs88
