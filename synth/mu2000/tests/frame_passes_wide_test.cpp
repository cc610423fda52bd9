// The eight-frame forms of a voice's per-frame passes against frame-by-frame walks, over sub-blocks of every
// length around the eight-frame steps: the values of every frame, zeros past the last, and nothing past the last
// frame counted.
#include "synth/mu2000/tone_generator/frame_passes_wide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace smu2000 {
namespace {

constexpr std::array<int32_t, 14> sub_block_lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32};

// One step of the LFO phase, which never rests in the 64 values from 0x2000 of each 0x4000.
int32_t walk_phase(int32_t phase, int32_t rate) {
    const int32_t s = phase + rate;
    return (s & 0x3FFFF) | (((s & 0x3FC0) == 0x2000) ? 0x40 : 0);
}

int32_t lfo_source(int32_t phase, bool triangle) {
    if (!triangle) return phase >> 6;
    const int32_t x = phase + 0x10000;
    return ((x >> 5) & 0xFFE) ^ (((x >> 17) & 1) ? 0xFFE : 0);
}

class FramePassesWide : public ::testing::Test {
protected:
    void SetUp() override {
        if (!frame_passes_wide_supported()) GTEST_SKIP() << "no AVX2 on this machine";
    }
};

TEST_F(FramePassesWide, PhasesAndPitchesMatchAFrameByFrameWalk) {
    struct lfo_case {
        int32_t start, rate, depth, shift;
        bool triangle, gliding;
    };
    // Phases near the top of the cycle and next to a skipped window (from below, so steps land past it or in it).
    const std::array<lfo_case, 6> cases = {{{0, 1, 0, 12, false, false},
                                            {0x3FFF0, 3, 127, 12, true, false},
                                            {0x1F00, 5, 40, 9, false, true},
                                            {0x12345, 700, 255, 9, true, true},
                                            {0x3FFFF, 0x3000, 1, 12, true, false},
                                            {0x1FC0, 1, 90, 12, false, false}}};
    for (const lfo_case& c : cases) {
        for (const int32_t frames : sub_block_lengths) {
            SCOPED_TRACE(::testing::Message() << "start " << c.start << " rate " << c.rate << " frames " << frames);
            alignas(32) std::array<int32_t, 32> own{};
            for (int32_t i = 0; i < frames; ++i) own[size_t(i)] = c.gliding ? 100 - 7 * i : 100;
            std::vector<int32_t> phase(size_t(frames) + 1, c.start);
            bool lands = false;
            for (int32_t i = 0; i < frames; ++i) {
                const int32_t s = phase[size_t(i)] + c.rate;
                lands |= (s & 0x3FC0) == 0x2000;
                phase[size_t(i) + 1] = walk_phase(phase[size_t(i)], c.rate);
            }
            std::array<int32_t, 32> pitch{};
            const lfo_pitch_shape shape{c.depth, c.shift, c.triangle};
            std::array<int32_t, 33> plain{};
            ASSERT_EQ(lfo_phases_wide(c.start, c.rate, frames, plain.data()), lands);
            if (lands) continue;
            const bool pitch_held =
                lfo_pitches_wide(c.start, c.rate, frames, shape, own.data(), c.gliding, pitch.data());
            bool held = true;
            for (int32_t i = 0; i <= frames; ++i) EXPECT_EQ(plain[size_t(i)], phase[size_t(i)]) << i;
            for (int32_t i = 0; i < frames; ++i) {
                const int32_t offset = ((lfo_source(phase[size_t(i)], c.triangle) - 2048) * c.depth) >> c.shift;
                const int32_t expected = own[size_t(c.gliding ? i : 0)] + offset;
                EXPECT_EQ(pitch[size_t(i)], expected) << i;
                held &= expected == pitch[0];
            }
            EXPECT_EQ(pitch_held, held);
        }
    }
}

TEST_F(FramePassesWide, APitchPastTheLastFrameLeavesItHeldAndALandingPastItIsNotCounted) {
    // A gliding voice whose own pitch changes only past the last frame, and a phase that lands in the skipped window
    // on the step after the last frame.
    for (const int32_t frames : sub_block_lengths) {
        SCOPED_TRACE(frames);
        alignas(32) std::array<int32_t, 32> own{};
        std::fill_n(own.begin(), frames, 500);
        std::array<int32_t, 32> pitch{};
        const int32_t start = 0x2000 - frames - 1;
        EXPECT_TRUE(lfo_pitches_wide(start, 1, frames, {0, 12, false}, own.data(), true, pitch.data()));
        std::array<int32_t, 33> phases{};
        EXPECT_FALSE(lfo_phases_wide(start, 1, frames, phases.data()));
        EXPECT_TRUE(lfo_phases_wide(start + 1, 1, frames, phases.data()));
    }
}

