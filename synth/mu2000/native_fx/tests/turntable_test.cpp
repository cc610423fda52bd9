/*
 * Checks the turntable effect: the staircase table it uploads for its crusher, its noise source
 * and taps, and its ramp generator. Configuring a flow converts parameters and record into flow
 * state and leaves table uploads in the harness, which running the flow then reads from shared
 * memory. Variant 63 follows the user parameters, while variant 0 runs from the record alone,
 * which lets tests drive one generator or tap in isolation. Outputs are judged mostly by the
 * frames at which they change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/turntable_flow.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t turntable_kind = 31;
constexpr int32_t turntable_variant = 63;
// Shared memory address of staircase entry 0; the centre entry is 4096 further on.
constexpr int32_t variation_base = 16384;
// Largest fraction a signed 16-bit word can hold, used where a gain of one is wanted.
constexpr double q15_max = 32767.0 / 32768;
using params_t = std::array<uint16_t, 16>;
using turntable = effect_flow_of<turntable_flow, turntable_params>;

// The crusher path alone: no dry path, no ramp tap.
params_t turntable_params_with(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {62, 0, 0, 10, 50, 64, 50, 7, 100, 0, 0, 50, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class Turntable : public ::testing::Test {
protected:
    Turntable() {
        rom_.fill_standard_tables();
        rom_.set_type_record_number(type_directory::variation, turntable_kind, 1, 0);
        rom_.set_level(1, turntable_kind, 1, 32);
        // The crusher input range [-1, 1) spans the 8192 staircase entries around the centre 4096.
        for (int32_t j : {0, 13, 62, 63}) value(j, q15_max);
        for (int32_t j : {41, 43}) value(j, 1.0 / 16);
        for (int32_t j : {46, 61, 45, 60}) value(j, 4096.0 / 32768);
        for (int32_t j : {24, 93, 94}) value(j, 0.5);
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, turntable_kind, 0, j, v); }
    void word(int32_t k, uint16_t w) { rom_.set_type_word(type_directory::variation, turntable_kind, 0, k, w); }

    // Besides returning the flow, this refills the harness's words and uploads. Some tests drop
    // the flow and use only that side effect, so a later call replaces what staircase_entry()
    // sees.
    std::unique_ptr<turntable> configured(const params_t& params, int32_t variant = turntable_variant) {
        auto flow = std::make_unique<turntable>();
        effect_block_context c = harness_.effect_context(1, 0, turntable_kind, 1, params);
        c.variant = variant;
        harness_.configure(*flow, c);
        return flow;
    }

    // The entry sits in the upper 16 bits of the upload value. The sign has to survive the shift,
    // since entry 0 is -32768.
    int32_t staircase_entry(size_t i) { return harness_.words().upload_value[i] >> 16; }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(Turntable, StaircaseHoldsDoubleWithParameterThreeAndTheCentreFollowsTheLine) {
    // The unquantised line rises 8 per entry: -32768 at entry 0, 0 at 4096 and 32760 at 8191.
    const auto line = [](int32_t i) { return 8 * i - 32768; };
    struct row {
        uint16_t p3;
        int32_t hold;
    };
    // The hold is 64 shifted left by the parameter and stops at 8192, the table's length, from 7
    // upwards.
    for (const row& r :
         {row{0, 64}, row{1, 128}, row{4, 1024}, row{6, 4096}, row{7, 8192}, row{26, 8192}, row{65535, 8192}}) {
        SCOPED_TRACE(r.p3);
        configured(turntable_params_with({{3, r.p3}}));
        EXPECT_EQ(harness_.words().upload_overflow, 0);
        for (int32_t i = 0; i < 8192; ++i) {
            const bool near_centre = std::abs(i - 4096) < 16;
            int32_t expected = line(i - i % r.hold);
            // A step that began inside the centre zone continues from the zone's last value, not
            // from its own start. With a hold of 64, entries 4112 to 4159 stay at line(4111) =
            // 120, and 4160 starts the next step at 512.
            if (i > 4096 + 15 && i - i % r.hold <= 4096 + 15) expected = line(4096 + 15);
            // Entries 4081 to 4111 follow the line exactly whatever the hold, so this overrides
            // both cases above.
            if (near_centre) expected = line(i);
            ASSERT_EQ(staircase_entry(size_t(i)), expected) << i;
        }
    }
}

TEST_F(Turntable, AnInputOfMinusOneReadsTheFirstStaircaseEntry) {
    // Direct and previous weights of 1.46: an input of -1 drives the crusher to the bottom of its range.
    const params_t p = turntable_params_with({{6, 1500}});
    const std::vector<float> low(400, -1.0f);
    // An entry of -1 leaves the table as uploaded. Otherwise one entry is replaced after
    // configuring, and the uploads are stored again so that the run reads the changed table.
    const auto crushed = [&](int32_t entry, int32_t replacement) {
        auto flow = configured(p);
        if (entry >= 0) {
            upload_entry(harness_.words(), variation_base, entry, replacement);
            harness_.store_uploads(harness_.words());
        }
        return harness_.run(*flow, {low, low}).left;
    };
    const std::vector<float> reference = crushed(-1, 0);
    EXPECT_GT(rms(reference, 300, 400), 0.1);
    // Entries 0 and 1 hold the same value, so the level alone can't tell which one is read.
    // Zeroing entry 0 silences the output once the start has passed, while zeroing entry 1 must
    // not alter a single sample.
    const std::vector<float> without_first = crushed(0, 0);
    EXPECT_LT(rms(without_first, 300, 400), 1e-3);
    const std::vector<float> without_second = crushed(1, 0);
    for (size_t n = 0; n < 400; ++n) ASSERT_EQ(without_second[n], reference[n]) << n;
}

TEST_F(Turntable, NoiseDepthAndOffsetAddUpAndCrusherWeightUsesUnsignedProducts) {
    // The sum must stay the same for values beyond the 7-bit range too, hence 3276.
    for (uint16_t p5 : {0, 1, 50, 127, 3276}) {
        SCOPED_TRACE(p5);
        auto flow = configured(turntable_params_with({{5, p5}}));
        EXPECT_EQ(flow->state().params().noise_depth + flow->state().params().noise_offset, 32767 / 32768.0f);
    }
    rom_.set_level(1, turntable_kind, 1, 255);
    auto flow = configured(turntable_params_with({{9, 65535}}));
    // 255 x 129 x 65535 = 2,155,773,825: shifted by 6 and cut to 16 bits, -1538.
    EXPECT_EQ(flow->state().params().crusher_weight[0], -1538 * 4 / 32768.0f);
}

TEST_F(Turntable, NoiseTapReadsTwoSamplesBackAndTheRightTapTwoMore) {
    auto flow = configured(turntable_params_with({}));
    // With silent input, what comes out is the effect's own noise.
    const std::vector<float> silence(600);
    const stereo_signal out = harness_.run(*flow, {silence, silence});
    const std::vector<size_t> left = nonzero_frames(out.left);
    ASSERT_FALSE(left.empty());
    // Read two samples after the write, then the crusher's one-sample hold.
    EXPECT_EQ(left.front(), 3u);
    EXPECT_EQ(nonzero_frames(out.right).front(), 5u);
    for (size_t n = 0; n + 2 < 600; ++n) ASSERT_EQ(out.right[n + 2], out.left[n]) << n;
}

// The record alone drives generator 1 with multiplier 1 and increment 1/16 straight to the output, one sample late.
class TurntableRamp : public Turntable {
protected:
    TurntableRamp() {
        value(7, 0.5);
        value(6, 1.0 / 32);
        value(32, q15_max);
        value(36, 0.5);
        value(70, q15_max);
        value(49, 0.25);
        word(12, 1);
    }
};

// A step of 1/16 crosses the ramp's range of 2 in 32 steps, and 32 steps of 5 samples make 160.
// Variant 0 keeps the user parameters out.
TEST_F(TurntableRamp, GeneratorOneStepsEveryFiveSamplesAndWrapsEveryThirtyTwoSteps) {
    auto flow = configured(turntable_params_with({}), 0);
    const std::vector<float> silence(700);
    const std::vector<float> out = harness_.run(*flow, {silence, silence}).left;
    std::vector<size_t> changes, wraps;
    for (size_t n = 2; n < out.size(); ++n) {
        if (out[n] != out[n - 1]) changes.push_back(n);
        // The ramp only rises between wraps, so a fall marks a wrap. Wraps also count as changes,
        // which means the five-sample spacing is checked across them.
        if (out[n] < out[n - 1]) wraps.push_back(n);
    }
    ASSERT_GE(changes.size(), 100u);
    for (size_t k = 1; k < changes.size(); ++k) ASSERT_EQ(changes[k] - changes[k - 1], 5u) << k;
    ASSERT_GE(wraps.size(), 3u);
    for (size_t k = 1; k < wraps.size(); ++k) EXPECT_EQ(wraps[k] - wraps[k - 1], 160u);
    // Two increments have arrived by frame 6, hence 2/16.
    EXPECT_NEAR(out[6], 2.0 / 16, 1e-3);
}

TEST_F(TurntableRamp, TheRampHighPassTurnsEachWrapIntoAShortPulse) {
    // Increment (62 + 2) x 2 / 32768: a wrap every 512 steps of five samples. Steady waves keep the pulses alike.
    harness_.set_wave(3, constant_wave(0.875, 1 << 16));
    harness_.set_wave(4, constant_wave(0.875, 1 << 16));
    auto flow = configured(turntable_params_with({{2, 100}, {9, 0}}));
    const std::vector<float> silence(12000);
    const std::vector<float> out = harness_.run(*flow, {silence, silence}).left;
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    std::vector<size_t> pulses;
    for (size_t n = 1; n < out.size(); ++n) {
        // Only the upward crossing of half the peak counts, so each pulse is entered once however
        // many samples it stays high.
        if (std::abs(out[n]) >= 0.5f * peak && std::abs(out[n - 1]) < 0.5f * peak) pulses.push_back(n);
    }
    ASSERT_GE(pulses.size(), 3u);
    // The interval after the first pulse is skipped as start-up. The others should be 512 x 5 =
    // 2560 samples.
    for (size_t k = 2; k < pulses.size(); ++k) EXPECT_NEAR(double(pulses[k] - pulses[k - 1]), 2560.0, 6.0);
}

TEST_F(TurntableRamp, NoiseTapDelaysClampToOneAndThirtyOne) {
    // This must come first: variant 0 uploads nothing, so the flows below read the staircase left
    // in shared memory by this call.
    configured(turntable_params_with({}));  // the staircase into the shared memory
    value(20, 14.42919921875 / 16);
    value(19, 11.40283203125 / 16);
    value(38, q15_max);
    value(2, 0.5);
    value(45, 0);
    // The table address now includes the centre offset, which is why value 45, set to 4096 / 32768
    // by the fixture, is cleared above.
    word(17, variation_base + 4096);
    value(64, q15_max);
    value(69, 0.5);
    value(51, 0.25);
    // Undoes the constructor's 0.25 so the ramp does not mix with the noise.
    value(49, 0);
    const auto noise_out = [&](uint16_t delay) {
        word(14, delay);
        // A new flow per call restarts the noise identically, which allows sample-by-sample
        // comparison between delays.
        auto flow = configured(turntable_params_with({}), 0);
        const std::vector<float> silence(300);
        return harness_.run(*flow, {silence, silence}).left;
    };
    const std::vector<float> one = noise_out(1), none = noise_out(0), top = noise_out(31), beyond = noise_out(40);
    EXPECT_EQ(nonzero_frames(one).front(), 3u);
    for (size_t n = 0; n < 300; ++n) ASSERT_EQ(none[n], one[n]) << n;
    for (size_t n = 0; n < 300; ++n) ASSERT_EQ(beyond[n], top[n]) << n;
    // Delays of 31 and 1 differ by 30 samples, so the same noise must appear 30 frames later.
    for (size_t n = 0; n + 30 < 300; ++n) ASSERT_EQ(top[n + 30], one[n]) << n;
}

TEST_F(Turntable, AnotherVariantUploadsNothingAndKeepsTheLfoWords) {
    rom_.set_type_lfo_word(type_directory::variation, turntable_kind, 0, 3, 0x1234);
    configured(turntable_params_with({}), 0);
    const effect_type_words& words = harness_.words();
    EXPECT_EQ(words.lfo_word[3], 0x1234);
    // Checks the used flags rather than the values, because an uploaded zero would look like no
    // upload.
    for (size_t e = 0; e < words.upload_used.size(); ++e) ASSERT_EQ(words.upload_used[e], 0) << e;
}

}  // namespace
}  // namespace smu2000::native_fx::testing
