// Stereo Delay and Mod Delay: two feedback lines whose damped taps return to their own or the other line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& stereoDelay() {
    return findInsertionType(0x01, 0x50);
}
const InsertionTypeDescriptor& modDelay() {
    return findInsertionType(0x01, 0x51);
}

constexpr int32_t kImpulse = 0x400000;

// The samples at which a channel stands more than a fiftieth of the impulse away from its rest.
std::vector<size_t> echoes(const std::vector<int32_t>& y, int32_t rest) {
    std::vector<size_t> at;
    for (size_t i = 0; i < y.size(); ++i) {
        if (std::abs(y[i] - rest) > kImpulse / 50) at.push_back(i);
    }
    return at;
}

struct Echoes {
    std::vector<size_t> left, right;
};

// A left impulse through the program; the left input enters a sample late and the right output leaves one late.
Echoes leftImpulse(Rig& rig, size_t samples) {
    const auto frames = rig.run(impulse(kImpulse, samples), std::vector<int32_t>(samples, 0));
    const Frame rest = rig.silence();
    return {echoes(lefts(frames), rest.left), echoes(rights(frames), rest.right)};
}

void routeToOwnLine(Rig& rig) {
    for (const char* mix : {"mix_1", "mix_2"}) {
        rig.set(std::string(mix) + ".gain", 32);
        rig.set(std::string(mix) + ".gain2", 0);
    }
}

TEST(StereoDelay, CrossFeedbackAlternatesTheEchoesBetweenTheSides) {
    // The left line's tap lies 4800 samples back, the right's 9600; each line is fed by the other's feedback,
    // which arrives a sample after its tap.
    Rig rig(stereoDelay());
    const Echoes e = leftImpulse(rig, 30000);
    EXPECT_EQ(e.left, (std::vector<size_t>{1, 4801, 19203}));
    EXPECT_EQ(e.right, (std::vector<size_t>{14403, 28805}));
}

TEST(StereoDelay, OwnLineFeedbackKeepsTheEchoesOnTheirSide) {
    Rig rig(stereoDelay());
    routeToOwnLine(rig);
    const Echoes e = leftImpulse(rig, 15000);
    EXPECT_EQ(e.left, (std::vector<size_t>{1, 4801, 9602, 14403}));
    EXPECT_TRUE(e.right.empty());
}

TEST(StereoDelay, WithoutFeedbackEachSideEchoesOnce) {
    Rig rig(stereoDelay());
    rig.set("gain_1.gain", 0);
    rig.set("gain_2.gain", 0);
    const auto frames = rig.run(impulse(kImpulse, 20000), impulse(kImpulse, 20000));
    const Frame rest = rig.silence();
    EXPECT_EQ(echoes(lefts(frames), rest.left), (std::vector<size_t>{1, 4801}));
    EXPECT_EQ(echoes(rights(frames), rest.right), (std::vector<size_t>{1, 9601}));
}

TEST(StereoDelay, EchoesDecayByTheFeedbackGain) {
    // Feedback 60/128 and the damping filter's b0 just under 1: each repeat on the left is 0.469 of the one before.
    Rig rig(stereoDelay());
    routeToOwnLine(rig);
    const auto frames = rig.run(impulse(kImpulse, 10000), std::vector<int32_t>(10000, 0));
    const int32_t rest = rig.silence().left;
    const double ratio = double(lefts(frames)[9602] - rest) / double(lefts(frames)[4801] - rest);
    EXPECT_NEAR(ratio, 60.0 / 128.0, 0.005);
}

TEST(StereoDelay, ADelayOfZeroReadsThisSamplesWord) {
    Rig rig(stereoDelay());
    rig.block.delayOffsets[rig.type().delayOffsetCount - 2] = 0;  // delayTap_1 onto the left line's write
    rig.set("gain_1.gain", 0);
    rig.set("mix_4.gain", 0);
    const Echoes e = leftImpulse(rig, 100);
    EXPECT_EQ(e.left, (std::vector<size_t>{1}));
}

void stillModulation(Rig& rig) {
    for (const char* tap : {"interpTap_1", "interpTap_2"}) {
        rig.set(std::string(tap) + ".gain", 0);
        rig.set(std::string(tap) + ".gainLow", 0);
    }
}

TEST(ModDelay, AtDepthZeroTheWetSignalFollowsTheFeedbackDelay) {
    // Feedback taps 1280 samples back on the left and 7040 on the right; the modulated taps then read the damped
    // taps of the same sample.
    Rig rig(modDelay());
    stillModulation(rig);
    const Echoes e = leftImpulse(rig, 9000);
    EXPECT_EQ(e.left, (std::vector<size_t>{1, 1281}));
    EXPECT_EQ(e.right, (std::vector<size_t>{8323}));
}

TEST(ModDelay, TheModulationNeverEntersTheFeedbackLines) {
    // However deep and fast the sweep, the words recirculating in both feedback lines stay the same.
    Rig still(modDelay());
    stillModulation(still);
    Rig swept(modDelay());
    swept.set("interpTap_1.gain", 0x40);
    swept.set("interpTap_2.gain", 0x40);
    swept.set("lfo_1.rate", 0x20);
    const auto input = sine(440.0, 0x300000, 3000);
    const auto a = still.run(input);
    const auto b = swept.run(input);
    EXPECT_NE(lefts(a), lefts(b));
    for (int32_t age = 0; age < 3000; ++age) {
        ASSERT_EQ(delayRead(still.memory(), -32768 + age), delayRead(swept.memory(), -32768 + age)) << age;
        ASSERT_EQ(delayRead(still.memory(), -16384 + age), delayRead(swept.memory(), -16384 + age)) << age;
    }
}

}  // namespace
}  // namespace gs88
