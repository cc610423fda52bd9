/*
 * Checks that the stereo distortion flow treats left and right as two separate chains and converts
 * its parameters for both. The fixture gives four types the same record and fills the amp rows,
 * and configured() builds a new flow for a chosen variant, type and block word. One test renders
 * noise through each side alone and then through both together; the others read the converted
 * filters, gains and balance without running audio.
 */
#include <gtest/gtest.h>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/stereo_distortion_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t stereo_distortion_kind = 16;
using params_t = std::array<uint16_t, 16>;
using stereo_distortion = effect_flow_of<stereo_distortion_flow, stereo_distortion_params>;

// Parameter numbers start at 1 and must not exceed 16, as each is used directly as an index after
// subtracting 1.
params_t drive_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {80, 30, 70, 50, 100, 64, 40, 70, 10, 64, 40, 64, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class StereoDistortion : public ::testing::Test {
protected:
    StereoDistortion() {
        rom_.fill_standard_tables();
        for (int32_t type = 0; type < 4; ++type) {
            rom_.set_type_record_number(type_directory::variation, stereo_distortion_kind, type, 0);
            rom_.set_level(1, stereo_distortion_kind, type, 32);
        }
        for (int32_t j : {0, 8}) rom_.set_type_value(type_directory::variation, stereo_distortion_kind, 0, j, 0.99);
        for (int32_t j : {17, 18}) rom_.set_type_value(type_directory::variation, stereo_distortion_kind, 0, j, 0.0625);
        const std::array<uint8_t, 14> amp_row = {1, 64, 0, 0, 64, 50, 10, 68, 34, 2, 68, 24, 0, 0};
        // The three rows hold the same bytes, so differences between rows in the results do not
        // come from this table.
        for (uint32_t row : {1u, 2u, 3u}) {
            for (uint32_t i = 0; i < amp_row.size(); ++i) rom_.put_u8(1633296 + 14 * row + i, amp_row[i]);
        }
    }

    // Block word 9 is the switch that makes the balance ignore parameter 10; it is 0 unless a test
    // passes it.
    std::unique_ptr<stereo_distortion> configured(int32_t variant, int32_t type_index, const params_t& params,
                                                  uint16_t block_word_9 = 0) {
        auto flow = std::make_unique<stereo_distortion>();
        effect_block_context context = harness_.effect_context(1, 0, stereo_distortion_kind, type_index, params);
        context.variant = variant;
        context.block_word[9] = block_word_9;
        harness_.configure(*flow, context);
        return flow;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

// Each side is rendered with the other silent and then with the other full of noise. Exact
// equality of the samples shows that neither a signal nor a shared level crosses over.
TEST_F(StereoDistortion, ChannelsNeverExchangeSignal) {
    const std::vector<float> a = white_noise(4096, 1, 0.9f);
    const std::vector<float> b = white_noise(4096, 2, 0.9f);
    const std::vector<float> silence(4096, 0.0f);
    for (int32_t variant : {44, 45}) {
        SCOPED_TRACE(variant);
        auto flow = configured(variant, 1, drive_params({{2, 3}}));
        const stereo_signal left_only = harness_.run(*flow, {a, silence});
        // Without the reset, filter memory from the previous render would leak into the next and
        // break the exact comparisons.
        flow->reset();
        const stereo_signal right_only = harness_.run(*flow, {silence, b});
        flow->reset();
        const stereo_signal both = harness_.run(*flow, {a, b}, {1, 32, 9});
        EXPECT_TRUE(nonzero_frames(left_only.right).empty());
        EXPECT_TRUE(nonzero_frames(right_only.left).empty());
        // Guards against a flow that outputs nothing, which would pass the silence checks as well.
        EXPECT_GT(rms(left_only.left, 0, 4096), 0.05);
        EXPECT_EQ(both.left, left_only.left);
        EXPECT_EQ(both.right, right_only.right);
    }
}

TEST_F(StereoDistortion, AmpRowVariantFiltersByRow) {
    const program_rom rom = rom_.view();
    struct row {
        uint16_t amp;
        int32_t tone_gain, tone_q;
    };
    for (const row& r : {row{1, 56, 15}, row{2, 64, 13}, row{3, 64, 7}}) {
        SCOPED_TRACE(r.amp);
        const stereo_distortion_params p = configured(45, 1, drive_params({{2, r.amp}}))->state().params();
        const biquad_section tone = scaled_biquad(rom, filter_type::low_pass, 1, 70, r.tone_gain, r.tone_q);
        // One coefficient is read from each channel, so a filter set on one side only would fail.
        EXPECT_EQ(p.tone_1.channel(1).b0, tone.b0);
        EXPECT_EQ(p.tone_1.channel(0).a2, tone.a2);
        // Row 2 passes its first filter; the others take the row's high-pass.
        const first_order_stage first = p.filter_1.channel(0);
        if (r.amp == 2) {
            EXPECT_EQ(first.b0, 1.0f);
            EXPECT_EQ(first.b1, 0.0f);
            EXPECT_EQ(first.a1, 0.0f);
        } else {
            // Opposite coefficients cancel for a constant input, which marks a first-order
            // high-pass without needing its cutoff.
            EXPECT_EQ(first.b1, -first.b0);
        }
    }
}

TEST_F(StereoDistortion, DriveAndBalanceReachBothChannels) {
    // The wet gain reads the mix curve at parameter 10 and the dry gain at 128 minus it, so 100
    // uses entries 100 and 28.
    rom_.set_mix_curve(100, 20000);
    rom_.set_mix_curve(28, 8000);
    const stereo_distortion_params p = configured(44, 1, drive_params({{10, 100}, {1, 127}}))->state().params();
    // The curve value 20000 is halved to 10000, then the type's level of 32 out of 64 halves it
    // again to 5000, and 4 * 5000 / 32768 is about 0.61.
    EXPECT_EQ(p.wet[0], 4.0f * ((10000 * 32) >> 6) / 32768);
    // The dry side is halved once, to 4000, and not scaled by the level.
    EXPECT_EQ(p.dry[1], 4.0f * 4000 / 32768);
    // Parameter 1 at 127 gives the full 16-bit fraction times 16, just under a gain of 16.
    EXPECT_EQ(p.stage_gains[0][1], 16.0f * 32767 / 32768);
    EXPECT_EQ(p.stage_gains[1][1], p.stage_gains[0][1]);
    EXPECT_EQ(p.stage_gains[1][0], 1.0f);  // the record's first gain stays
    EXPECT_EQ(p.drive_level[1], p.drive_level[0]);
    // Returning to the system, the balance ignores parameter 10.
    const stereo_distortion_params returning = configured(44, 1, drive_params({{10, 100}}), 1)->state().params();
    // The balance is then taken from the last curve entry, 127, as if fully wet; the test reads
    // that entry from the ROM because the standard fill set it.
    const int32_t wet_127 = rom_.view().s16(mix_curve_table + 2 * 127);
    EXPECT_EQ(returning.wet[0], 4.0f * static_cast<int16_t>(((wet_127 >> 1) * 32) >> 6) / 32768);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
