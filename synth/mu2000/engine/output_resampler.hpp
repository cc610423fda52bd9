#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace smu2000 {

inline constexpr int32_t resampler_phases = 160;
inline constexpr int32_t resampler_taps = 32;
inline constexpr int32_t resampler_step = 147;

// One group of four output frames by its first frame's phase: for each lane (frame by frame, left then right) the
// place of its input in the inputs from the first frame's newest on, whether the four frames' newest inputs are
// four consecutive frames (the places then being the lanes' own), how many inputs the next group's first frame moves
// on, and its phase.
struct four_frame_step {
    alignas(32) std::array<int32_t, 8> picks{};
    bool consecutive = false;
    int32_t advance = 0;
    int32_t next_phase = 0;
};

// 44.1 kHz to 48 kHz with a fixed 160-phase windowed-sinc filter: 160 output frames for every 147 input frames.
struct mu2000_resampler {
    // The input frames held in one unbroken run, oldest first, each stored once; when the newest comes within
    // room_ahead frames of the end, the last taps' worth moves back to the start. room_ahead covers the inputs one
    // group of output frames pulls and the frames its filter reads past its first frame's newest.
    static constexpr int32_t history_frames = 288;
    static constexpr int32_t room_ahead = 16;

    std::array<std::array<float, resampler_taps>, resampler_phases> coefficients{};
    // For four output frames from each first phase on, tap by tap: the four frames' coefficients, each twice (for
    // left and right), in the lanes the four frames are filtered in.
    alignas(32) std::array<std::array<float, 8 * resampler_taps>, resampler_phases> four_frame_coefficients{};
    std::array<four_frame_step, resampler_phases> four_frame_steps{};
    // The input frames as left, right pairs; write_index is the newest one's slot, never below the taps less one.
    std::array<float, 2 * history_frames> history{};
    int32_t write_index = resampler_taps - 1;
    int32_t phase = 0;
    int32_t pending = 1;

    // Computes frames output frames as signed 16-bit left, right pairs, pulling the input frames they need from
    // source in order, called as source(pairs, count) to write the next count input frames as left, right pairs;
    // a call pulls no input past the newest its last frame reads. Four or two output frames are filtered at a time.
    template <class X_source>
    void render(X_source&& source, int16_t* out, int32_t frames) {
        cursor c{write_index, phase, pending};
        if (four_at_a_time()) {
            while (frames >= 4) {
                const int32_t groups = fitting_groups(c, frames / 4);
                render_fours(source, c, out, groups);
                frames -= 4 * groups;
                out += 8 * groups;
            }
        }
        for (; frames >= 2; frames -= 2, out += 4) {
            make_room(c);
            pull_pending(source, c);
            const cursor first = c;
            advance(c);
            pull_pending(source, c);
            filter_pair(first.write_index, first.phase, c.phase, c.write_index != first.write_index, out);
            advance(c);
        }
        if (frames == 1) {
            make_room(c);
            pull_pending(source, c);
            int16_t pair[4];
            filter_pair(c.write_index, c.phase, c.phase, false, pair);
            out[0] = pair[0];
            out[1] = pair[1];
            advance(c);
        }
        write_index = c.write_index;
        phase = c.phase;
        pending = c.pending;
    }

    // Computes one output frame.
    template <class X_source>
    void run(X_source&& source, int16_t* out) {
        render(source, out, 1);
    }

private:
    // The write index, phase and pending count while a render runs: held in locals, as the source's calls, which
    // the compiler cannot see through, would otherwise send them through memory.
    struct cursor {
        int32_t write_index;
        int32_t phase;
        int32_t pending;
    };

    // Ahead of each pair of output frames, so that no slot a pair holds moves while it runs.
    void make_room(cursor& c) {
        if (c.write_index >= history_frames - room_ahead) [[unlikely]] c.write_index = keep_last_taps(c.write_index);
    }

    // How many of wanted groups of four output frames run in one go: as many as have their inputs and the frames
    // their filter reads past the last group's first newest in the slots left, after moving the held taps back to
    // the start when that lets more of them run.
    int32_t fitting_groups(cursor& c, int32_t wanted) {
        const auto fit = [&c] { return (history_frames - 4 - (c.write_index + c.pending)) / 4; };
        if (fit() < wanted && c.write_index > resampler_taps - 1) c.write_index = keep_last_taps(c.write_index);
        return std::min(wanted, fit());
    }

    template <class X_source>
    void pull_pending(X_source& source, cursor& c) {
        if (c.pending == 0) return;
        source(history.data() + 2 * size_t(c.write_index + 1), c.pending);
        c.write_index += c.pending;
        c.pending = 0;
    }

    // Moves the taps' worth of frames up to slot newest to the start; returns the newest one's new slot.
    int32_t keep_last_taps(int32_t newest);

    // The phase stays below the phase count and the step is below it too, so a frame moves on by one input at most.
    static void advance(cursor& c) {
        c.phase += resampler_step;
        if (c.phase >= resampler_phases) {
            ++c.pending;
            c.phase -= resampler_phases;
        }
    }

    // groups groups of four output frames. Their inputs are pulled at once: the last frame's newest lies
    // (phase + 147 (4 groups - 1)) / 160 inputs past the first frame's, as each frame moves on by the wraps of its
    // phase; the inputs the next frame needs are left pending.
    template <class X_source>
    void render_fours(X_source& source, cursor& c, int16_t* out, int32_t groups) {
        int32_t newest = c.write_index + c.pending;
        c.pending += int32_t((uint32_t(c.phase) + uint32_t(resampler_step) * uint32_t(4 * groups - 1)) /
                             uint32_t(resampler_phases));
        pull_pending(source, c);
        int32_t p = c.phase;
        for (int32_t g = 0; g < groups; ++g, out += 8) {
            const four_frame_step& step = four_frame_steps[size_t(p)];
            filter_four(newest, p, step, out);
            newest += step.advance;
            p = step.next_phase;
        }
        c.pending = newest - c.write_index;
        c.phase = p;
    }

    // Whether render_four can run here.
    static bool four_at_a_time();

    // Filters the output frame whose newest input sits at slot newest with phase first_phase, and the one after
    // it with second_phase, whose newest input is the next slot when moved; writes both as four samples.
    void filter_pair(int32_t newest, int32_t first_phase, int32_t second_phase, bool moved, int16_t* out) const;
    // Filters the four output frames of step, the first one's newest input at slot newest with phase first_phase;
    // writes them as eight samples.
    void filter_four(int32_t newest, int32_t first_phase, const four_frame_step& step, int16_t* out) const;
};

// count frames of left and right as left, right pairs.
void interleave_frames(const float* left, const float* right, float* pairs, int32_t count);

// Designs the filter table and empties the state.
void mu2000_resampler_init(mu2000_resampler& resampler);

}  // namespace smu2000
