/*
 * Checks a distortion flow with four modulated taps: where the taps read, how parameters set their
 * depths and gains, and which words reach the LFOs. The fixture writes a record that lets a click
 * pass the drive path cleanly, so a tap's delay can be read from the first frame heard. Tests
 * adjust record entries or raw words first, then call configured(), because the flow is set up
 * from the shared ROM. Most then compare settings, while the LFO test looks at the words left in
 * the harness.
 */
#include <gtest/gtest.h>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/distortion_rotary_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t rotary_kind = 17;
using params_t = std::array<uint16_t, 16>;
using distortion_rotary = effect_flow_of<distortion_rotary_flow, distortion_rotary_params>;

// Parameters count from 1, so {2, 14} replaces p[1]; numbers outside 1 to 16 would index outside
// the array.
params_t rotary_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {40, 127, 127, 64, 64, 20, 64, 50, 64, 64, 30, 20, 2, 60, 40, 100};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class DistortionRotary : public ::testing::Test {
protected:
    DistortionRotary() {
        rom_.fill_standard_tables();
        // All eight types point at record 0, so the entries below hold for whichever type index a
        // test asks for.
        for (int32_t type = 0; type < 8; ++type) {
            rom_.set_type_record_number(type_directory::variation, rotary_kind, type, 0);
            rom_.set_level(1, rotary_kind, type, 32);
        }
        // A clean path from the input to tap 0: every filter passes, the drive ladder stays linear.
        value({2, 3, 6, 9, 67, 72, 24}, 0.5);
        value({15, 19, 25, 31, 34, 37, 43, 49, 77, 30}, 1.0 / 16);
        value({55, 62, 52}, 32767.0 / 32768);
        value({85, 88}, 0.25);
        word(19, 0);
        word(21, 0x4000);
    }

    void value(std::initializer_list<int32_t> at, double v) {
        for (int32_t j : at) rom_.set_type_value(type_directory::variation, rotary_kind, 0, j, v);
    }
    // Stores a raw 16-bit word, for entries such as tap addresses that are bit patterns rather
    // than the fractions value() takes.
    void word(int32_t k, uint16_t w) { rom_.set_type_word(type_directory::variation, rotary_kind, 0, k, w); }

    // The two flags are separate because variants differ in which one they follow: the drive level
    // tests show variant 11 using block word 9 and variant 13 the saved one.
    std::unique_ptr<distortion_rotary> configured(int32_t variant, int32_t type_index, const params_t& params,
                                                  uint16_t block_word_9 = 0, uint16_t saved_block_word_9 = 0) {
        auto flow = std::make_unique<distortion_rotary>();
        effect_block_context context = harness_.effect_context(1, 0, rotary_kind, type_index, params);
        context.variant = variant;
        context.block_word[9] = block_word_9;
        context.saved_block_word_9 = saved_block_word_9;
        harness_.configure(*flow, context);
        return flow;
    }

    // Keep rom_ ahead of harness_: members are initialised in declaration order and the harness is
    // built from the ROM.
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

// The click enters at frame 10, and the first frame heard is 10 + 1 + max(offset, 1). Offset 5
// gives 16, while offsets 0 and 1 both give 12.
TEST_F(DistortionRotary, TapReadsTheCloserMemoryAtItsDelayAndNeverLessThanOneSample) {
    value({60}, 32767.0 / 32768);  // path B into its memory as well
    value({87, 42}, 0.25);
    value({48}, 1.0 / 16);
    const stereo_signal click{impulse(64, 10, 0.25f), impulse(64, 10, 0.25f)};
    for (const auto& [address, first] : {std::pair{0, 12}, {1, 12}, {5, 16}, {0x4000 + 3, 14}}) {
        SCOPED_TRACE(address);
        word(1, uint16_t(address));
        auto flow = configured(0, 1, rotary_params({}));
        // Bit 0x4000 of the address selects memory 1 and the rest is the offset, so 0x4000 + 3 is
        // heard at frame 14.
        EXPECT_EQ(flow->state().params().tap_memory[0], address >= 0x4000 ? 1 : 0);
        // The drive path is one sample late into the memories, and a tap reads the frame written before.
        const std::vector<size_t> heard = nonzero_frames(harness_.run(*flow, click, {1, 3}).left);
        // front() on an empty vector is undefined, so the test has to stop here if nothing was
        // heard.
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), size_t(first));
    }
}

