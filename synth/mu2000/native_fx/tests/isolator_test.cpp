/*
 * Tests the isolator effect from outside: a test adjusts the synthetic ROM, configures a flow from
 * it and then measures its output or reads back its converted parameters. The fixture points type
 * index 1 at record 0, and ROM changes have to come before the configuration that converts them.
 * Parameter numbers count from 1: 2 to 4 are the band levels, and 5 to 7 switch a band off when
 * they are 1. A flow that is configured again keeps its filter state, which the switching test
 * depends on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "synth/mu2000/native_fx/isolator_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t isolator_kind = 28;
constexpr int32_t isolator_variant = 60;
constexpr uint32_t level_curve = 1616664;
using params_t = std::array<uint16_t, 16>;
using isolator = effect_flow_of<isolator_flow, isolator_params>;

// Band levels from the curve's step 32 with the bands' own level source (parameter 1 = 1), so the dry path is off.
params_t isolator_params_with(std::initializer_list<std::pair<int, uint16_t>> set) {
    // Zeros in parameters 5 to 7 leave all three bands on. A pair {5, 1} lands in p[4], so the
    // number must lie within 1 to 16.
    params_t p = {1, 32, 32, 32, 0, 0, 0, 64, 64, 64, 64, 64, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class Isolator : public ::testing::Test {
protected:
    Isolator() {
        rom_.fill_standard_tables();
        rom_.set_type_record_number(type_directory::variation, isolator_kind, 1, 0);
        rom_.set_level(1, isolator_kind, 1, 32);
        for (uint32_t n = 0; n < 128; ++n) rom_.put_float(level_curve + 4 * n, static_cast<float>(n / 512.0));
        value(0, 0.5);
        value(15, 10.0 / 32768);
        value(35, 10.0 / 32768);
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, isolator_kind, 0, j, v); }
    void word(int32_t k, uint16_t w) { rom_.set_type_word(type_directory::variation, isolator_kind, 0, k, w); }

    std::unique_ptr<isolator> configured(const params_t& params, int32_t variant = isolator_variant) {
        auto flow = std::make_unique<isolator>();
        reconfigure(*flow, params, variant);
        return flow;
    }
    void reconfigure(isolator& flow, const params_t& params, int32_t variant = isolator_variant) {
        effect_block_context c = harness_.effect_context(1, 0, isolator_kind, 1, params);
        c.variant = variant;
        harness_.configure(flow, c);
    }

    // The gain of one band alone for a sine, all three bands at the same level parameter.
    double band_response(int band, double hz) {
        params_t p = isolator_params_with({{5, 1}, {6, 1}, {7, 1}});
        p[size_t(4 + band)] = 0;
        auto flow = configured(p);
        const std::vector<float> in = sine_signal(hz, 8192, 0.1f);
        const std::vector<float> out = harness_.run(*flow, {in, in}).left;
        // The first 2048 of the 8192 samples are left out of both sums, so the start-up of the
        // filters does not count.
        return rms(out, 2048, out.size()) / rms(in, 2048, in.size());
    }

    // The frequency between lo and hi where the responses of two adjacent bands cross, on a grid of 1/48 octave.
    double crossing(int lower_band, double lo, double hi) {
        double previous = lo;
        bool lower_was_louder = band_response(lower_band, lo) > band_response(lower_band + 1, lo);
        // The first pass repeats lo and so cannot report a change. One step raises the frequency
        // by about 1.45 percent, so the geometric mean of the two points around the change is
        // within about 0.73 percent of it, well inside the 3 percent that the test allows.
        for (double hz = lo; hz <= hi; hz *= std::pow(2.0, 1.0 / 48)) {
            const bool lower_louder = band_response(lower_band, hz) > band_response(lower_band + 1, hz);
            if (lower_louder != lower_was_louder) return std::sqrt(previous * hz);
            previous = hz;
        }
        // No change of order was found; 0 is far from either crossover, so the caller's
        // EXPECT_NEAR fails.
        return 0;
    }

    synthetic_program_rom rom_;
    // Takes rom_ in its constructor, so it has to be declared after it.
    flow_harness harness_{rom_};
};

TEST_F(Isolator, AdjacentBandsMeetAtTheTwoCrossoverFrequencies) {
    const double low_crossover = 20.0 * std::pow(2.0, 26 / 6.0);   // entry 26, about 403 Hz
    const double high_crossover = 20.0 * std::pow(2.0, 45 / 6.0);  // entry 45, about 3620 Hz
    const double low = crossing(0, 100, 1600);
    const double high = crossing(1, 1000, 12000);
    EXPECT_NEAR(low, low_crossover, 0.03 * low_crossover);
    EXPECT_NEAR(high, high_crossover, 0.03 * high_crossover);
}

TEST_F(Isolator, ABandSwitchedOffFallsSilentWhileItsFiltersKeepRunning) {
    const std::vector<float> noise = white_noise(8000, 3);
    const std::vector<float> first(noise.begin(), noise.begin() + 4000), second(noise.begin() + 4000, noise.end());
    auto reference = configured(isolator_params_with({}));
    harness_.run(*reference, {first, first});
    const std::vector<float> expected = harness_.run(*reference, {second, second}).left;
    for (int switch_parameter : {5, 6, 7}) {
        SCOPED_TRACE(switch_parameter);
        auto all_on = configured(isolator_params_with({}));
        auto switched = configured(isolator_params_with({{switch_parameter, 1}}));
        const std::vector<float> full = harness_.run(*all_on, {first, first}).left;
        const std::vector<float> without = harness_.run(*switched, {first, first}).left;
        std::vector<float> difference(full.size());
        for (size_t n = 0; n < full.size(); ++n) difference[n] = full[n] - without[n];
        // Shows that the switch took something out; otherwise the exact match below would also
        // pass with a switch that does nothing.
        EXPECT_GT(rms(difference, 0, difference.size()), 0.005);
        reconfigure(*switched, isolator_params_with({}));
        const std::vector<float> after = harness_.run(*switched, {second, second}).left;
        // Exact equality needs filters that heard the first half while the band was off. Filters
        // that were stopped or cleared would start the second half from another state.
        for (size_t n = 0; n < after.size(); ++n) ASSERT_EQ(after[n], expected[n]) << n;
    }
}

TEST_F(Isolator, LowDelayRoundsToOneToFifteenSamplesPerChannel) {
    struct row {
        double factor;
        int32_t left_units, right_units;
        uint16_t word15, word18;
        int32_t left, right;
    };
    // Factor times units gives the delay: 0.1 x 4 = 0.4 is raised to 1, 0.5 x 40 = 20 is cut to
    // 15, and 0.5 x 10 = 5 is kept. In the third row the words 100 and 103 also shorten the right
    // channel by 3, from 5 to 2.
    for (const row& r : {row{3277.0 / 32768, 4, 4, 0, 0, 1, 1}, row{0.5, 40, 40, 0, 0, 15, 15},
                         row{0.5, 10, 10, 100, 103, 5, 2}, row{0.5, 10, 10, 103, 100, 5, 1}}) {
        SCOPED_TRACE(r.left_units);
        value(0, r.factor);
        value(15, r.left_units / 32768.0);
        value(35, r.right_units / 32768.0);
        word(15, r.word15);
        word(18, r.word18);
        auto flow = configured(isolator_params_with({}));
        EXPECT_EQ(flow->state().delay(0), r.left);
        EXPECT_EQ(flow->state().delay(1), r.right);
    }
    // The low band alone: the right channel, three samples shorter, leads the left by exactly three samples.
    word(15, 100);
    word(18, 103);
    // Values 0, 15 and 35 still hold the last row's 0.5 and 10, so the delays are 5 and 2 again,
    // as in the third row.
    auto flow = configured(isolator_params_with({{6, 1}, {7, 1}}));
    const std::vector<float> click = impulse(400, 10);
    const stereo_signal out = harness_.run(*flow, {click, click});
    EXPECT_GT(rms(out.left, 0, 400), 1e-4);
    for (size_t n = 0; n + 3 < 400; ++n) ASSERT_EQ(out.left[n + 3], out.right[n]) << n;
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(out.left[n], 0.0f);
}

TEST_F(Isolator, ParameterOneSwapsTheCurveEntriesOfTheDryAndBandLevels) {
    rom_.set_alt_mix_curve(0, 3200);
    rom_.set_alt_mix_curve(127, 16000);
    rom_.put_float(level_curve + 4 * 32, 0.25f);
    struct row {
        uint16_t p1;
        float dry, low, mid, high;
    };
    // Level byte 32: G = 32 x (T2 >> 1) >> 6, so 800 for T2(0) and 4000 for T2(127).
    for (const row& r : {row{0, 1000 / 1024.0f, 114 / 1024.0f, 400 / 1024.0f, 232 / 2048.0f},
                         row{1, 200 / 1024.0f, 572 / 1024.0f, 2000 / 1024.0f, 1176 / 2048.0f}}) {
        SCOPED_TRACE(r.p1);
        auto flow = configured(isolator_params_with({{1, r.p1}}));
        // Dry is G x 0.25: 4000 gives 1000 with parameter 1 at 0, and 800 gives 200 with it at 1.
        // The bands take the other entry, so mid is 400 and then 2000. Low shows the cut to a
        // whole number: 572 / 5 = 114.4 against 114.
        const isolator_params& p = flow->state().params();
        EXPECT_EQ(p.dry_level, (std::array{r.dry, r.dry}));
        EXPECT_EQ(p.low_level, (std::array{r.low, r.low}));
        EXPECT_EQ(p.mid_level, (std::array{r.mid, r.mid}));
        EXPECT_EQ(p.high_level, (std::array{r.high, r.high}));
    }
}

TEST_F(Isolator, NonFiniteRomFloatsConvertToZero) {
    // Entry 26 sets the low crossover and entry 45 the high one, so a NaN here clears the low
    // filter's coefficients and leaves the high ones alone.
    rom_.set_eq_frequency(26, std::nanf(""));
    rom_.put_float(level_curve + 4 * 32, std::nanf(""));
    auto flow = configured(isolator_params_with({}));
    const isolator_params& p = flow->state().params();
    EXPECT_EQ(p.low_step_1[0], 0.0f);
    EXPECT_EQ(p.low_fb_b[1], 0.0f);
    EXPECT_EQ(p.mid_level[0], 0.0f);
    // The step is cut down to a multiple of 1/32768: the tangent is about 0.26378, which is
    // 8643.66 steps, so 8643 / 32768 remains.
    EXPECT_EQ(p.high_step_1[0], std::floor(std::tan(std::numbers::pi * 3620.3867 / 44100) * 32768) / 32768);
    const std::vector<float> noise = white_noise(2000, 5);
    for (float v : harness_.run(*flow, {noise, noise}).left) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Isolator, AnotherVariantKeepsTheRecordValues) {
    value(1, 0.25);
    value(92, 0.125);
    // Variant 0 takes these fields from the record and scales them: 0.25 arrives as 1.0, four
    // times as much, and 0.125 as 2.0, sixteen times as much.
    auto flow = configured(isolator_params_with({}), 0);
    const isolator_params& p = flow->state().params();
    EXPECT_EQ(p.low_fb_a[0], 1.0f);
    EXPECT_EQ(p.high_level[0], 2.0f);
    EXPECT_EQ(p.low_step_1[0], 0.0f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
