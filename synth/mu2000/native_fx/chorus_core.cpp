/*
 * Runs a stereo chorus one sub-block at a time: the inputs pass their filter chains, four taps
 * read two ring memories, the memories take words summed from the filtered inputs and the tap
 * feedback, and the outputs mix the filtered inputs with the taps. run fixes that order, and the
 * reads and writes of a sub-block share one write_pos_ that moves on at its end. apply_settings
 * must follow a change of the tap delays or feedbacks, since the read order and the sub-block
 * length are derived there.
 */
#include "synth/mu2000/native_fx/chorus_core.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/delay_word_lanes.hpp"
#include "synth/mu2000/native_fx/modulated_tap.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

namespace {

// The gains of the memories' words: the left from both inputs and taps 0 and 1, the right from the right input and
// taps 2 and 3.
struct word_gains {
    float left_left, right_left, right_right;
    std::array<float, 4> feedback;
};

// Eight frames from x on, or the first n of them (lanes holding first_lanes(n)) where n is below 8.
BLOCK_LANES_AVX2 inline wide_lanes first_frames(const float* x, int32_t n, __m256i lanes) {
    // The masked load does not touch the floats past the first n and gives 0 in their lanes, so a
    // short last group cannot run off the end of the source.
    return n == 8 ? _mm256_loadu_ps(x) : _mm256_maskload_ps(x, lanes);
}

// Both memories' words eight frames at a time, the last group masked, summed as the four-lane form sums them and
// taken through the joined truncation and delay-memory step.
BLOCK_LANES_AVX2 void write_memories_wide(const word_gains& g, float* left, float* right, uint32_t position,
                                          const float* fl, const float* fr, const float (*taps)[max_block_frames],
                                          int32_t frames) {
    constexpr uint32_t mask = chorus_core::memory_mask;
    for (int32_t j = 0; j < frames; j += 8) {
        // 20 frames run as groups of 8, 8 and 4.
        const int32_t n = std::min(frames - j, 8);
        const __m256i lanes = first_lanes(n);
        const wide_lanes x = first_frames(fl + j, n, lanes), y = first_frames(fr + j, n, lanes);
        const wide_lanes t0 = first_frames(taps[0] + j, n, lanes), t1 = first_frames(taps[1] + j, n, lanes);
        const wide_lanes t2 = first_frames(taps[2] + j, n, lanes), t3 = first_frames(taps[3] + j, n, lanes);
        // The brackets matter: float addition is not associative, so the sums must group as
        // left_word and right_word do for the paths to round alike.
        const wide_lanes wl =
            ((x * wide_all(g.left_left) + y * wide_all(g.right_left)) + t0 * wide_all(g.feedback[0])) +
            t1 * wide_all(g.feedback[1]);
        const wide_lanes wr =
            (y * wide_all(g.right_right) + t2 * wide_all(g.feedback[2])) + t3 * wide_all(g.feedback[3]);
        // The position stays unmasked here; the ring stores wrap it, also where a group straddles
        // the end of the ring.
        const uint32_t w = position + uint32_t(j);
        if (n == 8) {
            store_ring_wide(left, mask, w, truncated_delay_word(wl));
            store_ring_wide(right, mask, w, truncated_delay_word(wr));
        } else {
            // A short group stores n words only: the ring places after them still hold the oldest
            // words, which a long delay may yet read.
            store_ring_first(left, mask, w, truncated_delay_word(wl), n);
            store_ring_first(right, mask, w, truncated_delay_word(wr), n);
        }
    }
}

// The outputs' gains: each side's dry gain, its two taps' gains and its wet gain.
struct mix_gains {
    std::array<float, 2> dry;
    std::array<float, 4> tap;
    std::array<float, 2> wet;
};

// The dry and wet mix eight frames at a time, the last group masked, as the four-lane form forms it.
BLOCK_LANES_AVX2 void mix_outputs_wide(const mix_gains& g, const float* fl, const float* fr,
                                       const float (*taps)[max_block_frames], float* out_left, float* out_right,
                                       int32_t frames) {
    for (int32_t j = 0; j < frames; j += 8) {
        const int32_t n = std::min(frames - j, 8);
        const __m256i lanes = first_lanes(n);
        // The two taps are summed with their own gains, then scaled by the wet gain, then added to
        // the dry signal; the result is truncated once, at the end.
        const wide_lanes left =
            truncate_24(first_frames(fl + j, n, lanes) * wide_all(g.dry[0]) +
                        (first_frames(taps[0] + j, n, lanes) * wide_all(g.tap[0]) +
                         first_frames(taps[1] + j, n, lanes) * wide_all(g.tap[1])) * wide_all(g.wet[0]));
        const wide_lanes right =
            truncate_24(first_frames(fr + j, n, lanes) * wide_all(g.dry[1]) +
                        (first_frames(taps[2] + j, n, lanes) * wide_all(g.tap[2]) +
                         first_frames(taps[3] + j, n, lanes) * wide_all(g.tap[3])) * wide_all(g.wet[1]));
        if (n == 8) {
            _mm256_storeu_ps(out_left + j, left);
            _mm256_storeu_ps(out_right + j, right);
        } else {
            // Output samples past the last frame keep their values.
            _mm256_maskstore_ps(out_left + j, lanes, left);
            _mm256_maskstore_ps(out_right + j, lanes, right);
        }
    }
}

}  // namespace

