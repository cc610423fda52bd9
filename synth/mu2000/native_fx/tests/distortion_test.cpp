/*
 * Checks how a distortion flow derives its threshold, envelope, smoothing and mix settings for
 * different variants, and that sound comes out one sample late. The fixture puts recognisable
 * words into a synthetic ROM, so a setting reveals which table entry it came from. Each test calls
 * configured() for a fresh flow, after any change to the record, and reads its settings or sends
 * an impulse through the harness. Thresholds share one scheme: six steps, shifted right by one
 * more bit each time the six are used up.
 */
#include <gtest/gtest.h>

#include <bit>

#include "synth/mu2000/native_fx/distortion_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t distortion_kind = 5;
using params_t = std::array<uint16_t, 16>;
using distortion = effect_flow_of<distortion_flow, distortion_params>;

// Parameters count from 1, so {3, 79} replaces p[2]; numbers outside 1 to 16 would index outside
// the array.
params_t drive_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {60, 30, 70, 50, 100, 64, 40, 70, 10, 64, 40, 64, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

// The negative last step shows the sign handling: shifted right without end it stays at -1, where
// the positive steps reach 0.
constexpr std::array<int16_t, 6> threshold_steps = {32000, 28000, 24000, 20000, 16000, -8192};

class Distortion : public ::testing::Test {
protected:
    Distortion() {
        rom_.fill_standard_tables();
        // All four types point at record 0, so the entries written by value() serve the type index
        // 1 that configured() uses.
        for (int32_t type = 0; type < 4; ++type) {
            rom_.set_type_record_number(type_directory::variation, distortion_kind, type, 0);
            rom_.set_level(1, distortion_kind, type, 32);
        }
        for (uint32_t k = 0; k < 6; ++k) rom_.put_s16(1633624 + 2 * k, threshold_steps[k]);
        // Two tables of twenty words follow the six threshold steps without a gap. Each word holds
        // its own index in the low bits, so 0x7002 can only be entry 2 of the first table and
        // 0x7803 entry 3 of the second.
        for (uint32_t i = 0; i < 20; ++i) {
            rom_.put_u16(1633636 + 2 * i, uint16_t(0x7000 + i));
            rom_.put_u16(1633676 + 2 * i, uint16_t(0x7800 + i));
        }
        value(8, 0.25), value(9, 0.25), value(1, 0.25);
        value(17, 0.5), value(18, 0.5);
        value(0, 1.0 / 16);
        value(61, 1.0 / 16);  // the record's drive and side shapes pass the gain-scaled signal
        value(71, 1.0 / 16);
        value(93, 0.5);  // and its curve, smoothed, gives a gain of about one quarter
        value(24, 0.5);
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, distortion_kind, 0, j, v); }

    std::unique_ptr<distortion> configured(int32_t variant, const params_t& params, uint16_t block_word_9 = 0) {
        auto flow = std::make_unique<distortion>();
        effect_block_context context = harness_.effect_context(1, 0, distortion_kind, 1, params);
        context.variant = variant;
        context.block_word[9] = block_word_9;
        harness_.configure(*flow, context);
        return flow;
    }

    // The harness is built from rom_, and members are initialised in declaration order, so this
    // order must stay.
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(Distortion, WetAndDrySignalsReachTheOutputsOneSampleLate) {
    for (int32_t variant : {3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(variant);
        auto flow = configured(variant, drive_params({{1, 2}, {2, 3}, {3, 90}, {4, 4}}));
        const stereo_signal out = harness_.run(*flow, {impulse(64, 10, 0.5f), impulse(64, 10, 0.5f)}, {1, 32});
        std::vector<size_t> heard = nonzero_frames(out.left);
        const std::vector<size_t> right = nonzero_frames(out.right);
        heard.insert(heard.end(), right.begin(), right.end());
        // Dereferencing min_element of an empty range is undefined, so a silent flow has to end
        // the test here.
        ASSERT_FALSE(heard.empty());
        // The impulse enters at frame 10. The right channel's frames were appended after the
        // left's, so the joined list need not be sorted and its smallest entry has to be searched
        // for.
        EXPECT_EQ(*std::min_element(heard.begin(), heard.end()), 11u);
    }
}

TEST_F(Distortion, OnlyTheCompressorLikeVariantsSwapTheOutputs) {
    for (const auto& [variant, swapped] : {std::pair{3, 0}, {4, 0}, {5, 1}, {6, 0}, {7, 1}, {8, 1}, {9, 0}}) {
        EXPECT_EQ(configured(variant, drive_params({}))->state().params().swap_outputs, swapped) << variant;
    }
    // Unswapped, the delayed left input is output B's dry part and lands on the right.
    auto flow = configured(3, drive_params({{10, 0}}));
    const stereo_signal out = harness_.run(*flow, {impulse(64, 0, 0.5f), std::vector<float>(64, 0.0f)});
    // Only the left input carries the impulse, at frame 0, so a sound on the right at frame 1
    // shows both the crossing and the one-sample delay.
    EXPECT_NE(out.right[1], 0.0f);
}

TEST_F(Distortion, RisingThresholdWalksTheStepsHalvingEverySixAndStaysDefinedForAnyParameter) {
    // These bits are 32767 / 32768, the gain just below the first threshold step; comparing bits
    // demands that exact value rather than 1.0.
    EXPECT_EQ(std::bit_cast<uint32_t>(configured(5, drive_params({{3, 79}}))->state().params().env_gain), 0x3F7FFE00u);
    // Eighteen values take each step through shifts of 0, 1 and 2. For p = 93, k is 13: step 1
    // shifted twice, 28000 >> 2 = 7000, over 32768.
    for (uint16_t p = 80; p < 80 + 18; ++p) {
        const int32_t k = p - 80;
        const float expected = static_cast<float>(threshold_steps[size_t(k % 6)] >> (k / 6)) / 32768.0f;
        EXPECT_EQ(configured(5, drive_params({{3, p}}))->state().params().env_gain, expected) << p;
    }
    // A shift of a 16-bit word by 15 or more leaves 0, or -1 for a negative word.
    EXPECT_EQ(configured(5, drive_params({{3, 65535}}))->state().params().env_gain, 0.0f);  // 65455 mod 6 = 1
    // Here k is 3005, which is step 5 with a shift of 500, so -8192 ends at -1.
    EXPECT_EQ(configured(5, drive_params({{3, 80 + 6 * 500 + 5}}))->state().params().env_gain, -1.0f / 32768);
}

// Variant 8 walks the same steps from 56 instead of 80 and with the sign turned: 63 is step 1
// shifted once, -(28000 >> 1) = -14000, and the negative step 5 comes out positive.
TEST_F(Distortion, FallingThresholdAndEnvelopeWords) {
    EXPECT_EQ(configured(8, drive_params({{3, 55}}))->state().params().env_gain, -1.0f);
    EXPECT_EQ(configured(8, drive_params({{3, 56}}))->state().params().env_gain, -32000.0f / 32768);
    EXPECT_EQ(configured(8, drive_params({{3, 56 + 7}}))->state().params().env_gain, -14000.0f / 32768);
    EXPECT_EQ(configured(8, drive_params({{3, 56 + 5}}))->state().params().env_gain, 8192.0f / 32768);

    const distortion_params p = configured(8, drive_params({{1, 2}, {2, 3}}))->state().params();
    const int32_t v = 0x7002, w = 0x7803;
    EXPECT_EQ(p.curve.smooth_a1, v / 32768.0f);
    // The product is cut to its low 16 bits and read as signed: -32 x 28674 = -917568, which
    // leaves -64, so the coefficient is -64 / 32768.
    EXPECT_EQ(p.curve.smooth_b0, static_cast<int16_t>(static_cast<uint16_t>(-32 * v)) / 32768.0f);
    EXPECT_EQ(p.peak_decay, w / 32768.0f);
    EXPECT_EQ(p.env_feedback, w / 32768.0f);
    // Input and feedback weights add up to 1: 30723 and 2045 over 32768.
    EXPECT_EQ(p.env_input, (32768 - w) / 32768.0f);
    const distortion_params b = configured(5, drive_params({{1, 2}}))->state().params();
    // Variant 5 halves the remainder instead: (32768 - 28674) >> 1 = 2047.
    EXPECT_EQ(b.curve.smooth_b1, ((32768 - v) >> 1) / 32768.0f);
    // The amp variants take smoothing word 0, release word 11 and a quarter of threshold step 5, negated.
    const distortion_params amp = configured(3, drive_params({}))->state().params();
    EXPECT_EQ(amp.curve.smooth_a1, 0x7000 / 32768.0f);
    EXPECT_EQ(amp.peak_decay, (0x7800 + 11) / 32768.0f);
    EXPECT_EQ(amp.env_gain, 2048.0f / 32768);
}

TEST_F(Distortion, SystemReturnBalanceAndDriveShape) {
    const distortion_params returning = configured(3, drive_params({{10, 0}}), 1)->state().params();
    const distortion_params fully_wet = configured(3, drive_params({{10, 127}}))->state().params();
    // With block word 9 at 1, a balance of 0 must give the same mix as a fully wet balance of 127
    // without it; the drive shape turns linear as well.
    EXPECT_EQ(returning.wet_a, fully_wet.wet_a);
    EXPECT_EQ(returning.dry_b, fully_wet.dry_b);
    EXPECT_EQ(returning.drive_shape.linear_gain, 0.0f);
    EXPECT_EQ(returning.drive_shape.linear, 1.0f);
    EXPECT_EQ(fully_wet.drive_shape.linear_gain, 0.70703125f);
    EXPECT_EQ(fully_wet.drive_shape.linear, 0.0f);
    // The level of variants 5 and 8 comes from the ROM's level floats: 0.5 x 16384 x 32 >> 6, times 4 / 32768.
    const distortion_params level = configured(5, drive_params({{5, 2}}))->state().params();
    // In numbers, 8192 x 32 >> 6 = 4096, and 4096 x 4 / 32768 = 0.5.
    EXPECT_EQ(level.wet_a, 0.5f);
    EXPECT_EQ(level.side_level, level.wet_a);
    EXPECT_EQ(level.dry_a, 0.0f);
}

TEST_F(Distortion, OtherVariantsRunOnTheRecordAlone) {
    value(43, 0.125);
    const distortion_params p = configured(2, drive_params({}))->state().params();
    // The level is entry 43 as just written, unscaled, rather than one worked out from the drive
    // parameter.
    EXPECT_EQ(p.drive_level, 0.125f);
    EXPECT_EQ(p.stage_gains[0], 1.0f);
    EXPECT_EQ(p.stage_gains[1], 0.0f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