TEST_F(DistortionRotary, SingleDepthVariantsScaleTheFourTapsFromParameterTwo) {
    struct row {
        uint16_t p2;
        std::array<float, 4> depth;
    };
    for (const row& r : {row{127, {12, 12, 32, 32}}, row{14, {0, 0, 0, 0}}, row{64, {8, 8, 16, 16}}}) {
        SCOPED_TRACE(r.p2);
        const distortion_rotary_params p = configured(11, 1, rotary_params({{2, r.p2}}))->state().params();
        EXPECT_EQ(p.tap_depth, r.depth);
        // The parameter is read as a signed byte and the division truncates toward zero: 14 gives
        // -3612 / 32768, and 127 gives exactly -1.
        EXPECT_EQ(p.tap_am_depth[3], float(-32768 * int32_t(int8_t(r.p2)) / 127) / 32768);  // negative for 1 to 127
    }
    // 0x81 is -127 as a signed byte, which would give +32768, and 0x80 is -128, which would give
    // 33026. Both exceed a 16-bit word and are held at 32767.
    EXPECT_EQ(configured(11, 1, rotary_params({{2, 0x81}}))->state().params().tap_am_depth[0], 32767.0f / 32768);
    EXPECT_EQ(configured(11, 1, rotary_params({{2, 0x80}}))->state().params().tap_am_depth[0], 32767.0f / 32768);
}

// The pairs' two curve indexes add up to 128 at both settings tested: 64 and 64 at the centre, 128
// and 0 at the end. The zero entries mark a tap that the output leaves out.
TEST_F(DistortionRotary, TwoRotorBalanceSplitsThePairs) {
    const program_rom rom = rom_.view();
    auto gain = [&](int32_t k) { return 4.0f * rom.s16(mix_curve_table + 2 * k) / 32768; };
    const distortion_rotary_params centre = configured(13, 4, rotary_params({{4, 64}}))->state().params();
    EXPECT_EQ(centre.left_tap_gain, (std::array<float, 3>{gain(64), 0, gain(64)}));
    EXPECT_EQ(centre.right_tap_gain, (std::array<float, 3>{gain(64), gain(64), 0}));
    const distortion_rotary_params side = configured(13, 4, rotary_params({{4, 0}}))->state().params();
    // Taps 0 and 2 take M(128), taps 1 and 3 take M(0).
    EXPECT_EQ(side.left_tap_gain, (std::array<float, 3>{gain(128), 0, gain(0)}));
    EXPECT_EQ(side.right_tap_gain, (std::array<float, 3>{gain(0), gain(128), 0}));
    EXPECT_EQ(side.tap_depth, (std::array<float, 4>{124, 60, 124, 60}));
}

TEST_F(DistortionRotary, AmpSettingsAndTheConnectionFlag) {
    const program_rom rom = rom_.view();
    const distortion_rotary_params c = configured(12, 3, rotary_params({{3, 1}}))->state().params();
    // The expected filters are built with the same helpers from fixed design numbers, so this
    // checks which design is chosen for parameter 3 at 1, not the filter arithmetic.
    const first_order_stage pre = scaled_first_order(rom, filter_type::first_order_high_pass, 1, 25, 64);
    EXPECT_EQ(c.pre_filter_1.b0, pre.b0);
    EXPECT_EQ(c.pre_filter_1.a1, pre.a1);
    const biquad_section tone = scaled_biquad(rom, filter_type::low_pass, 1, 40, 56, 15);
    EXPECT_EQ(c.tone_1.b0, tone.b0);
    EXPECT_EQ(c.tone_1.a2, tone.a2);
    // Drive 60 with level float 25: 25 x 8192 / 21.0327 / 2 = 4868.7, or 6885.3 scaled by sqrt 2.
    EXPECT_EQ(configured(11, 1, rotary_params({}), 1)->state().params().drive_level, 4868.0f / 32768);
    EXPECT_EQ(configured(11, 1, rotary_params({}), 0, 1)->state().params().drive_level, 6885.0f / 32768);
    // Variant 13 reacts to the saved word alone: a set block word 9 leaves the larger level, and a
    // set saved word gives the smaller one.
    EXPECT_EQ(configured(13, 4, rotary_params({}), 1, 0)->state().params().drive_level, 6885.0f / 32768);
    EXPECT_EQ(configured(13, 4, rotary_params({}), 0, 1)->state().params().drive_level, 4868.0f / 32768);
}

TEST_F(DistortionRotary, TwoRotorVariantsSetRatesAndPhases) {
    // Starting all six words at 0x0A00 makes it visible which parts the parameters replace and
    // which they keep.
    for (int32_t i = 0; i < 6; ++i) rom_.set_type_lfo_word(type_directory::variation, rotary_kind, 0, i, 0x0A00);
    configured(13, 4, rotary_params({{1, 0x25}, {12, 6}}));
    const auto& w = harness_.words().lfo_word;
    // The standard tables give rate p for p and phase p & 15.
    EXPECT_EQ(w[0], 0x0A25);
    // The low byte carries the rate 0x25 and the top four bits the phase, 10 here and 6 in the
    // next word, while the 0xA between them stays from the record. Word 4 is left as it was.
    EXPECT_EQ(w[1], 0xAA25);
    EXPECT_EQ(w[2], 0x6A25);
    EXPECT_EQ(w[3], 0x0A25);
    EXPECT_EQ(w[4], 0x0A00);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
