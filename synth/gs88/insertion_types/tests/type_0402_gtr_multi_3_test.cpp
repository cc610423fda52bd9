// GTR Multi 3 (04 02): its descriptor, the one word that feeds both the modulation line and the delay line, the
// delay's time from its offsets, the wah's sweep and its control running through silence, the shelving tone stage
// and the amplifier simulation heard in the same call.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& gtrMulti3() {
    return findInsertionType(0x04, 0x02);
}

void setPair(Rig& rig, const std::string& name, int value) {
    rig.set(name, value >> 8);
    rig.set(name + "Low", value & 0xFF);
}

// The wah and the drive switched out (mix_3 and mix_5 pass their dry inputs), the DC blockers reduced to their
// direct weights, the wah's filter fed nothing: a right impulse reaches the lines as one word in one call.
Rig dryRig() {
    Rig rig(gtrMulti3());
    rig.set("mix_3.gain", 32);
    rig.set("mix_5.gain", 32);
    rig.set("gainChain_1.gain", 0);
    for (const char* dc : {"dcBlocker_1", "dcBlocker_2"}) {
        rig.set(std::string(dc) + ".gain", 0);
        setPair(rig, std::string(dc) + ".k", 0);
    }
    return rig;
}

TEST(GtrMulti3, DescriptorHoldsItsListedSizes) {
    const InsertionTypeDescriptor& d = gtrMulti3();
    EXPECT_EQ(d.coefficientCount, 199u);
    EXPECT_EQ(d.delayOffsetCount, 7u);
    EXPECT_EQ(d.stepCount, 126u);
    EXPECT_EQ(d.stepGroupCount, 30u);
    EXPECT_EQ(d.operandCount, 18u);
    EXPECT_EQ(d.initGroup, -1);
    // The delay's feedback parameter runs one step, which moves only the inert byte.
    const StepGroup& feedback = d.stepGroups[d.parameters[17].group];
    ASSERT_EQ(feedback.count, 1);
    EXPECT_STREQ(d.coefficients[d.steps[feedback.first].coefficient].name, "inert.cell1");
    EXPECT_EQ(d.steps[feedback.first].sourceTable, 184);
}

// Whatever the inert byte holds, nothing heard changes: the delay has no feedback path.
TEST(GtrMulti3, DelayFeedbackParameterChangesNothingHeard) {
    const auto input = noise(0x300000, 6000, 3);
    Rig reference = dryRig();
    reference.set("mix_9.gain2", 127);
    const auto expected = reference.run(input);
    for (int cell : {1, 64, 127, 128, 255}) {
        Rig rig = dryRig();
        rig.set("mix_9.gain2", 127);
        rig.set("inert.cell1", cell);
        const auto frames = rig.run(input);
        EXPECT_EQ(lefts(frames), lefts(expected)) << cell;
        EXPECT_EQ(rights(frames), rights(expected)) << cell;
    }
}

TEST(GtrMulti3, BothLinesReceiveTheSameRoundedWordInEveryCall) {
    Rig rig = dryRig();
    rig.set("gain_6.gain", 127);  // loud enough to reach the delay RAM's coarse bands
    const auto input = noise(kFullScale, 3000, 7);
    size_t coarse = 0;
    for (int32_t v : input) {
        const uint64_t position = rig.memory().writePosition;
        rig.step(v, v);
        const int32_t modulationWord = rig.memory().ring[delayAddress(0, position)];
        ASSERT_EQ(rig.memory().ring[delayAddress(16384, position)], modulationWord) << position;
        coarse += (modulationWord >= 0x20000 || modulationWord < -0x20000) ? 1 : 0;
    }
    EXPECT_GT(coarse, 100u);
}

// One word written at call 0 lies at slot 0 (the modulation line) and at slot 16384 (the delay line). The delay
// line's writes reach slot 0 at call 16384, the modulation line's reach slot 16384 at call 49152: only then are
// both copies gone and the type idle.
TEST(GtrMulti3, NonZeroCountCountsBothCopiesAndIdleWaitsForBoth) {
    Rig rig = dryRig();
    rig.step(0, 0x200000);
    EXPECT_EQ(rig.memory().nonZeroCount, 2);
    struct Stage {
        size_t lastCall;
        int32_t count;
    };
    size_t call = 1;
    for (const Stage stage : {Stage{16383, 2}, Stage{49151, 1}, Stage{49160, 0}}) {
        for (; call <= stage.lastCall; ++call) {
            rig.step(0, 0);
            ASSERT_EQ(rig.memory().nonZeroCount, stage.count) << call;
            ASSERT_EQ(rig.isIdle(), stage.count == 0) << call;
        }
    }
}

