#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/effect_type_words.hpp"
#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"

namespace smu2000::native_fx::testing {

// A control waveform as the engine renders it: values in [0, 1) in steps of 2^-16.
float quantise_control(double value);
std::vector<float> constant_wave(double value, size_t frames);
std::vector<float> ramp_wave(size_t period, size_t frames, bool rising = true);
std::vector<float> sine_wave(double period, size_t frames, double phase = 0.0);

std::vector<float> white_noise(size_t frames, uint32_t seed, float amplitude = 0.5f);
std::vector<float> sine_signal(double hz, size_t frames, float amplitude = 0.5f);
std::vector<float> impulse(size_t frames, size_t at = 0, float amplitude = 0.5f);

struct stereo_signal {
    std::vector<float> left;
    std::vector<float> right;
};

// Everything the engine hands a flow: contexts over a synthetic ROM, six control waveforms, the 1 MiB shared
// memory and the store that places a configure's uploads into it.
class flow_harness {
public:
    explicit flow_harness(const synthetic_program_rom& rom);

    system_block_context system_context(int32_t system_kind, int32_t type_index,
                                        const std::array<uint16_t, 16>& param) const;
    effect_block_context effect_context(uint8_t selector, int32_t block_class, int32_t kind, int32_t type_index,
                                        const std::array<uint16_t, 16>& param) const;

    // Six distinct slow waveforms (sines of different periods and phases) long enough for any test signal.
    void use_standard_waves(size_t frames);
    void set_wave(size_t i, std::vector<float> wave) { waves_.at(i) = std::move(wave); }
    effect_lfo_set lfo_at(size_t offset) const;

    effect_type_words& words() { return *words_; }
    void configure_system(effect_flow& flow, const system_block_context& context);
    void configure(effect_flow& flow, const effect_block_context& context);
    // Stores every upload entry that configure set, as the engine does after configure.
    void store_uploads(const effect_type_words& words);
    shared_memory_view shared_memory() const { return shared_memory_view(shared_memory_); }

    // Runs the signal through the flow in calls of the given sizes, cycling through them; frames carry on across
    // calls from offset 0 of the waveforms.
    stereo_signal run(effect_flow& flow, const stereo_signal& in, const std::vector<int32_t>& call_sizes = {32});

private:
    const synthetic_program_rom& rom_;
    std::array<std::vector<float>, 6> waves_;
    std::vector<float> shared_memory_;
    std::unique_ptr<effect_type_words> words_;
};

// How the generic properties drive one family: which kind it is and how to configure it so that it sounds.
struct flow_case {
    std::string name;
    bool system = true;
    int32_t kind = 0;
    std::function<void(synthetic_program_rom&)> prepare_rom;
    std::function<void(flow_harness&, effect_flow&)> configure;
};

// The configurations the generic properties run every built flow with.
const std::vector<flow_case>& flow_cases();

}  // namespace smu2000::native_fx::testing
