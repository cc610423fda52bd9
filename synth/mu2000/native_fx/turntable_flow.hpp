/*
 * Keeps the converted coefficients apart from the running state of a stereo effect. convert is
 * static and writes only to the caller's params and words; take_params then brings a set into the
 * object, process renders with it, and reset clears the signal state.
 */
#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct turntable_params {
    std::array<float, 2> input_gain{}, direct_weight{}, previous_weight{}, noise_weight{};
    stereo_first_order dry_filter;
    std::array<float, 2> crusher_gain{}, crusher_scale{}, crusher_base{}, crusher_level{};
    stereo_biquad crusher_biquad;
    std::array<float, 2> dry_weight{}, ramp_weight{}, crusher_weight{};
    // Not left and right: the first value multiplies the fed-back ramp and the second is the step
    // added to it.
    std::array<float, 2> ramp_1{}, ramp_2{};
    int32_t ramp_2_delay = 0;
    std::array<float, 2> ramp_mix{};
    first_order_stage ramp_filter;
    std::array<float, 2> ramp_depth{}, ramp_offset{};
    std::array<float, 2> noise_map{};
    float noise_gain = 0, noise_depth = 0, noise_offset = 0;
    std::array<float, 2> noise_scale{};
    // In samples; the audio code clamps them to 1 through 31.
    std::array<int32_t, 2> noise_delay{}, ramp_tap_delay{};
    std::array<float, 2> output_gain{};
};
// 65 four-byte fields without padding. A changed field trips this check.
static_assert(sizeof(turntable_params) == 65 * 4);

// A record-player imitation: each channel passes a staircase crusher fed with modulated noise, mixed with a
// filtered dry path and a tap of filtered ramps that two control waveforms modulate.
class turntable_flow {
public:
    static constexpr process_form form = process_form::forward;
    // Must remain a power of two, because positions are masked rather than divided.
    static constexpr size_t ring_size = 128;

    static void convert(const effect_block_context& context, turntable_params& params, effect_type_words& words);
    void take_params(const turntable_params& params);
    const turntable_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    // Coefficients sit beside the histories they act on; take_params replaces the former, reset
    // the latter.
    struct channel_state {
        first_order_stage dry_filter;
        biquad_section crusher_biquad;
        first_order_history dry_history;
        biquad_history crusher_history;
        float last_input = 0;
        float last_crushed = 0;
    };

    void run_shared(const effect_lfo_set& lfo, int32_t frames);
    void run_channel(size_t c, const float* in, const aligned_buffer& ramp_ring, shared_memory_view shared_memory,
                     float* out, int32_t frames);

    turntable_params params_{};
    std::array<channel_state, 2> channel_{};
    aligned_buffer noise_ring_{ring_size}, ramp_ring_left_{ring_size}, ramp_ring_right_{ring_size};
    first_order_history ramp_history_{};
    float noise_state_ = 0;
    // Eight slots cover the fixed look back of five samples; the 32 below cover the clamped
    // maximum of 31.
    std::array<float, 8> ramp_1_history_{};
    std::array<float, 32> ramp_2_history_{};
    uint32_t ring_position_ = 0;
};

}  // namespace smu2000::native_fx