// With the descriptor's offsets the delay line's tap (21504) lies 5120 samples after its write (16384); its
// return has the dry path's level.
TEST(GtrMulti3, DelayEchoesAfterTheDistanceOfItsOffsetsAtTheDryLevel) {
    const auto input = impulse(0x200000, 5200);
    Rig dry = dryRig();
    Rig echo = dryRig();
    echo.set("mix_9.gain", 0);
    echo.set("mix_9.gain2", 127);
    const auto dryOut = lefts(dry.run(input));
    const auto echoOut = lefts(echo.run(input));
    const size_t heard = firstDeparture(dryOut, 128);
    ASSERT_LT(heard, 4u);
    const size_t echoed = firstDeparture(echoOut, 128);
    ASSERT_EQ(echoed - heard, 5120u);
    // The echo's weights: mix_6 (127/128), dcBlocker_2's direct weight (32704/32768), gain_6 and gain_7 (32/32);
    // the dry side's: mix_7 (127/128). The delay RAM drops up to 3 steps of 16 from a word of this size, which the
    // output stages (about x 3.9) turn into at most about 190.
    EXPECT_NEAR(echoOut[echoed] - 128, (dryOut[heard] - 128) * 32704.0 / 32768.0, 200);
}

// The wah's control reduced to a plain pedal: the smoothed value sm settles on value2 x 2^15 (a one-pole glide of
// 1/8), the second output w2 is the constant 2^22 (0.5). The filter then is a Chamberlin state-variable filter
// tuned by f = sm / 2^23 = value2 / 256 with damping q = w2: its band output peaks at fs / pi x asin(f / 2).
Rig wahRig(int pedal) {
    Rig rig(gtrMulti3());
    for (const auto& [name, value] : std::vector<std::pair<std::string, int>>{{"control_1.value", 0},
                                                                              {"control_1.valueLow", 0},
                                                                              {"control_1.value2", pedal},
                                                                              {"control_1.value3", 0},
                                                                              {"control_1.gain", 32},
                                                                              {"control_1.offset", 0},
                                                                              {"control_1.offset2", 0},
                                                                              {"control_1.gain2", 32},
                                                                              {"control_1.gain3", 127},
                                                                              {"control_1.offset3", 0},
                                                                              {"control_1.gain6", 0},
                                                                              {"control_1.offset6", 0},
                                                                              {"control_1.offset6Low", 0}}) {
        rig.set(name, value);
    }
    setPair(rig, "control_1.gain5", 8192);  // unit scale at /8192
    setPair(rig, "control_1.offset5", 0);
    setPair(rig, "control_1.b0", 4096);
    setPair(rig, "control_1.a1", 28672);
    setPair(rig, "control_1.offset7", 8192);  // 2^13 x 2^9
    setPair(rig, "control_1.gain9", 8192);
    setPair(rig, "svf2_1.gain3", 32768);  // -1: the band output fed back with the weight w2
    rig.set("mix_2.gain", 0);
    rig.set("mix_2.gain2", 32);  // the band output alone
    rig.set("gain_1.gain", 32);
    rig.set("mix_3.gain2", 32);  // the wah heard
    rig.set("mix_5.gain", 32);
    return rig;
}

double bandPeak(int pedal, double low, double high) {
    double best = 0;
    double bestGain = 0;
    for (double hz = low; hz <= high; hz *= 1.01) {
        Rig rig = wahRig(pedal);
        const double gain = sineGain(rig, hz, 0x40000);
        if (gain > bestGain) {
            bestGain = gain;
            best = hz;
        }
    }
    return best;
}

TEST(GtrMulti3, WahPeakSitsWhereThePedalTunesTheFilter) {
    for (int pedal : {8, 32}) {
        const double expected = testkit::kSampleRate / std::numbers::pi * std::asin(pedal / 256.0 / 2);
        EXPECT_NEAR(bandPeak(pedal, expected * 0.8, expected * 1.25), expected, expected * 0.03) << pedal;
    }
}

// sm follows the pedal through processSilence: a pedal moved during a silence has glided to its new place by the
// time the tone comes, exactly as in a rig that held that pedal throughout; one moved just before the tone has not.
TEST(GtrMulti3, WahControlKeepsGlidingThroughSilence) {
    const auto tone = sine(500.0, 0x100000, 400);
    Rig moved = wahRig(8);
    moved.runSilence(3000);
    moved.set("control_1.value2", 32);
    moved.runSilence(3000);
    Rig held = wahRig(32);
    held.runSilence(6000);
    Rig late = wahRig(8);
    late.runSilence(6000);
    late.set("control_1.value2", 32);
    const auto heldOut = lefts(held.run(tone));
    EXPECT_EQ(lefts(moved.run(tone)), heldOut);
    EXPECT_NE(lefts(late.run(tone)), heldOut);
}

