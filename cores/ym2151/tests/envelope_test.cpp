#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tests/kit/signal_analysis.hpp"

namespace ym2151::test {
namespace {

// The chip's rate table: an effective rate R (0-63) is twice the register rate plus the key-scaling share
// (the key code's top five bits shifted right by 3 - KS). At R the level moves by (4 + R mod 4) x
// 2^(R div 4) / 2^14 units per envelope tick, at most 8 units from rate 60 on; below rate 48 it moves only
// every 2^(11 - R div 4)-th tick. One tick every three samples; 1024 units span 96 dB.
double unitsPerTick(int rate) {
    return rate >= 60 ? 8.0 : (4 + rate % 4) * std::pow(2.0, rate / 4) / 16384.0;
}
double dueInterval(int rate) {
    return rate >= 48 ? 1.0 : std::pow(2.0, 11 - rate / 4);
}
double samplesForUnits(int rate, double units) {
    return units / unitsPerTick(rate) * 3.0;
}

int effectiveRate(int doubledRate, int keyCode, int keyScale) {
    return std::min(63, doubledRate + ((keyCode >> 2) >> (3 - keyScale)));
}

// A tone with a short period for level tracking: high key codes give strong key scaling, low ones (with a
// high MUL) almost none.
struct Tone {
    uint8_t keyCode;
    uint8_t mul;
    size_t window;  // at least one period
};
constexpr Tone kHigh = {0x7E, 1, 16};  // about 4.7 kHz; key code bits 31
constexpr Tone kLow = {0x1E, 15, 64};  // about 1.1 kHz; key code bits 7

constexpr double kFullScale = 8168.0;

// First sample (window start) at which the window peak has fallen to `db` below full scale.
double fallTime(const std::vector<double>& signal, size_t window, double db) {
    const std::vector<double> peaks = windowPeaks(signal, window);
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (peaks[i] <= kFullScale * std::pow(10.0, -db / 20.0)) return static_cast<double>(i * window);
    }
    return -1.0;
}

// First sample at which the window peak has risen to within `db` of full scale.
double riseTime(const std::vector<double>& signal, size_t window, double db) {
    const std::vector<double> peaks = windowPeaks(signal, window);
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (peaks[i] >= kFullScale * std::pow(10.0, -db / 20.0)) return static_cast<double>(i * window);
    }
    return -1.0;
}

void playTone(Engine& engine, const Tone& tone, OperatorPatch patch) {
    setChannel(engine, 0, 7);
    for (OperatorIndex op : {kM1, kM2, kC1}) setOperator(engine, 0, op, {});
    patch.mul = tone.mul;
    patch.totalLevel = 0;
    setOperator(engine, 0, kC2, patch);
    setPitch(engine, 0, tone.keyCode);
    keyOn(engine, 0);
}

struct DecayCase {
    uint8_t decayRate;
    uint8_t keyScale;
    Tone tone;
};

TEST(Ym2151Envelope, FirstDecayTakesTheRateTablesTime) {
    const DecayCase cases[] = {
        {30, 0, kHigh}, {27, 0, kHigh}, {24, 0, kHigh}, {22, 0, kHigh}, {20, 0, kHigh}, {17, 0, kLow},  {14, 0, kLow},
        {12, 0, kLow},  {10, 3, kLow},  {10, 2, kLow},  {10, 1, kLow},  {10, 1, kHigh}, {10, 2, kHigh}, {10, 3, kHigh},
    };
    for (const DecayCase& c : cases) {
        const int rate = effectiveRate(2 * c.decayRate, c.tone.keyCode, c.keyScale);
        SCOPED_TRACE(testing::Message() << "D1R " << int{c.decayRate} << " KS " << int{c.keyScale} << " KC 0x"
                                        << std::hex << int{c.tone.keyCode} << std::dec << ": rate " << rate);
        Engine engine;
        OperatorPatch patch;
        patch.decayRate = c.decayRate;
        patch.keyScale = c.keyScale;
        patch.sustainLevel = 15;
        playTone(engine, c.tone, patch);
        const double expected = samplesForUnits(rate, 512);  // 48 dB
        const std::vector<double> out = renderLeft(engine, static_cast<size_t>(expected * 1.5) + 4096);
        EXPECT_NEAR(fallTime(out, c.tone.window, 48.0), expected, expected * 0.03 + 2.0 * c.tone.window);
    }
}

