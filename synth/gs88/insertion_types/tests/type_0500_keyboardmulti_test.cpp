// KeyboardMulti (05 00): its delay offsets and equaliser steps, the audio-rate ring oscillator, the pitch
// shifter's windows and frequency ratio, and the delay's echo time and feedback filter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& keyboardMulti() {
    return findInsertionType(0x05, 0x00);
}

constexpr size_t kDelayTap = 5;  // "delayTap_1.tapPosition"

TEST(KeyboardMulti, DescriptorListsItsDelayOffsets) {
    const InsertionTypeDescriptor& d = keyboardMulti();
    ASSERT_EQ(d.delayOffsetCount, 7u);
    const std::vector<std::pair<std::string, int>> expected = {
        {"delayWrite_1.writePosition", 0},    {"interpTap_1.secondTapBase", 1},  {"interpTap_1.secondTapBase2", 0},
        {"interpTap_2.secondTapBase", 1},     {"interpTap_2.secondTapBase2", 0}, {"delayTap_1.tapPosition", 19584},
        {"delayWrite_2.writePosition", 16384}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(d.delayOffsets[i].name, expected[i].first);
        EXPECT_EQ(d.delayOffsets[i].initialOffset, expected[i].second) << expected[i].first;
    }
}

// Both bands weigh the shelved signal and its previous value from one element, so which of gain and gain2 takes
// which role cannot matter once the shape group has run.
TEST(KeyboardMulti, BothEqualisersTakeGainAndGain2FromTheSameElement) {
    const InsertionTypeDescriptor& d = keyboardMulti();
    Rig rig(d);
    const StepGroup& shape = d.stepGroups[4];
    int found = 0;
    for (const char* name : {"svf2_1.gain", "svf2_1.gain2", "svf2_2.gain", "svf2_2.gain2"}) {
        for (int32_t i = shape.first; i < shape.first + shape.count; ++i) {
            const CoefficientStep& s = d.steps[i];
            if (s.coefficient != rig.index(name)) continue;
            ++found;
            EXPECT_EQ(s.kind, 5) << name;
            EXPECT_EQ(s.offsetA, 0) << name;
            EXPECT_EQ(s.offsetB, 4) << name;
            EXPECT_EQ(s.bit, 7) << name;
            EXPECT_EQ(s.registerSum1, 25) << name;
            EXPECT_EQ(s.registerSum2, 23) << name;
        }
    }
    EXPECT_EQ(found, 4);
}

// The right channel alone, dry through its ring modulator and equaliser into the right output.
void rightDryToRightOutput(Rig& rig) {
    rig.set("mix_2.gain2", 127);
    rig.set("gain_2.gain", 127);
    rig.set("mix_7.gain", 127);
}

// The ring oscillator's rate pair counts 128 phase units a step: rate 0, rateLow 1 turns once in 2^24 / 128 =
// 131072 calls (the standard LFO form would not move), rate 1, rateLow 0 in 512.
TEST(KeyboardMulti, RingOscillatorRunsAtItsAudioRateScale) {
    struct Case {
        int rate, rateLow;
        size_t period;
    };
    for (const Case c : {Case{0, 1, 131072}, Case{1, 0, 512}}) {
        Rig rig(keyboardMulti());
        rig.set("mix_2.gain", 127);  // the ring-modulated right input alone
        rig.set("gain_2.gain", 127);
        rig.set("mix_7.gain", 127);
        rig.set("lfo_1.rate", c.rate);
        rig.set("lfo_1.rateLow", c.rateLow);
        const size_t n = 2 * c.period + 8;
        const auto y = rights(rig.run(std::vector<int32_t>(n, 0), std::vector<int32_t>(n, 0x400000)));
        size_t moved = 0;
        for (size_t i = 4; i + c.period < n; ++i) {
            ASSERT_EQ(y[i + c.period], y[i]) << c.period << " at " << i;
            moved += y[i] != y[i + c.period / 2];
        }
        EXPECT_GT(moved, c.period / 2) << c.period;
    }
}

// The shifter at rest (lfo_2 rate 0): the first tap reads this call's word, the second window is bits 23..16 of
// gain9 x |gain7 x -0x800000| / 32, the first window 0.
struct WindowCase {
    int gain7, gain9;
    int expectedWeight;  // the window's bits 23..16
};

std::vector<int32_t> shifterThroughWindow(const WindowCase& c) {
    Rig rig(keyboardMulti());
    rig.set("mix_2.gain2", 127);
    rig.set("gain_2.gain", 127);
    rig.set("mix_6.gain2", 127);
    rig.set("lfo_2.gain7", c.gain7);
    rig.set("lfo_2.gain9", c.gain9);
    const auto y = lefts(rig.run(std::vector<int32_t>(3000, 0), sine(1000.0, 0x600000, 3000)));
    std::vector<int32_t> around(y.begin() + 200, y.end());
    const int32_t rest = rig.silence().left;
    for (int32_t& v : around) v -= rest;
    return around;
}

