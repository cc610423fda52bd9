// A looping voice's steps found by counting the frames to its wraps and end, against carrying the phase frame by
// frame with one wrap at most per frame: every frame's position, phase and wrap flag, the end frame, and where the
// voice stands afterwards, over sub-blocks of every length around the eight-frame steps.
#include "synth/mu2000/tone_generator/loop_steps_wide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "synth/mu2000/tone_generator/frame_passes_wide.hpp"

namespace smu2000 {
namespace {

// Checks the eight-frame looping stepper against walk(), a scalar reference that advances one
// frame at a time. The test turns each named case and each sub-block length into a row of
// increments, runs both, and compares the frames up to the end of the wave, the flags and the
// resting place. Held pitches also go through the two forms that handle a single wrap in one pass.
// Those may decline a sub-block, but must agree with each other about it and match the reference
// whenever they accept. The fixture skips everything on a machine without the wide passes.
constexpr std::array<int32_t, 16> sub_block_lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 15, 16, 17, 24, 31, 32};

// What the reference walk leaves behind. Positions are kept here as plain 64-bit values, while the
// stepper's own are read through position_steps::position(i), so the comparison does not depend on
// how the steps store them.
struct walked {
    std::array<int64_t, tg_max_frames> position{};
    position_steps steps;
    stepped_position to;
};

// The frame-by-frame rule: the frame's position and phase before its step; a step that carries the position to the
// loop's length or past wraps it back by the length and adds the wrap fraction (which may carry once more), or ends
// the wave at that frame.
walked walk(int64_t position, int32_t fraction, const int32_t* increments, int32_t frames, const loop_bounds& loop) {
    // Only the wrap flags are filled here. The other fields keep the starting values
    // position_steps gives them, and the test reads a negative end_frame as a wave that did not
    // end.
    walked w;
    w.steps.wrapped.fill(0);
    for (int32_t i = 0; i < frames; ++i) {
        w.position[size_t(i)] = position;
        // The fraction has 15 bits and the phase keeps its upper 11, so 0x7FFF gives 0x7FF. Both
        // are stored before the increment is added, because a frame sounds where it stands and not
        // where it goes next.
        w.steps.phase[size_t(i)] = fraction >> 4;
        fraction += increments[i];
        // Without a carry the position is not compared with the loop at all. A voice at 500 in a
        // loop of 64 with fraction 0x10 and step 0x900 therefore stays there until its fifteenth
        // step carries; only then does it move to 501 and wrap to 437.
        if (fraction < 0x8000) continue;
        w.to.moved = true;
        position += fraction >> 15;
        fraction &= 0x7FFF;
        if (position < loop.length) continue;
        // An ending wave keeps its position at or past the length, with no subtraction. The frame
        // that ends is the one whose step got there, so it has already been given a position and
        // phase of its own.
        if (loop.ends) {
            w.steps.end_frame = i;
            break;
        }
        // The length comes off once, however far the step went. In the loop of one sample with
        // step 0x7FFFFF the first step reaches 256 and wraps to 255, still outside the loop.
        position -= loop.length;
        fraction += loop.wrap_fraction;
        // One carry is enough: a remainder of at most 0x7FFF plus the largest wrap fraction in the
        // cases, 63 * 512, is 65023, below two whole samples. The position is not checked again
        // after it. From position 3 with fraction 0x7FFF, the overfilling case steps to 7 with 512
        // left, wraps to 3, and 512 + 32256 carries it to 4, the loop's length, where it rests.
        if (fraction >= 0x8000) {
            position += 1;
            fraction &= 0x7FFF;
        }
        // The flag belongs to the frame whose step wrapped; the wrapped position is first seen in
        // the frame after it.
        w.steps.wrapped[size_t(i)] = 1;
        w.steps.any_wrapped = 1;
    }
    w.to.position = position;
    w.to.fraction = fraction;
    return w;
}

class LoopStepsWide : public ::testing::Test {
protected:
    void SetUp() override {
        if (!frame_passes_wide_supported()) GTEST_SKIP() << "no AVX2 on this machine";
    }
};

TEST_F(LoopStepsWide, CountedWrapsAndEndsMatchAFrameByFrameWalk) {
    struct step_case {
        const char* name;
        int64_t position;
        int32_t fraction;
        loop_bounds loop;
        int32_t increment;  // the held one, or the middle of a varying row
        // Decides whether the stepper is given a null row and the one increment, or a row of
        // differing increments.
        bool held;
    };
    // Many cases are placed around the vector's edges. From 56 in a loop of 64, a step of 0x8000
    // moves one sample a frame and wraps on frame index 7, so sub-blocks of 7 and 8 frames fall on
    // either side of the wrap. From 32 the same step wraps on index 31, which only the 32-frame
    // sub-block reaches.
    const std::array<step_case, 29> cases = {{
        {"a long loop never reached", 10, 0x1234, {4096, 0, false}, 0x9123, true},
        {"a loop wrapped mid-block", 60, 0x7000, {64, 0, false}, 0x10000, true},
        {"wraps several times with a wrap fraction", 0, 0, {64, 63 * 512, false}, 0x4A000, true},
        {"a wrap fraction that carries", 30, 0x7F00, {32, 40 * 512, false}, 0x12345, false},
        {"a loop shorter than the step", 0, 0x100, {1, 17 * 512, false}, 0x7FFFFF, true},
        {"a one-sample loop at a varying pitch", 5, 0, {1, 0, false}, 0x31000, false},
        {"a position past a shortened loop waits for a carry", 500, 0x10, {64, 0, false}, 0x900, true},
        {"the same with the carry mid-block", 500, 0x7000, {64, 0, false}, 0x2000, false},
        {"a step lands exactly on the loop's end", 62, 0, {64, 0, false}, 0x8000, true},
        {"a far position beyond 32 bits", int64_t{1} << 40, 0x7FFF, {100, 5 * 512, false}, 0x123456, true},
        {"an end mid-block", 90, 0x4000, {100, 0, true}, 0x14000, true},
        {"an end at the first frame", 99, 0x7FFF, {100, 0, true}, 0x100, true},
        {"an end at a varying pitch", 0, 0, {40, 0, true}, 0x28000, false},
        {"a zero-length wave ends at the first carry", 0, 0x7F00, {0, 0, true}, 0x200, true},
        {"rests below a carry", 7, 0, {8, 0, false}, 0, true},
        {"the slowest step", 63, 0x7000, {64, 0, false}, 128, true},
        {"a held wrap on the eighth frame, at a vector's edge", 56, 0, {64, 0, false}, 0x8000, true},
        {"a held wrap at the first frame whose wrap fraction carries", 63, 0x7F00, {64, 63 * 512, false}, 0x200, true},
        {"held wraps on the last frames of a short loop", 0, 0x10, {15, 9 * 512, false}, 0x3C000, true},
        {"held wraps whose step and wrap fraction just fill the loop", 0, 0x7FFF, {4, 63 * 512, false},
         (4 << 15) - 63 * 512, true},
        {"a held wrap whose step and wrap fraction overfill the loop by one, left at its end", 3, 0x7FFF,
         {4, 63 * 512, false}, (4 << 15) - 63 * 512 + 1, true},
        {"a held wrap from the loop's last sample at the first frame", 63, 0x7FFF, {64, 0, false}, 1, true},
        {"a held wrap on the thirty-second frame", 32, 0, {64, 0, false}, 0x8000, true},
        {"held wraps every few frames with a wrap fraction", 3, 0x1234, {5, 31 * 512, false}, 0x1C000, true},
        {"held wraps of a four-sample loop, the second on the sixth frame", 2, 0, {4, 0, false}, 0x8000, true},
        {"an odd start wrapping at a varying pitch", 61, 0x100, {64, 7 * 512, false}, 0x10000, false},
        {"an odd start before the loop, held", -7, 0x4000, {16, 0, false}, 0x18000, true},
        {"a held wrap of a loop of 2^17 samples", 131071, 0x7000, {131072, 0, false}, 0x9000, true},
        {"a held wrap of a loop just short of 2^16 samples", 65533, 0x7000, {65535, 63 * 512, false}, 0x9000, true},
    }};
    int32_t taken_once = 0;
    for (const step_case& c : cases) {
        for (const int32_t frames : sub_block_lengths) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << frames << " frames");
            alignas(32) std::array<int32_t, tg_max_frames> increments{};
            for (int32_t i = 0; i < frames; ++i) {
                // A varying row runs from half the increment to one and a half times it. For
                // 0x10000 the first two entries are 32768 and 32768 + 13591 = 46359. Adding one to
                // the divisor lets the full increment itself occur as an offset.
                increments[size_t(i)] = c.held ? c.increment : c.increment / 2 + (i * 0x3517) % (c.increment + 1);
            }
            const walked expected = walk(c.position, c.fraction, increments.data(), frames, c.loop);
            position_steps steps;
            // Values that no correct result holds, so the stepper has to write the flags and the
            // end frame itself even when nothing wraps or ends.
            steps.wrapped.fill(7);
            steps.any_wrapped = 7;
            steps.end_frame = 99;
            const stepped_position to = looped_steps_wide(c.position, c.fraction, c.held ? nullptr : increments.data(),
                                                          c.increment, frames, c.loop, steps);
            // Frames after the one that ends the wave have no defined steps, so the comparison
            // stops with that frame included.
            const int32_t stepped = expected.steps.end_frame >= 0 ? expected.steps.end_frame + 1 : frames;
            for (int32_t i = 0; i < stepped; ++i) {
                EXPECT_EQ(steps.position(i), expected.position[size_t(i)]) << "frame " << i;
                EXPECT_EQ(steps.phase[size_t(i)], expected.steps.phase[size_t(i)]) << "frame " << i;
                EXPECT_EQ(steps.wrapped[size_t(i)], expected.steps.wrapped[size_t(i)]) << "frame " << i;
            }
            EXPECT_EQ(steps.any_wrapped, expected.steps.any_wrapped);
            EXPECT_EQ(steps.end_frame, expected.steps.end_frame);
            EXPECT_EQ(to.position, expected.to.position);
            EXPECT_EQ(to.fraction, expected.to.fraction);
            EXPECT_EQ(to.moved, expected.to.moved);
            if (!c.held) continue;
            // The one-pass form of a single even wrap, where it takes the sub-block, steps it the same.
            position_steps once;
            once.wrapped.fill(7);
            stepped_position once_to;
            const bool taken =
                held_steps_wrapping_once_wide(c.position, c.fraction, c.increment, frames, c.loop, once, once_to);
            // Its form for steps that hold no wrap yet takes the same sub-blocks among those that reach the end of
            // a loop that does not end the wave, and leaves the same steps.
            const int32_t total = c.fraction + frames * c.increment;
            if (!c.loop.ends && c.position + (total >> 15) >= c.loop.length) {
                position_steps clear;
                clear.wrapped.fill(0);
                stepped_position clear_to;
                // Both forms must make the same choice, since the checks below use the first
                // form's answer for the second.
                ASSERT_EQ(held_steps_wrapping_once_clear(c.position, c.fraction, c.increment, frames, c.loop.length,
                                                         c.loop.wrap_fraction, clear, clear_to),
                          taken);
                if (taken) {
                    for (int32_t i = 0; i < frames; ++i) {
                        EXPECT_EQ(clear.position(i), expected.position[size_t(i)]) << "frame " << i;
                        EXPECT_EQ(clear.phase[size_t(i)], expected.steps.phase[size_t(i)]) << "frame " << i;
                    }
                    // Compares the whole array, so flags beyond the sub-block must still be zero
                    // as well.
                    EXPECT_EQ(clear.wrapped, expected.steps.wrapped);
                    EXPECT_EQ(clear.any_wrapped, 1);
                    EXPECT_EQ(clear.end_frame, -1);
                    EXPECT_EQ(clear_to.position, expected.to.position);
                    EXPECT_EQ(clear_to.fraction, expected.to.fraction);
                    EXPECT_EQ(clear_to.moved, expected.to.moved);
                }
            }
            if (!taken) continue;
            ++taken_once;
            // Accepting a sub-block is right only if the reference wrapped exactly once in it;
            // none, several or an end must be declined.
            EXPECT_EQ(std::count(expected.steps.wrapped.begin(), expected.steps.wrapped.end(), 1), 1);
            for (int32_t i = 0; i < frames; ++i) {
                EXPECT_EQ(once.position(i), expected.position[size_t(i)]) << "frame " << i;
                EXPECT_EQ(once.phase[size_t(i)], expected.steps.phase[size_t(i)]) << "frame " << i;
                EXPECT_EQ(once.wrapped[size_t(i)], expected.steps.wrapped[size_t(i)]) << "frame " << i;
            }
            EXPECT_EQ(once.any_wrapped, 1);
            EXPECT_EQ(once.end_frame, -1);
            EXPECT_EQ(once_to.position, expected.to.position);
            EXPECT_EQ(once_to.fraction, expected.to.fraction);
            EXPECT_EQ(once_to.moved, expected.to.moved);
        }
    }
    // Declining is allowed everywhere above, so without this a form that never accepted would
    // pass.
    EXPECT_GT(taken_once, 0);
}

}  // namespace
}  // namespace smu2000
