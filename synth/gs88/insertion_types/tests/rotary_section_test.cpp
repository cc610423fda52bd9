// The rotary speaker of OD / Rotary, PH / Rotary and Rotary Multi: its fixed taps on the horn and rotor lines, the
// horn's turning speed and its glide toward a new target, and its delay lines keeping the type busy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

constexpr int32_t kRest = 128;

// The rotary's instances in each type: the second horn voice mix, the fixed rotor gains, the two sums and the
// second horn amplitude's magnitude gain and level offset.
struct RotaryPlace {
    uint8_t msb, lsb;
    std::string hornMix1, hornMix2, rotorGain1, rotorGain2, leftSum, rightSum;
    std::string amplitude2Gain, amplitude2Level;
    std::vector<std::pair<std::string, int>> setup;  // what else the test signal needs on its way to the rotary

    const InsertionTypeDescriptor& type() const { return findInsertionType(msb, lsb); }
};

const std::vector<RotaryPlace>& places() {
    static const std::vector<RotaryPlace> table = {
        {0x11, 0x04, "mix_1", "mix_3", "gain_4", "gain_5", "mix_4", "mix_5", "rectifier_1.gain", "offset_1.offset", {}},
        {0x11, 0x07, "mix_1", "mix_2", "gain_2", "gain_3", "mix_3", "mix_4", "lfo_1.gain10", "lfo_1.offset7", {}},
        // The overdrive switched out: the DC-blocked input passes the equaliser to the rotary.
        {0x03,
         0x00,
         "mix_5",
         "mix_6",
         "gain_3",
         "gain_4",
         "mix_7",
         "mix_8",
         "lfo_1.gain10",
         "lfo_1.offset7",
         {{"mix_3.gain", 32}, {"mix_3.gain2", 0}}},
    };
    return table;
}

// A rig whose left sum holds only the gains given; both horn amplitudes are held at full scale.
Rig rotaryRig(const RotaryPlace& p, const std::vector<std::pair<std::string, int>>& gains) {
    Rig rig(p.type());
    for (const auto& [name, value] : p.setup) rig.set(name, value);
    for (const char* member : {".gain", ".gain2", ".gain3", ".gain4", ".gain5"}) rig.set(p.leftSum + member, 0);
    rig.set("lfo_1.gain6", 0);
    rig.set("lfo_1.offset4", 64);
    rig.set(p.amplitude2Gain, 0);
    rig.set(p.amplitude2Level, 64);
    for (const auto& [name, value] : gains) rig.set(name, value);
    return rig;
}

TEST(RotarySection, FixedTapsReturnAnImpulseFromTheirLines) {
    // Horn line written at 0 (taps 123 and 901), rotor line at 16384 (taps 16712 and 17572).
    struct Tap {
        const char* what;
        std::vector<std::pair<std::string, int>> (*gains)(const RotaryPlace&);
        size_t delay;
    };
    const Tap taps[] = {
        {"horn 1",
         [](const RotaryPlace& p) -> std::vector<std::pair<std::string, int>> {
             return {{p.hornMix1 + ".gain", 0}, {p.hornMix1 + ".gain2", 127}, {p.leftSum + ".gain", 32}};
         },
         123},
        {"horn 2",
         [](const RotaryPlace& p) -> std::vector<std::pair<std::string, int>> {
             return {{p.hornMix2 + ".gain", 0}, {p.hornMix2 + ".gain2", 127}, {p.leftSum + ".gain2", 32}};
         },
         901},
        {"rotor 1",
         [](const RotaryPlace& p) -> std::vector<std::pair<std::string, int>> {
             return {{p.rotorGain1 + ".gain", 32}, {p.leftSum + ".gain3", 127}};
         },
         328},
        {"rotor 2",
         [](const RotaryPlace& p) -> std::vector<std::pair<std::string, int>> {
             return {{p.rotorGain2 + ".gain", 32}, {p.leftSum + ".gain4", 127}};
         },
         1188},
    };
    for (const RotaryPlace& p : places()) {
        for (const Tap& tap : taps) {
            SCOPED_TRACE(std::string(p.type().displayName) + " " + tap.what);
            Rig rig = rotaryRig(p, tap.gains(p));
            const auto left = lefts(rig.run(std::vector<int32_t>(2000, 0), impulse(0x400000, 2000)));
            EXPECT_EQ(firstDeparture(left, kRest), tap.delay);
        }
    }
}

