#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct distortion_rotary_params {
    std::array<float, 2> input_mix{};
    first_order_stage pre_filter_1, pre_filter_2;
    std::array<float, 8> stage_gains{};
    std::array<float, 5> tap_weights{};
    float drive_level = 0;
    biquad_section tone_1, tone_2, tone_3;
    std::array<float, 2> path_gain{};
    biquad_section path_a_filter_1, path_a_filter_2;
    biquad_section path_b_filter_1, path_b_filter_2;
    float a_to_memory_a = 0, b_to_memory_b = 0;
    std::array<int32_t, 4> tap_delay{};
    std::array<int32_t, 4> tap_memory{};  // 0: memory A, 1: memory B
    std::array<float, 4> tap_depth{};     // pitch modulation in samples
    std::array<float, 4> tap_am_depth{};
    std::array<float, 3> left_tap_gain{};  // taps 0, 2 and 3
    float left_dry_gain = 0;
    std::array<float, 3> right_tap_gain{};  // taps 1, 2 and 3
    float right_dry_gain = 0;
};
static_assert(sizeof(distortion_rotary_params) == 85 * 4);

// An overdriven amplifier into a rotating loudspeaker: the mono drive path splits into two filtered paths written
// into two small memories, read by four taps whose delay and level the control waveforms sweep.
class distortion_rotary_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr size_t memory_size = 8192;

    static void convert(const effect_block_context& context, distortion_rotary_params& params,
                        effect_type_words& words);
    void take_params(const distortion_rotary_params& params) { params_ = params; }
    const distortion_rotary_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    void run_drive(const float* in_left, const float* in_right, float* out, int32_t frames);
    void read_tap(size_t i, const float* wave, float* out, int32_t frames);

    distortion_rotary_params params_{};
    aligned_buffer memory_a_{memory_size};
    aligned_buffer memory_b_{memory_size};
    first_order_history pre_filter_1_, pre_filter_2_;
    biquad_history tone_1_, tone_2_, tone_3_;
    biquad_history path_a_1_, path_a_2_, path_b_1_, path_b_2_;
    float drive_hold_ = 0;
    std::array<float, 4> held_control_{};
    uint32_t write_pos_ = 0;
};

}  // namespace smu2000::native_fx
