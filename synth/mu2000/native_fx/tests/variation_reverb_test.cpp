#include <gtest/gtest.h>

#include <cmath>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/reflection_tables.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"
#include "synth/mu2000/native_fx/variation_reverb_flow.hpp"
#include "synth/mu2000/native_fx/variation_reverb_params.hpp"

namespace smu2000::native_fx::testing {
namespace {

using variation_reverb_effect = effect_flow_of<variation_reverb_flow, variation_reverb_params>;
constexpr int32_t kind = variation_reverb_kind;
constexpr size_t frames = 8192;
// Time 20, spread 3, no pre-delay, filters wide open, mix 64, reverb delay 8 ms, every stage on, late taps at
// full level, damping entry 5, feedback off.
constexpr params_t centred = {20, 3, 0, 0, 60, 10, 20, 30, 40, 64, 8, 0, 128, 5, 64, 64};

int32_t hundredths(int32_t t) {
    return (t * 28901) >> 16;
}

class VariationReverb : public ::testing::Test {
protected:
    VariationReverb() {
        for (int32_t type : {0, 1, 10, 12}) prepare_variation_type(rom_, kind, type);
        write_variation_reverb_record(rom_);
        fill_reverb_tables(rom_);
        // Damping entry 5 is filter frequency 50; a bilinear term of 1 there makes the damping low-pass
        // b0 = b1 = 0.5 with no feedback (16-bit b0 8192 at scale 16384).
        rom_.set_eq_frequency(50, 1.0f);
    }

