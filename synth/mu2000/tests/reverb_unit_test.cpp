// The system reverb unit: its stages on hand-made setups, its sub-blocks and the silence gate around it.
#include "synth/mu2000/effect_bus/reverb_unit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effect_bus/effect_bus.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000 {
namespace {

// The input reaches the tank unchanged (filters and allpasses pass, the early stage feeds at delay 0), one line of
// length `length` is on and fed back at `feedback`, and the left output taps that line at `tap` samples.
reverb_setup one_line(int32_t length, float feedback, int32_t tap) {
    reverb_setup s{};
    s.input_gain = {1.0f, 1.0f};
    s.filter1_input = {1.0f, 1.0f};
    s.filter2_input = {1.0f, 1.0f};
    s.diffuser_mix = {1.0f, 0.0f};
    s.diffuser_input = 1.0f;
    s.diffuser_delay = {40, 50};
    s.diffuser_out_input = {1.0f, 1.0f};
    s.output_delay = {33, 34, 35, 36};
    s.output_out_input = {1.0f, 1.0f, 1.0f, 1.0f};
    s.tank_length[0] = length;
    s.tank_damp_delayed[0] = feedback;
    s.tank_input_gain[0] = 1.0f;
    s.tank_tap_delay[0][0] = tap;
    s.tank_tap_gain[0][0] = 1.0f;
    s.output_gain = {1.0f, 1.0f};
    return s;
}

struct rendered {
    std::vector<float> left, right;
};

rendered run(reverb_unit& unit, const std::vector<float>& in_left, const std::vector<float>& in_right, int32_t call) {
    rendered out{std::vector<float>(in_left.size()), std::vector<float>(in_left.size())};
    for (size_t at = 0; at < in_left.size(); at += size_t(call)) {
        unit.process(in_left.data() + at, in_right.data() + at, out.left.data() + at, out.right.data() + at, call);
    }
    return out;
}

std::vector<float> impulse(size_t frames, float value) {
    std::vector<float> x(frames, 0.0f);
    x[0] = value;
    return x;
}

TEST(ReverbUnit, ALineRingsEveryLengthWithEachEchoItsFeedbackTimesTheLast) {
    const int32_t length = 100;
    const float feedback = 0.7f;
    auto unit = std::make_unique<reverb_unit>();
    unit->configure(one_line(length, feedback, length));
    EXPECT_EQ(unit->sub_block_length(), 32);
    const rendered out = run(*unit, impulse(960, 0.5f), std::vector<float>(960, 0.0f), 32);
    std::vector<size_t> echoes;
    for (size_t i = 0; i < out.left.size(); ++i) {
        if (out.left[i] != 0.0f) echoes.push_back(i);
    }
    ASSERT_EQ(echoes.size(), 9u);
    for (size_t e = 0; e < echoes.size(); ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(echoes[e], size_t(length) * (e + 1));
        if (e > 0) {
            EXPECT_NEAR(out.left[echoes[e]] / out.left[echoes[e - 1]], feedback, 2e-3);
        }
    }
    EXPECT_NEAR(out.left[echoes[0]], 0.5f, 1e-6);
}

TEST(ReverbUnit, AnAllZeroSetupIsSilentWhileATailStaysInTheLines) {
    auto unit = std::make_unique<reverb_unit>();
    unit->configure(one_line(100, 0.9f, 100));
    run(*unit, impulse(150, 0.5f), std::vector<float>(150, 0.0f), 30);
    unit->configure(reverb_setup{});
    EXPECT_EQ(unit->sub_block_length(), 32);
    const rendered out = run(*unit, std::vector<float>(640, 0.25f), std::vector<float>(640, -0.25f), 32);
    for (size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << i;
        ASSERT_EQ(out.right[i], 0.0f) << i;
    }
}

// The first frame at which the right output is not silent, or -1.
int32_t first_sound(const std::vector<float>& x) {
    const auto at = std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; });
    return at == x.end() ? -1 : int32_t(at - x.begin());
}

