#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/allpass_stage.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct variation_reverb_params {
    std::array<float, 2> input_gain{};
    std::array<float, 3> high_pass{};  // b0, b1, a1
    std::array<float, 3> low_pass{};
    int32_t reverb_delay = 0;
    float feedback_gain = 0;
    float reverb_feed_gain = 0;
    std::array<float, 3> reverb_filter{};
    std::array<int32_t, 2> allpass_delay{};
    std::array<float, 2> allpass_write_delayed{}, allpass_write_input{}, allpass_out_delayed{}, allpass_out_input{};
    std::array<int32_t, 4> comb_delay{};
    std::array<float, 4> comb_b0{}, comb_b1{}, comb_a1{};
    std::array<float, 4> comb_input_gain{};
    std::array<int32_t, 5> tap_delay_left{}, tap_delay_right{};  // tap 0 in the main memory, 1 to 4 in the combs
    std::array<float, 5> tap_gain_left{}, tap_gain_right{};
    std::array<int32_t, 4> output_allpass_delay{};  // left first, left second, right first, right second
    std::array<float, 4> output_allpass_write_delayed{}, output_allpass_write_input{}, output_allpass_out_delayed{},
        output_allpass_out_input{};
    std::array<float, 2> dry_gain{}, wet_gain{};
};
static_assert(sizeof(variation_reverb_params) == 88 * 4);

// Reverb of the variation and insertion blocks: a filtered mono sum into a main memory with feedback, a diffused
// feed into four damped combs, per channel one direct tap and one tap of every comb through two all-pass stages.
class variation_reverb_flow {
public:
    static constexpr process_form form = process_form::split;
    static constexpr int32_t lfo_waves = 0;
    static constexpr uint32_t main_words = 16384;
    static constexpr uint32_t comb_words = 8192;
    static constexpr uint32_t allpass_words = 2048;

    variation_reverb_flow();

    static void convert(const effect_block_context& context, variation_reverb_params& params, effect_type_words& words);
    void take_params(const variation_reverb_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();
    const variation_reverb_params& params() const { return params_; }
    int32_t block_size() const { return block_size_; }

private:
    void filter_input(const float* left, const float* right, float* z, int32_t n);
    void run_main_memory(const float* z, float* r, int32_t n);
    void run_feed(const float* r, float* h, int32_t n);
    void run_combs(const float* h, int32_t n);
    void sum_taps(const std::array<int32_t, 5>& delay, const std::array<float, 5>& gain, float* s, int32_t n) const;

    aligned_buffer main_memory_;
    std::array<aligned_buffer, 4> comb_memory_;
    std::array<aligned_buffer, 2> allpass_memory_;
    std::array<aligned_buffer, 4> output_allpass_memory_;
    uint32_t write_pos_ = 0;
    variation_reverb_params params_{};
    std::array<allpass_weights, 2> feed_stage_{};
    std::array<allpass_weights, 4> output_stage_{};
    float prev_input_ = 0, prev_high_pass_ = 0, prev_low_pass_ = 0;
    float prev_feed_ = 0, prev_feed_filter_ = 0;
    std::array<float, 4> prev_comb_word_{}, prev_comb_out_{};
    bool feedback_on_ = false;
    int32_t block_size_ = 1;
};

}  // namespace smu2000::native_fx