TEST_F(FramePassesWide, LoopedIncrementsClampTheirPitchesAndZeroThePastFrames) {
    std::vector<int32_t> table(16384);
    for (size_t i = 0; i < table.size(); ++i) table[i] = int32_t(3 * i + 11);
    for (const int32_t frames : sub_block_lengths) {
        SCOPED_TRACE(frames);
        alignas(32) std::array<int32_t, 32> pitch{};
        for (int32_t i = 0; i < 32; ++i) pitch[size_t(i)] = (i % 5 - 2) * 5000 + 13 * i;
        pitch[0] = 40000;
        std::array<int32_t, 32> out;
        out.fill(-1);
        const int32_t tuning = -300;
        looped_increments_wide(table.data(), pitch.data(), frames, tuning, out.data());
        for (int32_t i = 0; i < frames; ++i) {
            const int32_t p = std::clamp(pitch[size_t(i)] + tuning, -8192, 8191);
            EXPECT_EQ(out[size_t(i)], table[size_t(p + 8192)]) << i;
        }
        for (int32_t i = frames; i < ((frames + 7) & ~7); ++i) EXPECT_EQ(out[size_t(i)], 0) << i;
    }
}

TEST_F(FramePassesWide, GainRowsHalveEvery1024StepsAndFallSilentAbove16382) {
    struct gain_case {
        int32_t level, amp;
        float gain;
    };
    // Whole halvings, a half step, the last sounding code and the first silent one, and codes that only the
    // amplitude offset carries past the top.
    const std::array<gain_case, 9> cases = {{{0, 0, 1.0f},
                                             {1024, 0, 0.5f},
                                             {512, 0, 0.75f},
                                             {3000, 72, 0.125f},
                                             {16382, 0, 1026.0f / 67108864.0f},
                                             {16383, 0, 0.0f},
                                             {16300, 200, 0.0f},
                                             {0x3FFF + 0x3FC0, 0, 0.0f},
                                             {14336, 1024, 1.0f / 32768.0f}}};
    for (const int32_t frames : sub_block_lengths) {
        SCOPED_TRACE(frames);
        alignas(32) std::array<int32_t, 32> level{}, amp{};
        for (int32_t i = 0; i < 32; ++i) {
            level[size_t(i)] = cases[size_t(i) % cases.size()].level;
            amp[size_t(i)] = cases[size_t(i) % cases.size()].amp;
        }
        std::array<float, 32> gain;
        gain.fill(-1.0f);
        gain_row_wide(level.data(), amp.data(), frames, gain.data());
        for (int32_t i = 0; i < frames; ++i) EXPECT_EQ(gain[size_t(i)], cases[size_t(i) % cases.size()].gain) << i;
        for (int32_t i = frames; i < ((frames + 7) & ~7); ++i) EXPECT_EQ(gain[size_t(i)], 0.0f) << i;
    }
}

// The amplitude LFO's source at a phase: the triangle with no quarter turn, or the phase's top 12 bits.
int32_t amp_source(int32_t phase, bool triangle) {
    if (!triangle) return phase >> 6;
    return ((phase >> 5) & 0xFFE) ^ (((phase >> 17) & 1) ? 0xFFE : 0);
}

// Frame by frame, each phase from the walk or the plain progression wrapped into the cycle, against the eight-frame
// form: both waves, both halves of the triangle, a progression wrapping past the cycle's end, the deepest depth.
TEST_F(FramePassesWide, LfoAmplitudeOffsetsMatchAFrameByFrameLookUp) {
    struct amp_case {
        int32_t start, rate, depth;
        bool triangle, walked;
    };
    const std::array<amp_case, 8> cases = {{{0, 63, 127, true, false},
                                            {0x1FF00, 40, 90, true, false},
                                            {0x3FF80, 63, 127, false, false},
                                            {0x3FF00, 17, 1, true, false},
                                            {0x1FC0, 64, 127, true, true},
                                            {0x21F00, 33, 64, false, true},
                                            {0x12345, 0, 127, true, false},
                                            {0x2A000, 5, 0, false, false}}};
    for (const amp_case& c : cases) {
        for (const int32_t frames : {8, 16, 24, 32}) {
            SCOPED_TRACE(::testing::Message() << "start " << c.start << " rate " << c.rate << " frames " << frames);
            std::array<int32_t, 33> phases{};
            phases[0] = c.start;
            for (size_t i = 1; i < phases.size(); ++i) phases[i] = walk_phase(phases[i - 1], c.rate);
            std::array<int32_t, 32> amp;
            amp.fill(-1);
            lfo_amps_wide(c.start, c.rate, c.walked ? phases.data() : nullptr, frames, c.triangle, c.depth, amp.data());
            for (int32_t i = 0; i < frames; ++i) {
                const int32_t phase = c.walked ? phases[size_t(i)] : (c.start + i * c.rate) & 0x3FFFF;
                EXPECT_EQ(amp[size_t(i)], (amp_source(phase, c.triangle) * c.depth) >> 5) << i;
            }
            for (int32_t i = frames; i < 32; ++i) EXPECT_EQ(amp[size_t(i)], -1) << "frame " << i << " left alone";
        }
    }
}

