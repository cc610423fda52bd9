#pragma once

#include <cstdint>

#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {

// A looping voice's loop as its stepping sees it: the length L, what a wrap adds to the fraction
// (loop_fraction x 512) and whether reaching L ends the wave instead of wrapping it.
struct loop_bounds {
    int64_t length = 0;
    int32_t wrap_fraction = 0;
    bool ends = false;
};

// Where a voice stands after a sub-block's steps, and whether any frame carried into the position.
struct stepped_position {
    int64_t position = 0;
    int32_t fraction = 0;
    bool moved = false;
};

// The steps of a voice in its loop over 1 to 32 frames (for machines with AVX2), for a sub-block in which a frame
// may reach the loop's end: from position and fraction moved by increments (zeros past the last frame up to the next
// multiple of eight) or, when increments is null, by held_increment throughout. The wraps and the end are found by
// counting the frames to them from the running sums of the increments, and each frame's position and phase follow
// from its sum and the wraps before it: the same steps as carrying the phase frame by frame, one wrap at most per
// frame, stopping at the end frame.
stepped_position looped_steps_wide(int64_t position, int32_t fraction, const int32_t* increments,
                                   int32_t held_increment, int32_t frames, const loop_bounds& loop,
                                   position_steps& steps);

// The same for held_increment throughout where it wraps exactly once within the sub-block and every wrap brings the
// position back short of the loop's end (the usual sub-block of a voice held in a short loop), in one pass over the
// frames; false, with nothing written, for the others.
bool held_steps_wrapping_once_wide(int64_t position, int32_t fraction, int32_t increment, int32_t frames,
                                   const loop_bounds& loop, position_steps& steps, stepped_position& to);

}  // namespace smu2000
