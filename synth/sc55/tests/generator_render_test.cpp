#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/sc55/generator/sc55_generator_render.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"
#include "synth/sc55/tests/kit/sc55_wave_builder.hpp"

namespace {

using sc55test::GeneratorRig;

constexpr uint32_t kWaveStart = 0x10000;

int32_t leftOf(const Sc55Frame& frame) {
    return frame[0] >> 12;
}

// Renders one sample of voice `v` at a time and lists its address after each.
std::vector<uint32_t> addressTrail(GeneratorRig& rig, uint32_t v, int samples) {
    std::vector<uint32_t> trail;
    const uint16_t tick = 0;
    for (int n = 0; n < samples; ++n) {
        sc55_render_voice(rig.generator(), v, 1, &tick);
        trail.push_back(rig.voice(v).address);
    }
    return trail;
}

TEST(Sc55GeneratorRender, FirstCallGivesOneSilentFrameWithoutVoices) {
    GeneratorRig rig;
    rig.start_plain_voice(0, nullptr, 0, 0x4000).base_sample = 1000;
    Sc55Frame frames[128];
    frames[0] = {7, 7};
    EXPECT_EQ(sc55_generator_render(rig.generator(), frames, 128), 1u);
    EXPECT_EQ(frames[0], (Sc55Frame{0, 0}));
    EXPECT_EQ(rig.voice(0).address, 0u);
    EXPECT_EQ(rig.generator().started, 1);
    EXPECT_EQ(rig.generator().effects_warm, 0);
    EXPECT_EQ(sc55_generator_render(rig.generator(), frames, 128), 128u);
    EXPECT_EQ(rig.generator().effects_warm, 1);
    EXPECT_EQ(rig.generator().sample_count, 129u);
}

TEST(Sc55GeneratorRender, RequestOfZeroFramesWritesNothingButRestartsVoices) {
    GeneratorRig rig;
    Sc55Frame frame{7, 7};
    EXPECT_EQ(sc55_generator_render(rig.generator(), &frame, 0), 0u);
    EXPECT_EQ(frame, (Sc55Frame{7, 7}));
    rig.warm_up();
    rig.start_plain_voice(2, nullptr, 50, 0x4000).running = 0;
    EXPECT_EQ(sc55_generator_render(rig.generator(), &frame, 0), 0u);
    EXPECT_EQ(frame, (Sc55Frame{7, 7}));
    EXPECT_EQ(rig.voice(2).running, 1);
    EXPECT_EQ(rig.voice(2).address, 50u);
}

TEST(Sc55GeneratorRender, ChorusModulationWaitsForTheFirstSampleThenForTheWarmUp) {
    GeneratorRig rig;
    Sc55Effects& fx = *rig.generator().effects;
    fx.lfo_low = 100;
    fx.lfo_high = 200;
    fx.lfo_position = 100;
    fx.lfo_rate = 0x4000;               // one position step per sample once running
    fx.feedback_ramp.control = 0x40AF;  // a fast linear rise
    Sc55Frame frame;
    // Before the first sample nothing moves; while warming the ramp moves but the position stays.
    const uint32_t positions[4] = {100, 100, 101, 102};
    uint16_t ramp = 0;
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(sc55_generator_render(rig.generator(), &frame, 1), 1u);
        EXPECT_EQ(fx.lfo_position, positions[n]);
        if (n == 0) {
            EXPECT_EQ(fx.feedback_ramp.current, 0);
        } else {
            EXPECT_GT(fx.feedback_ramp.current, ramp);
        }
        ramp = fx.feedback_ramp.current;
    }
}

TEST(Sc55GeneratorRender, OutputFrameCarriesThePreviousSamplesMix) {
    GeneratorRig rig;
    rig.warm_up();
    // With a silent wave and no filter the voice outputs its base sample as a constant.
    rig.start_plain_voice(0, nullptr, 0, 0).base_sample = 0x12345;
    const std::vector<Sc55Frame> frames = rig.render(4);
    EXPECT_EQ(leftOf(frames[0]), 0);
    EXPECT_EQ(leftOf(frames[1]), 0x12345);
    EXPECT_EQ(frames[1][1] >> 12, 0x12345);
    EXPECT_EQ(leftOf(frames[3]), 0x12345);
}

