#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t phaser_kind = 1;
constexpr size_t frames = 4096;

using params_t = std::array<uint16_t, 16>;

// Full sweep from 0, no feedback, flat equaliser, stages 5 and 6 picked off.
params_t phaser_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {10, 127, 0, 64, 64, 30, 64, 40, 64, 64, 6, 0, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class SystemPhaser : public ::testing::Test {
protected:
    SystemPhaser() {
        rom_.fill_standard_tables();
        rom_.set_system_record_number(phaser_kind, 1, 0);
        rom_.set_system_value(phaser_kind, 0, 0, 0.25);  // the mono sum is the mean of both inputs
        rom_.set_system_value(phaser_kind, 0, 1, 0.25);
        rom_.set_system_value(phaser_kind, 0, 19, 0.5);  // filtered input into the chain at unity
        rom_.set_system_value(phaser_kind, 0, 17, coefficient_offset);
        rom_.set_system_lfo_word(phaser_kind, 0, 1, 0x0655);
    }

    stereo_signal run(const params_t& params, const std::vector<float>& in, double control) {
        harness_.set_wave(1, constant_wave(control, in.size() + 32));
        auto flow = create_system_flow(phaser_kind);
        flow->reset();
        harness_.configure_system(*flow, harness_.system_context(phaser_kind, 1, params));
        return harness_.run(*flow, {in, in});
    }

    // The all-pass coefficient that a control value gives with the full sweep: ((w * (1 - 2^-15))^2)^2 - offset.
    static double coefficient(double control) {
        const double l = quantise_control(control) * (32767.0 / 32768.0);
        return l * l * l * l - coefficient_offset;
    }

    static constexpr double coefficient_offset = 0.5;
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(SystemPhaser, AllPassChainKeepsMagnitudeOne) {
    for (double control : {0.0, 0.6, 0.95}) {
        for (double hz : {150.0, 1000.0, 4000.0, 12000.0}) {
            SCOPED_TRACE(::testing::Message() << "control " << control << ", " << hz << " Hz");
            const std::vector<float> in = sine_signal(hz, frames);
            const stereo_signal out = run(phaser_params({}), in, control);
            const double level = rms(in, frames / 2, frames);
            EXPECT_NEAR(rms(out.right, frames / 2, frames) / level, 1.0, 2e-3);
            EXPECT_NEAR(rms(out.left, frames / 2, frames) / level, 1.0, 2e-3);
        }
    }
}

// The frequency at which the chain (six stages and the one-sample pick-off) lags by `cycles` full turns, so
// that it cancels the dry signal it is subtracted from.
double analytic_notch(double h, double cycles) {
    auto phase = [h](double w) {
        const std::complex<double> z1 = std::polar(1.0, -w);
        const double stage = std::arg(h + z1) - std::arg(1.0 + h * z1);
        return -w + 6 * stage;
    };
    double lo = 1e-6;
    double hi = std::numbers::pi - 1e-6;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (phase(mid) > -2 * std::numbers::pi * cycles ? lo : hi) = mid;
    }
    return lo * 44100.0 / (2 * std::numbers::pi);
}

TEST_F(SystemPhaser, NotchSweepsWithTheControlWaveform) {
    double previous = 0;
    for (double control : {0.0, 0.7, 0.85, 0.95}) {
        SCOPED_TRACE(control);
        // The right output is the inverted chain; added to the dry input it notches where the chain turns a cycle.
        auto residual = [&](double hz) {
            const std::vector<float> in = sine_signal(hz, frames);
            const stereo_signal out = run(phaser_params({}), in, control);
            std::vector<float> sum(frames);
            for (size_t n = 0; n < frames; ++n) sum[n] = in[n] + out.right[n];
            return rms(sum, frames / 2, frames);
        };
        const double h = coefficient(control);
        const double expected = analytic_notch(h, 1);
        // Search between the half-turn and the turn and a half, where the sum peaks, for the deepest point.
        const double start = analytic_notch(h, 0.5);
        const double limit = analytic_notch(h, 1.5);
        double best = start;
        double best_residual = residual(best);
        for (double hz = start; hz < limit; hz *= 1.03) {
            const double r = residual(hz);
            if (r < best_residual) best = hz, best_residual = r;
        }
        double lo = best / 1.03, hi = best * 1.03;
        for (int i = 0; i < 30; ++i) {
            const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
            if (residual(a) < residual(b)) {
                hi = b;
            } else {
                lo = a;
            }
        }
        const double measured = (lo + hi) / 2;
        EXPECT_NEAR(measured, expected, 0.01 * expected);
        EXPECT_LT(residual(measured), 0.01 * rms(sine_signal(measured, frames), frames / 2, frames));
        EXPECT_GT(measured, previous);
        previous = measured;
    }
}

TEST_F(SystemPhaser, StageAndOutputSelection) {
    // With the coefficient at 0 each stage is a one-sample delay, so an impulse shows which stages are heard.
    rom_.set_system_value(phaser_kind, 0, 17, 0.0);
    rom_.set_system_value(phaser_kind, 0, 14, 0.5);  // stage 4 always feeds back
    struct selection_case {
        uint16_t stages, output;
        std::vector<size_t> left, right;
        float left_sign, right_sign;
    };
    const selection_case cases[] = {
        {3, 0, {4}, {5}, 1, -1},
        {5, 0, {5}, {5, 6}, 1, -1},
        {6, 0, {6}, {5, 7}, 1, -1},
        {6, 5, {5, 7}, {5, 7}, 1, 1},
    };
    for (const selection_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "stages " << c.stages << ", output " << c.output);
        const stereo_signal out =
            run(phaser_params({{2, 0}, {3, 0}, {11, c.stages}, {12, c.output}}), impulse(64), 0.5);
        EXPECT_EQ(nonzero_frames(out.left), c.left);
        EXPECT_EQ(nonzero_frames(out.right), c.right);
        for (size_t n : c.left) EXPECT_EQ(out.left[n], c.left_sign * 0.5f);
        for (size_t n : c.right) EXPECT_EQ(out.right[n], c.right_sign * 0.5f);
    }
}

TEST_F(SystemPhaser, OnlyTheFirstTypeTakesParameters) {
    rom_.set_lfo_rate(33, 0x77);
    rom_.set_system_record_number(phaser_kind, 2, 0);
    auto flow = create_system_flow(phaser_kind);
    harness_.configure_system(*flow, harness_.system_context(phaser_kind, 1, phaser_params({{1, 33}})));
    EXPECT_EQ(harness_.words().lfo_word[1], 0x0677);
    harness_.configure_system(*flow, harness_.system_context(phaser_kind, 2, phaser_params({{1, 33}})));
    EXPECT_EQ(harness_.words().lfo_word[1], 0x0655);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
