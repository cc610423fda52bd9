#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/modulated_delay_flow.hpp"
#include "synth/mu2000/native_fx/tempo_rate.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::native_fx::testing {
namespace {

using modulated_delay_effect = effect_flow_of<modulated_delay_flow, modulated_delay_params>;
constexpr int32_t kind = modulated_delay_kind;
constexpr size_t frames = 8192;
constexpr uint32_t tap_level_table = 1616024;

// Parameters 1 to 16 at their centres; parameter 10 (mix) fully wet so the dry path stays small.
constexpr params_t wet = {64, 0, 64, 64, 64, 64, 64, 64, 64, 127, 64, 64, 10, 64, 0, 64};

class ModulatedDelay : public ::testing::Test {
protected:
    ModulatedDelay() {
        for (int32_t type : {0, 1, 19, 34}) prepare_variation_type(rom_, kind, type);
        write_modulated_delay_record(rom_);
        // No feedback from the record: every echo below comes from a variant's own feedback parameters.
        set_value(rom_, kind, 57, 0.0);
        set_value(rom_, kind, 61, 0.0);
        rom_.put_float(tap_level_table + 4 * 64, 0.5f);
        for (size_t i = 0; i < 6; ++i) harness_.set_wave(i, constant_wave(0.0, frames));
    }

    effect_flow& configure(int32_t variant, const params_t& params, int32_t type_index = 1) {
        if (!flow_) flow_ = create_effect_flow(kind);
        flow_->reset();
        harness_.configure(*flow_, variation_context(harness_, kind, type_index, variant, params));
        return *flow_;
    }

    const modulated_delay_flow& state() const { return static_cast<const modulated_delay_effect&>(*flow_).state(); }

