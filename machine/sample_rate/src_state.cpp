/*
 * Converts interleaved stereo between sample rates by reading buffered input at a fractional
 * position. src_setup chooses a filter table or plain copying, src_push appends input frames, and
 * src_pull makes output frames until the request is met or the input runs out. The position and
 * the most recent frames carry over between calls, so consecutive blocks join without a seam.
 */
#include "machine/sample_rate/src_state.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPassThroughTolerance = 1e-9;

size_t framesHeld(const SrcState& state) {
    return state.history.size() / 2;
}

// One output frame at the read position: the two phase rows around its fraction, interpolated tap by tap.
void filteredFrame(const SrcState& state, size_t newest, double fraction, float* out) {
    const SrcTable& table = *state.table;
    const double x = fraction * kSrcPhases;
    // The clamp keeps r + 1 at or below row kSrcPhases, should the product round up to kSrcPhases.
    const int32_t r = std::min(static_cast<int32_t>(x), kSrcPhases - 1);
    const float blend = static_cast<float>(x - r);
    const float* lower = table.row(r);
    const float* upper = table.row(r + 1);
    // Stops at the oldest frame held, so newest - j can't wrap below zero.
    const size_t taps = std::min(static_cast<size_t>(table.taps), newest + 1);
    float left = 0.0f;
    float right = 0.0f;
    for (size_t j = 0; j < taps; ++j) {
        const float c = lower[j] + (upper[j] - lower[j]) * blend;
        left += c * state.history[2 * (newest - j)];
        right += c * state.history[2 * (newest - j) + 1];
    }
    out[0] = left;
    out[1] = right;
}

// Frames older than the history before the read position are no longer needed.
void dropConsumed(SrcState& state) {
    // With 63 history frames and a position of 78.5, 15 frames are dropped and the position
    // becomes 63.5, which is still the same point in the input.
    const auto whole = static_cast<uint64_t>(state.position);
    if (whole <= state.history_frames) return;
    const size_t drop = std::min<size_t>(whole - state.history_frames, framesHeld(state));
    state.history.erase(state.history.begin(), state.history.begin() + static_cast<std::ptrdiff_t>(2 * drop));
    state.position -= static_cast<double>(drop);
}

}  // namespace

void src_setup(SrcState& state, double inputRate, double outputRate, size_t block) {
    const double ratio = inputRate / outputRate;
    if (std::abs(ratio - 1.0) < kPassThroughTolerance) {
        state.table.reset();
        // Exactly 1 keeps the position whole, so copying single frames loses nothing.
        state.ratio = 1.0;
        state.history_frames = 0;
    } else {
        auto table = std::make_unique<SrcTable>();
        src_design(*table, ratio);
        state.table = std::move(table);
        state.ratio = ratio;
        state.history_frames = static_cast<uint64_t>(state.table->taps - 1);
    }
    // Silence stands in for the input before the first push; the position starts just past it, on
    // the first real frame.
    state.history.assign(2 * state.history_frames, 0.0f);
    state.history.reserve(2 * state.history_frames + 2 * block);
    state.position = static_cast<double>(state.history_frames);
}

void src_free(SrcState& state) {
    state.table.reset();
    state.history = {};
}

void src_push(SrcState& state, const float* frames, size_t count) {
    state.history.insert(state.history.end(), frames, frames + 2 * count);
}

size_t src_pull(SrcState& state, float* out, size_t count) {
    size_t made = 0;
    for (; made < count; ++made) {
        const double whole = std::floor(state.position);
        const auto newest = static_cast<size_t>(whole);
        if (newest >= framesHeld(state)) break;
        if (state.table) {
            filteredFrame(state, newest, state.position - whole, out + 2 * made);
        } else {
            out[2 * made] = state.history[2 * newest];
            out[2 * made + 1] = state.history[2 * newest + 1];
        }
        state.position += state.ratio;
    }
    dropConsumed(state);
    return made;
}
