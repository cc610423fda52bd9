#include <gtest/gtest.h>

#include <cmath>

#include "synth/mu2000/native_fx/auto_pan2_flow.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::native_fx::testing {
namespace {

using auto_pan2_effect = effect_flow_of<auto_pan2_flow, auto_pan2_params>;
constexpr int32_t kind = auto_pan2_kind;
constexpr size_t frames = 16384;
// Rate 1 (a cycle of about 4096 frames), full depth, lookups half a cycle apart, flat filters, stereo routing.
constexpr params_t centred = {1, 127, 0, 0, 0, 64, 64, 64, 64, 64, 30, 64, 10, 64, 1, 64};

class AutoPan2 : public ::testing::Test {
protected:
    AutoPan2() {
        for (int32_t type : {0, 1}) prepare_variation_type(rom_, kind, type);
        write_auto_pan2_record(rom_);
        fill_auto_pan2_tables(rom_);
    }

    const auto_pan2_flow& configure(const params_t& params, int32_t variant = 57) {
        flow_ = create_effect_flow(kind);
        flow_->reset();
        harness_.configure(*flow_, variation_context(harness_, kind, 1, variant, params));
        return static_cast<const auto_pan2_effect&>(*flow_).state();
    }

    stereo_signal steady(float level = 0.25f) {
        return harness_.run(*flow_, {std::vector<float>(frames, level), std::vector<float>(frames, level)});
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

// Frames where the gain jumps back up: the linear pan table's control wraps from its top to 0.
std::vector<size_t> wraps(const std::vector<float>& out) {
    std::vector<size_t> at;
    for (size_t n = 100; n < out.size(); ++n) {
        if (out[n] - out[n - 1] > 0.05f) at.push_back(n);
    }
    return at;
}

double mean_spacing(const std::vector<size_t>& at) {
    return at.size() < 2 ? 0.0 : double(at.back() - at.front()) / double(at.size() - 1);
}

TEST_F(AutoPan2, ACycleTakesTwoToThe31OverTheRateWordFrames) {
    for (const auto& [rate, period] : {std::pair<uint16_t, double>{1, 4096.0}, {2, 2048.0}}) {
        SCOPED_TRACE(rate);
        configure(with_params(centred, {{1, rate}}));
        const stereo_signal out = steady();
        EXPECT_NEAR(mean_spacing(wraps(out.left)), period, 2.0);
        EXPECT_NEAR(mean_spacing(wraps(out.right)), period, 2.0);
    }
    configure(with_params(centred, {{1, 0}}));
    const stereo_signal frozen = steady();
    for (size_t n = 200; n < frames; ++n) ASSERT_EQ(frozen.left[n], frozen.left[199]) << n;
}

TEST_F(AutoPan2, TheSidesFollowTheirPhasePairs) {
    // The left control reads lookup 2, the right lookup 3: offsets in 32768ths of half a cycle.
    struct pair_case {
        uint16_t p4;
        double right_behind;  // fraction of a cycle the right side's wrap follows the left's
    };
    // A lookup wraps when the phase passes 1 + its offset, and a cycle is 2 units of phase.
    for (const pair_case& c :
         {pair_case{0, 0.5}, pair_case{1, (32767 - 21844) / 65536.0}, pair_case{2, 1.0 - (32767 - 21844) / 65536.0}}) {
        SCOPED_TRACE(c.p4);
        configure(with_params(centred, {{4, c.p4}}));
        const stereo_signal out = steady();
        const std::vector<size_t> left = wraps(out.left);
        const std::vector<size_t> right = wraps(out.right);
        ASSERT_GE(left.size(), 2u);
        ASSERT_GE(right.size(), 2u);
        const size_t first_right = *std::upper_bound(right.begin(), right.end(), left[0]);
        EXPECT_NEAR(double(first_right - left[0]) / 4096.0, c.right_behind, 2.0 / 4096.0);
    }
}

TEST_F(AutoPan2, GainsFollowOnePlusDepthTimesTheControl) {
    // Full depth: the gain falls from 1 to 0 along the linear table and the output of a steady 0.25 with it.
    configure(centred);
    const stereo_signal out = steady();
    const std::vector<size_t> at = wraps(out.left);
    ASSERT_GE(at.size(), 2u);
    const size_t start = at[0];
    const float level = static_cast<const auto_pan2_effect&>(*flow_).state().params().output_level[0];
    // A quarter of a cycle after the wrap the control is about 0.25, half a cycle after it about 0.5.
    EXPECT_NEAR(out.left[start + 1024] / (0.25 * level), 0.75, 0.01);
    EXPECT_NEAR(out.left[start + 2048] / (0.25 * level), 0.5, 0.01);
}

TEST_F(AutoPan2, WithoutDepthTheOutputsAreTheInputsOneSampleLate) {
    const stereo_signal in{white_noise(frames, 1), white_noise(frames, 2)};
    configure(with_params(centred, {{2, 0}}));
    const float level = static_cast<const auto_pan2_effect&>(*flow_).state().params().output_level[0];
    const stereo_signal stereo = harness_.run(*flow_, in);
    for (size_t n = 1; n < 64; ++n) EXPECT_NEAR(stereo.left[n], in.left[n - 1] * level, 2e-3) << n;
    // Parameter 15 = 0: both sides from the mono sum, memory 2 unused.
    configure(with_params(centred, {{2, 0}, {15, 0}}));
    const stereo_signal mono = harness_.run(*flow_, in);
    for (size_t n = 1; n < 64; ++n) {
        EXPECT_EQ(mono.left[n], mono.right[n]) << n;
        EXPECT_NEAR(mono.left[n], 0.5 * (in.left[n - 1] + in.right[n - 1]) * level, 2e-3) << n;
    }
}

TEST_F(AutoPan2, OnlyVariant57UploadsItsTables) {
    configure(centred);
    const effect_type_words& words = harness_.words();
    EXPECT_EQ(words.upload_used[0], 1);
    EXPECT_EQ(words.upload_used[3 * 1028 + 1024], 1);
    EXPECT_EQ(words.upload_overflow, 0);
    configure(centred, 0);
    for (uint8_t used : harness_.words().upload_used) ASSERT_EQ(used, 0);
    EXPECT_EQ(static_cast<const auto_pan2_effect&>(*flow_).state().params().table_centre,
              (std::array<int32_t, 4>{20000, 21000, 22000, 23000}));
}

}  // namespace
}  // namespace smu2000::native_fx::testing
