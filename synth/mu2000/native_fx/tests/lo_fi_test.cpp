/*
 * Checks the lo-fi effect in two ways: some tests read the settings that a parameter set is
 * converted into, others run signals through the flow and measure the output. The fixture fills a
 * synthetic program ROM with one record and a few table entries. configured() then builds a new
 * flow from that ROM, a parameter set and a variant. Record values a test changes must therefore
 * be written before configured() is called. The signal tests recover the slew limit, the hold
 * length and the channel routing from the samples alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "synth/mu2000/native_fx/lo_fi_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t lo_fi_kind = 11;
constexpr int32_t lo_fi_variant = 17;
using params_t = std::array<uint16_t, 16>;
using lo_fi = effect_flow_of<lo_fi_flow, lo_fi_params>;

// Capture every sample, no slew limit worth the name, no word-length loss, flat filters, fully wet, stereo.
params_t lo_fi_params_with(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {0, 127, 5, 60, 0, 7, 0, 0, 64, 128, 64, 64, 64, 64, 1, 64};
    // Pairs use the 1-based parameter numbers, so {2, 80} lands in p[1]. Number 0 would index
    // outside the array, and a number given twice keeps its last value.
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

// Each test gets its own ROM, so a value written by one test does not reach the next.
class LoFi : public ::testing::Test {
protected:
    LoFi() {
        rom_.fill_standard_tables();
        // Type index 1 points at record 0, the record that value() writes and configured() selects
        // through the same type index.
        rom_.set_type_record_number(type_directory::variation, lo_fi_kind, 1, 0);
        rom_.set_level(1, lo_fi_kind, 1, 32);
        value(0, 0.1);  // hold step
        value(29, -1);  // the slew limiter follows the difference to the held sample...
        value(43, -1);  // ...and falls at the same limit it rises
        value(63, 1.0 / 16);
        value(4, 0.25);
        for (uint32_t table : {1639732u, 1639744u, 1639756u}) rom_.put_u16(table + 2 * 5, 2048);
        // The loop above put 2048 into entry 5 of all three tables. This line and the next replace
        // it in two of them, leaving 2048, 1024 and 512.
        rom_.put_u16(1639744 + 2 * 5, 1024);
        rom_.put_u16(1639756 + 2 * 5, 512);
        const std::array<uint8_t, 10> flat_row = {11, 0, 64, 11, 0, 64, 0, 11, 0, 64};
        for (uint32_t i = 0; i < flat_row.size(); ++i) rom_.put_u8(1639842 + i, flat_row[i]);
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, lo_fi_kind, 0, j, v); }

    std::unique_ptr<lo_fi> configured(const params_t& params, int32_t variant = lo_fi_variant) {
        auto flow = std::make_unique<lo_fi>();
        effect_block_context context = harness_.effect_context(1, 0, lo_fi_kind, 1, params);
        // The variant is set by hand after the context is built, and has to be in place before
        // configure() converts the parameters.
        context.variant = variant;
        harness_.configure(*flow, context);
        return flow;
    }

    // The harness is constructed from the ROM, and members are initialized in declaration order,
    // so rom_ has to stay above harness_.
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(LoFi, SlewLimitDoublesEverySixteenValues) {
    // The rows sit on both sides of the bends: 47 gives 62 and 48 gives 64, then 63 gives 94 and
    // 64 gives 98. Parameter 126 still limits at 1022, while 127 and values beyond its range give
    // 32767, nearly full scale per sample.
    for (const auto& [p2, step] : {std::pair{0, 15},
                                   {47, 62},
                                   {48, 64},
                                   {63, 94},
                                   {64, 98},
                                   {80, 166},
                                   {126, 1022},
                                   {127, 32767},
                                   {65535, 32767}}) {
        // Exact comparison works because a step of at most 15 bits divided by 32768 has an exact
        // float value.
        EXPECT_EQ(configured(lo_fi_params_with({{2, uint16_t(p2)}}))->state().params().slew_limit, step / 32768.0f)
            << p2;
    }
}

TEST_F(LoFi, StepRisesAndFallsAtTheSlewLimit) {
    const std::vector<float> in = [] {
        std::vector<float> s(2000, 0.0f);
        // The slowest case, 35 / 32768 per sample, needs about 467 samples to reach 0.499, so both
        // the 900 high samples and the 1000 after them leave room for a whole edge.
        std::fill(s.begin() + 100, s.begin() + 1000, 0.5f);
        return s;
    }();
    for (const auto& [p2, step] : {std::pair{20, 35}, {48, 64}, {64, 98}, {80, 166}}) {
        SCOPED_TRACE(p2);
        auto flow = configured(lo_fi_params_with({{2, uint16_t(p2)}}));
        const std::vector<float> out = harness_.run(*flow, {in, in}).left;
        const float wet = flow->state().params().wet_left;
        float rise = 0, fall = 0;
        for (size_t n = 1; n < out.size(); ++n) {
            rise = std::max(rise, out[n] - out[n - 1]);
            fall = std::min(fall, out[n] - out[n - 1]);
        }
        // Dividing by the wet gain turns the output's steepest change back into the limiter's own
        // units. Parameter 2 = 48 must show 64 / 32768 in both directions.
        EXPECT_NEAR(rise / wet, step / 32768.0, 2 * step_24);
        EXPECT_NEAR(fall / wet, -step / 32768.0, 2 * step_24);
        // Rising by the limit per sample, the step takes 0.5 / limit samples to settle.
        const auto settled = std::find_if(out.begin() + 100, out.end(), [&](float v) { return v > 0.499f * wet; });
        EXPECT_NEAR(double(settled - out.begin() - 100), 0.499 * 32768 / step, 3);
    }
}

// The indexes at which the output changes, on a slow ramp that the capture samples.
std::vector<size_t> changes(const std::vector<float>& out) {
    std::vector<size_t> at;
    for (size_t n = 1; n < out.size(); ++n) {
        if (out[n] != out[n - 1]) at.push_back(n);
    }
    return at;
}

TEST_F(LoFi, HoldCapturesWhenThePhaseReachesTheThreshold) {
    // Neighbouring samples differ by about 0.0001, far more than a 24-bit step, so each new
    // capture changes the output and the distance between changes is the hold length.
    std::vector<float> ramp(3000);
    for (size_t n = 0; n < ramp.size(); ++n) ramp[n] = truncate_24(0.0001f * float(n));
    // Threshold 0.3 takes three steps of 0.1, 0.5 five; a step of at least the threshold captures every sample.
    for (const auto& [threshold, step, period] :
         {std::tuple{9830, 0.1, 3}, {16384, 0.1, 5}, {9830, 0.3, 1}, {3277, 0.1, 1}}) {
        SCOPED_TRACE(::testing::Message() << threshold << " / " << step);
        // The step goes into the record first, as the flow picks it up when it is configured.
        value(0, step);
        auto flow = configured(lo_fi_params_with({{1, uint16_t(threshold)}}));
        const std::vector<size_t> at = changes(harness_.run(*flow, {ramp, ramp}, {32, 5}).left);
        ASSERT_GT(at.size(), 100u);
        // The first 50 changes are skipped as start-up. The assertion above keeps this loop from
        // passing on an output that hardly changes.
        for (size_t i = 50; i < at.size(); ++i) ASSERT_EQ(at[i] - at[i - 1], size_t(period)) << at[i];
    }
}

TEST_F(LoFi, WordLengthParameterLowersTheLevelAndRaisesItBack) {
    struct row {
        uint16_t p7;
        int32_t level;
        float post_gain, pre_gain;
    };
    // The level is 32767 shifted right by parameter 7, so 5 gives 1023 and 15 or more gives 0. The
    // post gain doubles per value up to 8, then stays just below 16 from 4 on. The pre gain halves
    // at 5 and again at 6, but is 1 once the level is 0.
    for (const row& r : {row{0, 32767, 1.0f, 1.0f}, row{1, 16383, 2.0f, 1.0f}, row{3, 4095, 8.0f, 1.0f},
                         row{4, 2047, 32767.0f * 16 / 32768, 1.0f}, row{5, 1023, 32767.0f * 16 / 32768, 0.5f},
                         row{6, 511, 32767.0f * 16 / 32768, 0.25f}, row{15, 0, 32767.0f * 16 / 32768, 1.0f},
                         row{40000, 0, 32767.0f * 16 / 32768, 1.0f}}) {
        SCOPED_TRACE(r.p7);
        // The settings are copied because the temporary flow is destroyed at the end of this
        // statement.
        const lo_fi_params stereo = configured(lo_fi_params_with({{7, r.p7}}))->state().params();
        EXPECT_EQ(stereo.post_gain, r.post_gain);
        EXPECT_EQ(stereo.pre_gain, r.pre_gain);
        EXPECT_EQ(stereo.right_gain, r.level / 32768.0f);
        EXPECT_EQ(stereo.left_mix_left, r.level / 32768.0f);
        EXPECT_EQ(stereo.left_mix_right, 0.0f);
        const lo_fi_params mono = configured(lo_fi_params_with({{7, r.p7}, {15, 0}}))->state().params();
        // The halving is an integer shift that drops the odd bit: level 1023 gives 511, not 511.5.
        EXPECT_EQ(mono.left_mix_left, (r.level >> 1) / 32768.0f);
        EXPECT_EQ(mono.left_mix_right, (r.level >> 1) / 32768.0f);
    }
}

TEST_F(LoFi, StereoKeepsTheChannelsApartAndMonoFeedsBothFromTheLeftChain) {
    const std::vector<float> noise = white_noise(2048, 9);
    const std::vector<float> silence(2048, 0.0f);
    auto stereo = configured(lo_fi_params_with({{2, 80}}));
    const stereo_signal left_only = harness_.run(*stereo, {noise, silence});
    EXPECT_TRUE(nonzero_frames(left_only.right).empty());
    EXPECT_FALSE(nonzero_frames(left_only.left).empty());
    auto mono = configured(lo_fi_params_with({{2, 80}, {15, 0}}));
    // Only the right input sounds here, so a sounding output shows that the left chain takes in
    // the right input in mono.
    const stereo_signal out = harness_.run(*mono, {silence, noise});
    EXPECT_FALSE(nonzero_frames(out.left).empty());
    EXPECT_EQ(out.left, out.right);
}

TEST_F(LoFi, OtherVariantsRunOnTheRecordAlone) {
    value(2, 0.25);
    // In variant 17, parameter 1 = 0x1000 would mean a threshold of 0.125 and parameter 2 = 0 a
    // slew limit of 15 / 32768. The expected 0.25 comes from record value 2 instead, and the limit
    // is 0, so neither parameter counts in variant 16.
    const lo_fi_params p = configured(lo_fi_params_with({{1, 0x1000}, {2, 0}}), 16)->state().params();
    EXPECT_EQ(p.hold_threshold, 0.25f);
    EXPECT_EQ(p.slew_limit, 0.0f);
    EXPECT_EQ(p.delay_gain, 1.0f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
