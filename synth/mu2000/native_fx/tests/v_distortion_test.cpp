/*
 * Checks how the v_distortion effect picks its amplifier gains, post gain, delays and tone filters
 * from ROM tables, and what is left of the signal when the amp type is out of range. The fixture
 * fills each table with recognisable numbers, so a wrong table or index shows up in the converted
 * parameters. Variant 10 applies the user parameters; variant 9 serves as the contrast for the
 * delays. One test also runs noise through the flow and compares the output sample by sample.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/v_distortion_flow.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t v_distortion_kind = 15;
using params_t = std::array<uint16_t, 16>;
using v_distortion = effect_flow_of<v_distortion_flow, v_distortion_params>;

params_t amp_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {3, 1, 0, 5, 10, 50, 80, 30, 70, 64, 4, 64, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class VDistortion : public ::testing::Test {
protected:
    VDistortion() {
        rom_.fill_standard_tables();
        // Six types share record 0, so the record words and values set by the tests apply
        // whichever of them is asked for. These are separate from the amp type, which is user
        // parameter 2.
        for (int32_t type = 0; type < 6; ++type) {
            rom_.set_type_record_number(type_directory::variation, v_distortion_kind, type, 0);
            rom_.set_level(1, v_distortion_kind, type, 32);
        }
        // The three tables differ only by value: 1000 for amp type 0, 2000 for types 1 and 4, 3000
        // for types 2 and 3.
        for (uint32_t a = 0; a < 8; ++a) {
            rom_.put_s16(1639902 + 2 * a, 1000), rom_.put_s16(1640104 + 2 * a, 2000);
            rom_.put_s16(1640306 + 2 * a, 3000);
        }
        // The post-gain tables of the clean and crunch types hold seven words each, one after the other.
        for (uint32_t a = 0; a < 7; ++a) rom_.put_s16(1640508 + 2 * a, 100), rom_.put_s16(1640522 + 2 * a, 200);
        // Here d and c alternate in four-byte pairs indexed by the drive: drive 2 gives d = 502
        // and c = 302.
        for (uint32_t a = 0; a < 5; ++a) {
            rom_.put_s16(1640536 + 4 * a, int16_t(500 + a));  // d
            rom_.put_s16(1640538 + 4 * a, int16_t(300 + a));  // c
        }
        rom_.put_s16(1640556 + 2 * 10, 16384);  // post-gain word: c x 1/2
        // Words 0 and 28 differ by 900, the feedback delay expected when the parameters are not
        // followed.
        rom_.set_type_word(type_directory::variation, v_distortion_kind, 0, 0, 1000);
        rom_.set_type_word(type_directory::variation, v_distortion_kind, 0, 28, 100);
    }

    std::unique_ptr<v_distortion> configured(int32_t variant, const params_t& params) {
        auto flow = std::make_unique<v_distortion>();
        effect_block_context context = harness_.effect_context(1, 0, v_distortion_kind, 1, params);
        context.variant = variant;
        harness_.configure(*flow, context);
        return flow;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(VDistortion, DriveWordsByAmpType) {
    struct row {
        uint16_t drive, type;
        int32_t b, c, d;
    };
    // Drives past a table's end must give c = 4096. Drive 7 on type 0 would otherwise read address
    // 1640522, the first word of the next table, and give 200; drive 5 on type 3 would run past
    // its five pairs.
    for (const row& r : {row{3, 0, 1000, 100, 1024}, row{7, 0, 1000, 4096, 1024}, row{3, 1, 2000, 200, 4096},
                         row{0, 4, 2000, 200, 2048}, row{7, 4, 2000, 4096, 4096}, row{2, 2, 3000, 302, 502},
                         row{5, 3, 3000, 4096, 16384}, row{3, 5, 0, 0, 0}, row{3, 65535, 0, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "drive " << r.drive << ", type " << r.type);
        const v_distortion_params p = configured(10, amp_params({{1, r.drive}, {2, r.type}}))->state().params();
        EXPECT_EQ(p.amp.gain, r.b * 16.0f / 32768);
        EXPECT_EQ(p.amp.level, r.d * 16.0f / 32768);
        // Multiplies by the post-gain word 16384, one half, and adds 16384 to round before the
        // shift: c = 302 gives 151.
        EXPECT_EQ(p.post_gain, static_cast<int16_t>((r.c * 16384 + 16384) >> 15) / 32768.0f);
    }
}

TEST_F(VDistortion, AmpTypeAboveFourLeavesOnlyTheDryPart) {
    for (int32_t j : {87, 89}) rom_.set_type_value(type_directory::variation, v_distortion_kind, 0, j, 0.25);
    // Different noise on each side would expose swapped channels or mix gains.
    const stereo_signal in{white_noise(2048, 1), white_noise(2048, 2)};
    auto flow = configured(10, amp_params({{2, 5}, {6, 0}, {7, 0}, {8, 0}}));
    // A reference is enough here because the flow outlives it, unlike the temporaries in the other
    // tests.
    const v_distortion_params& p = flow->state().params();
    EXPECT_EQ(p.amp.gain, 0.0f);
    EXPECT_EQ(p.amp.level, 0.0f);
    EXPECT_EQ(p.post_gain, 0.0f);
    // No delays: the stage passes its input dry at unity, and that input is the crossfade's dry part alone.
    const stereo_signal out = harness_.run(*flow, in);
    for (size_t n = 0; n < in.left.size(); ++n) {
        ASSERT_EQ(out.left[n], truncate_24(in.left[n] * p.output_mix[0])) << n;
        ASSERT_EQ(out.right[n], truncate_24(in.right[n] * p.output_mix[1])) << n;
    }
}

TEST_F(VDistortion, OnlyTheTenthVariantFollowsTheDelayParameters) {
    const v_distortion_params nine = configured(9, amp_params({}))->state().params();
    EXPECT_EQ(nine.delay.feedback_delay, 900);  // the record's words 0 and 28
    const v_distortion_params ten = configured(10, amp_params({}))->state().params();
    // The shift drops the fraction: 50 x 18063 = 903150 gives 220 samples, 80 gives 352 and 30
    // gives 132.
    EXPECT_EQ(ten.delay.left_delay, (50 * 18063) >> 12);
    EXPECT_EQ(ten.delay.right_delay, (80 * 18063) >> 12);
    EXPECT_EQ(ten.delay.feedback_delay, (30 * 18063) >> 12);
    // Parameter value 64 is the zero point, since 64 x 500 = 32000. Here 70 gives 3000 / 32768,
    // and values below 64 turn the feedback negative.
    EXPECT_EQ(ten.delay.feedback, (70 * 500 - 32000) / 32768.0f);
    EXPECT_EQ(ten.delay.tap_gain_left, 1.0f);  // level float 4 is 1.0
}

TEST_F(VDistortion, ToneTablesPastTheImageEndReadAsZero) {
    // A marked word at the first table entry proves that the table is really read, so the zeros
    // expected further down can't come from a lookup that does nothing.
    rom_.put_s16(1640960, 12345);
    const v_distortion_params near = configured(10, amp_params({{3, 0}, {4, 0}}))->state().params();
    EXPECT_EQ(near.tone_biquad_1.b0, 12345.0f / 32768);
    // Tone type 65535 puts both tables far beyond the 4 MiB image.
    const v_distortion_params beyond = configured(10, amp_params({{3, 65535}, {4, 65535}}))->state().params();
    EXPECT_EQ(beyond.tone_biquad_1.b0, 0.0f);
    EXPECT_EQ(beyond.tone_biquad_1.a2, 0.0f);
    EXPECT_EQ(beyond.tone_filter_3.b0, 0.0f);
    EXPECT_EQ(beyond.tone_filter_3.a1, 0.0f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
