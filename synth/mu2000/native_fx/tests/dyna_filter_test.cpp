#include <gtest/gtest.h>

#include <cmath>

#include "synth/mu2000/native_fx/dyna_envelope.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/dynamics_fixture.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

using params_t = std::array<uint16_t, 16>;

constexpr uint16_t damping_index = 30;

// Node o, detector level 64, a control of 20 x 129 / 32768 (about 0.079), damping -0.5, attack 10, release 10,
// growth 16, direct mapping, no gate, fully wet, flat shelves.
params_t filter_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {0, 64, 20, damping_index, 10, 10, 16, 0, 0, 127, 0, 0, 20, 64, 40, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class DynaFilter : public ::testing::Test {
protected:
    DynaFilter() {
        prepare_variation_type(rom_, dyna_filter_kind);
        set_dyna_envelope_record(rom_, dyna_filter_kind);
        set_dyna_level(rom_, dyna_level_table, 64, 0.1f);
        set_dyna_attack(rom_, 10, 0.05);
        set_dyna_release(rom_, 10, 0.5);
        rom_.put_q15(1627092 + 2 * damping_index, -0.5);
        value(50, 0.0);            // no sweep: the control is the offset of parameter 3
        value(81, 0.2475);         // band leak 0.99
        rom_.set_mix_curve(1, 0);  // fully wet at mix 127: the filter input is not heard
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, dyna_filter_kind, 0, j, v); }

    std::unique_ptr<effect_flow> flow(const params_t& params) {
        auto f = create_effect_flow(dyna_filter_kind);
        f->reset();
        harness_.configure(*f, variation_context(harness_, dyna_filter_kind, dyna_filter_variant, params));
        return f;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

struct step_response {
    double first;  // the output one sample after the step, relative to the step
    double final;  // the settled output, relative to the step
    size_t half_rise;
};

step_response measure_step(const stereo_signal& out, float step, float gain) {
    step_response r{};
    const float unit = step * gain;
    r.first = out.left[1] / unit;
    double settled = 0;
    for (size_t n = 5000; n < 6000; ++n) settled += out.left[n];
    r.final = settled / 1000 / unit;
    while (r.half_rise < 6000 && std::fabs(out.left[r.half_rise]) < 0.5 * std::fabs(unit)) ++r.half_rise;
    return r;
}

TEST_F(DynaFilter, ParameterOnePicksTheNodeThatIsHeard) {
    const float step = 0.1f;
    const float gain = 4.0f * 16382 / 32768;  // the wet tap gain, times the filter's output gain of 4
    const std::vector<float> in(6000, step);
    std::array<step_response, 6> node{};  // by parameter 1: 0 o, 1 p, 2 r, 3 l, 4 m, 5 h
    for (uint16_t p1 = 0; p1 < 6; ++p1) {
        node[p1] = measure_step(harness_.run(*flow(filter_params({{1, p1}})), {in, in}), step, gain);
    }
    const step_response &o = node[0], &p = node[1], &r = node[2], &l = node[3], &m = node[4], &h = node[5];
    // h follows the input at once and holds it; l starts with it and returns to 0; m rings up and back to 0.
    EXPECT_NEAR(h.first, 1.0, 1e-3);
    EXPECT_NEAR(h.final, 1.0, 1e-3);
    EXPECT_NEAR(l.first, 1.0, 1e-3);
    EXPECT_NEAR(l.final, 0.0, 1e-3);
    EXPECT_GT(m.first, 0.1);
    EXPECT_NEAR(m.final, 0.0, 1e-3);
    // o is the low pass, p and r smooth it once and twice more: each settles at the input and rises later.
    for (const step_response* low : {&o, &p, &r}) {
        EXPECT_NEAR(low->final, 1.0, 2e-3);
        EXPECT_LT(std::fabs(low->first), 0.1);
    }
    EXPECT_LT(o.half_rise, p.half_rise);
    EXPECT_LT(p.half_rise, r.half_rise);

    const stereo_signal o_out = harness_.run(*flow(filter_params({{1, 0}})), {in, in});
    for (uint16_t other : {6, 200, 0xFFFF}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(harness_.run(*flow(filter_params({{1, other}})), {in, in}).left, o_out.left);
    }
}

TEST_F(DynaFilter, OutputLagsTheInputByOneSample) {
    // With the control at 0 node h is the input itself; the taps' truncations leave a few steps of 2^-23.
    const stereo_signal in{white_noise(500, 1), white_noise(500, 2)};
    for (int32_t call : {32, 1}) {
        SCOPED_TRACE(call);
        const stereo_signal out = harness_.run(*flow(filter_params({{1, 5}, {3, 0}})), in, {call});
        EXPECT_EQ(out.left[0], 0.0f);
        for (size_t n = 1; n < 500; ++n) ASSERT_NEAR(out.left[n], in.left[n - 1] * 4.0f * 16382 / 32768, 4e-6) << n;
    }
}

TEST_F(DynaFilter, ControlZeroHoldsTheLowNodesAndLetsTheBandNodeLeak) {
    const double leak = 8110.0 * 4 / 32768;  // the record's 0.2475 as a Q15 word, times 4
    for (uint16_t p1 : {0, 1, 2, 4}) {
        SCOPED_TRACE(p1);
        auto f = flow(filter_params({{1, p1}}));
        const std::vector<float> tone = sine_signal(300, 1000, 0.3f);
        harness_.run(*f, {tone, tone});
        // The control drops to 0 and the filter keeps its state; the input goes on and is not heard.
        harness_.configure(
            *f, variation_context(harness_, dyna_filter_kind, dyna_filter_variant, filter_params({{1, p1}, {3, 0}})));
        const stereo_signal noise{white_noise(200, 3), white_noise(200, 4)};
        const std::vector<float> out = harness_.run(*f, noise).left;
        ASSERT_GT(std::fabs(out[1]), 1e-3);
        if (p1 == 4) {
            // Each step truncates toward zero, which takes about 1 % more over the 100 samples.
            EXPECT_NEAR(out[150] / out[50], std::pow(leak, 100), 0.015 * std::pow(leak, 100));
        } else {
            for (size_t n = 2; n < 200; ++n) ASSERT_EQ(out[n], out[1]) << n;
        }
    }
}

TEST_F(DynaFilter, SystemReturnMixesAtIndex127WhateverParameterTen) {
    rom_.set_mix_curve(1, 4096);  // a dry path below full wet
    const stereo_signal in{white_noise(600, 5), white_noise(600, 6)};
    const auto run_with = [&](uint16_t mix, bool system_return) {
        auto f = create_effect_flow(dyna_filter_kind);
        effect_block_context context =
            variation_context(harness_, dyna_filter_kind, dyna_filter_variant, filter_params({{10, mix}}));
        if (system_return) context.block_word[9] |= 1;
        harness_.configure(*f, context);
        return harness_.run(*f, in).left;
    };
    const std::vector<float> full = run_with(127, false);
    for (uint16_t mix : {0, 64, 127}) EXPECT_EQ(run_with(mix, true), full) << mix;
    EXPECT_NE(run_with(0, false), full);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
