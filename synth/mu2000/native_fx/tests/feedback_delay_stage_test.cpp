/*
 * Tests the feedback delay stage for where its echoes fall, how they decay, what it leaves in its
 * memory and whether the result depends on how the signal is cut into calls. Settings come from
 * echo and are adjusted by the single tests; run_stage then feeds a whole signal through one
 * feedback_delay_memory in short calls, so the memory carries the state between them. Some tests
 * compare with positions and levels worked out from the settings, others with a second run of the
 * stage. The last test runs up to four stages in one SIMD call and holds each lane to the same
 * stage run alone.
 */
#include "synth/mu2000/native_fx/feedback_delay_stage.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

// Compares floats by bit pattern, which is stricter than ==: a NaN matches a NaN of the same bits,
// where == would fail on it, and 0.0 differs from -0.0.
template <class X_floats>
std::vector<uint32_t> bits_of(const X_floats& v) {
    std::vector<uint32_t> bits;
    for (size_t i = 0; i < v.size(); ++i) bits.push_back(std::bit_cast<uint32_t>(v[i]));
    return bits;
}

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

// Cuts the signal into calls of at most call frames, the last one shorter when the length is not a
// multiple: 100 frames in calls of 32 run as 32, 32, 32 and 4. State survives between calls only
// in memory, so a caller that wants a fresh start passes a fresh memory. The left channel's length
// governs the loop, so the right one must be at least as long.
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
    // With the first row an impulse at frame 0 comes out on the left at 3, 10, 17 and so on and on
    // the right at 11, 18, 25: the tap sets the first echo and the feedback delay the spacing. The
    // other rows cover taps equal to the feedback delay, repeats one frame apart and a tap of a
    // single frame.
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
            // The impulse of 0.5 passes the send of 0.5 and taps of unity gain, giving exactly
            // 0.25; no feedback has acted on the first echo yet.
            EXPECT_EQ((*signal)[size_t(tap)], 0.25f);
        }
    }
}

// With every delay at zero the nonzero send must leave no trace: the memory stays all zero and
// each output is the dry product cut to 24 bits. The write count still moves by one per frame, so
// it reaches 100 even though nothing was stored.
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

// At a feedback delay of one, every frame needs the word the frame before it produced, so no two
// frames of a call can be worked out independently. Calls of 32 must therefore match calls of one
// frame, also with a filter that carries its own history.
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

// Calls of several lengths give the samples and memory words of one-frame calls, with taps whose runs lie inside the
// memory, wrap around its end within a call or start just past it.
TEST(FeedbackDelayStage, LongCallsGiveTheSamplesOfOneFrameCallsWhereverTheTapsLie) {
    feedback_delay_settings s = echo(37, 5, 200, 0.7f);
    s.send_right = -0.375f;
    s.feedback_filter = {0.5f, 0.25f, 0.125f};
    s.tap_gain_right = -0.625f;
    s.dry_left = 0.5f;
    s.dry_right = -0.75f;
    const stereo_signal in{white_noise(700, 7, 0.9f), white_noise(700, 8, 0.9f)};
    constexpr uint32_t end = feedback_delay_memory::size;
    // These starts place the end of the memory at different points of a call. In calls of 32, end
    // - 3 reaches it after three frames, end - 33 after the first frame of the second call, and
    // end - 150 after 4 x 32 + 22 frames, inside the fifth call.
    for (const uint32_t start : {0u, end - 3, end - 150, end - 33, end + 2}) {
        auto single = std::make_unique<feedback_delay_memory>();
        single->write_count = start;
        const stereo_signal expected = run_stage(*single, s, in, 1);
        for (const int32_t call : {32, 13, 4}) {
            SCOPED_TRACE(::testing::Message() << "start " << start << ", calls of " << call);
            auto memory = std::make_unique<feedback_delay_memory>();
            memory->write_count = start;
            const stereo_signal out = run_stage(*memory, s, in, call);
            EXPECT_EQ(bits_of(out.left), bits_of(expected.left));
            EXPECT_EQ(bits_of(out.right), bits_of(expected.right));
            EXPECT_EQ(bits_of(memory->samples), bits_of(single->samples));
        }
    }
}

