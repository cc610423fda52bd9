#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_chain.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

using stereo_gain = std::array<float, 2>;  // left, right

struct modulated_delay_params {
    stereo_gain input_gain{};
    stereo_gain pre_b1{}, pre_a1{}, pre_b0{};
    stereo_gain eq_b1{}, eq_b2{}, eq_a1{}, eq_a2{}, eq_b0{};
    stereo_gain post_b1{}, post_a1{}, post_b0{};
    std::array<int32_t, 4> tap_delay{};
    std::array<int32_t, 4> tap_in_b{};  // non-zero: the tap reads memory B
    std::array<float, 4> depth_a{};     // samples per unit of the tap's first control
    std::array<float, 4> depth_b{};     // and of its second
    std::array<float, 3> shape_c0{}, shape_c1{}, shape_c2{}, shape_c3{}, shape_c4{};
    float damp_now_0 = 0, damp_now_3 = 0, damp_prev_0 = 0, damp_prev_3 = 0;
    float send_a_left = 0, send_a_right = 0, send_a_fb0 = 0, send_a_fb3 = 0;
    float send_b_right = 0, send_b_fb0 = 0, send_b_fb3 = 0;
    float mix_l_tap0 = 0, mix_l_tap1 = 0, mix_l_tap2 = 0, mix_r_tap1 = 0, mix_r_tap2 = 0, mix_r_tap3 = 0;
    stereo_gain dry{}, wet{};
};
static_assert(sizeof(modulated_delay_params) == 76 * 4);

// Stereo delay with two memories, four modulated read taps (0 and 3 may feed back through one-zero dampers), a
// filter chain per input and a dry/wet mix. Feedback taps are read before the sub-block's write, so the sub-block
// is never longer than the shortest delay that feeds back.
class modulated_delay_flow {
public:
    static constexpr process_form form = process_form::split;
    static constexpr uint32_t memory_a_words = 131072;
    static constexpr uint32_t memory_b_words = 65536;

    modulated_delay_flow();

    static void convert(const effect_block_context& context, modulated_delay_params& params, effect_type_words& words);
    void take_params(const modulated_delay_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    // process after its input chains: in_left and in_right are their output.
    void process_filtered(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                          float* out_left, float* out_right, int32_t frames);
    input_chains chains_first() { return {&input_chain_, params_.input_gain}; }
    void reset();
    const modulated_delay_params& params() const { return params_; }
    int32_t block_size() const { return block_size_; }
    // The controls no tap reads are kept only for their last frame, the next call's first value.
    uint32_t lfo_last_frame_only(int32_t frames) const { return frames <= block_size_ ? unread_controls_ : 0; }

private:
    void read_tap(size_t tap, const float* c1, const float* c2, float* out, int32_t frames) const;
    // The tap's frames in out, or a row of zeros when the tap is off.
    const float* tap_row(size_t tap, const float* c1, const float* c2, float* out, int32_t frames) const;
    void write_sends(const float* xl, const float* xr, const float* f0, const float* f3, int32_t frames);
    void process_without_taps(const float* xl, const float* xr, const effect_lfo_set& lfo, float* out_left,
                              float* out_right, int32_t frames);
    void delay_controls(const effect_lfo_set& lfo, std::array<std::array<float, max_block_frames>, 6>& c,
                        int32_t frames);
    // The last values of the controls no tap reads, the next call's first ones.
    void keep_unread_lasts(const effect_lfo_set& lfo, int32_t frames);
    // The lags of unread shaped controls, kept raw while no tap reads them, through their shapes.
    void shape_unshaped_lags();

    aligned_buffer memory_a_;
    aligned_buffer memory_b_;
    uint32_t write_position_ = 0;
    std::array<filter_chain, 2> input_chain_{};
    std::array<control_shape, 3> shaper_{};
    modulated_delay_params params_{};
    std::array<uint8_t, 4> tap_active_{};
    bool fb_active_0_ = false;
    bool fb_active_3_ = false;
    // Off: the feedback rows are silent with finite gains, so the sends leave their terms out (the wide form).
    bool sends_feedback_ = true;
    // Off: every tap is silent and the wet gains finite, so the outputs are their dry terms (the wide form).
    bool mixes_taps_ = true;
    int32_t block_size_ = max_block_frames;
    uint32_t unread_controls_ = 0;  // a bit for each control no active tap moves
    float last_tap0_ = 0;
    float last_tap3_ = 0;
    std::array<float, 6> lag_{};
    uint32_t unshaped_lags_ = 0;  // a bit for each of controls 0 to 2 whose lag is still raw
};

}  // namespace smu2000::native_fx
