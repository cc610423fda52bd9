// Phaser and Auto Wah: filters steered by an LFO (and, in the wah, by the input's envelope).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& phaser() {
    return findInsertionType(0x01, 0x20);
}
const InsertionTypeDescriptor& autoWah() {
    return findInsertionType(0x01, 0x21);
}

void freezeLfo(Rig& rig) {
    rig.set("lfo_1.rate", 0);
    rig.set("lfo_1.rateLow", 0);
}

std::vector<double> logFrequencies(double from, double to, int count) {
    std::vector<double> f;
    for (int i = 0; i < count; ++i) f.push_back(from * std::pow(to / from, i / (count - 1.0)));
    return f;
}

TEST(Phaser, WetPathIsAnAllPassWhateverTheFrequency) {
    // Four second-order all-pass stages: without feedback and dry signal the level is the same at every frequency.
    std::vector<double> gains;
    for (double hz : {150.0, 400.0, 1000.0, 2500.0, 6000.0, 12000.0}) {
        Rig rig(phaser());
        freezeLfo(rig);
        rig.set("mix_1.gain", 0);
        rig.set("mix_3.gain", 0);
        gains.push_back(decibels(sineGain(rig, hz, kFullScale / 8)));
    }
    const auto [low, high] = std::minmax_element(gains.begin(), gains.end());
    EXPECT_LT(*high - *low, 0.3);
}

TEST(Phaser, DryPlusAllPassCutsNotches) {
    // Equal dry and wet weights: where the chain turns the phase by 180 degrees the sum cancels; elsewhere it adds.
    std::vector<double> gains;
    for (double hz : logFrequencies(100.0, 14000.0, 60)) {
        Rig rig(phaser());
        freezeLfo(rig);
        rig.set("mix_1.gain", 0);
        rig.set("mix_1.gain2", 127);
        rig.set("mix_3.gain", 32);
        rig.set("mix_3.gain2", 32);
        rig.set("gain_5.gain", 32);
        gains.push_back(decibels(sineGain(rig, hz, kFullScale / 8)));
    }
    const auto [low, high] = std::minmax_element(gains.begin(), gains.end());
    EXPECT_LT(*low - *high, -20.0);
}

TEST(Phaser, EachChannelFeedsBackItsOwnLastStage) {
    // Feedback at the resonance parameter's strongest: a signal on one input never reaches the other output.
    for (bool leftOnly : {true, false}) {
        SCOPED_TRACE(leftOnly ? "left input" : "right input");
        Rig rig(phaser());
        rig.set("mix_1.gain", 120);
        rig.set("mix_2.gain", 120);
        const int32_t rest = rig.silence().left;
        const auto x = noise(0x300000, 4000, 7);
        const std::vector<int32_t> zero(x.size(), 0);
        const auto frames = leftOnly ? rig.run(x, zero) : rig.run(zero, x);
        const auto silentSide = leftOnly ? rights(frames) : lefts(frames);
        const auto soundingSide = leftOnly ? lefts(frames) : rights(frames);
        EXPECT_EQ(firstDeparture(silentSide, rest), silentSide.size());
        EXPECT_LT(firstDeparture(soundingSide, rest), 4u);
    }
}

// Levels of a settled 700 Hz sine in 512-sample windows.
std::vector<double> wahLevels(Rig& rig, double amplitude, size_t samples) {
    const auto frames = rig.run(sine(700.0, amplitude, samples));
    std::vector<double> levels = windowLevels(lefts(frames), 512, rig.silence().left);
    levels.erase(levels.begin(), levels.begin() + 16);
    return levels;
}

TEST(AutoWah, FrozenSweepHoldsTheLevelAndTheLfoMovesIt) {
    Rig frozen(autoWah());
    freezeLfo(frozen);
    const auto steady = wahLevels(frozen, kFullScale / 16, 40000);
    const auto [lowSteady, highSteady] = std::minmax_element(steady.begin(), steady.end());
    EXPECT_LT(decibels(*highSteady / *lowSteady), 0.2);

    // The running LFO (one cycle in about 15600 samples) sweeps the resonance across the tone.
    Rig swept(autoWah());
    const auto moving = wahLevels(swept, kFullScale / 16, 40000);
    const auto [lowMoving, highMoving] = std::minmax_element(moving.begin(), moving.end());
    EXPECT_GT(decibels(*highMoving / *lowMoving), 6.0);
}

TEST(AutoWah, SensitivityMakesTheFilterFollowTheInputLevel) {
    // With the LFO frozen the filter's frequency depends on the envelope only: at sensitivity 0 the response is
    // the same for a quiet and a loud tone, with sensitivity it differs.
    auto gainAt = [](int sensitivity, double amplitude) {
        Rig rig(autoWah());
        freezeLfo(rig);
        rig.set("gainChain_1.gain2", sensitivity);
        return decibels(sineGain(rig, 700.0, amplitude));
    };
    EXPECT_NEAR(gainAt(0, kFullScale / 256), gainAt(0, kFullScale / 4), 0.2);
    EXPECT_GT(std::abs(gainAt(127, kFullScale / 256) - gainAt(127, kFullScale / 4)), 1.0);
}

}  // namespace
}  // namespace gs88