TEST(FeedbackDelayStage, DelaysBeyondTheMemoryActAsTheLongest) {
    // The run has to outlast the longest delay: 66000 frames leave 469 after the echo at 65531.
    // Zero feedback keeps that echo the only one, so the left output has a single nonzero frame.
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
        // Two full sends of noise near full scale can add up to almost 2 before any feedback joins
        // in, so the stored word has to be limited. The range is not symmetric: -1 is allowed, but
        // the top is max_24.
        s.send_left = s.send_right = 1.0f;
        feedback_delay_memory memory;
        run_stage(memory, s, {white_noise(20000, 5, 0.99f), white_noise(20000, 6, 0.99f)}, 32);
        // The count starts at zero and 20000 frames are written, so these are the words the run
        // has filled. A word that round_delay_word leaves unchanged is already on the memory's
        // number grid.
        for (uint32_t i = 0; i < 20000; ++i) {
            const float w = memory.samples[i];
            ASSERT_TRUE(w >= -1.0f && w <= max_24) << i;
            ASSERT_EQ(round_delay_word(w), w) << i;
        }
    }
}

// Stages side by side, one per lane, must give every sample and every memory word of each stage alone: beside a
// stage that passes its dry signal only, with one-sample and shorter-than-a-call delays, repeats as long as a call
// and a sample shorter, delays beyond the memory, writes that wrap around the memory within a call, a NaN send, and
// calls of every length.
TEST(FeedbackDelayStage, SideBySideGivesEverySampleOfTheStageAlone) {
    // One stage of a layout; write_count is the starting count given to both of its memories, the
    // one run in lanes and the one run alone.
    struct lane {
        feedback_delay_settings settings;
        uint32_t write_count;
    };
    const auto shaped = [](feedback_delay_settings s) {
        s.send_right = -0.375f;
        s.feedback_filter = {0.5f, 0.25f, 0.125f};
        s.dry_left = 0.5f;
        s.dry_right = -0.75f;
        s.tap_gain_right = 0.625f;
        return s;
    };
    feedback_delay_settings dry = shaped(echo(0, 0, -5, 0.5f));
    // Infinity times a silent tap is NaN, so if one form mixed in the unused taps and the other
    // skipped them, the bits would differ.
    dry.tap_gain_left = std::numeric_limits<float>::infinity();
    feedback_delay_settings nan_send = shaped(echo(9, 30, 2, 0.5f));
    nan_send.send_left = std::numeric_limits<float>::quiet_NaN();
    // An infinite filter gain meets the line's zero state; the largest finite gains overflow to infinities.
    feedback_delay_settings infinite_filter = shaped(echo(6, 2, 9, 0.5f));
    infinite_filter.feedback_filter.b1 = std::numeric_limits<float>::infinity();
    constexpr float huge = std::numeric_limits<float>::max();
    feedback_delay_settings huge_gains = shaped(echo(5, 12, 3, huge));
    huge_gains.feedback_filter = {huge, huge, -huge};
    huge_gains.send_right = -huge;
    // Gains at the end of the range the line takes in whole numbers of 2^-23 (2^100) and just past it.
    const auto edge = [&](float gain) {
        feedback_delay_settings s = shaped(echo(5, 12, 3, gain));
        s.feedback_filter.b0 = gain;
        s.send_right = -gain;
        return s;
    };
    // Thirteen frames before the end, so the first call of 32 crosses it partway. The offsets
    // added in the layouts make lanes cross at different frames of the same call: near_end + 7 has
    // 6 frames left and near_end + 5 has 8.
    const uint32_t near_end = feedback_delay_memory::size - 13;
    const std::vector<std::pair<const char*, std::vector<lane>>> layouts = {
        {"ordinary", {{shaped(echo(300, 200, 100, 0.9f)), 0}, {shaped(echo(250, 40, 77, -0.8f)), 5000}}},
        {"beside a dry stage", {{shaped(echo(7, 3, 11, 0.5f)), 0}, {dry, 0}, {shaped(echo(100, 100, 250, -0.75f)), 0}}},
        {"one sample and shorter than a call",
         {{shaped(echo(1, 1, 2, -0.9f)), 0},
          {shaped(echo(5, 31, 1, 0.7f)), 0},
          {shaped(echo(40, 1, 39, 0.9f)), 0},
          {shaped(echo(1, 3, 5, 0.99f)), 0}}},
        {"beyond the memory and wrapping within a call",
         {{shaped(echo(70000, 65531, 90000, 0.6f)), near_end},
          {shaped(echo(3, 20, 9, 0.8f)), near_end + 7},
          {dry, near_end}}},
        {"a NaN send", {{nan_send, 0}, {shaped(echo(12, 4, 8, 0.5f)), 0}}},
        {"an infinite filter gain", {{shaped(echo(12, 4, 8, 0.5f)), 0}, {infinite_filter, 0}}},
        {"the largest finite gains", {{huge_gains, 0}, {shaped(echo(12, 4, 8, 0.5f)), 0}}},
        {"gains at the end of the whole-number range", {{edge(0x1p100f), 0}, {edge(-0x1p-100f), 9}}},
        {"gains just past the whole-number range", {{edge(0x1p101f), 0}, {edge(0x1p-101f), 9}}},
        {"repeats as long as the longest call", {{shaped(echo(32, 3, 40, -0.9f)), 0}, {shaped(echo(33, 32, 1, 0.8f)), 7}}},
        {"one repeat a sample shorter than the longest call",
         {{shaped(echo(32, 3, 40, -0.9f)), 0}, {shaped(echo(31, 32, 1, 0.8f)), 7}, {dry, 0}}},
        {"four samples and more, wrapping within a call",
         {{shaped(echo(4, 9, 4, -0.95f)), near_end + 2},
          {shaped(echo(70000, 5, 33, 0.9f)), near_end},
          {dry, near_end + 5},
          {shaped(echo(6, 31, 17, 0.85f)), near_end + 1}}},
    };
    const size_t frames = 2000;
    // No entry may exceed 32, the size of the in_left and in_right arrays below. At that length a
    // feedback delay of 32 reads only words from before the call, while a delay of 31 makes the
    // last frame need the word its first frame wrote.
    const std::vector<int32_t> calls = {32, 1, 7, 32, 13, 2};
    for (const auto& [name, lanes] : layouts) {
        SCOPED_TRACE(name);
        std::vector<std::unique_ptr<feedback_delay_memory>> side, alone;
        std::vector<stereo_signal> in, out, ref;
        for (size_t l = 0; l < lanes.size(); ++l) {
            for (auto* list : {&side, &alone}) {
                list->push_back(std::make_unique<feedback_delay_memory>());
                list->back()->write_count = lanes[l].write_count;
            }
            in.push_back({white_noise(frames, uint32_t(30 + l), 0.9f), white_noise(frames, uint32_t(40 + l))});
            out.push_back({std::vector<float>(frames), std::vector<float>(frames)});
            ref.push_back(out.back());
        }
        size_t done = 0;
        for (size_t call = 0; done < frames; ++call) {
            const auto n = int32_t(std::min<size_t>(size_t(calls[call % calls.size()]), frames - done));
            __m128 in_left[32], in_right[32];
            for (int32_t i = 0; i < n; ++i) {
                // Turns the separate signals into one vector per frame, with lane l in element l;
                // elements without a stage stay zero. _mm_load_ps needs the 16-byte alignment.
                alignas(16) std::array<float, 4> left{}, right{};
                for (size_t l = 0; l < lanes.size(); ++l) {
                    left[l] = in[l].left[done + size_t(i)];
                    right[l] = in[l].right[done + size_t(i)];
                }
                in_left[i] = _mm_load_ps(left.data());
                in_right[i] = _mm_load_ps(right.data());
            }
            // Rebuilt for every call because the output pointers move on with done. The entries
            // only point at the memories, settings and outputs, which have to stay in place during
            // the call.
            std::vector<feedback_delay_lane> stages;
            for (size_t l = 0; l < lanes.size(); ++l) {
                stages.push_back(
                    {side[l].get(), &lanes[l].settings, out[l].left.data() + done, out[l].right.data() + done});
                feedback_delay_stage(*alone[l], lanes[l].settings, in[l].left.data() + done, in[l].right.data() + done,
                                     ref[l].left.data() + done, ref[l].right.data() + done, n);
            }
            feedback_delay_stage_lanes(stages, in_left, in_right, n);
            done += size_t(n);
        }
        // Equal output is not enough: a wrong count, filter state or memory word might only be
        // heard in a later call, so the carried state is compared too.
        for (size_t l = 0; l < lanes.size(); ++l) {
            SCOPED_TRACE(l);
            EXPECT_EQ(bits_of(out[l].left), bits_of(ref[l].left));
            EXPECT_EQ(bits_of(out[l].right), bits_of(ref[l].right));
            EXPECT_EQ(side[l]->write_count, alone[l]->write_count);
            EXPECT_EQ(std::bit_cast<uint32_t>(side[l]->filter_x1), std::bit_cast<uint32_t>(alone[l]->filter_x1));
            EXPECT_EQ(std::bit_cast<uint32_t>(side[l]->filter_y1), std::bit_cast<uint32_t>(alone[l]->filter_y1));
            EXPECT_EQ(bits_of(side[l]->samples), bits_of(alone[l]->samples));
        }
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
