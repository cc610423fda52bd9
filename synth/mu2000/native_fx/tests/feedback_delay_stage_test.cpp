#include "synth/mu2000/native_fx/feedback_delay_stage.hpp"

#include <gtest/gtest.h>

#include <random>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

// A pass-through feedback filter, the left send only, unity taps and no dry signal.
feedback_delay_settings echo(int32_t feedback_delay, int32_t left, int32_t right, float feedback) {
    feedback_delay_settings s;
    s.feedback_delay = feedback_delay;
    s.left_delay = left;
    s.right_delay = right;
    s.feedback_filter = {1.0f, 0.0f, 0.0f};
    s.feedback = feedback;
    s.send_left = 0.5f;
    s.tap_level_left = s.tap_level_right = 1.0f;
    s.tap_gain_left = s.tap_gain_right = 1.0f;
    return s;
}

stereo_signal run_stage(feedback_delay_memory& memory, const feedback_delay_settings& s, const stereo_signal& in,
                        int32_t call) {
    stereo_signal out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    for (size_t done = 0; done < in.left.size(); done += size_t(call)) {
        const auto n = static_cast<int32_t>(std::min<size_t>(size_t(call), in.left.size() - done));
        feedback_delay_stage(memory, s, in.left.data() + done, in.right.data() + done, out.left.data() + done,
                             out.right.data() + done, n);
    }
    return out;
}

TEST(FeedbackDelayStage, TapsSitAtTheirDelaysAndRepeatsDecayByTheFeedback) {
    struct row {
        int32_t feedback_delay, left, right;
        float feedback;
    };
    for (const row& r : {row{7, 3, 11, 0.5f}, row{100, 100, 250, -0.75f}, row{1, 1, 2, 0.5f}, row{40, 1, 39, 0.9f}}) {
        SCOPED_TRACE(::testing::Message() << r.feedback_delay << " " << r.left << " " << r.right);
        feedback_delay_memory memory;
        const size_t frames = 1200;
        const stereo_signal out = run_stage(memory, echo(r.feedback_delay, r.left, r.right, r.feedback),
                                            {impulse(frames, 0, 0.5f), std::vector<float>(frames)}, 32);
        for (const auto& [tap, signal] : {std::pair{r.left, &out.left}, {r.right, &out.right}}) {
            const std::vector<size_t> heard = nonzero_frames(*signal);
            ASSERT_GE(heard.size(), 3u);
            for (size_t k = 0; k < heard.size(); ++k) {
                ASSERT_EQ(heard[k], size_t(tap) + k * size_t(r.feedback_delay)) << k;
                if (k > 0) {
                    // Each repeat is feedback times the last, on the delay memory's 12 significant bits.
                    EXPECT_NEAR((*signal)[heard[k]] / (*signal)[heard[k - 1]], r.feedback, 2.0 / 2048);
                }
            }
            EXPECT_EQ((*signal)[size_t(tap)], 0.25f);
        }
    }
}

TEST(FeedbackDelayStage, AllDelaysZeroPassTheDrySignalOnly) {
    feedback_delay_memory memory;
    feedback_delay_settings s = echo(0, 0, 0, 0.5f);
    s.dry_left = 0.5f;
    s.dry_right = -0.25f;
    const stereo_signal in{white_noise(100, 1), white_noise(100, 2)};
    const stereo_signal out = run_stage(memory, s, in, 32);
    for (size_t n = 0; n < 100; ++n) {
        ASSERT_EQ(out.left[n], truncate_24(0.5f * in.left[n]));
        ASSERT_EQ(out.right[n], truncate_24(-0.25f * in.right[n]));
    }
    EXPECT_EQ(memory.write_count, 100u);
    for (size_t i = 0; i < feedback_delay_memory::size; ++i) ASSERT_EQ(memory.samples[i], 0.0f) << i;
}

TEST(FeedbackDelayStage, OneSampleFeedbackRunsSampleBySampleAndEqualsALongBlock) {
    feedback_delay_settings s = echo(1, 3, 5, -0.9f);
    s.send_right = 0.25f;
    s.feedback_filter = {0.5f, 0.25f, 0.125f};
    s.dry_left = s.dry_right = 0.5f;
    const stereo_signal in{white_noise(500, 3), white_noise(500, 4)};
    feedback_delay_memory whole, single;
    const stereo_signal a = run_stage(whole, s, in, 32);
    const stereo_signal b = run_stage(single, s, in, 1);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(FeedbackDelayStage, DelaysBeyondTheMemoryActAsTheLongest) {
    const size_t frames = 66000;
    const stereo_signal in{impulse(frames, 0, 0.5f), std::vector<float>(frames)};
    feedback_delay_memory a, b;
    const stereo_signal longest = run_stage(a, echo(70000, 65531, 70000, 0.0f), in, 32);
    const stereo_signal table = run_stage(b, echo(65531, 65531, 65531, 0.0f), in, 32);
    EXPECT_EQ(longest.left, table.left);
    EXPECT_EQ(longest.right, table.right);
    EXPECT_EQ(nonzero_frames(longest.left), std::vector<size_t>{65531});
}

TEST(FeedbackDelayStage, StrongFeedbackKeepsEveryWordInRangeOnTwelveBits) {
    for (float feedback : {31500.0f / 32768, -32000.0f / 32768}) {
        SCOPED_TRACE(feedback);
        feedback_delay_settings s = echo(37, 5, 9, feedback);
        s.send_left = s.send_right = 1.0f;
        feedback_delay_memory memory;
        run_stage(memory, s, {white_noise(20000, 5, 0.99f), white_noise(20000, 6, 0.99f)}, 32);
        for (uint32_t i = 0; i < 20000; ++i) {
            const float w = memory.samples[i];
            ASSERT_TRUE(w >= -1.0f && w <= max_24) << i;
            ASSERT_EQ(round_delay_word(w), w) << i;
        }
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