chorus_core::chorus_core() : memory_left_(memory_words), memory_right_(memory_words) {}

// Derives the feedback flags and the sub-block length from the public tap fields, so those must be
// set first. If taps 0 and 2 feed back with delays of 40 and 12, the sub-block is 12 frames, or
// max_block_frames if that is less.
void chorus_core::apply_settings(const std::array<int32_t, 4>& tap_memory_setting) {
    tap_memory = {0, 0, uint8_t(tap_memory_setting[2] != 0), uint8_t(tap_memory_setting[3] != 0)};
    block_size_ = max_block_frames;
    for (size_t tap = 0; tap < 4; ++tap) {
        tap_feeds_back_[tap] = tap_feedback[tap] != 0.0f;
        // Frame j of a tap with delay d reads the word written d frames before it. That word is
        // already in memory when the sub-block starts only if j < d, so a feedback tap limits the
        // length to its delay.
        if (tap_feeds_back_[tap] && tap_delay[tap] < block_size_) block_size_ = tap_delay[tap];
    }
    // A feedback delay of 0 or less would otherwise leave a sub-block without frames. At delay 0
    // the tap reads the place about to be overwritten, which holds the word from 4096 samples ago.
    block_size_ = std::max(block_size_, 1);
}

// Clears the signal history only: gains, delays, feedback flags and the sub-block length stay as
// apply_settings left them.
void chorus_core::reset() {
    memory_left_.zero();
    memory_right_.zero();
    write_pos_ = 0;
    for (filter_chain& c : chain) c.clear_history();
    tap3_delay_sample_ = 0.0f;
}

void chorus_core::read_tap(size_t tap, const float* control, float* out, int32_t frames) const {
    const aligned_buffer& m = tap_memory[tap] ? memory_right_ : memory_left_;
    // The subtraction may wrap below 0, which is harmless because 2^32 is a multiple of the ring's
    // 4096 words: position 10 less delay 100 masks to 4006.
    const uint32_t start = write_pos_ - static_cast<uint32_t>(tap_delay[tap]);
    const float depth = tap_depth[tap];
    // An unmodulated tap copies whole words without interpolation and does not read control.
    if (depth == 0.0f) {
        for (int32_t j = 0; j < frames; ++j) out[j] = m[(start + uint32_t(j)) & memory_mask];
        return;
    }
    read_modulated_tap(m.data(), memory_mask, control, depth, start, out, frames);
}

// Both memories' words: each depends on its own frame only, so eight run at a time where AVX2 is there, else four
// at a time and the rest one by one.
void chorus_core::write_memories(const float* fl, const float* fr, const float (*taps)[max_block_frames],
                                 int32_t frames) {
    if (wide_block_lanes_supported()) {
        // The members are filled by position, so this list must keep the order in which word_gains
        // declares them.
        const word_gains gains{left_to_memory_left, right_to_memory_left, right_to_memory_right, tap_feedback};
        write_memories_wide(gains, memory_left_.data(), memory_right_.data(), write_pos_, fl, fr, taps, frames);
        return;
    }
    // c turns a gain into the operand type, four equal lanes or the plain float, so one formula
    // serves both loops below.
    const auto left_word = [&](auto x, auto y, auto t0, auto t1, auto c) {
        return ((x * c(left_to_memory_left) + y * c(right_to_memory_left)) + t0 * c(tap_feedback[0])) +
               t1 * c(tap_feedback[1]);
    };
    const auto right_word = [&](auto y, auto t2, auto t3, auto c) {
        return (y * c(right_to_memory_right) + t2 * c(tap_feedback[2])) + t3 * c(tap_feedback[3]);
    };
    const auto lanes = [](float v) { return all_lanes(v); };
    const auto scalar = [](float v) { return v; };
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const auto at = [&](const float* x) { return _mm_loadu_ps(x + j); };
        const uint32_t w = write_pos_ + uint32_t(j);
        const block_lanes wl = left_word(at(fl), at(fr), at(taps[0]), at(taps[1]), lanes);
        const block_lanes wr = right_word(at(fr), at(taps[2]), at(taps[3]), lanes);
        // Truncation to 24 bits comes before the rounding to a delay word; truncated_delay_word
        // joins the same two steps for the eight-lane path.
        store_ring(memory_left_.data(), memory_mask, w, round_delay_word(truncate_24(wl)));
        store_ring(memory_right_.data(), memory_mask, w, round_delay_word(truncate_24(wr)));
    }
    for (; j < frames; ++j) {
        // These words are stored by plain indexing, so the position is masked here.
        const uint32_t w = (write_pos_ + uint32_t(j)) & memory_mask;
        memory_left_[w] = round_delay_word(truncate_24(left_word(fl[j], fr[j], taps[0][j], taps[1][j], scalar)));
        memory_right_[w] = round_delay_word(truncate_24(right_word(fr[j], taps[2][j], taps[3][j], scalar)));
    }
}

