#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/detune_voice.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

// The coefficients of both three-stage cascades, grouped by coefficient: left stages 1 to 3, then right stages
// 1 to 3.
struct pitch_cascade_coefficients {
    std::array<float, 6> b1{}, b2{}, a1{}, a2{}, b0{};

    biquad_section stage(size_t i) const { return {b0[i], b1[i], b2[i], a1[i], a2[i]}; }
    // Sets stage s (0 to 2) of both cascades.
    void set_both(size_t s, const biquad_section& c);
};

// The ten fields of both pitch voices, each a left value followed by a right value.
struct pitch_voice_params {
    std::array<int32_t, 2> delay_a{}, delay_b{};
    std::array<float, 2> depth_a{}, depth_b{};
    std::array<float, 2> sweep_offset{}, sweep_slope{};
    std::array<float, 2> fade_a_bias{}, fade_b_bias{};
    std::array<float, 2> fade_a_scale{}, fade_b_scale{};

    detune_voice voice(size_t c) const;
};

struct pitch_shift_params {
    float in_left_to_cascade_left = 0, in_left_to_cascade_right = 0, in_right_to_cascade_right = 0;
    pitch_cascade_coefficients cascade;
    pitch_voice_params voices;
    float left_to_memory_left = 0, right_to_memory_left = 0, voice_left_to_memory_left = 0;
    float right_to_memory_right = 0, voice_right_to_memory_right = 0;
    float voice_left_to_mix_left = 0, voice_right_to_mix_left = 0;
    float voice_left_to_mix_right = 0, voice_right_to_mix_right = 0;
    float in_left_to_out_left = 0, left_to_out_left = 0, right_to_out_left = 0, mix_left_to_out_left = 0;
    float in_right_to_out_right = 0, right_to_out_right = 0, left_to_out_right = 0, mix_right_to_out_right = 0;
};
static_assert(sizeof(pitch_shift_params) == 70 * 4);

// Each channel through a three-stage filter cascade into its delay memory, read by a pitch voice of two swept,
// crossfaded taps (wave[4] left, wave[5] right) that can feed back; the voices are panned into two mixes and each
// output sums the direct input, both filtered signals and one mix.
class pitch_shift_flow {
public:
    static constexpr process_form form = process_form::split;
    static constexpr size_t memory_size = 32768;

    static void convert(const effect_block_context& context, pitch_shift_params& params, effect_type_words& words);
    void take_params(const pitch_shift_params& params);
    const pitch_shift_params& params() const { return params_; }
    int32_t block_size() const { return block_size_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct channel {
        aligned_buffer memory{memory_size};
        std::array<biquad_history, 3> cascade{};
        detune_voice voice{};
        bool early = false;  // feeds its memory, so it reads before the sub-block's write
        bool used = false;
    };

    void run_cascade(size_t c, const float* in, float* out, int32_t frames);
    void run_voice(size_t c, const float* control, float* out, int32_t frames) const;

    pitch_shift_params params_{};
    std::array<channel, 2> channel_{};
    uint32_t write_pos_ = 0;
    int32_t block_size_ = max_block_frames;
    std::array<float, 2> held_lfo_{};
    // Work arrays of one sub-block, kept here so that one-frame sub-blocks clear nothing.
    struct sub_block_scratch {
        std::array<float, max_block_frames> xl, xr, fl, fr, cl, cr, vl, vr;
    } scratch_{};
};

}  // namespace smu2000::native_fx
