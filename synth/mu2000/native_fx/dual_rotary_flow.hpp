#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct dual_rotary_params {
    std::array<float, 2> input_mix{};     // left, right into the mono sum
    std::array<float, 3> low_filter_1{};  // b0, b1, a1
    std::array<float, 3> low_filter_2{};
    std::array<float, 3> low_eq{};
    std::array<float, 5> high_hpf{};  // b0, b1, b2, a1, a2
    std::array<float, 5> high_lpf{};
    std::array<float, 3> high_eq{};
    float low_send = 0;
    float high_send = 0;
    std::array<int32_t, 8> tap_delay{};   // taps 0 to 3 read the low memory, 4 to 7 the high one
    std::array<float, 8> tap_depth{};     // Doppler depth in samples
    std::array<float, 8> tap_am_depth{};  // between -1 and 0
    std::array<float, 8> mod_weight{};    // weights of the control waveforms in the modulation rows
    std::array<float, 6> left_mix{};      // taps 0, 1, 2, 4, 5, 6
    std::array<float, 6> right_mix{};     // taps 0, 1, 3, 4, 5, 7
    std::array<float, 2> output_level{};
    std::array<float, 4> derived_wave{};  // scale and offset of tap 1's derived waveform, then of tap 5's
};
static_assert(sizeof(dual_rotary_params) == 76 * 4);

// Two rotating sources: a low and a high band of the mono input, each written into its own 8192-sample memory and
// heard through four taps whose delay (Doppler) and gain follow the control waveforms; waves 3 to 5 move the low
// taps, waves 0 to 2 the high ones. Every tap reaches the output one frame late.
class dual_rotary_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr uint32_t memory_words = 8192;
    static constexpr uint32_t memory_mask = memory_words - 1;

    dual_rotary_flow();

    static void convert(const effect_block_context& context, dual_rotary_params& params, effect_type_words& words);
    void take_params(const dual_rotary_params& params) { params_ = params; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();
    const dual_rotary_params& params() const { return params_; }

private:
    struct first_order_state {
        float x1 = 0, y1 = 0;
    };
    struct biquad_state {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    using controls = std::array<std::array<float, max_block_frames + 2>, 6>;

    void write_bands(const float* x, int32_t n);
    float modulation_row(size_t tap, const controls& c, int32_t k) const;
    float amplitude_row(size_t tap, const controls& c, int32_t k) const;

    dual_rotary_params params_{};
    aligned_buffer low_memory_;
    aligned_buffer high_memory_;
    first_order_state low_filter_1_{}, low_filter_2_{}, low_eq_{}, high_eq_{};
    biquad_state high_hpf_{}, high_lpf_{};
    std::array<std::array<float, 2>, 6> held_wave_{};  // older, newer
    std::array<float, 8> held_mod_{};
    std::array<float, 8> held_tap_{};
    uint32_t write_pos_ = 0;
};

}  // namespace smu2000::native_fx