// The right input alone into a linear drive: unit tone filters and clipping stages, the waveshaper at its small-signal
// gain of -7/8 (below 2^21 the piecewise level leaves offset_2 at 7/8); the drive's output heard through the tone
// stage and mix_4's direct weight.
Rig toneRig() {
    Rig rig(gtrMulti3());
    rig.set("mix_1.gain", 0);
    rig.set("mix_1.gain2", 127);
    rig.set("mix_3.gain", 32);
    rig.set("mix_5.gain2", 32);
    rig.set("mix_4.gain", 32);
    for (const char* name : {"iir1_1.b0", "iir1_2.b0", "iir1_3.b0", "iir1_4.b0", "biquad_1.b0", "gain_2.gain"}) {
        rig.set(name, 127);
    }
    for (const char* stage : {"gain", "gain2", "gain3", "gain4", "gain5", "gain6"}) {
        rig.set(std::string("gainChain_2.") + stage, 32);
    }
    return rig;
}

// iir1_5 = 0.5 / (1 - 0.5 z^-1); then fir_1 weights o5 by 1 and feeds back gain_3's previous output (not its own)
// by 0.5, and gain_3 halves: 0.5 / (1 - 0.25 z^-1). Low frequencies pass at 1 x 2/3, high ones at 1/3 x 0.4.
TEST(GtrMulti3, ToneStageFeedsBackItsOwnPreviousOutput) {
    auto configured = [] {
        Rig rig = toneRig();
        setPair(rig, "iir1_5.b0", 4096);
        setPair(rig, "iir1_5.a1", 16384);
        setPair(rig, "fir_1.gain2", 8192);
        setPair(rig, "fir_1.gain3", 16384);
        rig.set("gain_3.gain", 64);
        return rig;
    };
    const auto model = [](const Rig& rig, double hz) {
        const Complex z1 = unitDelay(hz);
        const Complex first = pairValue(rig, "iir1_5.b0", 8192) / (1.0 - pairValue(rig, "iir1_5.a1", 32768) * z1);
        const double g3 = coefficientValue(rig, "gain_3.gain") / 128;
        const Complex second =
            g3 * pairValue(rig, "fir_1.gain2", 8192) / (1.0 - g3 * pairValue(rig, "fir_1.gain3", 32768) * z1);
        return std::abs(first * second * dcBlockerResponse(rig, "dcBlocker_1", z1));
    };
    Rig low = configured();
    Rig high = configured();
    const double measured = sineGain(low, 200.0, 0x100000) / sineGain(high, 12000.0, 0x100000);
    EXPECT_NEAR(measured / (model(low, 200.0) / model(high, 12000.0)), 1.0, 0.02);
}

// The tone stage at unit gain and the amplifier simulation with unit sections, heard through mix_4's amplified
// weight; its comb reads only the term that a test sets.
Rig amplifierRig() {
    Rig rig = toneRig();
    rig.set("mix_4.gain", 0);
    rig.set("mix_4.gain2", 32);
    setPair(rig, "iir1_5.b0", 8192);
    setPair(rig, "fir_1.gain2", 8192);
    rig.set("gain_3.gain", 127);
    rig.set("iir1_6.b0", 127);  // the 8-bit weight of the current input beside the b02 pair
    rig.set("svf2_2.gain4", 127);
    setPair(rig, "biquad_2.b0", 8192);
    rig.set("svf2_3.gain", 32);
    rig.set("svf2_3.gain4", 127);
    setPair(rig, "svf2_3.k", 16384);
    setPair(rig, "svf2_3.k2", 16384);
    return rig;
}

// The last section's band output answers in the same call as mix_4's direct weight, its low output one call
// later, and the low output of 27 calls before that 28 calls later.
TEST(GtrMulti3, AmplifierSimulationIsHeardInTheCallOfItsInput) {
    const auto input = impulse(0x100000, 64);
    Rig direct = amplifierRig();
    direct.set("mix_4.gain", 32);
    direct.set("mix_4.gain2", 0);
    const size_t heard = firstDeparture(lefts(direct.run(input)), 128);
    ASSERT_LT(heard, 4u);
    struct Case {
        const char* term;
        int value;
        size_t lag;
    };
    for (const Case c : {Case{"fir_2.gain2", 127, 0}, Case{"fir_2.gain", 8192, 1}, Case{"fir_2.gain3", 32767, 28}}) {
        Rig rig = amplifierRig();
        if (std::string_view(c.term) == "fir_2.gain2") {
            rig.set(c.term, c.value);
        } else {
            setPair(rig, c.term, c.value);
        }
        EXPECT_EQ(firstDeparture(lefts(rig.run(input)), 128), heard + c.lag) << c.term;
    }
}

}  // namespace
}  // namespace gs88
