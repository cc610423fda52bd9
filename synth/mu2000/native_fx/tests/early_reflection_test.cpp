#include <gtest/gtest.h>

#include "synth/mu2000/native_fx/early_reflection_flow.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/reflection_tables.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::native_fx::testing {
namespace {

using early_reflection_effect = effect_flow_of<early_reflection_flow, early_reflection_params>;
constexpr int32_t kind = early_reflection_kind;
constexpr size_t frames = 4096;
constexpr params_t centred = {0, 10, 0, 0, 64, 0, 60, 64, 64, 64, 0, 0, 4, 64, 64, 64};

// Hundredths of a millisecond as samples, as the pattern and diffusion tables hold them.
int32_t hundredths(int32_t t) {
    return (t * 28901) >> 16;
}

class EarlyReflection : public ::testing::Test {
protected:
    EarlyReflection() {
        for (int32_t type : {0, 1, 3, 4}) prepare_variation_type(rom_, kind, type);
        write_early_reflection_record(rom_);
        fill_reflection_tables(rom_);
    }

    // The record with every all-pass stage, the feedback and the cross-feed out of the way: the taps reach the
    // output through unit weights.
    void plain_record() {
        for (int32_t j : {31, 35, 89, 93}) set_value(rom_, kind, j, 0.5);
        for (int32_t j : {32, 33, 34, 36, 37, 38, 86, 87, 88, 90, 91, 92, 85, 77, 80}) set_value(rom_, kind, j, 0.0);
        set_value(rom_, kind, 84, 0.5);
        set_value(rom_, kind, 76, 0.5);
        set_value(rom_, kind, 79, 0.5);
        for (int32_t i = 0; i < 9; ++i) {
            set_value(rom_, kind, 21 + i, (i + 1) / 16.0);
            set_value(rom_, kind, 63 + i, -(i + 1) / 32.0);
        }
    }

    const early_reflection_flow& configure(int32_t variant, const params_t& params, int32_t type_index = 1) {
        flow_ = create_effect_flow(kind);
        flow_->reset();
        harness_.configure(*flow_, variation_context(harness_, kind, type_index, variant, params));
        return static_cast<const early_reflection_effect&>(*flow_).state();
    }