TEST(Sc55GeneratorRender, BusSumsWrapAtTwentyBits) {
    GeneratorRig rig;
    rig.warm_up();
    rig.start_plain_voice(0, nullptr, 0, 0).base_sample = 0x60000;
    rig.start_plain_voice(1, nullptr, 0, 0).base_sample = 0x60000;
    const std::vector<Sc55Frame> frames = rig.render(3);
    EXPECT_EQ(leftOf(frames[2]), -0x40000);
}

TEST(Sc55GeneratorRender, VoiceWithoutABankReadsZero) {
    GeneratorRig rig;
    rig.warm_up();
    rig.start_plain_voice(0, nullptr, 0x54321, 0x8000);
    for (const Sc55Frame& f : rig.render(300)) ASSERT_EQ(f, (Sc55Frame{0, 0}));
}

TEST(Sc55GeneratorRender, PhaseStepsGiveTheirPitchFromASineBank) {
    // A 64-sample sine: 500 Hz at one wave sample per output sample.
    sc55test::WaveImageBuilder builder;
    builder.place(kWaveStart, sc55test::sine_samples(64 * 4 + 1, 64, 200000, 9));
    GeneratorRig rig(builder.image());
    rig.warm_up();
    struct Case {
        uint16_t step;
        double frequency;
    };
    for (const Case c : {Case{0x4000, 500.0}, Case{0x8000, 1000.0}, Case{0x2000, 250.0}}) {
        SCOPED_TRACE(c.step);
        rig.start_plain_voice(0, rig.generator().wave_banks[0].data(), kWaveStart, c.step);
        rig.set_loop(0, kWaveStart + 1, kWaveStart + 64);
        const std::vector<double> left = GeneratorRig::left(rig.render(6400));
        const std::vector<double> settled(left.begin() + 64, left.end());
        EXPECT_NEAR(sc55test::zero_crossing_frequency(settled, 32000.0), c.frequency, 0.05);
        // The smoothing kernel takes a little off even a low tone.
        const double level = sc55test::rms(settled) * std::sqrt(2.0);
        EXPECT_GT(level, 0.9 * 200000 * (c.frequency > 600 ? 0.95 : 1.0));
        EXPECT_LT(level, 1.001 * 200000);
    }
}

