/*
 * Filters two inputs and adds them to the rows of a bus area. Filtering comes before the volume
 * and gain tests, so the state follows the input even when nothing is added, and a channel that is
 * turned up again continues without a jump in its filter.
 */
#include "synth/mu2000/effect_bus/ad_input_stage.hpp"

#include <algorithm>
#include <bit>

namespace smu2000 {

void ad_input_stage::mix(int32_t frames, const float* in_left, const float* in_right,
                         const std::array<float, 16>& gains, const std::array<uint8_t, 2>& volumes, bus_area& area1) {
    const std::array<const float*, 2> inputs = {in_left, in_right};
    for (size_t c = 0; c < 2; ++c) {
        std::array<float, tg_max_frames> y;
        filter(channels_[c], inputs[c], frames, y.data());
        if (volumes[c] == 0) continue;
        for (size_t k = 0; k < 8; ++k) {
            const float g = gains[8 * c + k];
            if (g == 0.0f) continue;
            auto& row = area1.rows[k];  // bus k / 2, left for even k
            for (int32_t i = 0; i < frames; ++i) row[size_t(i)] += y[size_t(i)] * g;
        }
    }
}

namespace {

bool positive_zero(float x) {
    // Compares bits, since == would also accept -0.
    return std::bit_cast<uint32_t>(x) == 0;
}

}  // namespace

// Then every frame without input gives +0 and leaves the state as it is.
bool ad_input_stage::channel_state::at_rest() const {
    return positive_zero(x1) && positive_zero(y1) && positive_zero(history[0]) && positive_zero(history[1]);
}

void ad_input_stage::filter(channel_state& c, const float* in, int32_t frames, float* y) {
    if (in == nullptr && c.at_rest()) {
        std::fill_n(y, frames, 0.0f);
        return;
    }
    const auto input = [in](int32_t i) { return in == nullptr ? 0.0f : in[i]; };
    float x1 = c.x1, y1 = c.y1;
    for (int32_t i = 0; i < frames; ++i) {
        // The first two frames read the history of the last call; frame 5 reads input 3.
        const float d = i < 2 ? c.history[size_t(i)] : input(i - 2);
        y1 = pole * y1 + gain * (d - x1);
        x1 = d;
        y[i] = y1;
    }
    // A single frame shifts the history instead: {a, b} with input c becomes {b, c}.
    c.history = frames >= 2 ? std::array<float, 2>{input(frames - 2), input(frames - 1)}
                            : std::array<float, 2>{c.history[1], input(0)};
    c.x1 = x1;
    c.y1 = y1;
}

}  // namespace smu2000
