#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tests/kit/signal_analysis.hpp"

namespace ym2151::test {
namespace {

constexpr double kA4 = 440.0 * 4000000.0 / 3579545.0;

double maxValue(const std::vector<double>& s) {
    return *std::max_element(s.begin(), s.end());
}
double minValue(const std::vector<double>& s) {
    return *std::min_element(s.begin(), s.end());
}

TEST(Ym2151Output, OneFullCarrierPeaksAtTheDocumentedScale) {
    Engine engine;
    soloSine(engine, 0, kC2, 0x4A);
    const std::vector<double> out = renderLeft(engine, 62500);
    EXPECT_EQ(maxValue(out), 8160.0);
    EXPECT_EQ(minValue(out), -8176.0);
    EXPECT_NEAR(toneAmplitude(out, kA4), 8168.0, 10.0);
}

// Total level steps are 0.75 dB: precisely, eight steps halve the level.
TEST(Ym2151Output, TotalLevelStepsAreThreeQuartersOfADecibel) {
    for (uint8_t tl : {1, 8, 16, 40, 64}) {
        SCOPED_TRACE(int{tl});
        Engine engine;
        soloSine(engine, 0, kC2, 0x4A, 0, tl);
        const double amplitude = toneAmplitude(renderLeft(engine, 62500), kA4);
        EXPECT_NEAR(decibels(amplitude / 8168.0), decibels(0.5) / 8.0 * tl, 0.1 + 0.004 * tl);
    }
}

TEST(Ym2151Output, CarriersAndChannelsAddAndSaturateAtSixteenBits) {
    Engine engine;
    // Two channels on the same note, started together, add to twice one carrier.
    soloSine(engine, 0, kC2, 0x4A);
    soloSine(engine, 1, kC2, 0x4A);
    EXPECT_EQ(maxValue(renderLeft(engine, 6250)), 16320.0);  // 16336 after the DAC's mantissa
    // Four carriers of one channel in phase, plus two channels more, pass full scale and saturate.
    Engine loud;
    for (int ch = 0; ch < 3; ++ch) {
        setChannel(loud, ch, 7);
        OperatorPatch patch;
        patch.totalLevel = 0;
        for (OperatorIndex op : {kM1, kM2, kC1, kC2}) setOperator(loud, ch, op, patch);
        setPitch(loud, ch, 0x4A);
    }
    for (int ch = 0; ch < 3; ++ch) keyOn(loud, ch);
    const std::vector<double> out = renderLeft(loud, 6250);
    EXPECT_EQ(maxValue(out), 32704.0);  // 32767 with its low six bits gone
    EXPECT_EQ(minValue(out), -32768.0);
}

TEST(Ym2151Output, SmallSignalsKeepEveryBitAndLargeOnesLoseLowBits) {
    Engine engine;
    soloSine(engine, 0, kC2, 0x4A, 0, 48);  // -36 dB: peak near 129
    const std::vector<double> quiet = renderLeft(engine, 6250);
    Engine loud;
    soloSine(loud, 0, kC2, 0x4A);
    const std::vector<double> full = renderLeft(loud, 6250);
    bool quietOdd = false;
    for (double v : quiet) quietOdd |= std::fmod(std::abs(v), 2.0) == 1.0;
    EXPECT_TRUE(quietOdd);
    for (double v : full) {
        if (std::abs(v) >= 4096.0) {
            EXPECT_EQ(std::fmod(std::abs(v), 8.0), 0.0) << v;
        }
    }
}

TEST(Ym2151Output, LeftAndRightBitsRouteEachChannel) {
    struct Case {
        bool left, right;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "L " << c.left << " R " << c.right);
        Engine engine;
        soloSine(engine, 3, kC2, 0x4A);
        setChannel(engine, 3, 7, 0, c.left, c.right);
        const Rendered out = render(engine, 6250);
        EXPECT_EQ(peak(out.left) > 8000.0, c.left);
        EXPECT_EQ(peak(out.right) > 8000.0, c.right);
        EXPECT_EQ(peak(out.left) == 0.0, !c.left);
        EXPECT_EQ(peak(out.right) == 0.0, !c.right);
    }
}

TEST(Ym2151Output, ResetSilencesEverythingAndClearsTheRegisters) {
    Engine engine;
    for (int ch = 0; ch < 8; ++ch) soloSine(engine, ch, kC2, static_cast<uint8_t>(0x40 + ch));
    engine.write(0x0F, 0x80);
    engine.write(0x18, 0xFF);
    ASSERT_GT(peak(renderLeft(engine, 1000)), 1000.0);
    engine.reset();
    EXPECT_EQ(peak(renderLeft(engine, 62500)), 0.0);
    for (int address = 0; address < 256; ++address) EXPECT_EQ(engine.registerValue(static_cast<uint8_t>(address)), 0);
    // A voice set up again after the reset sounds as on a fresh engine.
    Engine fresh;
    soloSine(engine, 0, kC2, 0x4A);
    soloSine(fresh, 0, kC2, 0x4A);
    EXPECT_EQ(renderLeft(engine, 6250), renderLeft(fresh, 6250));
}

// Keyed operators held silent by their total level keep their phases running: opened later they sound exactly
// as those of a voice that was audible all along. Four carriers on different multiples and levels show any
// phase that stood still or jumped, the LFO's pitch modulation moves their steps meanwhile, and a key-off and
// key-on in the silent stretch restarts them. TL 104 (832 units, the first level at which every sine output
// is zero) and 127 are both silent, TL 103 is not.
TEST(Ym2151Output, SilentOperatorsKeepTheirPhasesRunning) {
    constexpr std::array<OperatorIndex, 4> kOperators = {kM1, kM2, kC1, kC2};
    constexpr std::array<uint8_t, 4> kMultiples = {1, 3, 5, 7};
    constexpr std::array<uint8_t, 4> kAudibleLevels = {0, 6, 12, 20};
    const auto setLevels = [&](Engine& engine, uint8_t silentLevel) {
        for (size_t i = 0; i < kOperators.size(); ++i) {
            OperatorPatch patch;
            patch.mul = kMultiples[i];
            patch.totalLevel = silentLevel == 0 ? kAudibleLevels[i] : silentLevel;
            setOperator(engine, 0, kOperators[i], patch);
        }
    };
    // The voice at silentLevel through the first 1001 samples, then at its audible levels for 4000.
    const auto play = [&](uint8_t silentLevel, std::vector<double>& silentPart) {
        Engine engine;
        setChannel(engine, 0, 7);
        engine.write(0x38, 0x70);  // PMS 7
        engine.write(0x18, 0xE0);  // LFRQ: tens of hertz
        engine.write(0x19, 0x80 | 0x60);
        engine.write(0x1B, 0x02);  // triangle
        setLevels(engine, silentLevel);
        setPitch(engine, 0, 0x4A, 17);
        keyOn(engine, 0);
        silentPart = renderLeft(engine, 500);
        keyOff(engine, 0);
        renderLeft(engine, 100);
        keyOn(engine, 0);
        const std::vector<double> more = renderLeft(engine, 401);
        silentPart.insert(silentPart.end(), more.begin(), more.end());
        setLevels(engine, 0);
        return renderLeft(engine, 4000);
    };
    std::vector<double> audiblePart;
    const std::vector<double> reference = play(0, audiblePart);
    ASSERT_GT(peak(audiblePart), 1000.0);
    for (uint8_t silentLevel : {104, 127}) {
        SCOPED_TRACE(int{silentLevel});
        std::vector<double> silentPart;
        EXPECT_EQ(play(silentLevel, silentPart), reference);
        EXPECT_EQ(peak(silentPart), 0.0);
    }
    std::vector<double> quietPart;
    play(103, quietPart);
    EXPECT_GT(peak(quietPart), 0.0);
}

// While every operator is silent the engine skips its tables; a tone on another channel keeps it on the full
// path. A feedback chain on the right output, audible, then silenced by its levels (with a key-off and key-on
// inside), then audible again, and once more silenced and opened, sounds the same either way: the skipped samples leave
// the same outputs, feedback history and phases behind.
TEST(Ym2151Output, AnAllSilentEngineSoundsAsOneWithAnotherChannelPlaying) {
    const auto setLevels = [](Engine& engine, uint8_t level) {
        const std::array<OperatorIndex, 4> ops = {kM1, kC1, kM2, kC2};
        for (size_t i = 0; i < ops.size(); ++i) {
            OperatorPatch patch;
            patch.mul = static_cast<uint8_t>(i + 1);
            patch.totalLevel = level == 0 ? static_cast<uint8_t>(8 * i) : level;
            setOperator(engine, 0, ops[i], patch);
        }
    };
    const auto play = [&](bool otherChannel) {
        Engine engine;
        setChannel(engine, 0, 0, 7, false, true);
        engine.write(0x38, 0x70);  // PMS 7
        engine.write(0x18, 0xE0);
        engine.write(0x19, 0x80 | 0x60);
        setLevels(engine, 0);
        setPitch(engine, 0, 0x3A, 5);
        keyOn(engine, 0);
        if (otherChannel) {
            setChannel(engine, 1, 7, 0, true, false);
            OperatorPatch tone;
            tone.totalLevel = 0;
            setOperator(engine, 1, kC2, tone);
            setPitch(engine, 1, 0x4A);
            keyOn(engine, 1, 0x8);
        }
        std::vector<double> right = render(engine, 500).right;
        const auto append = [&](std::size_t samples) {
            const std::vector<double> more = render(engine, samples).right;
            right.insert(right.end(), more.begin(), more.end());
        };
        setLevels(engine, 127);
        append(600);
        keyOff(engine, 0);
        append(100);
        keyOn(engine, 0);
        append(300);
        setLevels(engine, 0);
        append(3000);
        setLevels(engine, 127);
        append(300);
        setLevels(engine, 0);
        append(1000);
        return right;
    };
    const std::vector<double> alone = play(false);
    EXPECT_EQ(alone, play(true));
    EXPECT_GT(peak(alone, 0, 500), 1000.0);
    EXPECT_EQ(peak(alone, 510, 1500), 0.0);
    EXPECT_GT(peak(alone, 1500, 4500), 1000.0);
    EXPECT_EQ(peak(alone, 4510, 4800), 0.0);
}

TEST(Ym2151Output, TimerAndControlWritesAreStoredWithoutSound) {
    Engine engine;
    engine.writeAddress(0x10);
    engine.writeData(0xAB);
    engine.writeAddress(0x12);
    engine.writeData(0x55);
    engine.write(0x14, 0x3F);
    engine.write(0x1B, 0xC0);
    EXPECT_EQ(engine.registerValue(0x10), 0xAB);
    EXPECT_EQ(engine.registerValue(0x12), 0x55);
    EXPECT_EQ(engine.registerValue(0x14), 0x3F);
    EXPECT_EQ(engine.registerValue(0x1B), 0xC0);
    EXPECT_EQ(peak(renderLeft(engine, 6250)), 0.0);
}

// Key-on register bits 3-6 key M1, C1, M2 and C2 each on its own; clearing one bit releases only that operator.
// Each operator is a carrier on its own multiple of the note, so its partial shows which one sounds.
TEST(Ym2151Output, KeyOnBitsKeyAndReleaseEachOperatorAlone) {
    constexpr double kBase = 110.0 * 4000000.0 / 3579545.0;  // KC 0x2A
    struct KeyedOperator {
        uint8_t bit;  // in keyOn()'s order: the register's bits 3-6
        OperatorIndex op;
        uint8_t mul;
    };
    constexpr KeyedOperator kOperators[] = {{0x1, kM1, 1}, {0x2, kC1, 3}, {0x4, kM2, 5}, {0x8, kC2, 7}};
    const auto loadVoice = [&](Engine& engine) {
        setChannel(engine, 0, 7);
        for (const KeyedOperator& o : kOperators) {
            OperatorPatch patch;
            patch.totalLevel = 0;
            patch.mul = o.mul;
            setOperator(engine, 0, o.op, patch);
        }
        setPitch(engine, 0, 0x2A);
    };
    const auto expectSounding = [&](const std::vector<double>& out, uint8_t bits) {
        for (const KeyedOperator& o : kOperators) {
            SCOPED_TRACE(testing::Message() << "partial " << int{o.mul});
            const double amplitude = toneAmplitude(out, o.mul * kBase);
            if (bits & o.bit) {
                EXPECT_NEAR(amplitude, 8168.0, 80.0);
            } else {
                EXPECT_LT(amplitude, 20.0);
            }
        }
    };
    for (const KeyedOperator& keyed : kOperators) {
        SCOPED_TRACE(testing::Message() << "key bit " << int{keyed.bit});
        Engine engine;
        loadVoice(engine);
        keyOn(engine, 0, keyed.bit);
        expectSounding(renderLeft(engine, 12500), keyed.bit);
    }
    for (const KeyedOperator& released : kOperators) {
        SCOPED_TRACE(testing::Message() << "released bit " << int{released.bit});
        Engine engine;
        loadVoice(engine);
        keyOn(engine, 0, 0xF);
        renderLeft(engine, 1000);
        const uint8_t held = static_cast<uint8_t>(0xF & ~released.bit);
        keyOn(engine, 0, held);
        renderLeft(engine, 1000);  // RR 15 at this key code: the full 96 dB in 128 envelope ticks, 384 samples
        expectSounding(renderLeft(engine, 12500), held);
    }
}

// CSM voice: four carriers at -15 dB on channels 0 and 5 (A4 and A6), none keyed by the key-on register.
constexpr double kA6 = 4.0 * kA4;
constexpr double kFourCarriers = 4.0 * 8168.0 * 0.17783;  // 10^(-15/20)

void loadCsmVoice(Engine& engine) {
    for (int ch : {0, 5}) {
        setChannel(engine, ch, 7);
        OperatorPatch patch;
        patch.totalLevel = 20;
        patch.releaseRate = 5;  // rate 22 or 25: 48 dB in 1.3 s or more, so the momentary key-on leaves a fading sound
        for (OperatorIndex op : {kM1, kM2, kC1, kC2}) setOperator(engine, ch, op, patch);
    }
    setPitch(engine, 0, 0x4A);
    setPitch(engine, 5, 0x6A);
}

TEST(Ym2151Output, CsmKeysEveryOperatorOnAtTimerAExpiry) {
    Engine engine;
    loadCsmVoice(engine);
    engine.write(0x14, 0x80);
    EXPECT_EQ(peak(renderLeft(engine, 1000)), 0.0);
    engine.timerAExpired();
    const std::vector<double> after = renderLeft(engine, 1250);  // released by less than half a decibel
    EXPECT_NEAR(toneAmplitude(after, kA4), kFourCarriers, 0.08 * kFourCarriers);
    EXPECT_NEAR(toneAmplitude(after, kA6), kFourCarriers, 0.08 * kFourCarriers);
    // The key-on lasts one sample: the operators then release.
    const std::vector<double> later = renderLeft(engine, 62500 * 4);
    EXPECT_LT(peak(later, later.size() - 6250), kFourCarriers / 100.0);
}

TEST(Ym2151Output, TimerAExpiryWithoutCsmKeysNothing) {
    Engine engine;
    loadCsmVoice(engine);
    engine.write(0x14, 0x05);  // timer A running with its flag, CSM off
    engine.timerAExpired();
    EXPECT_EQ(peak(renderLeft(engine, 6250)), 0.0);
}

TEST(Ym2151Output, CsmLeavesOperatorsHeldByTheKeyRegisterOn) {
    Engine engine;
    loadCsmVoice(engine);
    engine.write(0x14, 0x80);
    keyOn(engine, 0);
    renderLeft(engine, 1000);
    engine.timerAExpired();
    renderLeft(engine, 62500 * 4);
    const std::vector<double> held = renderLeft(engine, 6250);
    EXPECT_NEAR(toneAmplitude(held, kA4), kFourCarriers, 0.05 * kFourCarriers);
    EXPECT_LT(toneAmplitude(held, kA6), kFourCarriers / 100.0);
}

}  // namespace
}  // namespace ym2151::test
