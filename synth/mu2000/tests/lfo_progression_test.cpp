// What a voice's LFO does over a sub-block, found from its ends, against frame-by-frame walks: whether a step lands
// among the skipped phases, and whether the pitch offset holds, next to the skipped window, the triangle's turns and
// the saw's wrap.
#include "synth/mu2000/tone_generator/lfo_progression.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace smu2000 {
namespace {

constexpr std::array<int32_t, 9> sub_block_lengths = {1, 2, 3, 7, 8, 9, 16, 31, 32};

// The wave's value at a phase, written out from the waves: a saw rising over the whole cycle, a triangle a quarter
// turn on, rising to 0xFFE over half the cycle and falling back over the other half.
int32_t wave_source(int32_t phase, bool triangle) {
    if (!triangle) return phase >> 6;
    const int32_t x = (phase + 0x10000) & 0x3FFFF;
    return x < 0x20000 ? (x >> 5) & 0xFFE : 0xFFE - ((x >> 5) & 0xFFE);
}

TEST(LfoProgression, AStepLandsInTheSkippedWindowExactlyWhenAWalkMeetsIt) {
    struct land_case {
        int32_t start, rate;
    };
    // Below the window by less and more than a sub-block's travel, inside it, just past it, in a later block, and
    // the widest steps that cannot pass over it.
    const std::array<land_case, 10> cases = {{{0x1FFF, 1},
                                              {0x2000, 0},
                                              {0x203F, 0},
                                              {0x2040, 0},
                                              {0x1F00, 5},
                                              {0x1800, 64},
                                              {0x1FC1, 63},
                                              {0x2040, 64},
                                              {0x3FFFF - 0x2000, 40},
                                              {0x26000 - 100, 3}}};
    for (const land_case& c : cases) {
        for (const int32_t frames : sub_block_lengths) {
            SCOPED_TRACE(::testing::Message() << "start " << c.start << " rate " << c.rate << " frames " << frames);
            bool lands = false;
            for (int32_t k = 1; k <= frames; ++k) {
                const int32_t place = (c.start + k * c.rate) % 0x4000;
                lands |= place >= 0x2000 && place < 0x2040;
            }
            EXPECT_EQ(lfo_steps_land(c.start, c.rate, frames), lands);
        }
    }
    EXPECT_TRUE(lfo_steps_land(0, 65, 1)) << "a step wider than the window is left to the walk";
}

TEST(LfoProgression, AnOffsetFoundToHoldHoldsAtEveryFrame) {
    struct hold_case {
        int32_t start, rate, depth, shift;
        bool triangle;
        bool holds_over_32;  // what the ends tell over 32 frames
    };
    // The triangle's peak lies at phase 0x10000 and its trough at 0x30000, the saw wraps at 0x40000. Across the peak
    // with the wide depth the ends match while the middle rises, so only the walk can tell; the last case reaches
    // the peak on its last frame and is left to the walk too, though its offset holds.
    const std::array<hold_case, 8> cases = {{{0x10000 - 496, 32, 127, 9, true, false},
                                             {0x30000 - 496, 32, 127, 9, true, false},
                                             {0x3FFFF - 100, 7, 1, 12, false, false},
                                             {0x08000, 1, 40, 12, true, true},
                                             {0x08000, 40, 127, 9, true, false},
                                             {0x20000, 2, 1, 12, false, true},
                                             {0x12345, 0, 127, 9, true, true},
                                             {0x10000 - 31, 1, 1, 12, true, false}}};
    for (const hold_case& c : cases) {
        const lfo_pitch_shape shape{c.depth, c.shift, c.triangle};
        for (const int32_t frames : sub_block_lengths) {
            SCOPED_TRACE(::testing::Message() << "start " << c.start << " rate " << c.rate << " frames " << frames);
            bool same = true;
            const int32_t first = ((wave_source(c.start, c.triangle) - 2048) * c.depth) >> c.shift;
            for (int32_t i = 0; i < frames; ++i) {
                const int32_t phase = (c.start + i * c.rate) & 0x3FFFF;
                const int32_t offset = ((wave_source(phase, c.triangle) - 2048) * c.depth) >> c.shift;
                EXPECT_EQ(lfo_pitch_offset(phase, shape), offset) << i;
                same &= offset == first;
            }
            const bool holds = lfo_offset_holds(c.start, c.rate, frames, shape);
            if (holds) {
                EXPECT_TRUE(same);
            }
            if (frames == 32) {
                EXPECT_EQ(holds, c.holds_over_32);
            }
        }
    }
}

TEST(LfoProgression, AnOffsetsEndIsTheLastPhaseOfItsRunOnTheSlope) {
    struct end_case {
        int32_t depth, shift;
        bool triangle;
    };
    const std::array<end_case, 6> cases = {
        {{127, 9, false}, {3, 12, false}, {40, 9, true}, {127, 12, true}, {3, 9, true}, {101, 12, false}}};
    // Phases across the cycle, and next to the triangle's peak and trough and the saw's wrap.
    std::vector<int32_t> phases = {0, 63, 64, 0xFFFF, 0x10000, 0x2FFFF, 0x30000, 0x3FFC0, 0x3FFFF};
    for (int32_t p = 5; p < 0x40000; p += 509) phases.push_back(p);
    for (const end_case& c : cases) {
        const lfo_pitch_shape shape{c.depth, c.shift, c.triangle};
        const auto offset_at = [&c](int32_t phase) {
            return ((wave_source(phase & 0x3FFFF, c.triangle) - 2048) * c.depth) >> c.shift;
        };
        // A slope ends at the triangle's peak and trough, and the saw's at the cycle's end.
        const auto slope_ends_at = [&c](int32_t phase) {
            return c.triangle ? (phase + 1 - 0x10000) % 0x20000 == 0 : (phase + 1) % 0x40000 == 0;
        };
        for (const int32_t phase : phases) {
            SCOPED_TRACE(::testing::Message() << "phase " << phase << " depth " << c.depth << " triangle "
                                              << c.triangle);
            // The wave's value is the same over each 64 phases from a multiple of 64: walk those.
            int32_t end = phase | 63;
            while (!slope_ends_at(end) && offset_at(end + 1) == offset_at(phase)) end += 64;
            EXPECT_EQ(lfo_offset_end(phase, shape), end);
        }
    }
}

// The frames of a progression whose phases stay at or below an end, against stepping the phases one by one: every
// rate that cannot pass the skipped values, every end up to 2047 past the start, from starts that lie at either end
// of the cycle and past it.
TEST(LfoProgression, TheFramesThroughAnEndAreThoseWhosePhasesStayAtOrBelowIt) {
    for (const int32_t start : {0, 0x1FFF, 0x3FFFF}) {
        for (int32_t rate = 1; rate <= 64; ++rate) {
            int32_t frames = 0, phase = start;
            for (int32_t end = start; end < start + 2048; ++end) {
                while (phase + rate <= end) {
                    phase += rate;
                    ++frames;
                }
                ASSERT_EQ(lfo_frames_through(start, rate, end), frames + 1)
                    << "start " << start << " rate " << rate << " end " << end;
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