// An impulse into line 0 alone, heard on the right through one tap: a tap of a line that is on reads it at the
// tap's delay; a tap at delay 0 of a line that is off reads the line before it at the shared delay, and at any other
// delay nothing. Each setup is taken after another whose right tap reads line 0 at delay 90, so a tap left from the
// setup before would show.
TEST(ReverbUnit, TheRightOutputHearsTheTapItsSetupGives) {
    struct tap_case {
        const char* name;
        size_t line;
        int32_t delay;
        int32_t shared_delay;
        int32_t heard_at;
    };
    const tap_case cases[] = {
        {"line 0 at 70", 0, 70, 0, 70},
        {"line 1 off, delay 0, shared 150", 1, 0, 150, 150},
        {"line 1 off, delay 0, shared 250", 1, 0, 250, 250},
        {"line 1 off, delay 30", 1, 30, 150, -1},
        {"line 0 at 40 with a shared delay", 0, 40, 150, 40},
    };
    for (const tap_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = std::make_unique<reverb_unit>();
        reverb_setup before = one_line(100, 0.0f, 100);
        before.tank_tap_delay[1][0] = 90;
        before.tank_tap_gain[1][0] = 1.0f;
        unit->configure(before);
        reverb_setup s = one_line(100, 0.0f, 100);
        s.tank_tap_delay[1][c.line] = c.delay;
        s.tank_tap_gain[1][c.line] = 1.0f;
        s.shared_tap_delay = c.shared_delay;
        unit->configure(s);
        const rendered out = run(*unit, impulse(320, 0.5f), std::vector<float>(320, 0.0f), 32);
        EXPECT_EQ(first_sound(out.left), 100);
        EXPECT_EQ(first_sound(out.right), c.heard_at);
    }
}