    const variation_reverb_flow& configure(int32_t variant, const params_t& params, int32_t type_index = 1) {
        flow_ = create_effect_flow(kind);
        flow_->reset();
        harness_.configure(*flow_, variation_context(harness_, kind, type_index, variant, params));
        return static_cast<const variation_reverb_effect&>(*flow_).state();
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

TEST_F(VariationReverb, EachCombPassScalesItsEchoByTheLoopGain) {
    // Only comb 0 sounds, on the left: feed 300 samples behind the input, comb delay 1201, tap 400 behind.
    // Every all-pass stage passes its input at unit weight.
    for (int32_t j : {14, 20, 56, 60}) set_value(rom_, kind, j, 0.5);
    for (int32_t j :
         {13, 15, 16, 17, 18, 19, 57, 58, 59, 61, 62, 63, 83, 22, 23, 49, 51, 52, 53, 24, 28, 32, 31, 35, 82}) {
        set_value(rom_, kind, j, 0.0);
    }
    set_value(rom_, kind, 4, 32767 / 32768.0);
    set_value(rom_, kind, 50, 0.5);
    set_value(rom_, kind, 27, 0.5);
    for (double loop : {0.75, 0.5, -0.5}) {
        SCOPED_TRACE(loop);
        set_value(rom_, kind, 21, loop / 2);
        configure(0, centred);
        const std::vector<float> left = harness_.run(*flow_, {impulse(frames), impulse(frames)}).left;
        for (size_t echo = 1; echo <= 4; ++echo) {
            const size_t at = 300 + 400 + 1201 * echo;
            EXPECT_NEAR(left[at] / left[at - 1201], loop, 2e-3) << "echo " << echo;
        }
    }
}

TEST_F(VariationReverb, TableCombsTakeTheirDecayFromTheTimeAndTheRowCodes) {
    // Comb decay code 10 plus the time code 100 + 2 x 20 gives gain step 150 - 56 = 94: loop gain 94 x 128 and
    // b0 = b1 = 2 x trunc(8192 x 12032 / 32768) / 32768, half the step's gain over the pass.
    rom_.put_u8(comb_decay_table + 2, 0);
    rom_.put_u16(comb_table + 4 * 3, 100);  // comb 3's tap only 44 samples long
    const variation_reverb_params p = configure(40, with_params(centred, {{2, 50}})).params();
    EXPECT_EQ(p.comb_b0[0], 2 * 3008 / 32768.0f);
    EXPECT_EQ(p.comb_b1[0], 2 * 3008 / 32768.0f);
    EXPECT_EQ(p.comb_input_gain[0], 0.5f);
    EXPECT_EQ(p.comb_a1[0], 0.0f);
    EXPECT_EQ(p.comb_b0[2], 0.0f);
    EXPECT_EQ(p.comb_input_gain[2], 0.0f);
    EXPECT_EQ(p.comb_delay[1], hundredths(2900));
    // Spread 50: the full taps alternate sides; a short tap that would not be positive becomes 1.
    EXPECT_EQ(p.tap_delay_left[1], hundredths(2000));
    EXPECT_EQ(p.tap_delay_right[1], hundredths(2000) - 50);
    EXPECT_EQ(p.tap_delay_left[2], hundredths(2300) - 50);
    EXPECT_EQ(p.tap_delay_right[2], hundredths(2300));
    EXPECT_EQ(p.tap_delay_left[4], 1);
    EXPECT_EQ(p.tap_delay_right[4], hundredths(100));
}

TEST_F(VariationReverb, TimedCombsFindTheirDecayInTheReverbTimeTable) {
    // Weight 10 keeps the target at the time entry itself: time index 20, code 100 + 40 + 0, step 84.
    const variation_reverb_params p = configure(41, centred).params();
    EXPECT_EQ(p.comb_delay[0], hundredths(1000 + 50 * 10));
    EXPECT_EQ(p.comb_delay[3], hundredths(1000 + 50 * (40 + 20)));
    EXPECT_EQ(p.tap_delay_left[1], hundredths((1000 + 50 * 10) >> 1));
    EXPECT_EQ(p.comb_b0[1], 2 * ((8192 * 84 * 128) >> 15) / 32768.0f);
    // Type 10 takes comb 3's second delay from parameter 8, type 12 from parameter 6.
    EXPECT_EQ(configure(41, centred, 10).params().comb_delay[3], hundredths(1000 + 50 * (40 + 30)));
    EXPECT_EQ(configure(41, centred, 12).params().comb_delay[3], hundredths(1000 + 50 * (40 + 10)));
}

TEST(ReverbTimeSearch, TakesTheNearerEntryTheLowerOnATieAndStopsAtTheEnd) {
    synthetic_program_rom rom;
    fill_reverb_tables(rom);
    const program_rom view = rom.view();
    // Entry i is 0.1 (i + 1) seconds.
    EXPECT_EQ(reverb_time_index(view, 0.1f), 0);
    EXPECT_EQ(reverb_time_index(view, 0.52f), 4);
    EXPECT_EQ(reverb_time_index(view, 0.58f), 5);
    EXPECT_EQ(reverb_time_index(view, 0.55f), 4);
    for (float target : {7.1f, 100.0f, 1e30f, INFINITY, NAN}) {
        EXPECT_EQ(reverb_time_index(view, target), reverb_time_entries - 1) << target;
    }
}

TEST_F(VariationReverb, TheCommonTailSetsDelaysStagesAndTapGains) {
    {
        SCOPED_TRACE("pre-delay 5 ms, reverb delay 8 ms more, spread 3 on the right");
        const variation_reverb_flow& flow = configure(40, with_params(centred, {{3, 5}}));
        const variation_reverb_params& p = flow.params();
        const int32_t pre = (50 * 18063) >> 12;
        EXPECT_EQ(p.tap_delay_left[0], pre);
        EXPECT_EQ(p.tap_delay_right[0], pre + 3);
        EXPECT_EQ(p.reverb_delay, pre + ((80 * 18063) >> 12));
        EXPECT_EQ(p.feedback_gain, 0.0f);
        // Early gain 16384 x T(0) and late T(128) of the linear curve.
        EXPECT_EQ(p.tap_gain_left[0], 0.0f);
        EXPECT_EQ(p.tap_gain_right[3], 32767 / 32768.0f);
        // Separate right stages (spread not 0): lengths 1.70, 1.90 ms; the first stage of each side doubles.
        EXPECT_EQ(p.output_allpass_delay,
                  (std::array<int32_t, 4>{hundredths(160), hundredths(190), hundredths(220), hundredths(250)}));
        EXPECT_EQ(p.output_allpass_write_input[0], float(int16_t(2 * (32767 - 16384))) / 32768.0f);
        EXPECT_EQ(p.output_allpass_out_input[2], 2 * float(int16_t(-16384)) / 32768.0f);
        EXPECT_EQ(p.output_allpass_out_input[1], -2 * 8192 / 32768.0f);
        // No feedback: the shortest stage (44 samples) is beyond a block.
        EXPECT_EQ(flow.block_size(), 32);
    }
    {
        SCOPED_TRACE("spread 0: the right stages take the left lengths; feedback on bounds the block");
        const variation_reverb_flow& flow = configure(40, with_params(centred, {{2, 0}, {11, 0}, {15, 100}}));
        const variation_reverb_params& p = flow.params();
        EXPECT_EQ(p.output_allpass_delay[2], p.output_allpass_delay[0]);
        EXPECT_EQ(p.output_allpass_delay[3], p.output_allpass_delay[1]);
        EXPECT_EQ(p.feedback_gain, (100 * 500 - 32000) / 32768.0f);
        EXPECT_EQ(p.reverb_delay, 0);
        EXPECT_EQ(flow.block_size(), 1);
    }
    {
        SCOPED_TRACE("stage flags clear");
        const variation_reverb_params p = configure(40, with_params(centred, {{12, 1}})).params();
        EXPECT_EQ(p.output_allpass_out_input[0], 65532 / 32768.0f);
        EXPECT_EQ(p.output_allpass_out_input[1], 2 * 16383 / 32768.0f);
        EXPECT_EQ(p.allpass_write_delayed[0], 0.0f);
    }
    EXPECT_EQ(static_cast<const variation_reverb_effect&>(*create_effect_flow(kind)).state().block_size(), 1);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
