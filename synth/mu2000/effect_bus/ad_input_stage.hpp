#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/tone_generator/voice_group_render.hpp"

namespace smu2000 {

// The two A/D inputs on their way into the effect system: each channel delayed by two samples, its DC removed by a
// first-order high-pass (corner near 20 Hz) and added with its part's eight gains into buses 0-3 of the second bus
// area. The state advances whether or not the part is heard.
class ad_input_stage {
public:
    static constexpr float pole = 0.997132f;
    static constexpr float gain = 0.998596f;

    // Frames 1 to 32; an empty input is silence. gains holds eight per channel (dry, reverb, chorus, variation
    // send, left then right); a channel whose volume is 0 adds nothing.
    void mix(int32_t frames, const float* in_left, const float* in_right, const std::array<float, 16>& gains,
             const std::array<uint8_t, 2>& volumes, bus_area& area1);

private:
    struct channel_state {
        std::array<float, 2> history{};  // the last two inputs, oldest first
        float x1 = 0.0f;
        float y1 = 0.0f;

        // Every value is +0.
        bool at_rest() const;
    };

    void filter(channel_state& c, const float* in, int32_t frames, float* y);

    std::array<channel_state, 2> channels_{};
};

}  // namespace smu2000
