#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/detune_voice.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct system_detune_params {
    std::array<float, 2> input_gain{};  // left, right
    std::array<detune_voice, 2> voice{};
    std::array<float, 2> output_gain{};
};

// Detune: each channel a pitch shifter over its own 8192-word memory, the left swept by wave[0], the right by
// wave[1]; opposite sweeps detune the channels against each other.
class system_detune_flow {
public:
    static constexpr process_form form = process_form::split_32;
    static constexpr int32_t lfo_waves = 2;
    static constexpr uint32_t memory_words = 8192;
    static constexpr uint32_t memory_mask = memory_words - 1;

    system_detune_flow();

    static void convert(const system_block_context& context, system_detune_params& params, effect_type_words& words);
    void take_params(const system_detune_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    void run_channel(size_t ch, const float* in, const float* wave, float* out, int32_t frames);

    std::array<aligned_buffer, 2> memory_;
    uint32_t write_pos_ = 0;
    std::array<detune_voice, 2> voice_{};
    std::array<float, 2> input_gain_{};
    std::array<float, 2> output_gain_{};
    std::array<float, 2> held_output_{};  // the voices' last outputs of the previous block
};

}  // namespace smu2000::native_fx
