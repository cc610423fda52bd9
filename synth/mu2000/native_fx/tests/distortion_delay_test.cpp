/*
 * Checks how a distortion flow with delays turns parameters, variant and ROM words into settings,
 * and what it does to noise. The fixture fills a synthetic ROM with known numbers, so that
 * threshold results can be worked out by hand. A test may rewrite record entries, then calls
 * configured() for a fresh flow, and compares its settings or runs a signal through it. ROM and
 * harness are shared by all flows of a test, so entries are written before the flow that should
 * see them is configured.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "synth/mu2000/native_fx/distortion_delay_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t distortion_delay_kind = 14;
using params_t = std::array<uint16_t, 16>;
using distortion_delay = effect_flow_of<distortion_delay_flow, distortion_delay_params>;

// Parameters count from 1, so {13, 79} replaces p[12]; a number outside 1 to 16 would index
// outside the array.
params_t delay_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {100, 80, 4, 40, 8, 64, 64, 64, 64, 64, 2, 3, 90, 0, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

// Only the last step is negative, which shows how the sign survives shifting: -10000 >> 2 is
// -2500, and a very long shift ends at -1, not 0.
constexpr std::array<int16_t, 6> threshold_steps = {30000, 26000, 22000, 18000, 14000, -10000};

class DistortionDelay : public ::testing::Test {
protected:
    DistortionDelay() {
        rom_.fill_standard_tables();
        // All thirteen types point at record 0, so one set of entries written by value() serves
        // whichever type index a test configures.
        for (int32_t type = 0; type < 13; ++type) {
            rom_.set_type_record_number(type_directory::variation, distortion_delay_kind, type, 0);
            rom_.set_level(1, distortion_delay_kind, type, 32);
        }
        for (uint32_t i = 0; i < 6; ++i) rom_.put_s16(1633624 + 2 * i, threshold_steps[i]);
        value({1, 2}, 0.25);
        value({10}, 0.5);
        value({0}, 1.0 / 16);
        value({74, 76}, 0.25);
    }

    void value(std::initializer_list<int32_t> at, double v) {
        for (int32_t j : at) rom_.set_type_value(type_directory::variation, distortion_delay_kind, 0, j, v);
    }

    std::unique_ptr<distortion_delay> configured(int32_t variant, int32_t type_index, const params_t& params,
                                                 uint16_t block_word_9 = 0) {
        auto flow = std::make_unique<distortion_delay>();
        effect_block_context context = harness_.effect_context(1, 0, distortion_delay_kind, type_index, params);
        context.variant = variant;
        context.block_word[9] = block_word_9;
        harness_.configure(*flow, context);
        return flow;
    }

    // The harness is built from the ROM, and members are initialised in declaration order, so rom_
    // has to stay first.
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(DistortionDelay, ConnectedSecondVariantPassesTheSignalPastTheGainCurve) {
    const distortion_delay_params p = configured(2, 3, delay_params({}), 1)->state().params();
    EXPECT_EQ(p.vca_direct, 1.0f);
    EXPECT_EQ(p.vca_depth, 0.0f);
    const stereo_signal in{white_noise(2048, 1), white_noise(2048, 2)};
    value({94}, 0.1);
    auto low = configured(2, 3, delay_params({}), 1);
    const stereo_signal a = harness_.run(*low, in);
    value({94}, 0.9);
    // Entry 94 has changed from 0.1 to 0.9, yet the left output must match exactly, since the
    // connected path bypasses the curve. The level check below keeps two silent outputs from
    // passing.
    auto high = configured(2, 3, delay_params({}), 1);
    EXPECT_EQ(harness_.run(*high, in).left, a.left);
    EXPECT_GT(rms(a.left, 0, 2048), 0.01);
    const distortion_delay_params apart = configured(2, 3, delay_params({}))->state().params();
    EXPECT_EQ(apart.vca_direct, 0.0f);
    EXPECT_EQ(apart.vca_depth, 0.70703125f);
}

TEST_F(DistortionDelay, ControlGainWalksTheThresholdStepsHalvingEverySix) {
    EXPECT_EQ(configured(1, 1, delay_params({{13, 79}}))->state().params().control_gain, 0.999969482421875f);
    // Eighteen values cover three rounds of the six steps. For p = 87, c is 7: step 1 shifted
    // once, 26000 >> 1 = 13000, over 32768.
    for (uint16_t p = 80; p < 80 + 18; ++p) {
        const int32_t c = p - 80;
        const float expected = static_cast<float>(threshold_steps[size_t(c % 6)] >> (c / 6)) / 32768.0f;
        EXPECT_EQ(configured(1, 1, delay_params({{13, p}}))->state().params().control_gain, expected) << p;
    }
    // 65535 - 80 = 65455 = 6 x 10909 + 1: a shift far beyond the word's width leaves 0, or -1 for step 5.
    EXPECT_EQ(configured(1, 1, delay_params({{13, 65535}}))->state().params().control_gain, 0.0f);
    EXPECT_EQ(configured(1, 1, delay_params({{13, 80 + 6 * 9000 + 5}}))->state().params().control_gain, -1.0f / 32768);
    // The second variant takes a quarter of step 5, negated.
    EXPECT_EQ(configured(2, 3, delay_params({}))->state().params().control_gain, 2500.0f / 32768);
}

// The first variant takes its feedback and left delays from parameter 1; the second takes left,
// right and feedback from parameters 1, 2 and 3. The values used here scale by 4.4 samples, as 10
// gives 44.
TEST_F(DistortionDelay, DelayTimesAndDesignRowsFollowTheVariant) {
    const distortion_delay_params one = configured(1, 2, delay_params({{1, 100}}))->state().params();
    EXPECT_EQ(one.delay.feedback_delay, 440);
    EXPECT_EQ(one.delay.left_delay, 440);
    EXPECT_EQ(one.stage_gains[3], 22914 * 16.0f / 32768);  // the bright row of type 2
    const distortion_delay_params two = configured(2, 3, delay_params({{1, 10}, {2, 20}, {3, 30}}))->state().params();
    EXPECT_EQ(two.delay.left_delay, 44);
    EXPECT_EQ(two.delay.right_delay, 88);
    EXPECT_EQ(two.delay.feedback_delay, 132);
    EXPECT_EQ(two.stage_gains[3], 29373 * 16.0f / 32768);  // the warm row
    EXPECT_EQ(two.stage_gains[4], 2160.0f / 2048);
}

TEST_F(DistortionDelay, OtherVariantsIgnoreEveryParameter) {
    const distortion_delay_params a = configured(3, 1, delay_params({}))->state().params();
    const distortion_delay_params b = configured(3, 1, delay_params({{1, 5}, {4, 127}, {13, 100}}))->state().params();
    // Comparing the bytes covers the whole settings structure, so a parameter leaking into any
    // field shows up.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.input_level, 1.0f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