// Release read on channel 8's noise slot, whose magnitude is 2 x (1023 - attenuation): exact on every sample,
// so even the fastest rates can be timed. Total level 96 (768 units) starts it at 510, below the DAC's first
// rounding step; the release then adds its units on top.
double releaseTime(uint8_t releaseRate, uint8_t keyScale, uint8_t keyCode, int units) {
    Engine engine;
    setChannel(engine, 7, 7);
    for (OperatorIndex op : {kM1, kM2, kC1}) setOperator(engine, 7, op, {});
    OperatorPatch patch;
    patch.totalLevel = 96;
    patch.keyScale = keyScale;
    patch.releaseRate = releaseRate;
    setOperator(engine, 7, kC2, patch);
    setPitch(engine, 7, keyCode);
    engine.write(0x0F, 0x80);
    keyOn(engine, 7);
    renderLeft(engine, 300);
    keyOff(engine, 7);
    const double threshold = 2.0 * (255 - units);
    const size_t limit = static_cast<size_t>(samplesForUnits(2, units) * 1.1);
    for (size_t i = 0; i < limit; ++i) {
        if (std::abs(engine.generate().left) <= threshold) return static_cast<double>(i);
    }
    return -1.0;
}

// RR has four bits; the chip widens it to 2 RR + 1 and doubles that like the other rates before the key
// scaling is added: rate 4 RR + 2 + KS share. The rates below are worked out by hand from that rule for key
// code 0x1E, whose top five bits are 7: a share of 0 at KS 0 and 7 at KS 3.
TEST(Ym2151Envelope, ReleaseRunsAtFourTimesRrPlusTwoPlusTheKeyScaling) {
    struct ReleaseCase {
        uint8_t releaseRate;
        uint8_t keyScale;
        int rate;
    };
    const ReleaseCase cases[] = {
        {0, 0, 2},  {1, 0, 6},  {2, 0, 10},  {3, 0, 14},  {4, 0, 18},  {5, 0, 22},  {6, 0, 26},  {7, 0, 30},
        {8, 0, 34}, {9, 0, 38}, {10, 0, 42}, {11, 0, 46}, {12, 0, 50}, {13, 0, 54}, {14, 0, 58}, {15, 0, 62},
        {0, 3, 9},  {1, 3, 13}, {2, 3, 17},  {3, 3, 21},  {4, 3, 25},  {5, 3, 29},  {6, 3, 33},  {7, 3, 37},
        {8, 3, 41}, {9, 3, 45}, {10, 3, 49}, {11, 3, 53}, {12, 3, 57}, {13, 3, 61}, {14, 3, 63}, {15, 3, 63},
    };
    constexpr int kUnits = 128;  // 12 dB
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "RR " << int{c.releaseRate} << " KS " << int{c.keyScale} << ": rate "
                                        << c.rate);
        const double expected = samplesForUnits(c.rate, kUnits);
        // The first step waits for the rate's next due tick, and the eight-tick pattern runs ahead of its
        // average by up to two steps.
        const double slack = 3.0 * 3.0 * dueInterval(c.rate) + 3.0;
        EXPECT_NEAR(releaseTime(c.releaseRate, c.keyScale, 0x1E, kUnits), expected, slack);
    }
}

// With RR 15 a note is gone within a few milliseconds: 96 dB in 128 envelope ticks.
TEST(Ym2151Envelope, TopReleaseRateSilencesAToneAtOnce) {
    Engine engine;
    playTone(engine, kLow, {});
    renderLeft(engine, 1000);
    keyOff(engine, 0);
    const std::vector<double> out = renderLeft(engine, 3125);  // 50 ms
    EXPECT_LE(peak(out, 128 * 3 + 3), 0.0);
}

TEST(Ym2151Envelope, DecayStopsAtTheSustainLevelInThreeDecibelSteps) {
    for (uint8_t level = 0; level < 16; ++level) {
        SCOPED_TRACE(int{level});
        Engine engine;
        OperatorPatch patch;
        patch.decayRate = 20;
        patch.sustainLevel = level;
        playTone(engine, kLow, patch);
        const std::vector<double> out = renderLeft(engine, 20000);
        const double settled = peak(out, 15000);
        if (level == 15) {
            EXPECT_LT(settled, kFullScale * std::pow(10.0, -90.0 / 20.0));  // 93 dB: the bottom of the range
        } else {
            EXPECT_NEAR(decibels(settled / kFullScale), -3.0 * level, 0.3);
        }
    }
}

