// The four-stage phaser of the parallel types: an allpass cascade whose dry and wet mix notches where the cascade
// turns the phase by half a turn, with the notches moving as its LFO sweeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

// A type's phaser by instance name, and the gains that let only the phaser reach one output.
struct PhaserPlace {
    uint8_t lsb;
    bool onRight;  // the phaser takes the right input
    std::string lfo, feedbackMix, outputMix, wetGain, level;
    std::vector<std::pair<std::string, int>> isolate;  // the other effect out, the phaser alone at unit weight
};

const std::vector<PhaserPlace>& places() {
    static const std::vector<PhaserPlace> table = {
        {0x05,
         true,
         "lfo_1",
         "mix_2",
         "mix_3",
         "gain_6",
         "gain_8",
         {{"mix_5.gain", 0}, {"mix_5.gain2", 127}, {"mix_4.gain", 0}, {"mix_4.gain2", 127}}},
        {0x08,
         false,
         "lfo_2",
         "mix_2",
         "mix_3",
         "gain_7",
         "gain_8",
         {{"gain_4.gain", 0}, {"gain_5.gain", 0}, {"gain_9.gain", 127}, {"gain_10.gain", 127}}},
    };
    return table;
}

// A rig with the phaser alone on its output, the LFO held at phase 0 and the feedback off.
Rig heldPhaser(const PhaserPlace& p) {
    Rig rig(findInsertionType(0x11, p.lsb));
    for (const auto& [name, value] : p.isolate) rig.set(name, value);
    rig.set(p.lfo + ".rate", 0);
    rig.set(p.lfo + ".rateLow", 0);
    rig.set(p.feedbackMix + ".gain", 0);
    rig.set(p.feedbackMix + ".gain2", 127);
    rig.set(p.level + ".gain", 127);
    rig.set(p.wetGain + ".gain", 32);
    return rig;
}

// The allpass coefficients the held LFO gives: the sweep's centre o through the scale pair W, m = 4 X / 2^23 with
// X = gain5 W / 128, and M = W^2 / 2^46.
struct Allpass {
    double m;
    double bigM;
};

Allpass heldAllpass(const Rig& rig, const PhaserPlace& p) {
    const double o = pairValue(rig, p.lfo + ".offset", 1.0) * 512.0;
    const double w = o * pairValue(rig, p.lfo + ".gain4", 32768.0);
    const double x = coefficientValue(rig, p.lfo + ".gain5") * w / 128.0;
    return {4.0 * x / 8388608.0, w * w / (8388608.0 * 8388608.0)};
}

// (M - m z^-1 + z^-2) / (1 - m z^-1 + M z^-2), four times over.
Complex cascade(const Allpass& a, double hz) {
    const Complex z1 = unitDelay(hz);
    const Complex h = (a.bigM - a.m * z1 + z1 * z1) / (1.0 - a.m * z1 + a.bigM * z1 * z1);
    return h * h * h * h;
}

// The lowest frequency at which the cascade's phase lag reaches the given angle.
double phaseCrossing(const Allpass& a, double lag) {
    double unwrapped = 0.0;
    double previous = 0.0;
    for (double hz = 10.0; hz < 16000.0; hz += 1.0) {
        const double phase = std::arg(cascade(a, hz));
        double step = phase - previous;
        if (step > std::numbers::pi) step -= 2 * std::numbers::pi;
        if (step < -std::numbers::pi) step += 2 * std::numbers::pi;
        unwrapped += step;
        previous = phase;
        if (unwrapped <= -lag) return hz;
    }
    return 0.0;
}

// Half a turn: the wet signal cancels the dry one.
double firstNotch(const Allpass& a) {
    return phaseCrossing(a, std::numbers::pi);
}

double phaserGain(Rig& rig, const PhaserPlace& p, double hz) {
    return sineGain(rig, hz, 0x100000, p.onRight);
}

