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
    std::array<std::array<float, resampler_taps>, resampler_phases> coefficients{};
    // The newest input frames, each stored twice (at i and i + 32) so that the 32 taps read one unbroken run.
    std::array<float, 2 * resampler_taps> left_history{};
    std::array<float, 2 * resampler_taps> right_history{};
    int32_t write_index = 0;
    int32_t phase = 0;
    int32_t pending = 1;

    // Computes one output frame as signed 16-bit left, right, pulling the input frames it still needs from
    // source (called as source(left, right)) first.
    template <class X_source>
    void run(X_source&& source, int16_t* out) {
        for (; pending > 0; --pending) {
            write_index = (write_index + 1) % resampler_taps;
            const auto w = size_t(write_index);
            source(left_history[w], right_history[w]);
            left_history[w + resampler_taps] = left_history[w];
            right_history[w + resampler_taps] = right_history[w];
        }
        filter(out);
        phase += resampler_step;
        if (phase >= resampler_phases) {
            pending += phase / resampler_phases;
            phase %= resampler_phases;
        }
    }

private:
    void filter(int16_t* out) const;
};

// Designs the filter table and empties the state.
void mu2000_resampler_init(mu2000_resampler& resampler);

}  // namespace smu2000
