#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/dump_only_values.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_chain.hpp"

namespace smu2000::native_fx {

struct v_flanger_params {
    std::array<float, 2> input_gain{};  // left, right
    std::array<float, 2> stage_a_b0{}, stage_a_b1{}, stage_a_a1{};
    std::array<float, 2> biquad_in0{}, biquad_in1{}, biquad_in2{}, biquad_out1{}, biquad_out2{};
    std::array<float, 2> stage_c_b0{}, stage_c_b1{}, stage_c_a1{};
    float lfo_rate = 0, lfo_rate_scale = 0, sweep_phase = 0;
    std::array<float, 2> sweep_offset{}, sweep_scale{};
    float sweep_smoothing = 0;
    float table_offset = 0;
    std::array<int32_t, 2> table_base{};  // where each channel's sweep table starts in the shared memory
    float table_scale = 0;
    std::array<float, 2> delay_scale{}, damping_gain{}, damping_coef{}, allpass_scale{}, feedback{}, send_gain{};
    std::array<float, 2> post_b0{}, post_b1{}, post_a1{};
    float allpass_offset = 0, wet_gain = 0, dry_gain = 0;
};
static_assert(sizeof(v_flanger_params) == 57 * 4);

inline constexpr int32_t v_flanger_sweep_entries = 2144;

// The converter with the dump-only values it reads; the flow's own converter passes the shipped (empty) table.
void make_v_flanger_params(const effect_block_context& context, v_flanger_params& params, effect_type_words& words,
                           const dump_only_values& dump);

// The word the flanger writes for a feedback sum w: |w| w - 2w, a soft inversion.
float shape_flanger_write(float w);

// The same in every lane.
inline block_lanes shape_flanger_write(block_lanes w) {
    return truncate_24(abs_of(w) * w - (w + w));
}

// An all-pass gain floored to a multiple of 2^-15, in every lane.
inline block_lanes quant15_lanes(block_lanes x) {
    const block_lanes v = x * all_lanes(32768.0f);
    const block_lanes t = _mm_cvtepi32_ps(saturating_int32(v));
    return _mm_div_ps(_mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), all_lanes(1.0f))), all_lanes(32768.0f));
}

// A stereo flanger with its own sweep oscillator: each channel's tap delay follows the sweep through a table in
// the shared memory, and the memory is fed through damping, an all-pass and a post filter.
class v_flanger_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;
    static constexpr uint32_t memory_words = 8192;
    static constexpr uint32_t memory_mask = memory_words - 1;

    v_flanger_flow();

    static void convert(const effect_block_context& context, v_flanger_params& params, effect_type_words& words) {
        make_v_flanger_params(context, params, words, shipped_dump_only_values);
    }
    void take_params(const v_flanger_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    // Up to four blocks side by side, one per lane; the same samples as a process call each.
    static void process_lanes(std::span<v_flanger_flow* const> flows, std::span<const lane_signals> signals,
                              int32_t frames);
    void reset();
    const v_flanger_params& params() const { return params_; }

private:
    struct channel_state {
        float sweep = 0;
        float held_delay = 0;
        float damp = 0;
        float allpass = 0;
        float post = 0;
    };

    using channel_rows = std::array<std::array<float, max_block_frames>, 2>;

    // Where each frame's taps read and the all-pass coefficient, for both channels.
    struct tap_plan {
        std::array<std::array<int32_t, max_block_frames>, 2> whole;
        channel_rows fraction, allpass;
        int32_t shortest = 0;
        int32_t longest = 0;
    };

    void sweep(channel_rows& s, int32_t n);
    void plan_taps(const channel_rows& s, shared_memory_view shared_memory, tap_plan& plan, int32_t n);
    void run_taps(const tap_plan& plan, const channel_rows& f, float* out_left, float* out_right, int32_t n);

    v_flanger_params params_{};
    std::array<aligned_buffer, 2> memory_;
    std::array<filter_chain, 2> chain_{};
    std::array<channel_state, 2> state_{};
    int32_t lfo_phase_ = 0;
    uint32_t write_pos_ = 0;
};

}  // namespace smu2000::native_fx