// The dry and wet mix of each frame, eight frames at a time where AVX2 is there, else four at a time and the rest
// one by one.
void chorus_core::mix_outputs(const float* fl, const float* fr, const float (*taps)[max_block_frames],
                              float* out_left, float* out_right, int32_t frames) const {
    if (wide_block_lanes_supported()) {
        mix_outputs_wide({dry_gain, tap_out_gain, wet_gain}, fl, fr, taps, out_left, out_right, frames);
        return;
    }
    const auto mix = [&](auto dry, auto a, auto b, size_t side, auto c) {
        // Side 0 takes the gains of taps 0 and 1, side 1 those of taps 2 and 3, matching the taps
        // passed in below.
        const size_t t = 2 * side;
        return dry * c(dry_gain[side]) + (a * c(tap_out_gain[t]) + b * c(tap_out_gain[t + 1])) * c(wet_gain[side]);
    };
    const auto lanes = [](float v) { return all_lanes(v); };
    const auto scalar = [](float v) { return v; };
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const auto at = [&](const float* x) { return _mm_loadu_ps(x + j); };
        _mm_storeu_ps(out_left + j, truncate_24(mix(at(fl), at(taps[0]), at(taps[1]), 0, lanes)));
        _mm_storeu_ps(out_right + j, truncate_24(mix(at(fr), at(taps[2]), at(taps[3]), 1, lanes)));
    }
    for (; j < frames; ++j) {
        out_left[j] = truncate_24(mix(fl[j], taps[0][j], taps[1][j], 0, scalar));
        out_right[j] = truncate_24(mix(fr[j], taps[2][j], taps[3][j], 1, scalar));
    }
}

// frames must be at least 1, since the tap 3 delay reads the last frame, and no more than
// block_size(), or feedback taps would read words that are not written yet.
void chorus_core::run(const float* in_left, const float* in_right, const std::array<const float*, 4>& control,
                      float* out_left, float* out_right, int32_t frames, bool delay_tap3) {
    float fl[max_block_frames];
    float fr[max_block_frames];
    // The zeros are needed: write_memories multiplies all four taps, including those not read yet,
    // and an uninitialised NaN would survive a feedback gain of 0.
    float taps[4][max_block_frames] = {};
    run_filter_chain_pair(chain, input_gain, in_left, in_right, fl, fr, frames);
    auto read = [&](size_t tap) {
        read_tap(tap, control[tap], taps[tap], frames);
        if (tap != 3 || !delay_tap3) return;
        float* t = taps[3];
        const float last = t[frames - 1];
        // Moving from the end keeps each sample until it is copied: {a, b, c} with h held becomes
        // {h, a, b}, and c is held for the next sub-block. If tap 3 feeds back, its feedback is
        // late by the same sample.
        for (int32_t j = frames - 1; j > 0; --j) t[j] = t[j - 1];
        t[0] = tap3_delay_sample_;
        tap3_delay_sample_ = last;
    };
    // Taps that feed back are part of the words about to be written, so they must be read first.
    for (size_t tap = 0; tap < 4; ++tap) {
        if (tap_feeds_back_[tap]) read(tap);
    }
    write_memories(fl, fr, taps, frames);
    // The other taps may have delays shorter than the sub-block: with delay 3, frame 10 reads the
    // word of frame 7, which exists only after the write.
    for (size_t tap = 0; tap < 4; ++tap) {
        if (!tap_feeds_back_[tap]) read(tap);
    }
    mix_outputs(fl, fr, taps, out_left, out_right, frames);
    // Moves on only now, because both read passes and the write count from the same start.
    write_pos_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
