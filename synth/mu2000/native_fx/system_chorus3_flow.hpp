#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/chorus_core.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct system_chorus3_params {
    std::array<float, 2> input_gain{};  // left, right
    std::array<float, 2> stage_a_b1{}, stage_a_a1{}, stage_a_b0{};
    std::array<float, 2> stage_c_b1{}, stage_c_a1{}, stage_c_b0{};
    std::array<int32_t, 4> tap_delay{};
    std::array<int32_t, 4> tap_memory{};  // 0 reads the left memory, else the right
    std::array<float, 4> tap_depth{};     // in samples; 0 leaves the tap unmodulated
    float left_to_memory_left = 0;
    float right_to_memory_left = 0;
    float right_to_memory_right = 0;
    std::array<float, 4> tap_feedback{};  // taps 0 and 1 into the left memory, 2 and 3 into the right
    std::array<float, 4> tap_out_gain{};  // taps 0 and 1 to the left output, 2 and 3 to the right
    std::array<float, 2> wet_gain{};
};

// The system block's chorus 3: the four-tap chorus core with its filter chains' biquads off, no dry path and tap 3
// one sample late. Tap i is modulated by wave[i].
class system_chorus3_flow {
public:
    static constexpr process_form form = process_form::split;
    static constexpr uint32_t memory_words = chorus_core::memory_words;
    static constexpr int32_t lfo_waves = 4;

    static void convert(const system_block_context& context, system_chorus3_params& params, effect_type_words& words);
    void take_params(const system_chorus3_params& params);
    // One sub-block of at most block_size() frames.
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset() { core_.reset(); }
    int32_t block_size() const { return core_.block_size(); }

private:
    chorus_core core_;
};

}  // namespace smu2000::native_fx
