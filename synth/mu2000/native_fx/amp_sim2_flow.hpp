#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct amp_sim2_drive {
    float gain = 0, dc_coefficient = 0, blend = 0, level = 0;
};

struct amp_sim2_params {
    std::array<float, 2> input_mix{};
    first_order_stage input_filter_1, input_filter_2;
    amp_sim2_drive amp;
    float shaper_gain = 0;
    first_order_stage tone_filter;
    biquad_section cabinet_1, cabinet_2, cabinet_3;
    float output_level = 0;
    std::array<float, 3> output_mix{};  // wet (both sides), left dry, right dry
};
static_assert(sizeof(amp_sim2_params) == 35 * 4);

// An amplifier simulator without delay: the mono sum through the asymmetric drive and a sine transfer curve, a
// tone filter and three cabinet filters, crossfaded with the dry inputs.
class amp_sim2_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;
    static constexpr size_t sine_entries = 4098;

    amp_sim2_flow();
    static void convert(const effect_block_context& context, amp_sim2_params& params, effect_type_words& words);
    void take_params(const amp_sim2_params& params) { params_ = params; }
    const amp_sim2_params& params() const { return params_; }
    const aligned_buffer& sine_table() const { return sine_table_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    float shape(float x) const;

    amp_sim2_params params_{};
    first_order_history input_filter_1_, input_filter_2_, tone_filter_;
    biquad_history cabinet_1_, cabinet_2_, cabinet_3_;
    float dc_state_ = 0;
    float drive_hold_ = 0;
    aligned_buffer sine_table_{sine_entries};
};

}  // namespace smu2000::native_fx