TEST(PhaserSection, HeldCascadePassesEveryFrequencyAtOneLevel) {
    for (const PhaserPlace& p : places()) {
        SCOPED_TRACE(findInsertionType(0x11, p.lsb).displayName);
        Rig rig = heldPhaser(p);
        rig.set(p.outputMix + ".gain", 0);  // wet alone
        rig.set(p.outputMix + ".gain2", 32);
        std::vector<double> gains;
        for (double hz : {150.0, 400.0, 1000.0, 2500.0, 6000.0, 12000.0}) gains.push_back(phaserGain(rig, p, hz));
        const auto [low, high] = std::minmax_element(gains.begin(), gains.end());
        EXPECT_GT(*low, 0.5);
        EXPECT_LT(*high / *low, 1.02);
    }
}

TEST(PhaserSection, DryAndWetNotchWhereTheCascadeTurnsHalfAWayRound) {
    for (const PhaserPlace& p : places()) {
        SCOPED_TRACE(findInsertionType(0x11, p.lsb).displayName);
        Rig rig = heldPhaser(p);
        rig.set(p.outputMix + ".gain", 32);
        rig.set(p.outputMix + ".gain2", 32);
        const double notch = firstNotch(heldAllpass(rig, p));
        ASSERT_GT(notch, 100.0);
        const double atNotch = phaserGain(rig, p, notch);
        EXPECT_LT(decibels(atNotch / phaserGain(rig, p, notch * 0.8)), -15.0);
        EXPECT_LT(decibels(atNotch / phaserGain(rig, p, notch * 1.25)), -15.0);
    }
}

TEST(PhaserSection, FeedbackRaisesThePeaksBetweenTheNotches) {
    for (const PhaserPlace& p : places()) {
        SCOPED_TRACE(findInsertionType(0x11, p.lsb).displayName);
        // With the cascade's output fed back by g one sample later, the output is c (1 + H - g z^-1 H) / (1 - g z^-1
        // H): where the cascade is back in phase (H = 1) it rises from 2 to about (2 - g) / (1 - g), while the notches
        // (H = -1) stay the quietest points.
        auto rig = [&](int feedback) {
            Rig r = heldPhaser(p);
            r.set(p.feedbackMix + ".gain", feedback);
            r.set(p.outputMix + ".gain", 32);
            r.set(p.outputMix + ".gain2", 32);
            return r;
        };
        Rig plain = rig(0);
        const double inPhase = phaseCrossing(heldAllpass(plain, p), 2 * std::numbers::pi);
        const double notch = firstNotch(heldAllpass(plain, p));
        const double g = 64.0 / 128.0;
        const Complex h = cascade(heldAllpass(plain, p), inPhase);
        const Complex loop = g * unitDelay(inPhase) * h;
        const double expected = std::abs((1.0 + h - loop) / (1.0 - loop)) / std::abs(1.0 + h);
        Rig fed = rig(64);
        const double raised = phaserGain(fed, p, inPhase) / phaserGain(plain, p, inPhase);
        EXPECT_GT(raised, 1.3);
        EXPECT_NEAR(raised, expected, 0.03 * expected);
        EXPECT_LT(phaserGain(fed, p, notch), phaserGain(fed, p, inPhase) / 4.0);
    }
}

TEST(PhaserSection, NotchesMoveWithTheLfo) {
    for (const PhaserPlace& p : places()) {
        SCOPED_TRACE(findInsertionType(0x11, p.lsb).displayName);
        Rig rig = heldPhaser(p);
        rig.set(p.outputMix + ".gain", 32);
        rig.set(p.outputMix + ".gain2", 32);
        const double notch = firstNotch(heldAllpass(rig, p));
        // A tone at the held notch, with the LFO turning once in 0.5 s: it swells as the notch moves away.
        rig.set(p.lfo + ".rate", 2);
        rig.set(p.lfo + ".rateLow", 0);
        const auto frames = rig.run(sine(notch, 0x100000, 32000));
        const auto y = p.onRight ? rights(frames) : lefts(frames);
        const auto levels = windowLevels(std::span(y).subspan(4000), 400, 128);
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        EXPECT_GT(*high, 5.0 * *low);
    }
}

}  // namespace
}  // namespace gs88
