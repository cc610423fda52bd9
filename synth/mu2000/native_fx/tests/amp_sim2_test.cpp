/*
 * Checks the second amp simulator on a synthetic ROM whose tables and record values the tests
 * write themselves. The fixture fills the image, configured builds a flow for a chosen variant,
 * and the tests then inspect the flow's params, the words left in the harness or a short run of
 * output. ROM changes must come before configured, since the settings are derived there.
 */
#include <gtest/gtest.h>

#include "synth/mu2000/native_fx/amp_sim2_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t amp_sim2_kind = 19;
using params_t = std::array<uint16_t, 16>;
using amp_sim2 = effect_flow_of<amp_sim2_flow, amp_sim2_params>;

// Parameter numbers count from 1, so {1, 6} changes p[0]; a number outside 1 to 16 would write
// outside the array.
params_t amp_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {20, 2, 40, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class AmpSimulator2 : public ::testing::Test {
protected:
    AmpSimulator2() {
        rom_.fill_standard_tables();
        // All three types share record 0, so a value set there reaches whichever type configured
        // asks for.
        for (int32_t type = 0; type < 3; ++type) {
            rom_.set_type_record_number(type_directory::variation, amp_sim2_kind, type, 0);
            rom_.set_level(1, amp_sim2_kind, type, 32);
        }
        // Word i holds i, which lets the upload test tell a shifted or missing entry from its
        // value.
        for (uint32_t i = 0; i <= 4096; ++i) rom_.put_s16(1643240 + 2 * i, static_cast<int16_t>(i));
    }

    std::unique_ptr<amp_sim2> configured(int32_t variant, const params_t& params, uint8_t selector = 1) {
        auto flow = std::make_unique<amp_sim2>();
        effect_block_context context = harness_.effect_context(selector, 0, amp_sim2_kind, 1, params);
        // Set after effect_context and before configure, so that the settings are derived for the
        // variant the test chose.
        context.variant = variant;
        harness_.configure(*flow, context);
        return flow;
    }

    synthetic_program_rom rom_;
    // Declared after rom_ because members are built in declaration order and the harness takes the
    // image.
    flow_harness harness_{rom_};
};

TEST(AmpSimulator2Table, HoldsAQuarterSineEachSideOnTwelveBits) {
    const amp_sim2_flow flow;
    const aligned_buffer& t = flow.sine_table();
    ASSERT_EQ(t.size(), 4098u);
    EXPECT_EQ(t[0], -1.0f);
    // sin(pi/4) x 4096 is 2896.3; rounding down gives -2897 x 2048 = -5933056 here and 2896 x 2048
    // = 5931008 at index 3072.
    EXPECT_EQ(t[1024], -5933056.0f / 8388608);
    EXPECT_EQ(t[2048], 0.0f);
    EXPECT_EQ(t[2049], 6432.0f / 8388608);
    EXPECT_EQ(t[3072], 5931008.0f / 8388608);
    EXPECT_EQ(t[4095], 8386560.0f / 8388608);
    EXPECT_EQ(t[4096], 1.0f);
    EXPECT_EQ(t[4097], 1.0f);
    // Odd up to the 12-bit rounding, which takes negative words toward minus infinity.
    for (size_t i = 1; i < 2048; ++i) {
        ASSERT_LE(-t[2048 - i] - t[2048 + i], t[2048 + i] / 2048 + 1e-9f) << i;
        ASSERT_GE(-t[2048 - i] - t[2048 + i], 0.0f) << i;
    }
}

TEST_F(AmpSimulator2, ShaperVariantUploadsItsWordsWholeAndOthersNothing) {
    // The flow is dropped at once; the uploaded words stay in the harness.
    configured(50, amp_params({}));
    const effect_type_words& words = harness_.words();
    EXPECT_EQ(words.upload_overflow, 0);
    for (int32_t i = 0; i <= 4096; ++i) {
        ASSERT_EQ(words.upload_used[size_t(i)], 1) << i;
        ASSERT_EQ(words.upload_value[size_t(i)], i << 16) << i;
    }
    EXPECT_EQ(words.upload_used[4097], 0);
    // This configure must clear the earlier upload, as words still refers to the same object.
    configured(0, amp_params({}));
    for (size_t i = 0; i < words.upload_used.size(); ++i) ASSERT_EQ(words.upload_used[i], 0) << i;
}

TEST_F(AmpSimulator2, DriveSetsTheStageLevelAndTheShaperGain) {
    rom_.put_s16(1640556 + 2 * 50, 16384);  // level word of parameter 4 = 64
    for (uint32_t d = 0; d <= 6; ++d) rom_.put_s16(1640522 + 2 * d, int16_t(1000 * (d + 1)));
    struct row {
        uint16_t drive;
        float level;
        int64_t c;
    };
    // c is twice the table word up to drive 6 (2 x 7000 = 14000) and 8192 beyond it. Drive 0 gives
    // (2000 x 16384 + 32768) >> 21 = 15.
    for (const row& r : {row{0, 1.0f, 2000}, row{6, 2.0f, 14000}, row{7, 2.0f, 8192}, row{127, 2.0f, 8192}}) {
        SCOPED_TRACE(r.drive);
        const amp_sim2_params p = configured(50, amp_params({{1, r.drive}}))->state().params();
        EXPECT_EQ(p.amp.level, r.level);
        EXPECT_EQ(p.shaper_gain, static_cast<float>((r.c * 16384 + 32768) >> 21) / 32768);
    }
    // The most negative doubled word times the most negative word passes 32 bits: 2^31 + 32768 >> 21 is 1024.
    rom_.put_s16(1640522, -32768);
    rom_.put_s16(1640556 + 2 * 50, -32768);
    EXPECT_EQ(configured(50, amp_params({{1, 0}}))->state().params().shaper_gain, 1024.0f / 32768);
    EXPECT_EQ(configured(50, amp_params({}), 1)->state().params().output_level, 5.66357421875f);
}

TEST_F(AmpSimulator2, FullNegativeDriveReadsTheFirstTableEntry) {
    // Huge gain: the drive stage clips at -1 and the shaper gives -1 before its gain of one half.
    for (int32_t j : {1, 2}) rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, j, 0.5);
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 13, 32767.0 / 32768);
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 47, 1.0 / 16);
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 17, 0.5);
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 7, 0.25);  // input filters pass
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 10, 0.5);
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 20, 0.25);  // tone filter passes
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 25, 0.5);   // cabinets pass
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 30, 0.25);
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 35, 1.0 / 16);
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 42, 1.0 / 16);
    rom_.set_type_value(type_directory::variation, amp_sim2_kind, 0, 45, 0.25);
    auto flow = configured(0, amp_params({}));
    const std::vector<float> low(64, -1.0f);
    const stereo_signal out = harness_.run(*flow, {low, low});
    EXPECT_EQ(out.left[0], 0.0f);  // one sample late
    EXPECT_EQ(out.left[40], -0.5f);
    EXPECT_EQ(out.right[40], -0.5f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
