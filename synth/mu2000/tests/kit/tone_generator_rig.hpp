#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/mu2000/tests/kit/synthetic_waves.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000::testing {

// A tone generator on synthetic wave memory, with helpers that set a voice up by register writes the way the
// engine core would and collect what the voices put on the buses.
class tone_generator_rig {
public:
    tone_generator_rig();

    synthetic_wave_memory& waves() { return *waves_; }
    tone_generator& tg() { return *tg_; }
    const mix_buses& buses() const { return buses_; }
    uint32_t clock() const { return clock_; }
    void set_clock(uint32_t clock) { clock_ = clock; }

    // A looped wave of loop_length samples at the word address in the format, from its first sample.
    void set_wave(int32_t voice, uint32_t word, int32_t loop_length, int32_t format, uint32_t start_offset = 0);
    // Full level at once (attack level 0, sustain at 0), total level 0, no LFO, a gentle low-pass.
    void set_plain_envelope(int32_t voice);
    // Sends 0 and 1 at attenuation 0 on buses 0-3, pan centre (0, 0).
    void route_to_all_buses(int32_t voice);
    void key_on(int32_t voice);

    // Renders frames in sub-blocks of at most 32 and returns row `row` of the voice's area, frame by frame.
    std::vector<float> render(int32_t frames, int32_t area = 0, int32_t row = 0, int32_t block = 32);

private:
    std::unique_ptr<synthetic_wave_memory> waves_;
    std::unique_ptr<tone_generator> tg_;
    mix_buses buses_{};
    uint32_t clock_ = 0;
};

// Frequency in Hz of a rendered signal at 44.1 kHz, from its rising zero crossings after the first `skip` frames.
double rendered_frequency(const std::vector<float>& signal, size_t skip);

}  // namespace smu2000::testing
