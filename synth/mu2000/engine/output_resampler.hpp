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
    // One slot more than the taps, so that the frame pulled for a second output frame never overwrites the
    // first one's oldest tap and both can be filtered side by side.
    static constexpr int32_t ring_slots = resampler_taps + 1;

    std::array<std::array<float, resampler_taps>, resampler_phases> coefficients{};
    // The newest input frames as left, right pairs, each pair stored at slot i and i + ring_slots (slot 0 also
    // at 2 * ring_slots), so that the taps of two consecutive output frames read one unbroken run.
    std::array<float, 2 * (2 * ring_slots + 1)> history{};
    int32_t write_index = 0;
    int32_t phase = 0;
    int32_t pending = 1;

    // Computes frames output frames as signed 16-bit left, right pairs, pulling the input frames they need
    // from source (called as source(left, right)) in order; two output frames are filtered at a time.
    template <class X_source>
    void render(X_source&& source, int16_t* out, int32_t frames) {
        for (; frames >= 2; frames -= 2, out += 4) {
            pull_pending(source);
            const int32_t first_index = write_index;
            const int32_t first_phase = phase;
            advance();
            pull_pending(source);
            filter_pair(first_index, first_phase, phase, write_index != first_index, out);
            advance();
        }
        if (frames == 1) {
            pull_pending(source);
            int16_t pair[4];
            filter_pair(write_index, phase, phase, false, pair);
            out[0] = pair[0];
            out[1] = pair[1];
            advance();
        }
    }

    // Computes one output frame.
    template <class X_source>
    void run(X_source&& source, int16_t* out) {
        render(source, out, 1);
    }

private:
    template <class X_source>
    void pull_pending(X_source& source) {
        for (; pending > 0; --pending) {
            write_index = (write_index + 1) % ring_slots;
            const auto w = size_t(write_index);
            float left = 0.0f;
            float right = 0.0f;
            source(left, right);
            history[2 * w] = history[2 * (w + ring_slots)] = left;
            history[2 * w + 1] = history[2 * (w + ring_slots) + 1] = right;
            if (w == 0) {
                history[4 * ring_slots] = left;
                history[4 * ring_slots + 1] = right;
            }
        }
    }

    void advance() {
        phase += resampler_step;
        if (phase >= resampler_phases) {
            pending += phase / resampler_phases;
            phase %= resampler_phases;
        }
    }

    // Filters the output frame whose newest input sits at slot newest with phase first_phase, and the one after
    // it with second_phase, whose newest input is the next slot when moved; writes both as four samples.
    void filter_pair(int32_t newest, int32_t first_phase, int32_t second_phase, bool moved, int16_t* out) const;
};

// Designs the filter table and empties the state.
void mu2000_resampler_init(mu2000_resampler& resampler);

}  // namespace smu2000
