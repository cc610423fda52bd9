#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace smu2000 {

inline constexpr int32_t resampler_phases = 160;
inline constexpr int32_t resampler_taps = 32;
inline constexpr int32_t resampler_step = 147;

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
    // The input frames as left, right pairs; write_index is the newest one's slot, never below the taps less one.
    std::array<float, 2 * history_frames> history{};
    int32_t write_index = resampler_taps - 1;
    int32_t phase = 0;
    int32_t pending = 1;

    // Computes frames output frames as signed 16-bit left, right pairs, pulling the input frames they need
    // from source (called as source(left, right)) in order; four or two output frames are filtered at a time.
    template <class X_source>
    void render(X_source&& source, int16_t* out, int32_t frames) {
        cursor c{write_index, phase, pending};
        if (four_at_a_time()) {
            for (; frames >= 4; frames -= 4, out += 8) {
                make_room(c);
                render_four(source, c, out);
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
    // the compiler cannot see through, would otherwise send them through memory at every frame.
    struct cursor {
        int32_t write_index;
        int32_t phase;
        int32_t pending;
    };

    // Ahead of each group of output frames, so that no slot a group holds moves while it runs.
    void make_room(cursor& c) {
        if (c.write_index >= history_frames - room_ahead) [[unlikely]] c.write_index = keep_last_taps(c.write_index);
    }

    template <class X_source>
    void pull_pending(X_source& source, cursor& c) {
        for (; c.pending > 0; --c.pending) {
            const auto w = size_t(++c.write_index);
            float left = 0.0f;
            float right = 0.0f;
            source(left, right);
            history[2 * w] = left;
            history[2 * w + 1] = right;
        }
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

    // Four output frames. Frame i's phase is first_phase + i steps, wrapped once for every input it moves on, so
    // how many inputs its newest lies past the first one's is that sum over the phase count; the inputs are pulled
    // in the order the frames take them, the ones the next frame needs left pending.
    template <class X_source>
    void render_four(X_source& source, cursor& c, int16_t* out) {
        pull_pending(source, c);
        const int32_t first_index = c.write_index;
        const int32_t first_phase = c.phase;
        const auto phase_after = [first_phase](uint32_t steps) {
            return uint32_t(first_phase) + steps * uint32_t(resampler_step);
        };
        std::array<int32_t, 4> offsets;
        for (size_t i = 0; i < 4; ++i) offsets[i] = int32_t(phase_after(uint32_t(i)) / uint32_t(resampler_phases));
        c.pending = offsets[3];
        pull_pending(source, c);
        c.pending = int32_t(phase_after(4) / uint32_t(resampler_phases)) - offsets[3];
        c.phase = int32_t(phase_after(4) % uint32_t(resampler_phases));
        filter_four(first_index, first_phase, offsets, out);
    }

    // Whether render_four can run here.
    static bool four_at_a_time();

    // Filters the output frame whose newest input sits at slot newest with phase first_phase, and the one after
    // it with second_phase, whose newest input is the next slot when moved; writes both as four samples.
    void filter_pair(int32_t newest, int32_t first_phase, int32_t second_phase, bool moved, int16_t* out) const;
    // Filters four output frames, the first one's newest input at slot newest with phase first_phase; writes them
    // as eight samples.
    void filter_four(int32_t newest, int32_t first_phase, const std::array<int32_t, 4>& offsets, int16_t* out) const;
};

// Designs the filter table and empties the state.
void mu2000_resampler_init(mu2000_resampler& resampler);

}  // namespace smu2000
