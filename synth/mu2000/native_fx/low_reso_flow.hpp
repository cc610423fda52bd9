/*
 * Declares a two-channel effect that lowers the signal's resolution through a table in shared
 * memory and then feeds it to a comb. convert is static and builds a parameter set without
 * touching audio state; take_params installs that set, and process uses it with the per-channel
 * state and the two ring memories, which reset clears.
 */
#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

// Index 0 of each pair is the left channel, index 1 the right.
struct low_reso_params {
    std::array<float, 2> input_gain{};
    stereo_biquad pre_filter;
    std::array<float, 2> shaper_gain{}, shaper_span{}, shaper_centre{}, shaper_level{};
    stereo_biquad post_filter;
    std::array<float, 2> post_gain{}, dry_level{}, wet_level{}, am_scale{}, am_offset{};
    std::array<float, 2> direct_mix{}, comb_mix{};
    stereo_first_order feedback_filter;
    std::array<float, 2> comb_input{}, comb_feedback{}, comb_depth{};
    std::array<int32_t, 2> comb_delay{};
};
// 58 four-byte values with no padding; a field added or widened has to change this count.
static_assert(sizeof(low_reso_params) == 58 * 4);

// A resonant comb behind a resolution-lowering staircase: each channel's signal indexes a transfer table that
// configure uploads to the shared memory, then feeds a feedback comb whose mix an amplitude waveform modulates.
class low_reso_flow {
public:
    static constexpr process_form form = process_form::forward;
    // Has to stay a power of two: ring positions are masked with memory_size - 1.
    static constexpr size_t memory_size = 65536;

    static void convert(const effect_block_context& context, low_reso_params& params, effect_type_words& words);
    void take_params(const low_reso_params& params);
    const low_reso_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct channel_state {
        first_order_stage feedback_filter;
        biquad_history pre_history, post_history;
        first_order_history feedback_history;
        // One-frame delays ahead of the pre-filter and ahead of the comb, kept here so that they
        // bridge two calls.
        float held_input = 0, held_send = 0;
    };

    void run_shaper(const float* in_left, const float* in_right, shared_memory_view shared_memory, float* send_left,
                    float* send_right, int32_t frames);
    void run_comb(size_t c, const float* send, const effect_lfo_set& lfo, float* tap, int32_t frames);
    void run_mix(const float* in_left, const float* in_right, const effect_lfo_set& lfo, const float* send_left,
                 const float* send_right, const float* tap_left, const float* tap_right, float* out_left,
                 float* out_right, int32_t frames) const;

    low_reso_params params_{};
    std::array<channel_state, 2> channel_{};
    aligned_buffer memory_left_{memory_size}, memory_right_{memory_size};
    // Shared by both memories and advanced once per call; it may overflow, since positions are
    // masked on use.
    uint32_t write_pos_ = 0;
};

}  // namespace smu2000::native_fx