TEST_F(FramePassesWide, RunningAndHeldStepsMatchCarryingThePhaseFrameByFrame) {
    struct step_case {
        int64_t position;
        int32_t fraction;
        bool held;
    };
    const std::array<step_case, 4> cases = {
        {{0, 0, false}, {5000000000, 0x7FFF, false}, {77, 0x4000, true}, {(int64_t{1} << 33) - 3, 0x7FF0, true}}};
    for (const step_case& c : cases) {
        for (const int32_t frames : sub_block_lengths) {
            SCOPED_TRACE(::testing::Message() << "position " << c.position << " frames " << frames);
            alignas(32) std::array<int32_t, 32> increments{};
            for (int32_t i = 0; i < frames; ++i) increments[size_t(i)] = c.held ? 0x9123 : (i * 0x3517) % 0x20000;
            position_steps steps;
            int32_t total = 0;
            if (c.held) {
                held_steps_wide(c.position, c.fraction, increments[0], frames, steps);
            } else {
                total = running_steps_wide(c.position, c.fraction, increments.data(), frames, steps);
            }
            EXPECT_EQ(steps.base % 2, 0);
            int64_t position = c.position;
            int32_t fraction = c.fraction;
            for (int32_t i = 0; i < frames; ++i) {
                EXPECT_EQ(steps.position(i), position) << i;
                EXPECT_EQ(steps.phase[size_t(i)], fraction >> 4) << i;
                fraction += increments[size_t(i)];
                position += fraction >> 15;
                fraction &= 0x7FFF;
            }
            if (c.held) continue;
            EXPECT_EQ(c.position + (total >> 15), position);
            EXPECT_EQ(total & 0x7FFF, fraction);
        }
    }
}

// Frames that take one increment up to a frame and another from it on, against carrying the phase frame by frame:
// the change at the first frame, within the first eight, on an eight's edge and at the last frame, the second
// increment above the first and below it, from an odd position near a large one.
TEST_F(FramePassesWide, TwoIncrementStepsMatchCarryingThePhaseFrameByFrame) {
    struct change_case {
        int32_t first, second;
    };
    const std::array<change_case, 2> cases = {{{0x9123, 0x9A07}, {0x40000, 0x3C5F1}}};
    for (const change_case& c : cases) {
        for (const int32_t frames : sub_block_lengths) {
            for (int32_t change_at = 0; change_at < frames; ++change_at) {
                SCOPED_TRACE(::testing::Message() << "frames " << frames << " change at " << change_at);
                const int64_t start_position = (int64_t{1} << 33) - 3;
                const int32_t start_fraction = 0x7F00;
                position_steps steps;
                two_increment_steps_wide(start_position, start_fraction, c.first, c.second, change_at, frames, steps);
                EXPECT_EQ(steps.base % 2, 0);
                int64_t position = start_position;
                int32_t fraction = start_fraction;
                for (int32_t i = 0; i < frames; ++i) {
                    EXPECT_EQ(steps.position(i), position) << i;
                    EXPECT_EQ(steps.phase[size_t(i)], fraction >> 4) << i;
                    fraction += i < change_at ? c.first : c.second;
                    position += fraction >> 15;
                    fraction &= 0x7FFF;
                }
            }
        }
    }
}

