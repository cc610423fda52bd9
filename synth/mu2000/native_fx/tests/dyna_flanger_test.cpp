#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "synth/mu2000/native_fx/dyna_envelope.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/tests/kit/dynamics_fixture.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

using params_t = std::array<uint16_t, 16>;

// Detector level 64, attack 10, release 10, growth 16, louder lengthens, no gate, no sweep offset, mix 64, flat
// shelves, 1 ms base delay (45 samples), no feedback.
params_t flanger_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {64, 1, 64, 10, 10, 16, 1, 0, 0, 64, 0, 0, 20, 64, 40, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class DynaFlanger : public ::testing::Test {
protected:
    DynaFlanger() {
        prepare_variation_type(rom_, dyna_flanger_kind);
        set_dyna_envelope_record(rom_, dyna_flanger_kind);
        set_dyna_level(rom_, dyna_flanger_level_table, 64, 0.04376f);  // a detector gain of about 1
        set_dyna_attack(rom_, 10, 0.05);
        set_dyna_release(rom_, 10, 0.5);
        // The record alone: identity input filters, half the input into the memory, the tap alone at unity out.
        value(50, 0.0);  // no sweep: the control stays 0 unless a test sets it
        for (int32_t j : {3, 10}) value(j, 0.5);
        for (int32_t j : {6, 13}) value(j, 0.25);
        for (int32_t j : {66, 69}) value(j, 0.5);
        for (int32_t j : {91, 93}) value(j, 0.25);
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, dyna_flanger_kind, 0, j, v); }
    void base_delays(uint16_t left, uint16_t right) {
        rom_.set_type_word(type_directory::variation, dyna_flanger_kind, 0, 25, left);
        rom_.set_type_word(type_directory::variation, dyna_flanger_kind, 0, 27, right);
    }

    std::unique_ptr<effect_flow> flow(int32_t variant, const params_t& params = flanger_params({})) {
        auto f = create_effect_flow(dyna_flanger_kind);
        f->reset();
        harness_.configure(*f, variation_context(harness_, dyna_flanger_kind, variant, params));
        return f;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(DynaFlanger, OneSampleBaseDelayRunsOneSampleSubBlocksThatMatchFrameByFrame) {
    // The envelope sweeps the delay over 8 samples and the tap feeds back, so a write read back inside its own
    // sub-block would change the sound.
    value(50, 0.25);
    value(55, 0.99);
    for (int32_t j : {72, 78}) value(j, 8.0 / 32768);
    for (int32_t j : {67, 70}) value(j, 0.9);
    const stereo_signal in{white_noise(3000, 3), white_noise(3000, 4)};
    for (const auto& [left, right] : {std::pair<uint16_t, uint16_t>{1, 200}, {200, 1}, {1, 1}, {0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "base delays " << left << ", " << right);
        base_delays(left, right);
        const stereo_signal whole = harness_.run(*flow(0), in, {32});
        const stereo_signal single = harness_.run(*flow(0), in, {1});
        EXPECT_EQ(whole.left, single.left);
        EXPECT_EQ(whole.right, single.right);
        EXPECT_GT(rms(whole.left, 0, 3000), 0.05);
    }
}

TEST_F(DynaFlanger, WritesCrossingTheEndOfTheMemoryGoOnAtIndexZero) {
    base_delays(10, 10);
    std::vector<float> in(4200, 0.0f);
    in[4094] = 0.5f;
    in[4097] = 0.25f;  // written at index 1, inside a sub-block that began at 4090
    const stereo_signal out = harness_.run(*flow(0), {in, in}, {30});
    EXPECT_EQ(nonzero_frames(out.left), (std::vector<size_t>{4104, 4107}));
    EXPECT_EQ(out.left[4104], 0.25f);
    EXPECT_EQ(out.left[4107], 0.125f);
    EXPECT_EQ(out.right, out.left);
}

TEST_F(DynaFlanger, FeedbackTakesThePreviousSamplesTapAcrossCalls) {
    // A 5-sample delay whose tap feeds back from the sample before: echoes every 6 samples, halving.
    base_delays(5, 5);
    for (int32_t j : {67, 70}) value(j, 0.5);
    const std::vector<float> in = impulse(40);
    for (const std::vector<int32_t>& calls : {std::vector<int32_t>{1}, {32}, {5}, {6, 1, 3}}) {
        SCOPED_TRACE(calls.size() == 1 ? calls[0] : -1);
        const stereo_signal out = harness_.run(*flow(0), {in, in}, calls);
        EXPECT_EQ(nonzero_frames(out.left), (std::vector<size_t>{5, 11, 17, 23, 29, 35}));
        for (size_t echo = 0; echo < 6; ++echo) EXPECT_EQ(out.left[5 + 6 * echo], 0.25f / float(1 << echo));
    }
}

TEST_F(DynaFlanger, DelayMemoryKeepsTwelveSignificantBits) {
    base_delays(3, 3);
    struct storage_case {
        int32_t written, stored;  // in steps of 2^-23
    };
    for (const storage_case& c : {storage_case{4097, 4096}, {4095, 4095}, {1, 1}, {-4097, -4098}, {12289, 12288}}) {
        SCOPED_TRACE(c.written);
        // The memory takes half the input.
        const std::vector<float> in = impulse(8, 0, float(2 * c.written) * step_24);
        const stereo_signal out = harness_.run(*flow(0), {in, in});
        EXPECT_EQ(out.left[3], float(c.stored) * step_24);
    }
}

TEST_F(DynaFlanger, ParameterThreeSetsTheFeedback) {
    // Parameter 2 = 1 gives 1 ms: 44 samples and the one of the base; the tap feeds back a sample later, so the
    // second echo comes 46 samples after the first.
    const std::vector<float> in = impulse(200, 0, 0.5f);
    for (uint16_t p3 : {1, 32, 64, 100, 127}) {
        SCOPED_TRACE(p3);
        const stereo_signal out = harness_.run(*flow(dyna_flanger_variant, flanger_params({{3, p3}})), {in, in});
        ASSERT_NE(out.left[45], 0.0f);
        const double expected = 516.0 * (p3 - 64) / 32768;
        if (p3 == 64) {
            EXPECT_EQ(nonzero_frames(out.left), (std::vector<size_t>{0, 45}));
        } else {
            EXPECT_NEAR(out.left[91] / out.left[45], expected, 1e-3);
        }
    }
}

// Centre of the echo of a small probe on the right channel while the left channel drives the envelope.
double probe_delay(flow_harness& harness, effect_flow& flow, float level) {
    constexpr size_t probe_at = 3000;
    stereo_signal in{sine_signal(200, 3400, level), std::vector<float>(3400, 0.0f)};
    in.right[probe_at] = 1.0f / 64;
    const stereo_signal out = harness.run(flow, in);
    return centroid(out.right, probe_at + 1, probe_at + 250) - double(probe_at);
}

TEST_F(DynaFlanger, LouderInputLengthensTheDelayOrWithParameterSevenZeroShortensIt) {
    value(50, 0.25);  // the envelope sweeps the full control range
    value(53, 0.9);   // the inverted control starts from 0.9
    for (uint16_t p7 : {1, 0}) {
        SCOPED_TRACE(p7);
        const params_t params = flanger_params({{7, p7}, {10, 127}});
        const double quiet = probe_delay(harness_, *flow(dyna_flanger_variant, params), 0.05f);
        const double loud = probe_delay(harness_, *flow(dyna_flanger_variant, params), 0.4f);
        // 45 samples of base delay and up to 112 of sweep.
        EXPECT_GT(quiet, 45.0);
        EXPECT_LT(quiet, 160.0);
        if (p7 != 0) {
            EXPECT_GT(loud, quiet + 20.0);
        } else {
            EXPECT_LT(loud, quiet - 20.0);
        }
    }
}

TEST_F(DynaFlanger, NonFiniteDetectorLevelsInTheRomConvertToNoDetection) {
    value(50, 0.25);  // the envelope would sweep the full control range
    for (float level : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()}) {
        set_dyna_level(rom_, dyna_flanger_level_table, 64, level);
        // The detector gain converts to 0, so even a loud input leaves the delay at its base of 45 samples.
        EXPECT_DOUBLE_EQ(probe_delay(harness_, *flow(dyna_flanger_variant, flanger_params({{10, 127}})), 0.5f), 45.0);
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
