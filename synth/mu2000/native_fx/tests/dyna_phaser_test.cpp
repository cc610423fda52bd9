#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "synth/mu2000/native_fx/dyna_envelope.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/dynamics_fixture.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

using params_t = std::array<uint16_t, 16>;

// Detector level 64, no sweep offset, no feedback, attack 10, release 10, growth 16, signed direct mapping, no gate,
// fully wet, flat shelves, stage 5 tapped.
params_t phaser_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {64, 0, 64, 10, 10, 16, 1, 0, 0, 127, 5, 0, 20, 64, 40, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class DynaPhaser : public ::testing::Test {
protected:
    DynaPhaser() {
        prepare_variation_type(rom_, dyna_phaser_kind);
        set_dyna_envelope_record(rom_, dyna_phaser_kind);
        // F x K is 1026.2 with parameter 7 set and 1291.96 without: detector gains of 1026/1024 and 1291/1024.
        set_dyna_level(rom_, dyna_level_table, 64, 0.06f);
        set_dyna_attack(rom_, 10, 0.05);
        set_dyna_release(rom_, 10, 0.5);
        for (int32_t j : {56, 76}) rom_.set_type_value(type_directory::variation, dyna_phaser_kind, 0, j, 0.5);
        rom_.set_mix_curve(1, 0);  // fully wet at mix 127: no dry signal
    }

    std::unique_ptr<effect_flow> flow(const params_t& params) {
        auto f = create_effect_flow(dyna_phaser_kind);
        f->reset();
        harness_.configure(*f, variation_context(harness_, dyna_phaser_kind, dyna_phaser_variant, params));
        return f;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(DynaPhaser, ControlZeroTurnsEveryStageIntoAOneSampleDelay) {
    // No sweep and no offset: the control is 0, so the tapped stage's depth plus the tap's own sample of lag.
    rom_.set_type_value(type_directory::variation, dyna_phaser_kind, 0, 50, 0.0);
    for (uint16_t stage : {4, 5, 6}) {
        SCOPED_TRACE(stage);
        const std::vector<float> in = impulse(32, 2, 0.25f);
        const stereo_signal out = harness_.run(*flow(phaser_params({{11, stage}})), {in, in});
        EXPECT_EQ(nonzero_frames(out.left), std::vector<size_t>{2 + size_t(stage) + 1});
        EXPECT_EQ(nonzero_frames(out.right), nonzero_frames(out.left));
    }
}

TEST_F(DynaPhaser, StageChoicesOtherThanFourToSixLeaveTheDrySignalOnly) {
    rom_.set_mix_curve(1, 8192);  // a dry path again
    const std::vector<float> in = impulse(64, 0, 0.25f);
    for (uint16_t stage : {0, 3, 7, 0xFFFF}) {
        SCOPED_TRACE(stage);
        // Full feedback would ring the chain if anything were tapped.
        const stereo_signal out = harness_.run(*flow(phaser_params({{3, 127}, {11, stage}})), {in, in});
        EXPECT_EQ(nonzero_frames(out.left), std::vector<size_t>{0});
        EXPECT_EQ(out.left[0], 0.25f * 4096 / 8192);
    }
    const stereo_signal tapped = harness_.run(*flow(phaser_params({{3, 127}, {11, 4}})), {in, in});
    EXPECT_GT(nonzero_frames(tapped.left).size(), 10u);
}

// The all-pass coefficient that the envelope of a steady left input gives, measured on a probe impulse on the right:
// the fifth stage answers c^5, then 5 c^4 (1 - c^2), so their ratio R fixes c through 5c^2 + Rc - 5 = 0.
double measured_coefficient(flow_harness& harness, effect_flow& flow, float level) {
    constexpr size_t probe_at = 3000;
    stereo_signal in{std::vector<float>(3100, level), std::vector<float>(3100, 0.0f)};
    // No louder than the left, so the detector does not see it, and small enough that the wet gain of 2 stays
    // below full scale.
    in.right[probe_at] = std::min(level, 0.2f);
    const stereo_signal out = harness.run(flow, in);
    const double r = double(out.right[probe_at + 2]) / out.right[probe_at + 1];
    const double c1 = (-r + std::sqrt(r * r + 100.0)) / 10.0;
    const double c2 = (-r - std::sqrt(r * r + 100.0)) / 10.0;
    return std::fabs(c1) < 1.0 ? c1 : c2;
}

TEST_F(DynaPhaser, CoefficientFollowsTheEnvelopeNegativeWithParameterSeven) {
    struct coefficient_case {
        uint16_t p7;
        float level;
        double expected;
    };
    // With parameter 7 the control is -32672/32768 of the envelope; without it 32767/32768 of it (no reference).
    const double direct = -32672.0 / 32768 * 1026.0 / 1024;
    const double inverse = 32767.0 / 32768 * 1291.0 / 1024;
    const coefficient_case cases[] = {
        {1, 0.3f, 0.3 * direct},  {1, 0.5f, 0.5 * direct},  {1, 0.8f, 0.8 * direct},
        {0, 0.3f, 0.3 * inverse}, {0, 0.6f, 0.6 * inverse},
    };
    for (const coefficient_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "p7 " << c.p7 << ", level " << c.level);
        EXPECT_NEAR(measured_coefficient(harness_, *flow(phaser_params({{7, c.p7}})), c.level), c.expected, 2e-3);
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
