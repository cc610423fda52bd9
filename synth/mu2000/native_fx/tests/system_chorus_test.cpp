#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/system_chorus_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t chorus_kind = 0;
constexpr size_t frames = 4096;

using params_t = std::array<uint16_t, 16>;

// Parameters 1 to 16 with a flat equaliser and no feedback; tests set the rest.
params_t chorus_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {10, 0, 64, 10, 64, 30, 64, 40, 64, 64, 64, 64, 64, 64, 0, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class SystemChorus : public ::testing::Test {
protected:
    SystemChorus() {
        rom_.fill_standard_tables();
        for (int32_t type = 0; type <= 24; ++type) rom_.set_system_record_number(chorus_kind, type, 0);
        rom_.set_system_value(chorus_kind, 0, 1, 0.5);  // unity input gains
        rom_.set_system_value(chorus_kind, 0, 9, 0.5);
        rom_.set_system_value(chorus_kind, 0, 19, 0.5);  // both inputs into memory A
        rom_.set_system_value(chorus_kind, 0, 20, 0.5);
        rom_.set_system_value(chorus_kind, 0, 28, 0.5);  // right input into memory B
        for (int32_t i = 0; i < 4; ++i) rom_.set_system_lfo_word(chorus_kind, 0, i, uint16_t(0x1200 + 0x40 * i));
    }

    stereo_signal run(int32_t type_index, const params_t& params, const stereo_signal& in) {
        flow_ = create_system_flow(chorus_kind);
        flow_->reset();
        harness_.configure_system(*flow_, harness_.system_context(chorus_kind, type_index, params));
        return harness_.run(*flow_, in);
    }

    const system_chorus_flow& chorus() const { return static_cast<const system_chorus_flow&>(*flow_); }

    static stereo_signal left_impulse() { return {impulse(frames), std::vector<float>(frames)}; }
    static stereo_signal right_impulse() { return {std::vector<float>(frames), impulse(frames)}; }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

// Delay parameter p is p milliseconds in the standard table.
int32_t delay_of(int32_t p) {
    return (standard_delay_tenths(p) * 18063) >> 12;
}

TEST_F(SystemChorus, DepthZeroGivesAnExactlyDelayedImpulse) {
    for (uint16_t delay_param : {0, 3, 10}) {
        SCOPED_TRACE(delay_param);
        const stereo_signal out = run(1, chorus_params({{2, 0}, {4, delay_param}}), left_impulse());
        const size_t d = size_t(delay_of(delay_param));
        // Half the left input reaches memory A; tap 0 is heard on the left, tap 3 one sample later on the right.
        EXPECT_EQ(nonzero_frames(out.left), std::vector<size_t>{d + 1});
        EXPECT_EQ(out.left[d + 1], 0.25f);
        EXPECT_EQ(nonzero_frames(out.right), std::vector<size_t>{d + 2});
        EXPECT_EQ(out.right[d + 2], 0.25f);
    }
}

TEST_F(SystemChorus, ModulationDepthFollowsTheDepthParameter) {
    for (uint16_t depth_param : {32, 64, 127}) {
        const double depth = (depth_param * 1024) / 127;
        for (double c : {0.0, 0.3, 0.5, 0.8}) {
            SCOPED_TRACE(::testing::Message() << "depth " << depth_param << ", control " << c);
            harness_.set_wave(0, constant_wave(c, frames + 32));
            const stereo_signal out = run(1, chorus_params({{2, depth_param}, {4, 10}}), left_impulse());
            const double expected = delay_of(10) + 1 + quantise_control(c) * depth;
            EXPECT_NEAR(centroid(out.left, 0, frames), expected, 1e-3);
        }
    }
}

TEST_F(SystemChorus, RateParameterSetsTheRateCodeOfAllFourWaveforms) {
    rom_.set_lfo_rate(17, 0x9C);
    run(5, chorus_params({{1, 17}}), left_impulse());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(harness_.words().lfo_word[i], ((0x1200 + 0x40 * i) & 0xFF00) | 0x9C) << i;
}

TEST_F(SystemChorus, FeedbackRepeatsTheTapAtItsDelay) {
    const stereo_signal out = run(5, chorus_params({{3, 100}, {4, 5}}), left_impulse());
    const size_t d = size_t(delay_of(5)) + 1;
    const double feedback = (100 * 376 - 24064) / 32768.0;
    for (size_t echo = 1; echo <= 4; ++echo) {
        SCOPED_TRACE(echo);
        EXPECT_NEAR(out.left[echo * d] / 0.25, std::pow(feedback, double(echo - 1)), 2e-3);
    }
}

TEST_F(SystemChorus, StereoModeKeepsTheChannelsApart) {
    const params_t stereo = chorus_params({{4, 10}, {15, 1}});
    const size_t d = size_t(delay_of(10));
    {
        SCOPED_TRACE("left in");
        const stereo_signal out = run(5, stereo, left_impulse());
        EXPECT_EQ(nonzero_frames(out.left), (std::vector<size_t>{d + 1, d + 65}));
        EXPECT_TRUE(nonzero_frames(out.right).empty());
    }
    {
        SCOPED_TRACE("right in");
        const stereo_signal out = run(5, stereo, right_impulse());
        EXPECT_TRUE(nonzero_frames(out.left).empty());
        // Tap 2 at the longer delay, tap 3 one sample after its own.
        EXPECT_EQ(nonzero_frames(out.right), (std::vector<size_t>{d + 2, d + 65}));
    }
}

TEST_F(SystemChorus, SubBlocksFollowFeedbackAndReach) {
    struct block_case {
        const char* what;
        int32_t type;
        params_t params;
        int32_t block_size;
        bool write_first;
    };
    const block_case cases[] = {
        {"long taps without feedback", 1, chorus_params({{4, 10}}), 32, false},
        {"short tap without feedback is written first", 1, chorus_params({{4, 0}}), 32, true},
        {"feedback on a one-sample tap", 5, chorus_params({{3, 90}, {4, 0}}), 1, false},
        {"flanger feedback", 9, chorus_params({{3, 70}, {4, 0}}), 1, false},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.type, c.params, left_impulse());
        EXPECT_EQ(chorus().block_size(), c.block_size);
        EXPECT_EQ(chorus().writes_first(), c.write_first);
    }
}

TEST_F(SystemChorus, ATapReachingAcrossTheMemoryRunsTapsFirstInShortestDelaySubBlocks) {
    // The flanger's tap 1 sits 32767 samples back; once it is heard its reach wraps the 16384-word memory.
    const params_t no_feedback = chorus_params({{2, 40}, {3, 64}, {4, 0}});
    run(9, no_feedback, left_impulse());
    EXPECT_EQ(chorus().block_size(), 32);
    EXPECT_TRUE(chorus().writes_first());
    rom_.set_system_value(chorus_kind, 0, 34, 0.25);
    run(9, no_feedback, left_impulse());
    EXPECT_EQ(chorus().block_size(), 1);
    EXPECT_FALSE(chorus().writes_first());
}

TEST_F(SystemChorus, RecordOnlyTypesKeepTheRecordsValues) {
    // A record that delays the left input by 200 samples through its own equaliser and gains.
    rom_.set_system_value(chorus_kind, 1, 1, 0.5);
    rom_.set_system_value(chorus_kind, 1, 4, 0.5);   // stage 1 b0 = 1
    rom_.set_system_value(chorus_kind, 1, 7, 0.25);  // stage 2 b0 = 1
    rom_.set_system_value(chorus_kind, 1, 19, 0.5);
    rom_.set_system_value(chorus_kind, 1, 33, 0.25);
    rom_.set_system_word(chorus_kind, 1, 8, 100);
    rom_.set_system_word(chorus_kind, 1, 0, 300);
    rom_.set_system_lfo_word(chorus_kind, 1, 2, 0xBEEF);
    const params_t loud = chorus_params({{2, 127}, {3, 127}, {4, 50}, {7, 76}, {9, 52}});
    for (int32_t type : {0, 13, 25}) {
        SCOPED_TRACE(type);
        rom_.set_system_record_number(chorus_kind, type, 1);
        const stereo_signal out = run(type, loud, left_impulse());
        EXPECT_EQ(nonzero_frames(out.left), std::vector<size_t>{200});
        EXPECT_EQ(out.left[200], 0.25f);
        EXPECT_EQ(harness_.words().lfo_word[2], 0xBEEF);
    }
}

TEST_F(SystemChorus, SpreadTypesHearAllTapsAroundTheDefaultDelay) {
    rom_.set_system_defaults(chorus_kind, 12, chorus_params({{3, 20}}));
    const stereo_signal out = run(12, chorus_params({{2, 0}, {3, 5}}), left_impulse());
    const size_t w = size_t(delay_of(5));
    const size_t w0 = size_t(delay_of(20));
    EXPECT_EQ(nonzero_frames(out.left), (std::vector<size_t>{w + 1, w + 65, w0 + 65}));
    EXPECT_EQ(nonzero_frames(out.right), (std::vector<size_t>{w + 65, w + 130, w0 + 65}));
}

// Taps read four frames at a time in calls of four frames and more and one by one below. Over more than a turn of
// the memories, with deep modulation, feedback and the stereo memory B, calls of 32 frames and calls of every length
// from 1 to 7 must give the same samples, the read points crossing both memories' ends.
TEST_F(SystemChorus, EveryCallLengthGivesTheSamplesOfWholeSubBlocksAcrossTheMemoryEnds) {
    constexpr size_t long_run = 3 * system_chorus_flow::memory_words;
    const stereo_signal in{white_noise(long_run, 5), white_noise(long_run, 6)};
    const struct {
        const char* what;
        int32_t type;
        params_t params;
    } cases[] = {
        {"four taps with feedback", 5, chorus_params({{2, 127}, {3, 100}, {4, 3}})},
        {"four taps, no feedback, stereo input", 5, chorus_params({{2, 127}, {4, 10}, {15, 1}})},
        {"flanger", 9, chorus_params({{2, 127}, {3, 90}, {4, 2}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        flow_ = create_system_flow(chorus_kind);
        flow_->reset();
        harness_.configure_system(*flow_, harness_.system_context(chorus_kind, c.type, c.params));
        const stereo_signal whole = harness_.run(*flow_, in, {32});
        flow_->reset();
        harness_.configure_system(*flow_, harness_.system_context(chorus_kind, c.type, c.params));
        const stereo_signal mixed = harness_.run(*flow_, in, {1, 2, 3, 4, 5, 6, 7});
        double energy = 0;
        for (size_t i = 0; i < long_run; ++i) {
            ASSERT_EQ(mixed.left[i], whole.left[i]) << "left frame " << i;
            ASSERT_EQ(mixed.right[i], whole.right[i]) << "right frame " << i;
            energy += double(whole.left[i]) * whole.left[i];
        }
        EXPECT_GT(energy, 1.0);
    }
}

// The input filters' steps compiled for the wide instruction set and in the baseline form give every sample alike,
// with the equaliser's shelves boosted and cut, a stereo input and calls of every length up to eight and of 32.
TEST_F(SystemChorus, TheInputFiltersGiveTheSameSamplesInBothInstructionForms) {
    const stereo_signal in{white_noise(8192, 7, 0.9f), white_noise(8192, 8, 0.9f)};
    const params_t params = chorus_params({{2, 127}, {3, 100}, {4, 3}, {7, 120}, {9, 5}, {15, 1}});
    std::array<stereo_signal, 2> out;
    for (const bool baseline : {false, true}) {
        baseline_block_lanes = baseline;
        flow_ = create_system_flow(chorus_kind);
        flow_->reset();
        harness_.configure_system(*flow_, harness_.system_context(chorus_kind, 5, params));
        out[baseline ? 1 : 0] = harness_.run(*flow_, in, {1, 2, 3, 4, 5, 6, 7, 8, 32});
        baseline_block_lanes = false;
    }
    EXPECT_EQ(out[0].left, out[1].left);
    EXPECT_EQ(out[0].right, out[1].right);
    EXPECT_GT(std::count_if(out[0].left.begin(), out[0].left.end(), [](float x) { return x != 0.0f; }), 4000);
}

// The memories' words and the outputs' tap sums, eight frames at a time where the wide instruction set is there and
// four at a time in the baseline form, give every sample alike: with feedback (words written after the taps are
// read), without (written first), with the stereo memory B, loud input driving the words' clamps, over more than a
// turn of the memories and through calls of every length up to nine.
TEST_F(SystemChorus, TheWordsAndTapSumsGiveTheSameSamplesInBothInstructionForms) {
    if (!wide_block_lanes_supported()) GTEST_SKIP() << "no wide instruction set on this machine";
    constexpr size_t long_run = 3 * system_chorus_flow::memory_words;
    const stereo_signal in{white_noise(long_run, 11, 2.5f), white_noise(long_run, 12, 2.5f)};
    const struct {
        const char* what;
        int32_t type;
        params_t params;
    } cases[] = {
        {"four taps with feedback", 5, chorus_params({{2, 127}, {3, 110}, {4, 3}})},
        {"four taps with feedback, stereo input", 5, chorus_params({{2, 127}, {3, 20}, {4, 3}, {15, 1}})},
        {"four taps, no feedback, stereo input", 5, chorus_params({{2, 127}, {4, 10}, {15, 1}})},
        {"flanger", 9, chorus_params({{2, 127}, {3, 90}, {4, 2}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<stereo_signal, 2> out;
        for (const bool baseline : {false, true}) {
            baseline_block_lanes = baseline;
            flow_ = create_system_flow(chorus_kind);
            flow_->reset();
            harness_.configure_system(*flow_, harness_.system_context(chorus_kind, c.type, c.params));
            out[baseline ? 1 : 0] = harness_.run(*flow_, in, {9, 1, 8, 2, 7, 3, 6, 4, 5, 32});
            baseline_block_lanes = false;
        }
        ASSERT_EQ(out[0].left, out[1].left);
        ASSERT_EQ(out[0].right, out[1].right);
        EXPECT_GT(std::count_if(out[0].right.begin(), out[0].right.end(), [](float x) { return x != 0.0f; }),
                  std::ptrdiff_t(long_run / 2));
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
