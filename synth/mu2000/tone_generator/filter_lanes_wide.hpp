#pragma once

#include <cstdint>

#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {

// Whether this machine filters two groups to a vector.
bool filter_lanes_wide_supported();

// The filter chain of a render class (0-3) over a batch's groups (1 to batch_groups), eight voices to a vector: the
// same single-precision steps, in the same order, as four to a vector. lanes holds four voices per group (the
// unused ones a spare), outs each lane's output row (32-byte aligned), rendered their frames rendered, and the four
// have room for an even number of groups; each lane's output row takes the filtered samples times the gains, and its
// filter state is stored back.
void filter_batch_wide(int32_t render_class, tg_voice* const* lanes, float* const* outs, group_buffer* buffers,
                       const int32_t* rendered, int32_t groups, int32_t frames);

}  // namespace smu2000
