#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "synth/mu2000/native_fx/chorus3_flow.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::native_fx::testing {
namespace {

using chorus3_effect = effect_flow_of<chorus3_flow, chorus3_params>;
constexpr int32_t kind = chorus3_kind;
constexpr size_t frames = 2048;
constexpr params_t centred = {20, 40, 64, 2, 64, 64, 64, 64, 64, 127, 64, 64, 10, 64, 0, 64};

class Chorus3 : public ::testing::Test {
protected:
    Chorus3() {
        for (int32_t type : {0, 1}) prepare_variation_type(rom_, kind, type);
        write_chorus3_record(rom_);
        for (size_t i = 0; i < 6; ++i) harness_.set_wave(i, constant_wave(0.0, frames));
    }

    const chorus3_flow& configure(int32_t variant, const params_t& params) {
        flow_ = create_effect_flow(kind);
        flow_->reset();
        harness_.configure(*flow_, variation_context(harness_, kind, 1, variant, params));
        return static_cast<const chorus3_effect&>(*flow_).state();
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

std::set<size_t> echoes(const std::vector<float>& signal) {
    std::set<size_t> at;
    for (size_t n = 10; n < signal.size(); ++n) {
        if (std::abs(signal[n]) > 0.02f) at.insert(n);
    }
    return at;
}

TEST_F(Chorus3, StillControlsPlaceTheTapsByDelayAndDepthDifference) {
    // Delay 2 ms is T = 88 samples; depths A = 160 and B = 80 give H = 40: taps at T + 1, T + H, T + H + 1 and
    // T + 1, all in memory 0 in stereo mode. Tap 3 has no extra sample of delay.
    const chorus3_flow& flow = configure(32, centred);
    EXPECT_EQ(flow.core().tap_delay, (std::array<int32_t, 4>{89, 128, 129, 89}));
    EXPECT_EQ(flow.core().tap_depth, (std::array<float, 4>{160, 80, 80, 160}));
    const stereo_signal out = harness_.run(*flow_, {impulse(frames), impulse(frames)});
    EXPECT_EQ(echoes(out.left), (std::set<size_t>{89, 128}));
    EXPECT_EQ(echoes(out.right), (std::set<size_t>{89, 129}));
}

TEST_F(Chorus3, ATapFollowsItsWaveformOneFrameLateAcrossSubBlocks) {
    // Tap 0 alone on the left, no dry path or feedback: the memory read 300 samples back plus wave 3 x 40.
    for (int32_t j : {72, 86, 57}) set_value(rom_, kind, j, 0.0);
    std::vector<float> ramp(frames);
    for (size_t n = 0; n < frames; ++n) ramp[n] = float(n) / 4096.0f;
    std::vector<float> step(frames, 0.0f);
    for (size_t n = 440; n < frames; ++n) step[n] = 0.25f;
    harness_.set_wave(3, step);
    for (const std::vector<int32_t>& calls : {std::vector<int32_t>{32}, std::vector<int32_t>{7}, {1}}) {
        SCOPED_TRACE(calls[0]);
        configure(0, centred);
        const std::vector<float> left = harness_.run(*flow_, {ramp, ramp}, calls).left;
        // Half of each input's ramp in memory, tap gain 0.5, wet 0.5: out = (n - delay) / 4096 / 4.
        auto delay_at = [&](size_t n) { return double(n) - double(left[n]) * 4096.0 * 4.0; };
        EXPECT_NEAR(delay_at(440), 300.0, 1e-6);
        EXPECT_NEAR(delay_at(441), 310.0, 1e-6);
        EXPECT_NEAR(delay_at(1000), 310.0, 1e-6);
    }
}

TEST_F(Chorus3, FeedbackSetsTheSubBlockBound) {
    EXPECT_EQ(configure(32, centred).block_size(), 32);
    EXPECT_EQ(configure(32, with_params(centred, {{3, 80}})).block_size(), 32);
    EXPECT_EQ(configure(32, with_params(centred, {{3, 80}, {4, 0}})).block_size(), 1);
    const chorus3_flow& mono = configure(32, with_params(centred, {{3, 80}, {15, 1}}));
    // Mono input: taps 2 and 3 read memory 1 at T + H + 1 and T + 1.
    EXPECT_EQ(mono.core().tap_memory, (std::array<uint8_t, 4>{0, 0, 1, 1}));
    EXPECT_EQ(mono.core().tap_delay, (std::array<int32_t, 4>{89, 128, 129, 89}));
}

}  // namespace
}  // namespace smu2000::native_fx::testing