    stereo_signal impulse_response(bool left) {
        const stereo_signal in = left ? stereo_signal{impulse(frames), std::vector<float>(frames)}
                                      : stereo_signal{std::vector<float>(frames), impulse(frames)};
        return harness_.run(*flow_, in);
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

// Frames after the dry path's first ten where an echo stands out.
std::set<size_t> echoes(const std::vector<float>& signal) {
    std::set<size_t> at;
    for (size_t n = 10; n < signal.size(); ++n) {
        if (std::abs(signal[n]) > 0.02f) at.insert(n);
    }
    return at;
}

struct tap_case {
    const char* name;
    int32_t variant;
    params_t params;
    std::set<size_t> left_from_left, right_from_left, left_from_right, right_from_right;
};

params_t set(std::initializer_list<std::pair<int, uint16_t>> values) {
    return with_params(wet, values);
}

// Memory A is written at 0x100 and memory B at 0x8100; the record's tap words lie 500 samples behind A
// (word 4) and 700 behind B (word 6). Delay-time parameter p is p ms, that is (10 p x 18063) >> 12 samples;
// time parameters in tenths give (p x 18063) >> 12. The record sends half of each input into A and 0.99 of the
// right input into B, unless the variant routes them.
const std::vector<tap_case>& tap_cases() {
    static const std::vector<tap_case> cases = {
        {"Stereo18", 18, set({{4, 10}}), {441, 505}, {441, 505}, {441, 505}, {441, 505}},
        // Mono input: the left input fills A, the right B; taps 2 and 3 read B.
        {"Mono18", 18, set({{4, 10}, {15, 1}}), {441, 505}, {505}, {505}, {441, 505}},
        {"Stereo19", 19, set({{4, 10}}), {441, 500}, {500}, {441, 500, 955}, {441, 500, 955}},
        {"Stereo20", 20, set({{3, 10}}), {442, 506}, {506, 570}, {442, 506, 700}, {506, 570, 700}},
        {"Times21",
         21,
         set({{1, 20}, {2, 30}, {3, 50}, {4, 100}, {6, 64}}),
         {88, 220, 440},
         {88, 132, 220},
         {88, 220, 440},
         {88, 132, 220}},
        {"Times22",
         22,
         set({{1, 20}, {2, 50}, {3, 100}, {4, 30}}),
         {88, 220, 440},
         {88, 132, 220},
         {88, 220, 440},
         {88, 132, 220}},
        // Taps 0 and 1 in A, taps 2 and 3 in B.
        {"Times23",
         23,
         set({{1, 20}, {2, 64}, {3, 30}, {6, 50}, {7, 120}, {8, 64}}),
         {88, 220},
         {220},
         {88, 220, 529},
         {132, 220, 529}},
        // Mono cross set-up: A from the left, B from the right; tap 0 in B, tap 3 in A.
        {"Cross24", 24, set({{1, 70}, {2, 30}, {4, 2}}), {755}, {308, 755}, {132, 955}, {955}},
        {"Tempo25",
         25,
         set({{1, 3}, {2, 64}, {4, 70}, {5, 60}}),
         {2315, 2579, 2844},
         {2315, 2579, 2844},
         {2315, 2579, 2844},
         {2315, 2579, 2844}},
        {"Tempo26", 26, set({{1, 3}, {2, 5}, {4, 2}}), {755, 5512}, {755, 2756}, {955}, {955}},
    };
    return cases;
}

TEST_F(ModulatedDelay, ImpulsesLeaveEachVariantsTapsAtTheirDelays) {
    set_tempo_note(rom_, 3, 3.0f);  // 625 tenths of a millisecond
    set_tempo_note(rom_, 5, 6.0f);  // 1250
    for (const tap_case& c : tap_cases()) {
        SCOPED_TRACE(c.name);
        configure(c.variant, c.params);
        const stereo_signal from_left = impulse_response(true);
        EXPECT_EQ(echoes(from_left.left), c.left_from_left);
        EXPECT_EQ(echoes(from_left.right), c.right_from_left);
        configure(c.variant, c.params);
        const stereo_signal from_right = impulse_response(false);
        EXPECT_EQ(echoes(from_right.left), c.left_from_right);
        EXPECT_EQ(echoes(from_right.right), c.right_from_right);
    }
}

TEST_F(ModulatedDelay, FeedbackEchoesDecayByTheFeedbackGain) {
    // Tap 0 at 440 samples feeds memory A; damping parameter 10 passes the tap unfiltered.
    struct feedback_case {
        uint16_t p5;
        double gain;  // (p5 x 500 - 32000) / 32768
    };
    for (const feedback_case& c : {feedback_case{0, -32000 / 32768.0}, feedback_case{40, -12000 / 32768.0},
                                   feedback_case{100, 18000 / 32768.0}, feedback_case{127, 31500 / 32768.0}}) {
        SCOPED_TRACE(c.p5);
        configure(21, set({{1, 20}, {2, 30}, {3, 50}, {4, 100}, {5, c.p5}, {6, 64}, {7, 10}}));
        const std::vector<float> left = impulse_response(true).left;
        for (size_t echo = 2; echo <= 4; ++echo) {
            EXPECT_NEAR(left[440 * echo] / left[440 * (echo - 1)], c.gain, 2e-3) << "echo " << echo;
        }
    }
}

TEST_F(ModulatedDelay, SubBlocksNeverOutlastTheShortestActiveFeedbackDelay) {
    struct block_case {
        params_t params;
        int32_t block;
    };
    // Tap 0 at 4 samples, 2 samples and 0 samples (never active); feedback 64 turns the path off.
    for (const block_case& c : {block_case{set({{4, 1}, {5, 100}}), 4}, block_case{set({{4, 1}, {5, 64}}), 32},
                                block_case{set({{4, 100}, {5, 100}}), 32}, block_case{set({{4, 0}, {5, 100}}), 32}}) {
        configure(21, c.params);
        EXPECT_EQ(state().block_size(), c.block);
    }
    // The record's feedback taps lie 300 and 400 samples back.
    set_value(rom_, kind, 57, 0.25);
    configure(0, wet);
    EXPECT_EQ(state().block_size(), 32);
}

TEST_F(ModulatedDelay, ControlsModulateTheTapsOneSampleLate) {
    // Variant 20 with depth parameter 100: depth_a (100 x 192 & 0x1FE00) / 127 = 149 samples per unit of wave 3
    // on tap 0 (wave 0 shaped carries depth_b, held at 0 here).
    harness_.set_wave(3, constant_wave(0.5, frames));
    configure(20, set({{2, 100}, {3, 10}}));
    EXPECT_EQ(state().params().depth_a[0], 149.0f);
    const stereo_signal out = impulse_response(true);
    // A constant control of 0.5 moves tap 0 from 442 by 74.5 samples: the impulse splits over 516 and 517.
    EXPECT_NEAR(out.left[516], out.left[517], 1e-3);
    EXPECT_GT(std::abs(out.left[516]), 0.02f);
}

TEST_F(ModulatedDelay, TempoTypeDerivesTheRateCodeFromTheNoteLength) {
    // A note of 96 units runs the control at 960 / 192 / 10 = 0.5: code floor(0.5 x 95.10893) = 47.
    set_tempo_note(rom_, 9, 96.0f);
    rom_.set_type_record_number(type_directory::variation, kind, 34, 0);
    rom_.set_type_lfo_word(type_directory::variation, kind, 0, 0, 0x0A33);
    rom_.set_type_lfo_word(type_directory::variation, kind, 0, 1, 0x0512);
    rom_.set_lfo_phase(50, 7);
    configure(19, set({{1, 9}, {14, 20}}), 34);
    EXPECT_EQ(harness_.words().lfo_word[0], 0x4000 + 0x0A00 + 47);
    // Phase index (20 - 34) + 64 = 50: its code goes into bits 12 to 15 of word 1, beside the rate code.
    EXPECT_EQ(harness_.words().lfo_word[1], (7 << 12) + 0x0500 + 47);
}

TEST(TempoRate, SegmentsJoinAtTheirLimits) {
    EXPECT_EQ(tempo_rate_code(0.0f), 0.0f);
    EXPECT_EQ(std::floor(tempo_rate_code(0.6729126f)), 64.0f);
    const std::array<double, 7> limits = {0.6729126, 1.3458252, 2.6916504, 5.3833008, 10.7666016, 21.5332031};
    for (size_t g = 0; g + 1 < limits.size(); ++g) {
        SCOPED_TRACE(limits[g]);
        const auto at = static_cast<float>(limits[g]);
        const float below = tempo_rate_code(std::nextafter(at, 0.0f));
        const float above = tempo_rate_code(std::nextafter(at, 100.0f));
        EXPECT_NEAR(below, 32.0 * double(g + 2), 1e-3);
        EXPECT_NEAR(above, 32.0 * double(g + 2), 1e-3);
    }
    EXPECT_NEAR(tempo_rate_code(std::nextafter(42.3934937f, 0.0f)), 255.0, 0.01);
    for (float f : {42.3934937f, 1000.0f, INFINITY, NAN}) EXPECT_EQ(tempo_rate_code(f), 255.0f) << f;
}

TEST_F(ModulatedDelay, TempoDelaysThatNeverFitStopHalvingAtZero) {
    // Parameters far beyond their range keep every halved time too long; the converter must still return.
    set_tempo_note(rom_, 0xFFFF, 1e30f);
    params_t huge{};
    huge.fill(0xFFFF);
    for (int32_t variant : {25, 26}) {
        SCOPED_TRACE(variant);
        for (int32_t type_index : {1, 19}) {
            const auto start = std::chrono::steady_clock::now();
            configure(variant, huge, type_index);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            for (int32_t d : state().params().tap_delay) EXPECT_TRUE(d >= 0 && d <= 0xFFFF) << d;
            const stereo_signal out = harness_.run(*flow_, {white_noise(512, 3), white_noise(512, 4)});
            for (float x : out.left) ASSERT_TRUE(std::isfinite(x));
        }
    }
}

TEST_F(ModulatedDelay, ATapWithoutModulationCopiesTheMemoryWordUntouched) {
    // Record taps: 300 samples in A for tap 0 with depths 20 and 10, but controls at 0 read exactly 300 back.
    configure(0, wet);
    const stereo_signal out = impulse_response(true);
    // Input 0.5 through unity chains, half of it into A: word 0.25; tap 0 weight 0.5, wet 4 x 0.125.
    EXPECT_EQ(out.left[300], 0.0625f);
}

// Settings in which taps 0 and 3 feed back through dampers at the given delays, every tap weighed into the mix,
// and each tap moved by its controls where it has depth.
modulated_delay_params moving_taps(std::array<int32_t, 4> delays, std::array<float, 4> depth) {
    modulated_delay_params p{};
    p.input_gain = {0.5f, 0.5f};
    p.pre_b0 = p.post_b0 = p.eq_b0 = {0.5f, 0.5f};
    p.tap_delay = delays;
    p.tap_in_b = {0, 1, 0, 1};
    p.depth_a = depth;
    p.depth_b = {depth[0] * 0.5f, depth[1] * 0.25f, depth[2] * 0.75f, depth[3] * 0.5f};
    p.shape_c0 = {-1.0f, -0.75f, -1.0f};
    p.shape_c1 = {1.0f, 0.9f, 1.1f};
    p.shape_c2 = {0.5f, 0.25f, 0.5f};
    p.shape_c3 = {0.25f, 0.5f, -0.25f};
    p.shape_c4 = {0.5f, 0.4f, 0.5f};
    p.damp_now_0 = p.damp_now_3 = 0.75f;
    p.damp_prev_0 = p.damp_prev_3 = 0.25f;
    p.send_a_left = p.send_a_right = p.send_b_right = 0.5f;
    p.send_a_fb0 = p.send_b_fb3 = 0.4f;
    p.mix_l_tap0 = p.mix_l_tap1 = p.mix_l_tap2 = p.mix_r_tap1 = p.mix_r_tap2 = p.mix_r_tap3 = 0.3f;
    p.dry = p.wet = {0.5f, 0.5f};
    return p;
}

// Controls that no tap reads reach the flow as their last frame only: the output and every later call stay those
// of whole waveforms, through settings that start and stop moving taps, feedback delays that cut calls into
// sub-blocks, and calls of odd lengths.
TEST(ModulatedDelayControls, UnreadControlsNeedOnlyTheirLastFrame) {
    const std::vector<modulated_delay_params> settings = {
        moving_taps({0, 0, 0, 0}, {0, 0, 0, 0}),            // no tap at all
        moving_taps({40, 300, 500, 70}, {0, 0, 0, 0}),      // taps that do not move
        moving_taps({40, 300, 500, 70}, {9, 0, 0, 0}),      // tap 0 moving, the others not
        moving_taps({40, 300, 500, 70}, {9, 17, 23, 11}),   // every tap moving
        moving_taps({5, 300, 0, 70}, {0, 17, 0, 11}),       // sub-blocks of five frames, two moving taps
        moving_taps({40, 0, 500, 3}, {9, 17, 0, 0}),        // sub-blocks of three, tap 1 silent
    };
    modulated_delay_flow whole, last_only;
    const std::vector<float> noise_l = white_noise(4096, 5), noise_r = white_noise(4096, 6);
    constexpr int32_t lengths[] = {32, 1, 7, 13, 32, 5, 31, 2};
    size_t at = 0;
    std::set<uint32_t> masks_seen;
    for (size_t round = 0; round < 3 * settings.size(); ++round) {
        const modulated_delay_params& p = settings[(round * 5) % settings.size()];
        whole.take_params(p);
        last_only.take_params(p);
        for (int32_t call = 0; call < 16; ++call) {
            const int32_t n = lengths[size_t(call) % std::size(lengths)];
            std::array<std::array<float, max_block_frames>, 6> waves, given;
            for (size_t i = 0; i < 6; ++i) {
                for (int32_t j = 0; j < n; ++j) {
                    waves[i][size_t(j)] = float(std::fmod(0.37 * double(i + 1) + 0.011 * double(at + size_t(j)), 1.0));
                }
            }
            given = waves;
            const uint32_t unread = last_only.lfo_last_frame_only(n);
            masks_seen.insert(unread);
            for (size_t i = 0; i < 6; ++i) {
                if ((unread >> i & 1) != 0) std::fill_n(given[i].begin(), n - 1, NAN);
            }
            effect_lfo_set all, last;
            for (size_t i = 0; i < 6; ++i) all.wave[i] = waves[i].data(), last.wave[i] = given[i].data();
            std::array<float, max_block_frames> wl{}, wr{}, ll{}, lr{};
            // The flow on last frames first, so that what its call leaves on the stack is not the whole call's.
            detail::run_in_form(last_only, noise_l.data() + at, noise_r.data() + at, last, {}, ll.data(), lr.data(), n);
            detail::run_in_form(whole, noise_l.data() + at, noise_r.data() + at, all, {}, wl.data(), wr.data(), n);
            SCOPED_TRACE(::testing::Message() << "round " << round << " call " << call << " frames " << n);
            ASSERT_EQ(wl, ll);  // the frames beyond the call stay 0 in both
            ASSERT_EQ(wr, lr);
            at = (at + size_t(n)) % 4000;
        }
    }
    EXPECT_EQ(masks_seen, (std::set<uint32_t>{0x00, 0x09, 0x36, 0x3F}))
        << "the run meets no, some and all controls unread";
}

// A shaped control that no tap reads still leaves its shaped last value for the call that starts reading it: a flow
// whose tap 0 stood still (its controls unread) and one whose tap 0 moved (its controls read), both unheard (mix gain
// and feedback 0), sound alike, before and after both start moving the tap aloud, through odd call lengths; also
// when the new settings shape the control otherwise, as the last value stays shaped by the shape it came under, and
// when the unread flow has no tap on at all (the memories' words then written without any tap read).
TEST(ModulatedDelayControls, AControlStartsFromItsShapedLastValueReadOrNot) {
    modulated_delay_params still = moving_taps({40, 0, 0, 0}, {0, 0, 0, 0});
    const modulated_delay_params no_taps = moving_taps({0, 0, 0, 0}, {0, 0, 0, 0});
    modulated_delay_params unheard = moving_taps({40, 0, 0, 0}, {9, 0, 0, 0});
    for (modulated_delay_params* p : {&still, &unheard}) p->send_a_fb0 = p->send_b_fb3 = p->mix_l_tap0 = 0.0f;
    // Without feedback, so that what the taps read before the change reaches no later frame.
    modulated_delay_params moving = moving_taps({40, 0, 0, 0}, {9, 0, 0, 0});
    moving.send_a_fb0 = moving.send_b_fb3 = 0.0f;
    modulated_delay_params reshaped = moving;
    reshaped.shape_c0[0] = -0.5f;
    reshaped.shape_c1[0] = 1.5f;
    reshaped.shape_c3[0] = 0.75f;
    for (const int32_t round : {0, 1, 2, 3}) {
        const bool reshape = (round & 1) != 0;
        const modulated_delay_params& after = reshape ? reshaped : moving;
        modulated_delay_flow unread, read;
        unread.take_params(round < 2 ? still : no_taps);
        read.take_params(unheard);
        ASSERT_NE(unread.lfo_last_frame_only(32) & 0x09u, 0u);
        ASSERT_EQ(read.lfo_last_frame_only(32) & 0x09u, 0u);
        const std::vector<float> noise_l = white_noise(4096, 9), noise_r = white_noise(4096, 10);
        constexpr int32_t lengths[] = {7, 32, 13, 1, 29};
        size_t at = 0;
        for (int32_t call = 0; call < 40; ++call) {
            if (call == 20) {
                unread.take_params(after);
                read.take_params(after);
            }
            const int32_t n = lengths[size_t(call) % std::size(lengths)];
            std::array<std::array<float, max_block_frames>, 6> waves;
            for (size_t i = 0; i < 6; ++i) {
                for (int32_t j = 0; j < n; ++j) {
                    waves[i][size_t(j)] = float(std::fmod(0.23 * double(i + 1) + 0.017 * double(at + size_t(j)), 1.0));
                }
            }
            effect_lfo_set lfo;
            for (size_t i = 0; i < 6; ++i) lfo.wave[i] = waves[i].data();
            std::array<float, max_block_frames> ul{}, ur{}, rl{}, rr{};
            detail::run_in_form(unread, noise_l.data() + at, noise_r.data() + at, lfo, {}, ul.data(), ur.data(), n);
            detail::run_in_form(read, noise_l.data() + at, noise_r.data() + at, lfo, {}, rl.data(), rr.data(), n);
            ASSERT_EQ(ul, rl) << "round " << round << " call " << call;
            ASSERT_EQ(ur, rr) << "round " << round << " call " << call;
            at += size_t(n);
        }
    }
}

// Gains out of any ROM's range, whose products overflow to infinities and to NaN where they meet a silent tap.
modulated_delay_params overflowing_gains() {
    modulated_delay_params p = moving_taps({40, 300, 0, 70}, {9, 17, 0, 11});
    p.send_a_left = 1e30f;
    p.mix_l_tap0 = 3e38f;
    p.mix_l_tap2 = INFINITY;
    p.mix_r_tap3 = -INFINITY;
    p.wet = {INFINITY, 2.0f};
    return p;
}

// Every tap off (and so no feedback), with the given wet gains and feedback gain from tap 3 to memory B.
modulated_delay_params silent_taps(stereo_gain wet, float feedback_to_b) {
    modulated_delay_params p = moving_taps({0, 0, 0, 0}, {0, 0, 0, 0});
    p.wet = wet;
    p.send_b_fb3 = feedback_to_b;
    return p;
}

// The delay memories' words and the outputs mixed eight frames at a time must be those of four at a time: through
// sub-blocks of odd lengths, past the wrap of both memories, with loud input and both feedback taps sending, and
// with every tap off, where eight at a time leaves out the silent rows' terms unless a gain on them is not finite.
// Each setting with its taps off is followed by one whose taps read the words it wrote.
TEST(ModulatedDelaySends, EightAtATimeWriteTheWordsOfFour) {
    const modulated_delay_params whole_calls = moving_taps({40, 300, 500, 70}, {9, 17, 23, 11});
    const std::vector<modulated_delay_params> settings = {
        whole_calls,
        moving_taps({5, 300, 0, 70}, {0, 17, 0, 11}),  // sub-blocks of five frames
        moving_taps({40, 0, 500, 3}, {9, 17, 0, 0}),   // sub-blocks of three
        overflowing_gains(),
        silent_taps({0.5f, 0.5f}, 0.4f),  // the silent rows' terms left out
        whole_calls,
        silent_taps({INFINITY, 0.5f}, 0.4f),  // a wet gain whose product with the silent taps is NaN
        whole_calls,
        silent_taps({0.5f, 0.5f}, INFINITY),  // a feedback gain whose product with a silent row is NaN
        whole_calls,
    };
    modulated_delay_flow wide, four;
    std::vector<float> noise_l = white_noise(4096, 7), noise_r = white_noise(4096, 8);
    for (float& x : noise_l) x *= 3.0f;
    constexpr int32_t lengths[] = {32, 9, 31, 17, 32, 8, 25};
    std::array<std::array<float, max_block_frames>, 6> waves;
    for (size_t i = 0; i < 6; ++i) {
        for (size_t j = 0; j < max_block_frames; ++j) waves[i][j] = float(0.1 * double(i) + 0.02 * double(j));
    }
    effect_lfo_set lfo;
    for (size_t i = 0; i < 6; ++i) lfo.wave[i] = waves[i].data();
    // Past 131,072 frames both memories have wrapped.
    size_t at = 0;
    int64_t written = 0;
    for (int32_t call = 0; written < 140000; ++call) {
        if (call % 500 == 0) {
            wide.take_params(settings[size_t(call / 500) % settings.size()]);
            four.take_params(settings[size_t(call / 500) % settings.size()]);
        }
        const int32_t n = lengths[size_t(call) % std::size(lengths)];
        std::array<float, max_block_frames> wl{}, wr{}, fl{}, fr{};
        detail::run_in_form(wide, noise_l.data() + at, noise_r.data() + at, lfo, {}, wl.data(), wr.data(), n);
        baseline_block_lanes = true;
        detail::run_in_form(four, noise_l.data() + at, noise_r.data() + at, lfo, {}, fl.data(), fr.data(), n);
        baseline_block_lanes = false;
        ASSERT_EQ(wl, fl) << "call " << call;
        ASSERT_EQ(wr, fr) << "call " << call;
        at = (at + size_t(n)) % 4000;
        written += n;
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