// An LFO that moves the pitch over a few values: each frame's increment chosen by its offset at the frame's phase
// (walked frame by frame, past the skipped values) and carried into the position, against the steps formed in one
// pass. Landings in the first frames, the last and none; the saw and both slopes of the triangle, whose rising one
// runs on past the end of the cycle. Where none lands, the form for runs without a landing gives the same.
TEST_F(FramePassesWide, LfoChosenIncrementsStepAsChoosingAndCarryingFrameByFrame) {
    struct lfo_case {
        int32_t start, rate, depth, shift;
        bool triangle;
    };
    const std::array<lfo_case, 7> cases = {{{0x1FFF, 1, 127, 12, false},
                                            {0x1FC0, 2, 100, 9, false},
                                            {0x5F80, 64, 127, 12, true},
                                            {0x2345, 17, 60, 9, true},
                                            {0x3F000, 33, 90, 9, false},
                                            {0x21FC0, 64, 127, 12, true},
                                            {0x3FC00, 64, 127, 12, true}}};
    alignas(32) std::array<int32_t, 8> choices{};
    for (size_t k = 0; k < choices.size(); ++k) choices[k] = 0x7000 + 0x1357 * int32_t(k);
    for (const lfo_case& c : cases) {
        for (const int32_t frames : sub_block_lengths) {
            SCOPED_TRACE(::testing::Message() << "start " << c.start << " rate " << c.rate << " frames " << frames);
            std::vector<int32_t> offset(static_cast<size_t>(frames));
            for (int32_t i = 0, phase = c.start; i < frames; ++i, phase = walk_phase(phase, c.rate)) {
                offset[size_t(i)] = ((lfo_source(phase, c.triangle) - 2048) * c.depth) >> c.shift;
            }
            const auto [least, most] = std::minmax_element(offset.begin(), offset.end());
            ASSERT_LT(*most - *least, 8);
            const int32_t place = c.start & 0x3FFF;
            const lfo_run run{c.start, c.rate, place < 0x2000 ? place : -0x4000};
            position_steps steps;
            const int64_t start_position = 1001;  // odd, so the steps start one off their even base
            const int32_t start_fraction = 0x7F00;
            const int32_t total = lfo_steps_wide(run, frames, {c.depth, c.shift, c.triangle}, *least, choices.data(),
                                                 start_position, start_fraction, steps);
            int64_t position = start_position;
            int32_t fraction = start_fraction;
            for (int32_t i = 0; i < frames; ++i) {
                EXPECT_EQ(steps.position(i), position) << i;
                EXPECT_EQ(steps.phase[size_t(i)], fraction >> 4) << i;
                fraction += choices[size_t(offset[size_t(i)] - *least)];
                position += fraction >> 15;
                fraction &= 0x7FFF;
            }
            EXPECT_EQ(start_position + (total >> 15), position);
            EXPECT_EQ(total & 0x7FFF, fraction);
            // Where no step lands, the form that never looks for the jump gives the same steps.
            if (!lfo_steps_land(c.start, c.rate, frames)) {
                position_steps unlanded;
                EXPECT_EQ(lfo_steps_wide<false>(run, frames, {c.depth, c.shift, c.triangle}, *least, choices.data(),
                                                start_position, start_fraction, unlanded),
                          total);
                EXPECT_EQ(unlanded.base, steps.base);
                EXPECT_TRUE(std::equal(steps.offset.begin(), steps.offset.begin() + frames, unlanded.offset.begin()));
                EXPECT_TRUE(std::equal(steps.phase.begin(), steps.phase.begin() + frames, unlanded.phase.begin()));
            }
        }
    }
}

// A decay or release stage against stepping the level by rate_step frame by frame: every kind of rate (slow ones
// that step on few clocks, middle, fast, the fastest), rising and falling, the target reached within a sub-block at
// odd frames or not at all, clocks wrapping round, and no frame written past the one that reaches the target.
TEST_F(FramePassesWide, AStageApproachesItsTargetAsRateStepsTakeItFrameByFrame) {
    struct stage_case {
        int32_t level, target, rate;
        uint32_t clock;
    };
    const std::array<stage_case, 10> cases = {{
        {0x1000, 0x3FFF, 127, 0},                // the fastest: 127 a frame
        {0x1000, 0x1000 + 127 * 5 + 3, 127, 9},  // reached at frame 5
        {0x0800, 0x0000, 119, 3},                // falling at the widest fast steps
        {0x0100, 0x2000, 75, 0xFFFFFFF5},        // the clock wrapping round
        {0x2000, 0x1F80, 90, 17},                // reached early, falling
        {0x0000, 0x3FFF, 66, 1},                 // middle: one on odd clocks
        {0x3000, 0x2000, 70, 0x7FFFFFFE},
        {0x0000, 0x3FFF, 40, 0},  // slow: steps on few clocks
        {0x0000, 0x0003, 63, 5},
        {0x0400, 0x0400 - 2, 20, 0},
    }};
    for (const stage_case& c : cases) {
        for (const int32_t frames : sub_block_lengths) {
            SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " level " << c.level << " frames " << frames);
            std::array<int32_t, 32> out;
            out.fill(-1);
            int32_t level = c.level;
            const int32_t written =
                approach_wide(level, c.target, rate_form_of(c.rate), c.clock, frames, 100, out.data());
            int32_t walked = c.level, expected = frames;
            for (int32_t i = 0; i < frames; ++i) {
                EXPECT_EQ(out[size_t(i)], walked + 100) << i;
                const int32_t step = rate_step(c.rate, c.clock + uint32_t(i));
                walked = walked < c.target ? std::min(walked + step, c.target) : std::max(walked - step, c.target);
                if (walked == c.target) {
                    expected = i + 1;
                    break;
                }
            }
            EXPECT_EQ(written, expected);
            EXPECT_EQ(level, walked);
            for (int32_t i = written; i < 32; ++i) ASSERT_EQ(out[size_t(i)], -1) << "frame " << i << " written";
        }
    }
}

}  // namespace
}  // namespace smu2000