TEST(Sc55GeneratorRender, InterpolationKernelMeasuredFromAnImpulse) {
    // An impulse of 2^16 read at one sample per step: as it passes, the output shows w(2), w(1), w(0), w(-1).
    sc55test::WaveImageBuilder builder;
    builder.place(kWaveStart, sc55test::impulse_samples(8, 4, 0x10000));
    GeneratorRig rig(builder.image());
    rig.warm_up();
    struct Case {
        uint16_t phase;
        double weights[4];  // w(-1), w(0), w(1), w(2)
    };
    const Case cases[] = {
        {0x0000, {704 / 4096.0, (4096 - 704 - 709) / 4096.0, 704 / 4096.0, 5 / 4096.0}},
        {0x2000, {106 / 4096.0, (2048 - 106) / 4096.0, (2048 - 106) / 4096.0, 106 / 4096.0}},
        {0x3F80, {5 / 4096.0, (4096 - 5 - 3371) / 4096.0, (3371 - 689) / 4096.0, 689 / 4096.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        Sc55Voice& v = rig.start_plain_voice(0, rig.generator().wave_banks[0].data(), kWaveStart + 1, 0x4000);
        v.phase = c.phase;
        const std::vector<double> left = GeneratorRig::left(rig.render(6));
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(left[size_t(k + 2)] / 0x10000, c.weights[3 - k], 1.0 / 4096) << k;
            sum += left[size_t(k + 2)];
        }
        EXPECT_NEAR(sum / 0x10000, 1.0, 2.0 / 4096);
    }
}

// Level of a looped sine (period in wave samples, one per output sample) after the voice's filter, relative
// to the same voice with the filter open.
double filteredLevel(uint32_t period, bool highPass) {
    sc55test::WaveImageBuilder builder;
    builder.place(kWaveStart, sc55test::sine_samples(period + 1, period, 100000, period > 16 ? 6 : 10));
    GeneratorRig rig(builder.image());
    rig.warm_up();
    const auto levelOf = [&](bool filtered) {
        Sc55Voice& v = rig.start_plain_voice(0, rig.generator().wave_banks[0].data(), kWaveStart, 0x4000);
        rig.set_loop(0, kWaveStart + 1, kWaveStart + period);
        if (filtered) {
            v.filter_high_pass = highPass;
            v.filter_q = 64;  // damping 1.0
            sc55_ramp_set_control(v.cutoff, 0x2000);
            v.cutoff.current = v.cutoff.target;  // Q14 0x1000: a corner near 1.3 kHz
        }
        const std::vector<double> left = GeneratorRig::left(rig.render(6400));
        const std::vector<double> settled(left.begin() + 640, left.end());
        return sc55test::tone_amplitude(settled, 32000.0 / period, 32000.0);
    };
    const double open = levelOf(false);
    return levelOf(true) / open;
}

TEST(Sc55GeneratorRender, FilterPassesAndStopsEitherSideOfItsCutoff) {
    // 250 Hz and 4 kHz against a corner near 1.3 kHz: a two-pole response, about 1.0 in the pass band (the
    // high pass a little above it) and near 20 dB down a good way into the stop band.
    const double lowThroughLowPass = filteredLevel(128, false);
    const double highThroughLowPass = filteredLevel(8, false);
    const double lowThroughHighPass = filteredLevel(128, true);
    const double highThroughHighPass = filteredLevel(8, true);
    EXPECT_NEAR(lowThroughLowPass, 1.0, 0.1);
    EXPECT_LT(highThroughLowPass, 0.2);
    EXPECT_LT(lowThroughHighPass, 0.1);
    EXPECT_GT(highThroughHighPass, 0.9);
    EXPECT_LT(highThroughHighPass, 1.35);
}

TEST(Sc55GeneratorRender, TickGatedRampMovesOnlyOnItsTicks) {
    sc55test::WaveImageBuilder builder;
    builder.place(kWaveStart, sc55test::dc_samples(4096, 0x1F800));
    GeneratorRig rig(builder.image());
    rig.warm_up();
    Sc55Voice& v = rig.start_plain_voice(0, rig.generator().wave_banks[0].data(), kWaveStart, 0x4000);
    rig.render(8);                           // the wave's first sample is in the running sum
    sc55_ramp_set_control(v.level, 0x80D3);  // exponential, moves when tick & 15 = 0
    v.level.current = 0;
    std::vector<uint16_t> ticks;
    std::vector<int32_t> outputs;
    for (int n = 0; n < 100; ++n) {
        ticks.push_back(uint16_t((rig.generator().delay_position - 1) & 0x3FFF));
        Sc55Frame frame;
        ASSERT_EQ(sc55_generator_render(rig.generator(), &frame, 1), 1u);
        outputs.push_back(leftOf(frame));
    }
    // Frame n + 1 carries sample n.
    int changes = 0;
    for (size_t n = 1; n + 1 < outputs.size(); ++n) {
        if (outputs[n + 1] != outputs[n]) {
            ++changes;
            EXPECT_EQ(ticks[n] & 15, 0) << n;
        }
    }
    EXPECT_GE(changes, 5);
    EXPECT_GT(outputs.back(), 0);
}

TEST(Sc55GeneratorRender, StepOfOneSampleAdvancesOneAddress) {
    GeneratorRig rig;
    rig.start_plain_voice(0, nullptr, 100, 0x4000);
    EXPECT_EQ(addressTrail(rig, 0, 5), (std::vector<uint32_t>{101, 102, 103, 104, 105}));
}

TEST(Sc55GeneratorRender, LargestStepAdvancesThreeOrFourAddresses) {
    GeneratorRig rig;
    rig.start_plain_voice(0, nullptr, 0, 0xFFFF);
    uint32_t previous = 0;
    for (uint32_t a : addressTrail(rig, 0, 1000)) {
        ASSERT_TRUE(a - previous == 3 || a - previous == 4) << a;
        previous = a;
    }
    EXPECT_EQ(previous, uint32_t(1000ull * 0xFFFF / 0x4000));
}

TEST(Sc55GeneratorRender, LoopsFollowTheirShape) {
    struct Case {
        const char* name;
        uint32_t start, loop_start, loop_end;
        bool alternate, reverse;
        std::vector<uint32_t> trail;
    };
    const Case cases[] = {
        {"forward", 8, 10, 13, false, false, {9, 10, 11, 12, 13, 10, 11, 12, 13, 10}},
        {"alternating", 11, 10, 13, true, false, {12, 13, 13, 12, 11, 10, 10, 11, 12, 13}},
        {"reverse", 22, 20, 17, false, true, {21, 20, 19, 18, 17, 20, 19, 18, 17, 20}},
        {"reverse alternating", 19, 20, 17, true, true, {18, 17, 17, 18, 19, 20, 20, 19, 18, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratorRig rig;
        rig.start_plain_voice(0, nullptr, c.start, 0x4000);
        rig.set_loop(0, c.loop_start, c.loop_end, c.alternate, c.reverse);
        EXPECT_EQ(addressTrail(rig, 0, 10), c.trail);
    }
}

TEST(Sc55GeneratorRender, LoopedSineKeepsPlayingPastItsWave) {
    sc55test::WaveImageBuilder builder;
    builder.place(kWaveStart, sc55test::sine_samples(33, 32, 100000, 8));
    GeneratorRig rig(builder.image());
    rig.warm_up();
    for (bool alternate : {false, true}) {
        SCOPED_TRACE(alternate);
        rig.start_plain_voice(0, rig.generator().wave_banks[0].data(), kWaveStart, 0x4000);
        rig.set_loop(0, kWaveStart + 1, kWaveStart + 32, alternate);
        const std::vector<double> left = GeneratorRig::left(rig.render(32000));
        const std::vector<double> late(left.end() - 3200, left.end());
        // Deltas are added in either direction, so the backward leg plays the period mirrored in time and
        // value: between zero crossings that is the sine again, with the turning samples read twice.
        EXPECT_NEAR(sc55test::zero_crossing_frequency(late, 32000.0), 1000.0, alternate ? 20.0 : 0.01);
        EXPECT_GT(sc55test::rms(late), 0.6 * 100000 / std::sqrt(2.0));
        EXPECT_LT(*std::max_element(late.begin(), late.end()), 1.2 * 100000);
        const size_t period = alternate ? 64 : 32;
        for (size_t n = period; n < late.size(); ++n) ASSERT_EQ(late[n], late[n - period]) << n;
    }
}

TEST(Sc55GeneratorRender, RestartedVoiceStartsOneSampleLateWithRampsFromZero) {
    sc55test::WaveImageBuilder builder;
    builder.place(kWaveStart, sc55test::dc_samples(4096, 0x1F800));
    GeneratorRig rig(builder.image());
    rig.warm_up();
    Sc55Voice& v = rig.start_plain_voice(0, rig.generator().wave_banks[0].data(), kWaveStart, 0x4000);
    sc55_ramp_set_control(v.amp, sc55test::kUnityFast);
    sc55_ramp_set_control(v.level, sc55test::kUnityFast);
    v.amp.current = 0x7FFFF;
    v.running = 0;
    const std::vector<Sc55Frame> frames = rig.render(64);
    EXPECT_EQ(v.running, 1);
    EXPECT_EQ(leftOf(frames[1]), 0);  // sample 0 of the block
    EXPECT_GT(leftOf(frames[2]), 0);
    EXPECT_LT(leftOf(frames[2]), 0x1F800 / 8);
    // The amplitude ramp rises from 0 to its target and the output follows it to the wave's level.
    for (size_t k = 3; k < 20; ++k) EXPECT_GE(leftOf(frames[k]), leftOf(frames[k - 1])) << k;
    EXPECT_EQ(v.amp.current, v.amp.target);
    EXPECT_EQ(leftOf(frames[63]), 0x1F800);
}

TEST(Sc55GeneratorRender, RestartPutsTheCutoffOneStepAboveZero) {
    GeneratorRig rig;
    rig.warm_up();
    Sc55Voice& v = rig.start_plain_voice(0, nullptr, 0, 0x4000);
    sc55_ramp_set_control(v.cutoff, 0x40AF);
    v.cutoff.current = 0x12345;
    v.running = 0;
    Sc55Frame frame[1];
    rig.generator().reported_voice = -1;
    sc55_generator_render(rig.generator(), frame, 1);
    EXPECT_EQ(v.cutoff.current, 0x3E00);
    EXPECT_EQ(v.level.current, 0);
}

TEST(Sc55GeneratorRender, InactiveVoiceIsClearedAndSilent) {
    GeneratorRig rig;
    rig.warm_up();
    Sc55Voice& v = rig.start_plain_voice(3, nullptr, 0, 0x4000);
    v.base_sample = 5000;
    v.filter_low = 7;
    rig.activate(3, false);
    const std::vector<Sc55Frame> frames = rig.render(8);
    for (const Sc55Frame& f : frames) EXPECT_EQ(f, (Sc55Frame{0, 0}));
    EXPECT_EQ(v.base_sample, 0);
    EXPECT_EQ(v.filter_low, 0);
    EXPECT_EQ(v.amp.current, 0);
    EXPECT_EQ(v.running, 1);
}

TEST(Sc55GeneratorRender, VoicesAtOrAboveTheLimitAreNotRendered) {
    GeneratorRig rig({}, {}, {}, 24);
    rig.warm_up();
    rig.start_plain_voice(24, nullptr, 0, 0).base_sample = 0x1000;
    for (const Sc55Frame& f : rig.render(8)) EXPECT_EQ(f, (Sc55Frame{0, 0}));
}

class Sc55LoopReport : public testing::Test {
protected:
    Sc55LoopReport() {
        rig_.warm_up();
        // A plain running voice that is not watched, to see how far the block went.
        rig_.start_plain_voice(0, nullptr, 1000, 0x4000);
    }

    // A watched forward voice that reaches its loop start at sample `at` of the next block.
    void watch(uint32_t v, uint32_t at) {
        Sc55Voice& voice = rig_.start_plain_voice(v, nullptr, 100, 0x4000);
        rig_.set_loop(v, 100 + at, 400);
        voice.report_loop = 1;
    }

    uint32_t render(uint32_t count) {
        Sc55Frame frames[128];
        return sc55_generator_render(rig_.generator(), frames, count);
    }

    GeneratorRig rig_;
};

TEST_F(Sc55LoopReport, ReportCutsTheBlockAtItsSample) {
    watch(5, 5);
    EXPECT_EQ(render(128), 6u);
    EXPECT_EQ(rig_.generator().reported_voice, 5);
    EXPECT_EQ(rig_.voice(5).loop_reported, 1);
    EXPECT_EQ(rig_.voice(5).address, 106u);
    EXPECT_EQ(rig_.voice(0).address, 1006u);
    // Until the controller takes the report every call gives one frame.
    EXPECT_EQ(render(128), 1u);
    EXPECT_EQ(render(128), 1u);
    EXPECT_EQ(rig_.voice(0).address, 1008u);
    rig_.generator().reported_voice = -1;
    EXPECT_EQ(render(128), 128u);
    EXPECT_EQ(rig_.generator().reported_voice, -1);
}

TEST_F(Sc55LoopReport, TieGoesToTheLowerVoiceAndTheOtherReportsNext) {
    watch(9, 3);
    watch(4, 3);
    EXPECT_EQ(render(128), 4u);
    EXPECT_EQ(rig_.generator().reported_voice, 4);
    EXPECT_EQ(rig_.voice(9).loop_reported, 0);
    EXPECT_EQ(rig_.voice(9).address, 104u);
    rig_.generator().reported_voice = -1;
    EXPECT_EQ(render(128), 1u);
    EXPECT_EQ(rig_.generator().reported_voice, 9);
}

TEST_F(Sc55LoopReport, ReportAtTheLastSampleKeepsTheWholeBlock) {
    watch(2, 31);
    EXPECT_EQ(render(32), 32u);
    EXPECT_EQ(rig_.generator().reported_voice, 2);
}

TEST_F(Sc55LoopReport, ForwardVoiceWithLoopStartZeroNeverReportsAndReverseReportsAtOnce) {
    Sc55Voice& forward = rig_.start_plain_voice(6, nullptr, 100, 0x4000);
    rig_.set_loop(6, 0, 400);
    forward.report_loop = 1;
    EXPECT_EQ(render(128), 128u);
    EXPECT_EQ(rig_.generator().reported_voice, -1);
    Sc55Voice& reverse = rig_.start_plain_voice(7, nullptr, 100, 0x4000);
    rig_.set_loop(7, 0, 50, false, true);
    reverse.report_loop = 1;
    EXPECT_EQ(render(128), 1u);
    EXPECT_EQ(rig_.generator().reported_voice, 7);
}

TEST_F(Sc55LoopReport, ReportLandsOnItsSampleWhateverTheStepAndBlock) {
    // From address 100 a step of 1.5 visits 100, 101, 103, 104, 106, 107, 109: loop start 109 is met at
    // sample 6. A loop end below the loop start sends the voice there early: 100..105, then 300 at sample 6.
    struct Case {
        uint16_t step;
        uint32_t loop_start;
        uint32_t loop_end;
        uint32_t block;
        uint32_t frames;
        int32_t reported;
    };
    const Case cases[] = {{0x6000, 109, 400, 7, 7, 3},   {0x6000, 109, 400, 6, 6, -1},  {0x6000, 110, 400, 7, 7, -1},
                          {0x6000, 109, 400, 128, 7, 3}, {0x4000, 300, 105, 128, 7, 3}, {0x1000, 102, 400, 8, 8, -1},
                          {0x1000, 102, 400, 9, 9, 3},   {0x1000, 102, 400, 128, 9, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.step << " " << c.loop_start << " " << c.loop_end << " " << c.block);
        rig_.generator().reported_voice = -1;
        Sc55Voice& voice = rig_.start_plain_voice(3, nullptr, 100, c.step);
        rig_.set_loop(3, c.loop_start, c.loop_end);
        voice.report_loop = 1;
        EXPECT_EQ(render(c.block), c.frames);
        EXPECT_EQ(rig_.generator().reported_voice, c.reported);
    }
}

TEST(Sc55MixOutput, EachEffectValueReachesItsOwnDestinationAtHalfRoundedUp) {
    // Outputs: left, right, reverb input, chorus input.
    const Sc55MixOutput fromA[6] = {{5, 0, 0, 0}, {0, 5, 0, 0}, {5, 0, 0, 0}, {0, 5, 0, 0}, {5, 0, 0, 0}, {0, 5, 0, 0}};
    const Sc55MixOutput fromB[6] = {{0, 0, 0, 5}, {0, 0, 0, 5}, {0, 0, 5, 0}, {0, 0, 0, 5}, {0, 0, 5, 0}, {0, 0, 0, 5}};
    const std::array<int32_t, 4> silent{};
    for (size_t i = 0; i < kSc55EffectOutputs; ++i) {
        SCOPED_TRACE(i);
        Sc55EffectInts value{};
        value[i] = 9;
        EXPECT_EQ(sc55_mix_output(silent, value, {}), fromA[i]);
        EXPECT_EQ(sc55_mix_output(silent, {}, value), fromB[i]);
        value[i] = -9;
        const Sc55MixOutput negative = sc55_mix_output(silent, value, {});
        for (size_t o = 0; o < 4; ++o) EXPECT_EQ(negative[o], -fromA[i][o] + (fromA[i][o] ? 1 : 0));
    }
}

TEST(Sc55MixOutput, LastEffectTermJoinsAfterTheTwentyBitWrap) {
    const std::array<int32_t, 4> loud = {0x7FFFF, 0x7FFFF, 0x7FFFF, 0x7FFFF};
    const Sc55EffectInts two = {2, 2, 0, 0, 0, 0};
    // A reverb value wraps with the dry signal ...
    EXPECT_EQ(sc55_mix_output(loud, two, two)[0], -0x80000);
    EXPECT_EQ(sc55_mix_output(loud, two, two)[3], -0x7FFFF);
    // ... while tap B's joins after the wrap and may leave the 20-bit range.
    const Sc55EffectInts tapB = {0, 0, 0, 0, 2, 2};
    const Sc55MixOutput out = sc55_mix_output(loud, tapB, tapB);
    EXPECT_EQ(out, (Sc55MixOutput{0x80000, 0x80000, 0x80000, 0x80000}));
}

TEST(Sc55GeneratorRender, NoiseRegisterStepsOncePerSample) {
    GeneratorRig rig;
    rig.render(1);
    EXPECT_EQ(rig.generator().noise, 0x7FFF);
    // A maximal-length register visits every non-zero state before it repeats.
    std::vector<bool> seen(65536, false);
    int distinct = 0;
    for (int n = 0; n < 70000 && !seen[rig.generator().noise]; ++n) {
        seen[rig.generator().noise] = true;
        ++distinct;
        rig.render(1);
    }
    EXPECT_GT(distinct, 1000);
}

TEST(Sc55GeneratorRender, ReverbSendReturnsThroughTheEffectsNetwork) {
    GeneratorRig rig;
    rig.warm_up();
    Sc55Effects& fx = *rig.generator().effects;
    for (size_t i = 0; i < kSc55EffectOffsets; ++i) fx.offsets[i] = uint16_t(i);
    fx.offsets[0] = 100;
    for (size_t i = 1; i <= 12; ++i) fx.offsets[i] = uint16_t(9000 + i);
    fx.offsets[13] = 400;  // one left tap 300 samples behind the input
    fx.coefficients[0] = sc55_decode_effect_coefficient(0x0040);
    fx.coefficients[3] = sc55_decode_effect_coefficient(0x4000);
    fx.coefficients[7] = sc55_decode_effect_coefficient(0x2000);
    Sc55Voice& v = rig.start_plain_voice(0, nullptr, 0, 0);
    v.base_sample = 0x8000;
    v.sends = {0, 0, 64, 0};
    const std::vector<Sc55Frame> first = rig.render(2);
    v.base_sample = 0;
    const std::vector<double> left = GeneratorRig::left(rig.render(1000));
    size_t firstEcho = 0;
    while (firstEcho < left.size() && left[firstEcho] == 0) ++firstEcho;
    ASSERT_LT(firstEcho, left.size());
    // Dry sends are 0, so the output is the reverb return alone. The send mixed at the first sample enters
    // the network with the next one, comes back 300 samples later and shows in the frame after that; the
    // mix takes half of each effect value.
    EXPECT_EQ(firstEcho, 300u);
    EXPECT_EQ(left[300], 0x8000 / 2);
    EXPECT_EQ(left[301], 0x8000 / 2);
    EXPECT_EQ(left[302], 0);
    EXPECT_EQ(leftOf(first[1]), 0);
}

}  // namespace
