#pragma once

#include <algorithm>
#include <cstdint>

#include "synth/mu2000/tone_generator/interpolation_wide.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"
#include "synth/mu2000/tone_generator/wave_memory.hpp"

namespace smu2000 {

// A wrap takes a position at the loop's end back by the loop's length, to 0 or more, and a frame moves a position on
// by less than 2^16 (its phase stays inside 32 bits): so a wrapping sub-block's positions lie from the lower of the
// first and 0 to the first plus 2^16 a frame.
[[gnu::always_inline]] inline bool wrapped_within(const direct_wave& direct, int64_t first) {
    constexpr int64_t furthest = int64_t(tg_max_frames) << 16;
    return std::min<int64_t>(first, 0) >= direct.low && first <= direct.high - furthest;
}

// decode_ahead left the voice's decoder past the sub-block's last tap, its samples headed by the history before them:
// the window the run would assemble, already assembled in the plan. The lanes decode ahead only on machines whose
// interpolation runs eight frames to a vector.
[[gnu::always_inline]] inline bool tone_generator::interpolate_decoded_ahead(int32_t voice, const voice_plan& plan,
                                                                             int32_t frames, float* out,
                                                                             const count_interpolations& row) {
    tg_voice& v = voices_[size_t(voice)];
    const int32_t available = decode_ahead_head + plan.ahead_count;
    const int64_t window_start = v.decode_index - available;
    if (plan.first_pass || plan.steps.position(0) < window_start) return false;
    interpolate_frames_wide(view_of(plan.ahead.data(), window_start), plan.steps, frames, out, row);
    std::copy_n(plan.ahead.begin() + available - decode_ahead_head, decode_ahead_head, v.decode_history.begin());
    return true;
}

// Mostly a voice's sub-block runs on past its first pass without an end, and its positions lie where the wave lies
// in one piece of wave memory: the eight-frame interpolation reads it there, inlined into the voice's finish so that
// this way pays no call of its own. Positions only rise between wraps, so without a wrap the first and the last
// frame bound them. row is interpolations_for(frames); ends whether the steps reach the wave's end, read by the
// caller before its stores, so that it is not loaded again after them.
[[gnu::always_inline]] inline void tone_generator::interpolate_voice(int32_t voice, const voice_plan& plan, bool ends,
                                                                     int32_t frames, float* out,
                                                                     const count_interpolations& row) {
    const position_steps& steps = plan.steps;
    // Only a compressed wave is decoded ahead, and it has no positions read where it lies.
    if (plan.ahead_count >= 0) {
        if (interpolate_decoded_ahead(voice, plan, frames, out, row)) return;
    } else if (!ends && !plan.first_pass && frames > 0) [[likely]] {
        const direct_wave& direct = voices_[size_t(voice)].direct;
        const int64_t first = steps.position(0);
        if (steps.any_wrapped ? wrapped_within(direct, first)
                              : first >= direct.low && steps.position(frames - 1) <= direct.high) {
            interpolate_frames_wide(direct.view, steps, frames, out, row);
            return;
        }
    }
    interpolate_voice_apart(voice, plan, frames, out);
}

}  // namespace smu2000
