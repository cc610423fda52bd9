#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/engine/midi_input.hpp"

namespace smu2000 {

class native_engine;

inline constexpr int32_t lfo_channels = 24;
inline constexpr uint32_t lfo_phase_mask = (1u << 22) - 1;

// Phase step per frame of an oscillator control word's rate code (its low byte): 0 to 4032.
uint32_t lfo_rate_increment(uint16_t word);

// One bank of effect oscillators. A configured word waits in pending until its deadline, then starts from phase 0.
struct lfo_bank {
    struct channel {
        uint16_t live_word = 0;
        uint16_t pending_word = 0;
        uint32_t phase = 0;
        uint32_t increment = 0;
        uint64_t change_deadline = 0;  // 0: none
    };

    void advance(uint32_t frames);
    // Takes the pending words of every channel whose deadline has come; gives the smallest deadline left, or all
    // ones when none is.
    uint64_t apply_due_changes(uint64_t now);

    std::array<channel, lfo_channels> channels{};
};

// The final output conversion of an engine sample: 24 bits, then kept to 18 bits and saturated, on the scale
// 1.0 = full; NaN gives 0.
float convert_output_sample(float x);
// out[i] = convert_output_sample(gain * in[i]) for count samples, eight or four at a time.
void convert_output_samples(const float* in, float gain, float* out, int32_t count);

// Watches the render loop: each dispatched event and each mixing pass, after the effect section has filled the
// work buffers. For tests and tools; the engine runs without one.
class render_probe {
public:
    virtual void dispatched(const timed_event& event, uint64_t now) = 0;
    virtual void mixing(native_engine& engine, int32_t frames) = 0;

protected:
    ~render_probe() = default;
};

}  // namespace smu2000
