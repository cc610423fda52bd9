#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/allpass_stage.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct early_reflection_params {
    std::array<float, 2> input_gain{};
    std::array<float, 3> high_pass{};  // b0, b1, a1
    float mid_gain = 0;
    std::array<float, 3> low_pass{};
    std::array<int32_t, 2> allpass_delay{};
    std::array<float, 2> allpass_write_delayed{}, allpass_write_input{}, allpass_out_delayed{}, allpass_out_input{};
    int32_t feedback_delay = 0;
    std::array<float, 3> feedback_filter{};
    float feed_input = 0;
    float feedback_gain = 0;
    std::array<int32_t, 9> tap_delay_left{}, tap_delay_right{};
    std::array<float, 9> tap_gain_left{}, tap_gain_right{};
    std::array<int32_t, 2> cross_delay{};  // right sum into the left channel, left sum into the right
    std::array<float, 2> cross_gain{};
    std::array<float, 2> tap_sum_gain{};
    std::array<int32_t, 2> output_allpass_delay{};
    std::array<float, 2> output_allpass_write_delayed{}, output_allpass_write_input{}, output_allpass_out_delayed{},
        output_allpass_out_input{};
    std::array<float, 2> dry_gain{}, wet_gain{};
};
static_assert(sizeof(early_reflection_params) == 81 * 4);

// Early reflections: a band-limited, diffused mono sum written into a reflection memory with filtered feedback,
// nine taps a side, cross-fed tap sums and an all-pass stage per output. The processed signal reaches the output
// one sample late.
class early_reflection_flow {
public:
    static constexpr process_form form = process_form::split;
    static constexpr int32_t lfo_waves = 0;
    static constexpr uint32_t reflection_words = 65536;
    static constexpr uint32_t allpass_words = 1024;
    static constexpr uint32_t tap_sum_words = 256;

    early_reflection_flow();

    static void convert(const effect_block_context& context, early_reflection_params& params, effect_type_words& words);
    void take_params(const early_reflection_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();
    const early_reflection_params& params() const { return params_; }
    int32_t block_size() const { return block_size_; }

private:
    void filter_input(const float* left, const float* right, float* m, int32_t n);
    void write_reflections(const float* m, int32_t n);
    void sum_taps(const std::array<int32_t, 9>& delay, const std::array<float, 9>& gain, float* s, int32_t n) const;

    aligned_buffer reflection_memory_;
    std::array<aligned_buffer, 2> allpass_memory_;         // input stages 1 and 2
    std::array<aligned_buffer, 2> output_allpass_memory_;  // left, right
    std::array<aligned_buffer, 2> tap_sum_memory_;         // left, right
    uint32_t write_pos_ = 0;
    early_reflection_params params_{};
    std::array<allpass_weights, 2> input_stage_{};
    std::array<allpass_weights, 2> output_stage_{};
    float prev_input_ = 0, prev_high_pass_ = 0, prev_mid_ = 0, prev_low_pass_ = 0;
    float prev_feedback_word_ = 0, prev_feedback_out_ = 0;
    std::array<float, 2> wet_state_{};
    bool feedback_on_ = false;
    int32_t block_size_ = 1;
};

}  // namespace smu2000::native_fx