TEST(KeyboardMulti, OnlyTheWindowsBits23To16WeightTheOtherTap) {
    const auto zero = shifterThroughWindow({1, 1, 0});        // window 0x800: below bit 16
    const auto minusOne = shifterThroughWindow({1, -1, -1});  // window -0x800: (-y) >> 7
    const auto plusOne = shifterThroughWindow({1, 32, 1});    // window 0x10000: y >> 7
    const auto plusTwo = shifterThroughWindow({2, 32, 2});    // window 0x20000
    int32_t peak = 0;
    for (size_t i = 0; i < zero.size(); ++i) {
        EXPECT_EQ(zero[i], 0) << i;
        EXPECT_NEAR(minusOne[i], -plusOne[i], 24) << i;  // the chain's floors, times its gain of about 3
        EXPECT_NEAR(plusTwo[i], 2 * plusOne[i], 24) << i;
        peak = std::max(peak, std::abs(plusOne[i]));
    }
    EXPECT_GT(peak, 0x1000);
}

// The first tap sweeps with saw1 = phase2: its delay grows by gain pair x rate15 / 8192 / 1024 samples per call,
// 0x0800 x 256 / 2^23 = 1/16 with rate 2, so a 1000 Hz sine leaves at 937.5 Hz. The second tap is held still and
// its window closed (gain8 0); the first window stays full (gain4 0 fixes the second sweep).
TEST(KeyboardMulti, PitchShifterRatioFollowsTheTapsSweepSlope) {
    Rig rig(keyboardMulti());
    rig.set("mix_2.gain2", 127);
    rig.set("gain_2.gain", 127);
    rig.set("mix_6.gain2", 127);
    rig.set("lfo_2.rate", 2);
    rig.set("lfo_2.gain4", 0);
    rig.set("lfo_2.gain8", 0);
    rig.set("interpTap_1.gain", 0x08);
    rig.set("interpTap_1.offset2", 0x10);  // 4096 x 2^9: a base delay of 2048 samples, the sweep's half range
    const auto y = lefts(rig.run(std::vector<int32_t>(32000, 0), sine(1000.0, 0x400000, 32000)));
    const std::span<const int32_t> swept(y.data() + 6000, 26000);
    const double shifted = amplitudeAt(swept, 937.5, 0);
    EXPECT_GT(shifted, 0x4000);
    EXPECT_LT(amplitudeAt(swept, 1000.0, 0), shifted / 20);
}

// The right channel into the delay line, the filtered feedback alone on the left output.
Rig echoRig() {
    Rig rig(keyboardMulti());
    rightDryToRightOutput(rig);
    rig.set("mix_13.gain", 0);
    rig.set("mix_13.gain2", 127);
    return rig;
}

std::vector<size_t> departures(const std::vector<int32_t>& y, int32_t rest, int32_t threshold) {
    std::vector<size_t> at;
    for (size_t i = 0; i < y.size(); ++i) {
        if (std::abs(y[i] - rest) > threshold) at.push_back(i);
    }
    return at;
}

// Words age towards higher offsets: the tap at 16384 + k reads the delay line's word of k calls back. At a delay
// time of 0 (tap on the write position, read before the write) the word there is the shifter line's, written at
// offset 0 16384 calls earlier, which has overwritten the delay line's own word of 65536 calls back.
TEST(KeyboardMulti, DelayEchoesAfterItsTapDistanceAndAtZeroReadsTheShifterLine) {
    struct Case {
        int tap;
        size_t echo;
    };
    for (const Case c : {Case{19584, 3200}, Case{16384 + 100, 100}, Case{16384, 16384}}) {
        Rig rig = echoRig();
        rig.block.delayOffsets[kDelayTap] = c.tap;
        const size_t n = c.echo + 50;
        const auto y = lefts(rig.run(std::vector<int32_t>(n, 0), impulse(0x400000, n)));
        const auto at = departures(y, rig.silence().left, 0x4000);
        ASSERT_FALSE(at.empty()) << c.tap;
        EXPECT_EQ(at.front(), c.echo) << c.tap;
    }
}

// iir1_1 on the tap word: with b0 one half and a1 one half each repeat is a tail halving every call.
TEST(KeyboardMulti, FeedbackFilterShapesEachRepeat) {
    Rig rig = echoRig();
    rig.set("iir1_1.b0", 64);
    rig.set("iir1_1.a1", 64);
    const auto y = lefts(rig.run(std::vector<int32_t>(3220, 0), impulse(0x400000, 3220)));
    const int32_t rest = rig.silence().left;
    const double first = y[3200] - rest;
    EXPECT_GT(first, 0x80000);
    for (size_t k = 1; k < 6; ++k) EXPECT_NEAR((y[3200 + k] - rest) / first, std::pow(0.5, double(k)), 0.01) << k;
}

}  // namespace
}  // namespace gs88