// Samples between the minima of a tone's level: the horn's amplitude is the triangle of its phase, quietest once
// per turn.
std::vector<double> turnLengths(const std::vector<int32_t>& y, size_t window) {
    const auto levels = windowLevels(y, window, kRest);
    std::vector<double> minima;
    for (size_t i = 2; i + 2 < levels.size(); ++i) {
        if (levels[i] < levels[i - 1] && levels[i] <= levels[i + 1] && levels[i] < levels[i - 2] &&
            levels[i] <= levels[i + 2]) {
            minima.push_back(static_cast<double>(i * window));
        }
    }
    std::vector<double> lengths;
    for (size_t i = 1; i < minima.size(); ++i) lengths.push_back(minima[i] - minima[i - 1]);
    return lengths;
}

// The horn's first voice alone on its fixed tap, scaled by the triangle of the horn's phase.
Rig hornAmplitudeRig(const RotaryPlace& p) {
    Rig rig = rotaryRig(p, {{p.hornMix1 + ".gain", 0}, {p.hornMix1 + ".gain2", 127}, {p.leftSum + ".gain", 32}});
    rig.set("lfo_1.gain6", 127);
    rig.set("lfo_1.offset4", 0);
    rig.set("lfo_1.gain5", 32);
    rig.set("lfo_1.offset3", 0);
    rig.set("lfo_1.gain", -128);
    rig.set("lfo_1.gain3", 32);
    rig.set("lfo_1.k", 16);
    return rig;
}

void setHornTarget(Rig& rig, int high) {
    for (const char* pair : {"lfo_1.offset", "lfo_1.offset2"}) {
        rig.set(pair, high);
        rig.set(std::string(pair) + "Low", 0);
    }
}

void setHornGlide(Rig& rig, int pair) {
    rig.set("lfo_1.gain2", pair >> 8);
    rig.set("lfo_1.gain2Low", pair & 255);
}

TEST(RotarySection, HornTurnsOncePerTwoToThe24OverItsSettledSpeed) {
    for (const RotaryPlace& p : places()) {
        SCOPED_TRACE(p.type().displayName);
        // Both target pairs at 8 * 256: the speed settles at 4096 * 2^7, the phase advances by speed >> 9 = 1024,
        // so one turn takes 2^24 / 1024 = 16384 samples.
        Rig rig = hornAmplitudeRig(p);
        setHornTarget(rig, 8);
        setHornGlide(rig, 32767);
        const auto y = lefts(rig.run(std::vector<int32_t>(90000, 0), sine(1000.0, 0x200000, 90000)));
        const auto lengths = turnLengths(y, 256);
        ASSERT_GE(lengths.size(), 3u);
        for (double length : lengths) EXPECT_NEAR(length, 16384.0, 600.0);
    }
}

