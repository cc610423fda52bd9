/*
 * Checks the two-voice pitch shifter on a synthetic ROM whose record passes the inputs straight
 * into the delay memories and gives the fine steps easy sweep depths. Each test sets its ROM
 * values first and then calls configured(), which builds a new flow for a variant and parameter
 * set. Two tests run audio, to measure the shifted pitch and to compare the channels; the others
 * read derived coefficients, the sub-block size or the LFO words in the harness.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "synth/mu2000/native_fx/pitch_shift_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t pitch_kind = 7;
using params_t = std::array<uint16_t, 16>;
using pitch_shift = effect_flow_of<pitch_shift_flow, pitch_shift_params>;

// Coarse 0, 10 ms delay, fine steps 10 (left) and 20 (right), no feedback, fully wet, left voice left, right
// voice right.
params_t shifter_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    // Numbers in the list count from 1, so {5, 80} replaces the fifth entry; they must stay within
    // 1 to 16, as nothing checks them. Steps are stored around a centre of 64, which makes the
    // fine steps 74 and 84.
    params_t p = {64, 10, 74, 84, 64, 64, 64, 64, 64, 128, 0, 4, 128, 4, 1, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class PitchShift : public ::testing::Test {
protected:
    PitchShift() {
        rom_.fill_standard_tables();
        // All four types are given record number 0, so one set of values serves whichever type a
        // test configures.
        for (int32_t type = 0; type < 4; ++type) {
            rom_.set_type_record_number(type_directory::variation, pitch_kind, type, 0);
            rom_.set_level(1, pitch_kind, type, 32);
        }
        value({22, 44}, 0.5);  // both inputs into their cascades at unity
        for (int32_t first : {23, 46}) {
            value({first + 4, first + 9}, 0.5);  // stages 1 and 2 pass
            value({first + 14}, 1.0 / 16);       // stage 3 passes
        }
        value({3, 9, 4, 10}, 0.5);            // tap B sweeps half a period behind tap A
        value({15, 18, 41, 38}, 1.0 / 16);    // unity crossfade scales
        value({65, 69}, 32767.0 / 32768);     // filtered input into the memories
        // Table entries are two bytes wide, hence the factor 2. The right voice's step 20 gets
        // twice the sweep of step 10, so the two channels can be told apart by their pitch.
        rom_.put_s16(1612384 + 2 * 10, 400);  // fine step 10: 400 samples of sweep
        rom_.put_s16(1612384 + 2 * 20, 800);
        rom_.put_u16(1618334 + 2 * 10, 100);  // 10 ms
    }

    void value(std::initializer_list<int32_t> at, double v) {
        for (int32_t j : at) rom_.set_type_value(type_directory::variation, pitch_kind, 0, j, v);
    }

    // Returns a new flow that the caller owns. Where a test chains ->state().params() on the
    // result, the flow dies at the end of that expression, so the parameters are copied out by
    // value.
    std::unique_ptr<pitch_shift> configured(int32_t variant, const params_t& params, uint16_t block_word_9 = 0,
                                            uint16_t param1_default = 64) {
        auto flow = std::make_unique<pitch_shift>();
        effect_block_context context = harness_.effect_context(1, 0, pitch_kind, 1, params);
        // These fields are set after effect_context() has filled the context and before
        // configure() reads it; set any later, they would have no effect on the flow.
        context.variant = variant;
        context.block_word[9] = block_word_9;
        context.param1_default = param1_default;
        harness_.configure(*flow, context);
        return flow;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(PitchShift, SweptVoicesShiftASineByTheDepthPerRampPeriod) {
    constexpr size_t frames = 40000;
    constexpr size_t period = 4096;
    const std::vector<float> sine = sine_signal(1000.0, frames);
    for (bool rising : {true, false}) {
        SCOPED_TRACE(rising ? "rising" : "falling");
        harness_.set_wave(4, ramp_wave(period, frames + 32, rising));
        harness_.set_wave(5, ramp_wave(period, frames + 32, rising));
        auto flow = configured(33, shifter_params({}));
        const stereo_signal out = harness_.run(*flow, {sine, sine});
        // A delay that grows by d samples every period lowers the pitch by the ratio 1 - d / period.
        const double sign = rising ? -1.0 : 1.0;
        // A rising ramp lowers the left sine to 1000 x (1 - 400 / 4096), about 902 Hz, and the
        // right to about 805 Hz; a falling one raises them to about 1098 and 1195 Hz. The search
        // range holds all four, and the measurement starts after two full ramp periods.
        EXPECT_NEAR(strongest_frequency(out.left, 8192, frames, 700, 1300, 2.0), 1000.0 * (1 + sign * 400.0 / period),
                    2.0);
        EXPECT_NEAR(strongest_frequency(out.right, 8192, frames, 700, 1300, 2.0), 1000.0 * (1 + sign * 800.0 / period),
                    2.0);
    }
}

TEST_F(PitchShift, FeedbackLimitsTheSubBlockToTheShortestVoiceDelay) {
    EXPECT_EQ(configured(33, shifter_params({}))->state().block_size(), 32);
    EXPECT_EQ(configured(33, shifter_params({{5, 80}}))->state().block_size(), 32);          // delays 441 and 825
    // With feedback, a frame may need what a voice wrote one delay earlier, so a sub-block cannot
    // be longer than the shortest delay. At 441 samples the full 32 frames still fit; at 1 sample
    // the flow has to go frame by frame.
    EXPECT_EQ(configured(33, shifter_params({{5, 80}, {2, 11}}))->state().block_size(), 1);  // delays 1 and 385
    const pitch_shift_params p = configured(33, shifter_params({{5, 80}}))->state().params();
    // Feedback is 500 steps for each setting away from 64: (80 - 64) x 500 = 8000.
    EXPECT_EQ(p.voice_left_to_memory_left, 8000.0f / 32768);
    EXPECT_EQ(p.voices.delay_a[0], 441);  // 100 tenths of a millisecond are 440 samples
    EXPECT_EQ(p.voices.delay_b[1], 825);
}

TEST_F(PitchShift, CrossfadeBiasesFollowTheFeedbackParameter) {
    // c climbs by 2048 / 31 a step from 0 at setting 1 to 2048 at 32, stays there up to 96, and
    // falls back to 0 at 127. Setting 0 lies one step below the start, which gives -66.
    for (const auto& [a, c] : {std::pair{0, -66}, {1, 0}, {31, 1981}, {32, 2048}, {96, 2048}, {97, 1981}, {127, 0}}) {
        SCOPED_TRACE(a);
        const pitch_shift_params p = configured(33, shifter_params({{5, uint16_t(a)}}))->state().params();
        // The two biases move by equal amounts to either side of -0.25: at c = 2048 they are
        // -0.1875 and -0.3125.
        EXPECT_EQ(p.voices.fade_a_bias[0], (c - 8192) / 32768.0f);
        EXPECT_EQ(p.voices.fade_b_bias[1], (-c - 8192) / 32768.0f);
    }
    EXPECT_EQ(configured(33, shifter_params({{5, 64}}))->state().params().voice_right_to_memory_right, 0.0f);
}

TEST_F(PitchShift, MonoEqualiserGivesIdenticalOutputs) {
    // The two inputs are different noise, so equal outputs cannot come from equal inputs. The
    // level check rules out two silent channels, and the second run shows that parameter 15 makes
    // the difference.
    const stereo_signal in{white_noise(4096, 1), white_noise(4096, 2)};
    auto mono = configured(37, shifter_params({{1, 70}, {15, 0}}));
    const stereo_signal out = harness_.run(*mono, in);
    EXPECT_EQ(out.left, out.right);
    EXPECT_GT(rms(out.left, 0, 4096), 0.01);
    auto stereo = configured(37, shifter_params({{1, 70}, {15, 1}}));
    const stereo_signal apart = harness_.run(*stereo, in);
    EXPECT_NE(apart.left, apart.right);
}

TEST_F(PitchShift, CrossSubtractionFollowsTheLevelByte) {
    // Replaces the level of 32 from the fixture. Level 0 removes the cross term, and level 64
    // below brings it to -2, a subtraction.
    rom_.set_level(1, pitch_kind, 1, 0);
    const pitch_shift_params silent = configured(35, shifter_params({}))->state().params();
    EXPECT_EQ(silent.right_to_out_left, 0.0f);
    EXPECT_EQ(silent.in_left_to_out_left, 2.0f);
    rom_.set_level(1, pitch_kind, 1, 64);
    // The last argument sets block word 9 to 1, and the direct input gain expected here is 0,
    // where the left one above was 2 with the word at 0.
    const pitch_shift_params returning = configured(35, shifter_params({}), 1)->state().params();
    EXPECT_EQ(returning.left_to_out_right, -2.0f);
    EXPECT_EQ(returning.in_right_to_out_right, 0.0f);
}

TEST_F(PitchShift, DetuneSweepShapesFollowTheFirstParametersDefault) {
    for (int32_t i = 4; i < 6; ++i) rom_.set_type_lfo_word(type_directory::variation, pitch_kind, 0, i, 0x1234);
    // The flow itself is dropped; what counts is the LFO words that configuring leaves in the
    // harness. A default of 64 keeps the record's words, while 10 replaces their high byte and
    // leaves the low byte 0x34 as it was.
    configured(34, shifter_params({}), 0, 64);
    EXPECT_EQ(harness_.words().lfo_word[4], 0x1234);
    EXPECT_EQ(harness_.words().lfo_word[5], 0x1234);
    configured(34, shifter_params({}), 0, 10);
    EXPECT_EQ(harness_.words().lfo_word[4], 0x1E34);  // falling ramp
    EXPECT_EQ(harness_.words().lfo_word[5], 0x1A34);  // rising ramp
}

}  // namespace
}  // namespace smu2000::native_fx::testing
