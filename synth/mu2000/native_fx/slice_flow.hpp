/*
 * Holds the settings and running state of the pattern gate. convert is static and only fills a
 * slice_params and the upload words; the settings take effect once handed to take_params, and
 * process then reads them for a whole block. Filter histories and phase live apart from the
 * settings, so new settings do not restart the pattern; only reset does.
 */
#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct slice_params {
    std::array<float, 2> input_gain{};
    stereo_first_order input_filter_1, input_filter_2;
    std::array<float, 2> chain_gain{};
    // Phase advance per frame, on a scale where one pattern cycle is 2 long.
    float phase_step = 0;
    float scan_width = 0;
    // Shared memory indexes of the entries that phase 0 reads, before any offset.
    int32_t gate_centre = 0, pan_centre = 0, depth_centre = 0, gate_centre_2 = 0;
    float depth_offset = 0, gate_offset_2 = 0;
    float pan_scale = 0, pan_total = 0;
    float depth_base = 0, depth_scale = 0;
    first_order_stage depth_filter;
    float gate_weight = 0, gate_weight_2 = 0, gate_floor = 0;
    stereo_first_order gain_filter;
    std::array<float, 4> matrix{};
    std::array<float, 2> level_1{}, level_2{}, level_3{};
    std::array<float, 2> dry{}, wet{};
};
// Every field is a 4-byte float or integer, so the size check catches an added field or padding.
static_assert(sizeof(slice_params) == 54 * 4);

// A pattern gate: a free-running phase scans gate, pan and depth shapes that configure uploads to the shared
// memory, and the smoothed lookups become time-varying gains on the two filtered channels.
class slice_flow {
public:
    static constexpr process_form form = process_form::forward;
    // The pattern runs from its own phase, and process ignores the lfo argument.
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, slice_params& params, effect_type_words& words);
    void take_params(const slice_params& params) { params_ = params; }
    const slice_params& params() const { return params_; }
    int32_t phase() const { return phase_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    // Smoothed gains for one frame, not yet floored to 16-bit steps; process does that before
    // applying them.
    struct envelopes {
        float left = 0, right = 0, depth = 0;
    };

    envelopes pattern_at(float phase, shared_memory_view shared_memory);

    slice_params params_{};
    // Index 0 is the left channel and 1 the right.
    std::array<first_order_history, 2> input_filter_1_{}, input_filter_2_{}, gain_filter_{};
    first_order_history depth_filter_{};
    // Signed 24-bit value, kept within -8388608 to 8388607.
    int32_t phase_ = 0;
};

}  // namespace smu2000::native_fx