TEST(RotarySection, SpeedSwitchGlidesAlsoThroughSilence) {
    for (const RotaryPlace& p : places()) {
        SCOPED_TRACE(p.type().displayName);
        // A slow glide: the speed closes 4/32768 x 16/128 of its distance per sample (a time constant of 65536).
        Rig rig = hornAmplitudeRig(p);
        setHornTarget(rig, 4);  // 32768 samples a turn
        setHornGlide(rig, 32767);
        rig.run(std::vector<int32_t>(2000, 0), std::vector<int32_t>(2000, 0));
        setHornGlide(rig, 4);
        setHornTarget(rig, 16);  // 8192 samples a turn
        const auto y = lefts(rig.run(std::vector<int32_t>(400000, 0), sine(1000.0, 0x200000, 400000)));
        const auto lengths = turnLengths(y, 256);
        ASSERT_GE(lengths.size(), 4u);
        // Each turn shorter than the one before, from well above the fast turn down to it.
        for (size_t i = 1; i < lengths.size(); ++i) EXPECT_LE(lengths[i], lengths[i - 1] + 512.0) << i;
        EXPECT_GT(lengths.front(), 1.4 * 8192.0);
        EXPECT_NEAR(lengths.back(), 8192.0, 600.0);

        // The same switch followed by silence: the horn has reached its new speed when the tone comes back.
        Rig paused = hornAmplitudeRig(p);
        setHornTarget(paused, 4);
        setHornGlide(paused, 32767);
        paused.run(std::vector<int32_t>(2000, 0), std::vector<int32_t>(2000, 0));
        setHornGlide(paused, 4);
        setHornTarget(paused, 16);
        paused.runSilence(400000);
        const auto after = lefts(paused.run(std::vector<int32_t>(40000, 0), sine(1000.0, 0x200000, 40000)));
        for (double length : turnLengths(after, 256)) EXPECT_NEAR(length, 8192.0, 600.0);
    }
}

TEST(RotarySection, SilentRotaryStillFillsItsLinesAndStaysBusyUntilTheyEmpty) {
    for (const RotaryPlace& p : places()) {
        SCOPED_TRACE(p.type().displayName);
        Rig rig(p.type());
        for (const std::string& sum : {p.leftSum, p.rightSum}) {
            for (const char* member : {".gain", ".gain2", ".gain3", ".gain4", ".gain5"}) rig.set(sum + member, 0);
        }
        const auto heard = rig.run(std::vector<int32_t>(3000, 0), noise(0x400000, 3000, 9));
        EXPECT_TRUE(std::all_of(heard.begin(), heard.end(),
                                [](const Frame& f) { return f.left == kRest && f.right == kRest; }));
        EXPECT_GT(rig.memory().nonZeroCount, 0);
        // With its signal registers cleared the type still waits for its lines: zeros overwrite the words as the
        // write positions come round again. (Without the reset the filters' rounding keeps a small standing value
        // on the rotor line.)
        rig.program().reset();
        EXPECT_FALSE(rig.isIdle());
        size_t calls = 0;
        while (!rig.isIdle() && calls < 80000) {
            rig.step(0, 0);
            ++calls;
        }
        EXPECT_TRUE(rig.isIdle());
        EXPECT_EQ(rig.memory().nonZeroCount, 0);
        EXPECT_GT(calls, 45000u);
        EXPECT_LE(calls, 65536u);
    }
}

TEST(RotarySection, SpeedSwitchRunsTheSlowOrFastSpeedGroups) {
    struct Switch {
        uint8_t msb, lsb;
        int group, slow, fast;
        std::vector<int> slowCalls, fastCalls;  // the speed groups each half reruns
    };
    const Switch switches[] = {{0x11, 0x04, 23, 24, 25, {12, 18}, {13, 19}},
                               {0x11, 0x07, 14, 15, 16, {5, 9}, {6, 10}},
                               {0x03, 0x00, 19, 20, 21, {10, 14}, {11, 15}}};
    for (const Switch& s : switches) {
        const InsertionTypeDescriptor& d = findInsertionType(s.msb, s.lsb);
        SCOPED_TRACE(d.displayName);
        EXPECT_EQ(d.parameters[s.msb == 0x03 ? 16 : 14].group, s.group);  // P17 in Rotary Multi, else P15
        const CoefficientStep& store = d.steps[d.stepGroups[s.group].first];
        EXPECT_EQ(store.kind, 15);
        EXPECT_EQ(store.registerA, 22);
        EXPECT_EQ(store.groupBelow64, s.slow);
        EXPECT_EQ(store.groupFrom64, s.fast);
        for (int half : {s.slow, s.fast}) {
            const std::vector<int>& expected = half == s.slow ? s.slowCalls : s.fastCalls;
            for (int i = 0; i < 2; ++i) EXPECT_EQ(d.steps[d.stepGroups[half].first + i].group, expected[i]);
        }
    }
}

}  // namespace
}  // namespace gs88