    stereo_signal left_impulse() { return harness_.run(*flow_, {impulse(frames), std::vector<float>(frames)}); }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

TEST_F(EarlyReflection, TapsSoundAtTheirDelaysWithTheirGainsOneSampleLate) {
    plain_record();
    configure(0, centred);
    const stereo_signal out = left_impulse();
    // The mono sum of the 0.5 impulse is 0.25, written at half: word 0.125; the tap sum is halved again.
    std::vector<size_t> left_at = {0}, right_at = {};
    for (int32_t i = 0; i < 9; ++i) {
        left_at.push_back(size_t(100 * (i + 1) + 1));
        right_at.push_back(size_t(100 * (i + 1) + 50 + 1));
        EXPECT_EQ(out.left[size_t(100 * (i + 1) + 1)], (i + 1) / 256.0f) << i;
        EXPECT_EQ(out.right[size_t(100 * (i + 1) + 51)], -(i + 1) / 512.0f) << i;
    }
    EXPECT_EQ(nonzero_frames(out.left), left_at);
    EXPECT_EQ(nonzero_frames(out.right), right_at);
    EXPECT_EQ(out.left[0], 0.25f);  // the dry path, 4 x 0.125
}

TEST_F(EarlyReflection, ACrossDelayOfAWholeTapSumMemoryActsAsNone) {
    // Only the right taps sound; the left channel hears them through the cross-feed at half gain.
    plain_record();
    for (int32_t i = 0; i < 9; ++i) set_value(rom_, kind, 21 + i, 0.0);
    set_value(rom_, kind, 77, 0.5);
    // Read after the block's write, a cross delay of the whole 256-word memory reads the word just written.
    for (uint16_t delay : {200, 256}) {
        SCOPED_TRACE(delay);
        set_word(rom_, kind, 24, uint16_t(0x0400 + delay));
        configure(0, centred);
        const stereo_signal out = left_impulse();
        std::vector<size_t> expected;
        for (size_t n : nonzero_frames(out.right)) expected.push_back(delay == 256 ? n : n + delay);
        std::vector<size_t> left = nonzero_frames(out.left);
        left.erase(left.begin());  // the dry impulse
        while (!expected.empty() && expected.back() >= frames) expected.pop_back();
        EXPECT_EQ(left, expected);
    }
}

TEST_F(EarlyReflection, PatternTapsFollowTheRowTheRoomSizeAndTheInitialDelay) {
    const int32_t initial = (40 * 18063) >> 12;  // parameter 4 = 4 ms
    const early_reflection_params p = configure(15, with_params(centred, {{4, 4}})).params();
    for (int32_t m = 0; m < 9; ++m) {
        SCOPED_TRACE(m);
        // Pattern tap n at (n + 1) ms with gain code +-(100 - 4n); gain step s is s x 128, halved.
        EXPECT_EQ(p.tap_delay_left[size_t(m)], hundredths(100 * (2 * m + 1)) + initial);
        EXPECT_EQ(p.tap_delay_right[size_t(m)], hundredths(100 * (2 * m + 2)) + initial);
        EXPECT_EQ(p.tap_gain_left[size_t(m)], float((100 - 8 * m) * 64) / 32768.0f);
        EXPECT_EQ(p.tap_gain_right[size_t(m)], -float((96 - 8 * m) * 64) / 32768.0f);
    }
    EXPECT_EQ(p.feedback_delay, hundredths(1800) + initial);
    // Type index 3 reads six rows on and drops the last three taps.
    const early_reflection_params type3 = configure(15, centred, 3).params();
    EXPECT_EQ(type3.tap_gain_right[7], 0.0f);
    EXPECT_EQ(type3.tap_gain_left[8], 0.0f);
    EXPECT_EQ(type3.tap_gain_right[8], 0.0f);
    EXPECT_NE(type3.tap_gain_left[7], 0.0f);
}

TEST_F(EarlyReflection, ATapBeyondTheMemoryIsSilentAtTheLastWord) {
    // Row 0's first tap 655.35 ms away, stretched by a room size of 25.5.
    rom_.put_u16(reflection_pattern_table, 0xFFFF);
    rom_.put_u8(room_size_table + 2, 255);
    const early_reflection_params p = configure(15, with_params(centred, {{2, 2}})).params();
    EXPECT_EQ(p.tap_gain_left[0], 0.0f);
    EXPECT_EQ(p.tap_delay_left[0], 65535 - reflection_write);
    EXPECT_NE(p.tap_gain_right[0], 0.0f);
}

TEST_F(EarlyReflection, DiffusionFlagsAndTheFeedbackBoundTheSubBlocks) {
    {
        SCOPED_TRACE("flags clear: the stages pass 0.99993896 of their input");
        const early_reflection_params p = configure(15, with_params(centred, {{12, 1}})).params();
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(p.allpass_out_input[i], 2 * 16383 / 32768.0f);
            EXPECT_EQ(p.allpass_write_input[i], 0.0f);
            EXPECT_EQ(p.output_allpass_out_delayed[i], 0.0f);
        }
    }
    {
        SCOPED_TRACE("flags set: all-pass stages of coefficient 0.5, the fourth as long as the third");
        const early_reflection_flow& flow = configure(15, centred);
        const early_reflection_params& p = flow.params();
        EXPECT_EQ(p.allpass_delay, (std::array<int32_t, 2>{hundredths(100), hundredths(150)}));
        EXPECT_EQ(p.output_allpass_delay, (std::array<int32_t, 2>{hundredths(200), hundredths(200)}));
        EXPECT_EQ(p.allpass_write_delayed[0], 0.5f);
        EXPECT_EQ(p.allpass_write_input[0], 16383 / 32768.0f);
        EXPECT_EQ(p.allpass_out_delayed[0], 2 * (8192 + 16384) / 32768.0f);
        EXPECT_EQ(p.allpass_out_input[0], -2 * 8192 / 32768.0f);
        EXPECT_EQ(p.cross_delay, (std::array<int32_t, 2>{1, 1}));
        // Feedback parameter 64: off, the bound is 32.
        EXPECT_EQ(flow.block_size(), 32);
        EXPECT_EQ(configure(15, with_params(centred, {{3, 1}})).params().output_allpass_delay[1], hundredths(250));
    }
    {
        SCOPED_TRACE("a single delay of 0 feeds back at once: one-frame sub-blocks");
        const early_reflection_flow& flow = configure(16, with_params(centred, {{1, 0}}));
        EXPECT_EQ(flow.params().feedback_delay, 0);
        EXPECT_EQ(flow.block_size(), 1);
        const stereo_signal out = harness_.run(*flow_, {white_noise(frames, 2), white_noise(frames, 3)}, {32, 7});
        for (float x : out.left) ASSERT_TRUE(x >= -1.0f && x < 1.0f);
    }
    EXPECT_EQ(static_cast<const early_reflection_effect&>(*create_effect_flow(kind)).state().block_size(), 1);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
