/*
 * Checks the rotary speaker flow in two ways. The signal tests let one modulated delay tap sound
 * alone and measure pitch, level or silence in its left output, while the conversion tests
 * configure variants 27 to 31 and compare the resulting parameters with exact values. The fixture
 * owns the current flow: configure() replaces it and left_of() renders through it. Record values
 * and modulation waves are therefore set first, then configure() is called, then the signal is
 * run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/rotary_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::native_fx::testing {
namespace {

using rotary_effect = effect_flow_of<rotary_flow, rotary_params>;
constexpr int32_t kind = rotary_kind;
constexpr size_t frames = 6000;
constexpr params_t centred = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 10, 64, 64, 64};

// The record's tap 0 reads memory A 200 samples back with a sweep of 30 samples on wave 0, its left gain 0.5 and
// the left wet gain 0.5; here it sounds alone, without the dry path.
class Rotary : public ::testing::Test {
protected:
    Rotary() {
        for (int32_t type : {0, 1}) prepare_variation_type(rom_, kind, type);
        write_rotary_record(rom_);
        // Index 9 is tap 0's amplitude depth; at 0 the wave moves only the delay, so a test of
        // pitch sees no change of level.
        for (int32_t j : {70, 71, 85, 9}) set_value(rom_, kind, j, 0.0);
        // Waves held at 0 leave the taps unmodulated until a test replaces wave 0.
        for (size_t i = 0; i < 6; ++i) harness_.set_wave(i, constant_wave(0.0, frames));
    }

    // The returned state belongs to flow_ and dies with the next call, which is why the tests copy
    // params() into a value before configuring again. Each call starts from a new flow, so no
    // delay memory carries over between renders.
    const rotary_flow& configure(int32_t variant, const params_t& params) {
        flow_ = create_effect_flow(kind);
        flow_->reset();
        harness_.configure(*flow_, variation_context(harness_, kind, 1, variant, params));
        return static_cast<const rotary_effect&>(*flow_).state();
    }

    std::vector<float> left_of(const std::vector<float>& in) { return harness_.run(*flow_, {in, in}).left; }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

TEST_F(Rotary, ARampOnATapsWaveformShiftsItsPitchByTheDopplerFactor) {
    // A ramp over 3000 frames moves the 30-sample sweep by 0.01 sample per frame: a rising delay lowers the pitch
    // to 0.99 of it, a falling one raises it to 1.01.
    for (bool rising : {true, false}) {
        SCOPED_TRACE(rising ? "rising" : "falling");
        harness_.set_wave(0, ramp_wave(3000, frames, rising));
        configure(0, centred);
        const std::vector<float> out = left_of(sine_signal(1000.0, frames));
        // Each window lies within one ramp, 0 to 3000 or 3000 to 6000. It starts 400 frames in,
        // past the 200-sample delay and its sweep, and ends before the ramp jumps back.
        EXPECT_NEAR(zero_crossing_frequency(out, 400, 2950), rising ? 990.0 : 1010.0, 0.5);
        EXPECT_NEAR(zero_crossing_frequency(out, 3400, 5950), rising ? 990.0 : 1010.0, 0.5);
    }
}

TEST_F(Rotary, TheControlScalesATapsLevelByItsAmplitudeDepth) {
    set_value(rom_, kind, 0, 0.0);  // no sweep on tap 0
    set_value(rom_, kind, 9, -0.25);
    const std::vector<float> noise = white_noise(frames, 9);
    configure(0, centred);
    // Measuring from frame 300 leaves out the silence before the 200-sample delay has filled.
    const double still = rms(left_of(noise), 300, frames);
    harness_.set_wave(0, constant_wave(0.5, frames));
    configure(0, centred);
    // The level follows 1 + wave * depth, here 1 + 0.5 * -0.25 = 0.875. Dividing by the
    // unmodulated render of the same noise cancels the tap and wet gains.
    EXPECT_NEAR(rms(left_of(noise), 300, frames) / still, 1.0 - 0.5 * 0.25, 1e-3);
}

TEST_F(Rotary, ATapWithoutDelayStaysSilent) {
    // With the read and write words equal the delay is 0, and the tap must then give silence, not
    // the undelayed input.
    set_word(rom_, kind, 1, 0x0100);  // tap 0's read word on memory A's write word
    configure(0, centred);
    const std::vector<float> out = left_of(white_noise(frames, 4));
    EXPECT_TRUE(nonzero_frames(out).empty());
}

TEST_F(Rotary, SpeakerParametersConvertAsTheVariantsSay) {
    {
        SCOPED_TRACE("variant 27, depth 40 and 32 share the limited tremolo");
        const rotary_params deep = configure(27, with_params(centred, {{2, 40}})).params();
        // The depth stops at -16513 / 32768, about -0.504, while the delay sweep below still
        // follows the parameter up to 40.
        EXPECT_EQ(deep.tap_am_depth[0], -16513.0f / 32768.0f);
        EXPECT_EQ(deep.tap_am_depth[3], -16513.0f / 32768.0f);
        EXPECT_EQ(deep.tap_depth[0], 40.0f);
        EXPECT_EQ(configure(27, with_params(centred, {{2, 32}})).params().tap_am_depth[1], deep.tap_am_depth[1]);
        // A small value such as 3 gives this tap no sweep at all.
        EXPECT_EQ(configure(27, with_params(centred, {{2, 3}})).params().tap_depth[2], 0.0f);
    }
    {
        SCOPED_TRACE("variant 28 tremolo depth of a signed low byte");
        EXPECT_EQ(configure(28, with_params(centred, {{2, 127}})).params().tap_am_depth[0], -1.0f);
        // 0x81 is -127 as a signed byte, the mirror of the case above. Its sign flips, and +1 is
        // limited to 32767 / 32768, the largest positive 16-bit fraction, whereas -1 is exact.
        EXPECT_EQ(configure(28, with_params(centred, {{2, 0x81}})).params().tap_am_depth[0], 32767.0f / 32768.0f);
        // The integer division gives 7680 / 127 = 60, with the fraction dropped before the
        // conversion to float.
        EXPECT_EQ(configure(28, with_params(centred, {{3, 127}})).params().tap_depth[2], float((120 * 64) / 127));
        // Balance 32 of the sine curve: the first pair at M(96), the second at M(32); tap 1's left gain (0 here)
        // and tap 2's right gain (0.25) keep the record's values.
        const rotary_params balance = configure(28, with_params(centred, {{4, 32}})).params();
        // The sine is rounded to a 16-bit integer before scaling, so exact comparison works only
        // if the test rounds the same way: M(96) is 30273 / 32768 and M(32) is 12539 / 32768.
        const float m96 = float(std::lround(32767 * std::sin(std::numbers::pi / 2 * 96 / 128.0))) / 32768.0f;
        const float m32 = float(std::lround(32767 * std::sin(std::numbers::pi / 2 * 32 / 128.0))) / 32768.0f;
        EXPECT_EQ(balance.left_tap_gain, (std::array<float, 3>{m96, 0.0f, m32}));
        EXPECT_EQ(balance.right_tap_gain, (std::array<float, 3>{m96, 0.25f, m32}));
    }
    {
        SCOPED_TRACE("variant 29 mixes both paths into memory A unless parameter 15 is set");
        const rotary_params stereo = configure(29, with_params(centred, {{15, 0}})).params();
        EXPECT_EQ(stereo.a_to_memory_a, 0.5f);
        EXPECT_EQ(stereo.b_to_memory_a, 0.5f);
        // When set, the first path alone feeds memory A, at just under unity instead of half.
        const rotary_params mono = configure(29, with_params(centred, {{15, 1}})).params();
        EXPECT_EQ(mono.a_to_memory_a, 32767.0f / 32768.0f);
        EXPECT_EQ(mono.b_to_memory_a, 0.0f);
        // Tap 3 one sample behind memory B's write at 0x400.
        EXPECT_EQ(mono.tap_delay[3], 1);
        EXPECT_EQ(mono.tap_memory[3], 1);
    }
    {
        SCOPED_TRACE("variant 30 shaping");
        const rotary_params sine_like = configure(30, with_params(centred, {{4, 2}})).params();
        EXPECT_EQ(sine_like.tap_depth[0], 0.0f);
        EXPECT_EQ(sine_like.shape_linear[0], 0.75f);
        EXPECT_EQ(sine_like.shape_cubic[3], -0.25f);
        // From 2 to 7 the linear coefficient grows tenfold, from 0.75 to 7.5, and the cubic one
        // vanishes. Checking taps 0 and 3 shows that the shape is not limited to the first tap.
        const rotary_params steep = configure(30, with_params(centred, {{4, 7}})).params();
        EXPECT_EQ(steep.shape_linear[3], 7.5f);
        EXPECT_EQ(steep.shape_cubic[0], 0.0f);
    }
    {
        SCOPED_TRACE("variant 31 polarity and delay");
        const rotary_params inverted = configure(31, with_params(centred, {{1, 10}, {2, 1}})).params();
        EXPECT_EQ(inverted.left_tap_gain[0], -1.0f);
        EXPECT_EQ(inverted.right_tap_gain[2], 32767.0f / 32768.0f);
        // 1806300 >> 12 is 440, and the added 1 makes the delay 441 samples.
        EXPECT_EQ(inverted.tap_delay[0], ((100 * 18063) >> 12) + 1);
        // Parameter 2 alone turns the sign of this gain: 1 gave almost +1 above, 0 gives -1.
        EXPECT_EQ(configure(31, with_params(centred, {{2, 0}})).params().right_tap_gain[2], -1.0f);
    }
}

// With block word 9 set, a mix parameter of 0 must give the same wet and dry gains as 127 does
// without it. The context is built here by hand because configure() has no argument for block
// words.
TEST_F(Rotary, AFullyWetVariationBlockIgnoresItsMixParameter) {
    effect_block_context context = variation_context(harness_, kind, 1, 27, with_params(centred, {{10, 0}}));
    context.block_word[9] = 1;
    flow_ = create_effect_flow(kind);
    harness_.configure(*flow_, context);
    const rotary_params wet = static_cast<const rotary_effect&>(*flow_).state().params();
    const rotary_params full = configure(27, with_params(centred, {{10, 127}})).params();
    EXPECT_EQ(wet.wet_gain, full.wet_gain);
    EXPECT_EQ(wet.dry_gain, full.dry_gain);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