TEST(ReverbUnit, AOneSampleDelayThatIsReadBeforeItIsWrittenMakesSubBlocksOfOne) {
    const struct {
        const char* what;
        void (*set)(reverb_setup&);
    } cases[] = {
        {"fed-back early delay",
         [](reverb_setup& s) {
             s.early_feedback = {0.5f, 0.0f};
             s.early_feed_delay = {1, 40};
         }},
        {"tank tap", [](reverb_setup& s) { s.tank_tap_delay[0][0] = 1; }},
        {"right tank tap", [](reverb_setup& s) { s.tank_tap_delay[1][0] = 1, s.tank_tap_gain[1][0] = 0.5f; }},
        {"diffuser allpass", [](reverb_setup& s) { s.diffuser_delay[1] = 1; }},
        {"output allpass", [](reverb_setup& s) { s.output_delay[3] = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reverb_setup s = one_line(100, 0.6f, 100);
        c.set(s);
        auto whole = std::make_unique<reverb_unit>();
        auto single = std::make_unique<reverb_unit>();
        whole->configure(s);
        single->configure(s);
        EXPECT_EQ(whole->sub_block_length(), 1);
        std::vector<float> noise(256);
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = float((i * 7919) % 61) / 64.0f - 0.45f;
        const rendered a = run(*whole, noise, noise, 32);
        const rendered b = run(*single, noise, noise, 1);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        EXPECT_EQ(whole->position(), 256u);
    }
}

TEST(ReverbUnit, AFeedDelayWithoutFeedbackAndAZeroTapGainDoNotShortenTheSubBlock) {
    reverb_setup s = one_line(100, 0.6f, 100);
    s.early_feed_delay = {1, 1};
    s.tank_tap_delay[1][2] = 1;  // line 2 is off
    s.tank_tap_delay[1][0] = 1;  // tap gain 0
    auto unit = std::make_unique<reverb_unit>();
    unit->configure(s);
    EXPECT_EQ(unit->sub_block_length(), 32);
}

// Six tank lines of their own lengths, feedbacks and dampings, one of them off, with taps on every line and gains
// that drive the lines into their clamps, and allpasses that feed back: a busy reverb for comparing the forms of its
// stages.
reverb_setup busy_tank(int32_t shortest_line) {
    reverb_setup s = one_line(shortest_line, 0.45f, 64);
    s.diffuser_write_input = {0.6f, -0.7f};
    s.diffuser_write_delayed = {-0.45f, 0.5f};
    s.diffuser_out_input = {-0.5f, 0.55f};
    s.diffuser_out_delayed = {0.8f, 0.9f};
    for (size_t i = 0; i < 4; ++i) {
        s.output_write_input[i] = 0.65f - 0.1f * float(i);
        s.output_write_delayed[i] = 0.5f - 0.3f * float(i);
        s.output_out_input[i] = -0.6f + 0.2f * float(i);
        s.output_out_delayed[i] = 0.95f;
    }
    const std::array<int32_t, reverb_lines> lengths = {shortest_line, 211, 0, 389, 97, 1499};
    for (size_t j = 0; j < reverb_lines; ++j) {
        const float f = float(j);
        s.tank_length[j] = lengths[j];
        s.tank_feedback[j] = 0.3f - 0.11f * f;
        s.tank_damp_delayed[j] = 0.62f + 0.05f * f;
        s.tank_damp_previous[j] = -0.2f + 0.07f * f;
        s.tank_input_gain[j] = 1.9f - 0.31f * f;
        for (size_t c = 0; c < 2; ++c) {
            s.tank_tap_delay[c][j] = 50 + int32_t(13 * j + 7 * c);
            s.tank_tap_gain[c][j] = 0.35f - 0.05f * f;
        }
    }
    // Line 2 is off: the right output's tap of it at delay 0 reads line 1 at the shared delay.
    s.tank_tap_delay[1][2] = 0;
    s.shared_tap_delay = 177;
    // Early taps with feedback, one across the ring's end and two inside the sub-block they are read in.
    s.early_feedback = {0.3f, -0.25f};
    s.early_feed_delay = {600, 733};
    s.early_tap_delay = {{{120, 16383, 9, 2000}, {77, 501, 16000, 3}}};
    s.early_tap_gain = {{{0.5f, -0.4f, 0.0f, 0.3f}, {0.25f, 0.6f, -0.45f, 0.2f}}};
    return s;
}

// The setup's output in eight lanes where AVX2 is there (first) and in four (second), from noise on the left and a
// gated copy of it on the right, in calls of mixed sizes.
std::array<rendered, 2> in_both_forms(const reverb_setup& setup, size_t frames) {
    std::vector<float> left(frames), right(frames);
    uint32_t noise = 7;
    for (size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        left[i] = float(int32_t(noise >> 8) - (1 << 23)) * 0x1p-23f;
        right[i] = i % 300 < 40 ? 0.0f : -0.6f * left[i];
    }
    std::array<rendered, 2> out;
    for (const bool baseline : {false, true}) {
        native_fx::baseline_block_lanes = baseline;
        auto unit = std::make_unique<reverb_unit>();
        unit->configure(setup);
        rendered& r = out[baseline ? 1 : 0];
        r = {std::vector<float>(frames), std::vector<float>(frames)};
        const std::array<int32_t, 4> calls = {32, 7, 1, 29};
        for (size_t at = 0, call = 0; at < frames; ++call) {
            const auto n = int32_t(std::min<size_t>(size_t(calls[call % calls.size()]), frames - at));
            unit->process(left.data() + at, right.data() + at, r.left.data() + at, r.right.data() + at, n);
            at += size_t(n);
        }
        native_fx::baseline_block_lanes = false;
    }
    return out;
}

// The tank's lines side by side in one register of eight lanes where AVX2 is there, or in two registers of four, and
// the allpasses, the early and output taps and the words' truncations eight frames at a time or four: both forms give
// every sample, for sub-blocks of eight frames and more and of odd lengths below and between them, in calls of mixed
// sizes, across the ends of the rings (the tank lines' 8,192 words both where they are read and where they are
// written).
TEST(ReverbUnit, TheTankAndAllpassesGiveTheSameSamplesInEightLanesAsInFour) {
    for (const int32_t shortest_line : {101, 13, 5, 3}) {
        SCOPED_TRACE(shortest_line);
        reverb_unit unit;
        unit.configure(busy_tank(shortest_line));
        EXPECT_EQ(unit.sub_block_length(), std::min(shortest_line, 32));
        const std::array<rendered, 2> out = in_both_forms(busy_tank(shortest_line), 9000);
        EXPECT_EQ(out[0].left, out[1].left);
        EXPECT_EQ(out[0].right, out[1].right);
        EXPECT_NE(std::count(out[0].left.begin(), out[0].left.end(), 0.0f), ptrdiff_t(out[0].left.size()));
    }
}

// Delays from the program ROM can pass the length of their ring, so that a stage reads, a ring's length back, words
// the same sub-block writes: both forms still read every delayed word of a sub-block before writing any.
TEST(ReverbUnit, DelaysLongerThanTheirRingsGiveTheSameSamplesInEightLanesAsInFour) {
    reverb_setup s = busy_tank(101);
    s.diffuser_delay = {2048 + 5, 3 * 2048 + 31};
    s.output_delay = {2048 + 1, 2 * 2048 + 9, 2048 + 40, 28900};
    s.tank_length[1] = 8192 + 3;
    s.tank_length[5] = 3 * 8192 + 20;
    const std::array<rendered, 2> out = in_both_forms(s, 9000);
    EXPECT_EQ(out[0].left, out[1].left);
    EXPECT_EQ(out[0].right, out[1].right);
    EXPECT_NE(std::count(out[0].left.begin(), out[0].left.end(), 0.0f), ptrdiff_t(out[0].left.size()));
}

// The early delay's words, fed back on one side and not on the other, in both forms: every sample the same over
// more than the early ring's 16,384 words, so that its words are written across the ring's end as well as read
// there.
TEST(ReverbUnit, TheEarlyDelayWithAndWithoutFeedbackGivesTheSameSamplesInBothFormsAcrossItsRingsEnd) {
    for (const std::array<float, 2> feedback : {std::array<float, 2>{0.3f, 0.0f}, std::array<float, 2>{0.0f, -0.25f}}) {
        SCOPED_TRACE(::testing::Message() << feedback[0] << ", " << feedback[1]);
        reverb_setup s = busy_tank(13);
        s.early_feedback = feedback;
        const std::array<rendered, 2> out = in_both_forms(s, 17000);
        EXPECT_EQ(out[0].left, out[1].left);
        EXPECT_EQ(out[0].right, out[1].right);
        EXPECT_NE(std::count(out[0].right.begin(), out[0].right.end(), 0.0f), ptrdiff_t(out[0].right.size()));
    }
}

// Allpass delays around the length of their rings: 0, whole rings and delays just past a ring read words the same
// sub-block writes (both forms read them all before writing any), delays just short of a ring words of the
// sub-blocks before. Both forms give every sample, in sub-blocks of 32, 7, 1 and 29 frames.
TEST(ReverbUnit, AllpassDelaysAroundTheLengthOfTheirRingsGiveTheSameSamplesInEightLanesAsInFour) {
    const std::array<std::array<int32_t, 6>, 3> delays = {{
        {0, 2048, 2049, 2048 - 1, 2048 + 7, 2048 + 8},
        {2048 + 9, 2 * 2048, 2 * 2048 + 1, 2048 - 31, 2048 + 31, 0},
        {2048 + 32, 0, 2048 + 2, 2048 + 33, 2 * 2048 - 1, 2048},
    }};
    for (const auto& d : delays) {
        SCOPED_TRACE(::testing::Message() << d[0] << ", " << d[1] << ", ...");
        reverb_setup s = busy_tank(101);
        s.diffuser_delay = {d[0], d[1]};
        s.output_delay = {d[2], d[3], d[4], d[5]};
        const std::array<rendered, 2> out = in_both_forms(s, 9000);
        EXPECT_EQ(out[0].left, out[1].left);
        EXPECT_EQ(out[0].right, out[1].right);
        EXPECT_NE(std::count(out[0].left.begin(), out[0].left.end(), 0.0f), ptrdiff_t(out[0].left.size()));
    }
}

// Each output's taps, allpasses and gain, frame group by frame group in eight lanes or stage by stage in four: both
// give every sample with no line taps (the early words alone), with one tap that reads across the lines' ring end,
// and with every tap; with gains that drive the words into their clamps, a negative gain and different gains and
// allpasses on each side; in sub-blocks of whole groups and of lengths below and between them.
TEST(ReverbUnit, TheOutputStageGivesTheSameSamplesInBothInstructionFormsForAnyTapsAndGains) {
    struct tap_case {
        const char* name;
        std::array<float, reverb_lines> gains;
        int32_t delay;
    };
    const std::array<tap_case, 3> taps = {{
        {"none", {}, 50},
        {"one across the ring's end", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f}, 8190},
        {"all", {0.35f, 0.3f, 0.25f, 0.2f, 0.15f, 0.1f}, 50},
    }};
    const std::array<std::array<float, 2>, 3> output_gains = {{{1.0f, 1.0f}, {3.7f, -0.4f}, {-2.5f, 0.6f}}};
    for (const tap_case& t : taps) {
        for (const std::array<float, 2>& gain : output_gains) {
            for (const int32_t shortest_line : {101, 13, 3}) {
                SCOPED_TRACE(::testing::Message()
                             << t.name << ", gains " << gain[0] << " / " << gain[1] << ", line " << shortest_line);
                reverb_setup s = busy_tank(shortest_line);
                for (size_t c = 0; c < 2; ++c) {
                    s.tank_tap_gain[c] = t.gains;
                    if (t.delay > 50) s.tank_tap_delay[c][5] = t.delay - int32_t(c);
                }
                s.output_gain = gain;
                s.output_write_input = {1.4f, 0.65f, -0.9f, 0.45f};
                s.output_out_input = {-0.6f, 1.3f, -0.2f, 0.7f};
                const std::array<rendered, 2> out = in_both_forms(s, 9000);
                EXPECT_EQ(out[0].left, out[1].left);
                EXPECT_EQ(out[0].right, out[1].right);
                EXPECT_NE(std::count(out[0].right.begin(), out[0].right.end(), 0.0f), ptrdiff_t(out[0].right.size()));
            }
        }
    }
}

// The input filter pair and the diffuser's filter, with feedback, a previous-input term and a mix of both sides, run
// their steps compiled for the wide instruction set or in the baseline form: both give every sample, for sub-blocks
// of whole vectors and of lengths below and between them, with an input gain that drives the filters into their
// clamps.
TEST(ReverbUnit, TheInputAndDiffuserFiltersGiveTheSameSamplesInBothInstructionForms) {
    for (const int32_t shortest_line : {101, 13, 5, 3}) {
        SCOPED_TRACE(shortest_line);
        reverb_setup s = busy_tank(shortest_line);
        s.input_gain = {1.7f, -1.3f};
        s.filter1_feedback = {0.62f, -0.41f};
        s.filter1_previous = {0.33f, 0.27f};
        s.filter1_input = {0.8f, 1.1f};
        s.filter2_feedback = {-0.35f, 0.58f};
        s.filter2_previous = {-0.21f, 0.44f};
        s.filter2_input = {1.25f, 0.7f};
        s.diffuser_mix = {0.7f, -0.55f};
        s.diffuser_feedback = 0.66f;
        s.diffuser_previous = -0.3f;
        s.diffuser_input = 0.9f;
        const std::array<rendered, 2> out = in_both_forms(s, 9000);
        EXPECT_EQ(out[0].left, out[1].left);
        EXPECT_EQ(out[0].right, out[1].right);
        EXPECT_NE(out[0].left, in_both_forms(busy_tank(shortest_line), 9000)[0].left);
    }
}

TEST(ReverbUnit, DelayMemoryKeepsTwelveSignificantBits) {
    const struct {
        float in, stored;
    } cases[] = {
        {0.5f + 0x1p-20f, 0.5f},
        {0x1p-11f + 0x1p-23f, 0x1p-11f},           // 4097 steps: the low bit goes
        {4095.0f * 0x1p-23f, 4095.0f * 0x1p-23f},  // below 4096 steps every bit stays
        {-(0.5f + 0x1p-20f), -(0.5f + 0x1p-12f)},  // negative words round toward minus infinity
        {1.5f, 4095.0f / 4096.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(reverb_qmem(c.in), c.stored);
    }
}

struct gate {
    std::unique_ptr<reverb_unit> unit = std::make_unique<reverb_unit>();
    uint32_t silent = 0;
    std::vector<float> out_left = std::vector<float>(32), out_right = std::vector<float>(32);

    gate() { unit->configure(one_line(100, 0.0f, 100)); }
    void run(float left, float right) {
        std::vector<float> l(32, 0.0f), r(32, 0.0f);
        l[5] = left;
        r[5] = right;
        effect_bus::run_reverb(*unit, silent, l.data(), r.data(), out_left.data(), out_right.data(), 32);
    }
};

TEST(ReverbGate, ASilentLeftWithSoundOnTheRightStillRunsTheReverb) {
    gate g;
    g.silent = 100000;
    const uint32_t before = g.unit->position();
    g.run(0.0f, 0.25f);
    EXPECT_EQ(g.unit->position(), before + 32);
    EXPECT_EQ(g.silent, 0u);
}

TEST(ReverbGate, ClosesAfterSixtyNineThousandNineHundredFortySixSilentSamplesAndReopensOnOneSample) {
    gate g;
    g.run(0.5f, 0.0f);  // an echo at 100 samples that has died away long before the gate closes
    while (g.silent < 69920) g.run(0.0f, 0.0f);
    ASSERT_EQ(g.silent, 69920u);
    const uint32_t running = g.unit->position();
    g.run(0.0f, 0.0f);
    EXPECT_EQ(g.unit->position(), running + 32) << "69,920 silent samples: still open";
    EXPECT_EQ(g.silent, 69952u);
    const uint32_t stopped = g.unit->position();
    g.run(0.0f, 0.0f);
    EXPECT_EQ(g.unit->position(), stopped) << "closed: the unit does not run";
    for (float v : g.out_left) ASSERT_EQ(v, 0.0f);
    g.run(1e-7f, 0.0f);
    EXPECT_EQ(g.unit->position(), stopped + 32);
    EXPECT_EQ(g.silent, 0u);
}

TEST(ReverbGate, ATailAboveOneStepKeepsTheCountAtZero) {
    gate g;
    g.unit->configure(one_line(100, 0.99f, 100));
    g.run(0.9f, 0.0f);
    for (int32_t b = 0; b < 20; ++b) g.run(0.0f, 0.0f);
    EXPECT_LT(g.silent, 32u * 20u) << "the ringing line resets the count";
}

}  // namespace
}  // namespace smu2000
