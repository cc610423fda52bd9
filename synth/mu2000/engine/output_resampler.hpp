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
    std::array<float, resampler_taps> left_history{};
    std::array<float, resampler_taps> right_history{};
    int32_t write_index = 0;
    int32_t phase = 0;
    int32_t pending = 1;

    // Computes one output frame as signed 16-bit left, right, pulling the input frames it still needs from
    // source (called as source(left, right)) first.
    template <class X_source>
    void run(X_source&& source, int16_t* out) {
        for (; pending > 0; --pending) {
            write_index = (write_index + 1) % resampler_taps;
            source(left_history[size_t(write_index)], right_history[size_t(write_index)]);
        }
        out[0] = filter(left_history);
        out[1] = filter(right_history);
        phase += resampler_step;
        if (phase >= resampler_phases) {
            pending += phase / resampler_phases;
            phase %= resampler_phases;
        }
    }

private:
    int16_t filter(const std::array<float, resampler_taps>& history) const;
};

// Designs the filter table and empties the state.
void mu2000_resampler_init(mu2000_resampler& resampler);

}  // namespace smu2000
