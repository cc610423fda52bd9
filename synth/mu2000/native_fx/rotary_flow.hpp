#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

using path_pair = std::array<float, 2>;  // path A, path B

struct rotary_params {
    path_pair input_left{}, input_right{};
    path_pair pre_b1{}, pre_a1{}, pre_b0{};
    path_pair mid_b1{}, mid_b2{}, mid_a1{}, mid_a2{}, mid_b0{};
    path_pair post_b1{}, post_a1{}, post_b0{};
    float a_to_memory_a = 0, b_to_memory_a = 0, b_to_memory_b = 0;
    std::array<int32_t, 4> tap_delay{};
    std::array<int32_t, 4> tap_memory{};  // 0 reads memory A, 1 memory B
    std::array<float, 4> tap_depth{};     // samples of delay sweep
    std::array<float, 4> tap_am_depth{};  // amplitude modulation; negative lowers the gain as the control rises
    std::array<float, 4> shape_offset{}, shape_scale{}, shape_linear{}, shape_cubic{}, shape_bias{};
    std::array<float, 3> left_tap_gain{};   // taps 0, 1, 2
    std::array<float, 3> right_tap_gain{};  // taps 1, 2, 3
    path_pair dry_gain{}, wet_gain{};
};
static_assert(sizeof(rotary_params) == 75 * 4);

// Rotating loudspeaker: two filtered paths written into two memories, four taps whose delay (Doppler) and gain
// (amplitude) follow their shaped control waveforms, mixed into a left and a right wet sum. Every tap that sounds
// has a delay of at least 1, so the whole call is written before any tap is read.
class rotary_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr uint32_t memory_words = 65536;
    static constexpr uint32_t memory_mask = memory_words - 1;

    rotary_flow();

    static void convert(const effect_block_context& context, rotary_params& params, effect_type_words& words);
    void take_params(const rotary_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();
    const rotary_params& params() const { return params_; }

private:
    struct stage_history {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    struct path_filters {
        std::array<float, 3> pre{};   // b0, b1, a1
        std::array<float, 5> mid{};   // b0, b1, b2, a1, a2
        std::array<float, 3> post{};  // b0, b1, a1
    };

    void filter_path(size_t path, float* x, int32_t frames);
    void control_row(size_t tap, const float* wave, float* c, int32_t frames);
    void read_tap(size_t tap, const float* c, float* r, int32_t frames) const;

    rotary_params params_{};
    std::array<path_filters, 2> filters_{};
    std::array<control_shape, 4> lfo_shape_{};
    std::array<uint8_t, 4> tap_on_{};
    aligned_buffer memory_a_;
    aligned_buffer memory_b_;
    std::array<stage_history, 2> pre_history_{};
    std::array<stage_history, 2> post_history_{};
    std::array<stage_history, 2> mid_history_{};
    std::array<float, 4> held_control_{};
    uint32_t write_pos_ = 0;
};

}  // namespace smu2000::native_fx