TEST(Ym2151Envelope, SecondDecayContinuesBelowTheSustainLevel) {
    Engine engine;
    OperatorPatch patch;
    patch.decayRate = 31;
    patch.sustainLevel = 4;  // 12 dB
    patch.sustainRate = 16;
    playTone(engine, kLow, patch);
    const int rate = effectiveRate(32, kLow.keyCode, 0);
    const std::vector<double> out = renderLeft(engine, static_cast<size_t>(samplesForUnits(rate, 512)) + 4096);
    // From 15 dB to 39 dB: 256 units at the second decay's rate.
    const double measured = fallTime(out, kLow.window, 39.0) - fallTime(out, kLow.window, 15.0);
    const double expected = samplesForUnits(rate, 256);
    EXPECT_NEAR(measured, expected, expected * 0.03 + 2.0 * kLow.window);
}

TEST(Ym2151Envelope, TopAttackRatesReachFullLevelAtOnce) {
    for (uint8_t ar : {31}) {
        Engine engine;
        OperatorPatch patch;
        patch.attackRate = ar;
        playTone(engine, kHigh, patch);
        EXPECT_GE(peak(renderLeft(engine, kHigh.window)), 8100.0);
    }
    // Rate 62 by key scaling: AR 30 plus 2 or more from the key code.
    Engine scaled;
    OperatorPatch patch;
    patch.attackRate = 30;
    patch.keyScale = 3;
    playTone(scaled, kHigh, patch);
    EXPECT_GE(peak(renderLeft(scaled, kHigh.window)), 8100.0);
}

// Attack times: each four rates halve them, and within a group of four they shrink as 4 : 5 : 6 : 7 steps.
TEST(Ym2151Envelope, AttackTimesFollowTheRateTable) {
    const auto attackTime = [](uint8_t attackRate, uint8_t keyScale) {
        Engine engine;
        OperatorPatch patch;
        patch.attackRate = attackRate;
        patch.keyScale = keyScale;
        playTone(engine, kLow, patch);
        return riseTime(renderLeft(engine, 62500 * 4), kLow.window, 0.1);
    };
    double previous = attackTime(6, 0);  // rate 12
    ASSERT_GT(previous, 0.0);
    for (uint8_t ar = 8; ar <= 26; ar += 2) {
        SCOPED_TRACE(testing::Message() << "AR " << int{ar} << " against AR " << ar - 2);
        const double time = attackTime(ar, 0);
        EXPECT_NEAR(previous / time, 2.0, 0.15 + 2.0 * kLow.window / time);
        previous = time;
    }
    // Rates 20 and 23 (AR 10 with key scaling 7 on top of AR 8): 7 steps in eight against 4.
    EXPECT_NEAR(attackTime(10, 0) / attackTime(8, 3), 7.0 / 4.0, 0.1);
}

TEST(Ym2151Envelope, ZeroAttackRateNeverSounds) {
    Engine engine;
    OperatorPatch patch;
    patch.attackRate = 0;
    patch.keyScale = 3;
    playTone(engine, kHigh, patch);
    EXPECT_EQ(peak(renderLeft(engine, 62500)), 0.0);
}

// A key-on while releasing restarts the attack from where the level is, not from silence.
TEST(Ym2151Envelope, KeyOnDuringReleaseAttacksFromTheCurrentLevel) {
    Engine engine;
    OperatorPatch patch;
    patch.attackRate = 12;
    patch.releaseRate = 7;  // rate 30: about 10 dB in the 6000 samples below
    playTone(engine, kLow, patch);
    renderLeft(engine, 62500 * 2);
    keyOff(engine, 0);
    const std::vector<double> released = renderLeft(engine, 6000);
    const double before = peak(released, released.size() - kLow.window);
    ASSERT_LT(before, kFullScale / 2.0);
    ASSERT_GT(before, kFullScale / 8.0);
    keyOn(engine, 0);
    const std::vector<double> attack = renderLeft(engine, 62500);
    EXPECT_GE(peak(attack, 0, kLow.window), before * 0.9);
    EXPECT_GE(peak(attack, attack.size() - kLow.window), kFullScale * 0.99);
}

}  // namespace
}  // namespace ym2151::test
