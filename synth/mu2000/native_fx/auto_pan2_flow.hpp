#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct auto_pan2_params {
    std::array<float, 2> input_gain{};
    std::array<float, 6> low_shelf{};   // b0 L, b0 R, b1 L, b1 R, a1 L, a1 R
    std::array<float, 10> peak_eq{};    // b0, b1, b2, a1, a2, each left then right
    std::array<float, 6> high_shelf{};  // as low_shelf
    float rate_coarse = 0;
    float rate_fine = 0;
    std::array<float, 4> phase_offset{};    // of lookups 0 to 3
    float table_span = 0;                   // table entries per unit of wrapped phase
    std::array<int32_t, 4> table_centre{};  // shared-memory index of each table's centre entry
    std::array<float, 2> table_mix{};
    std::array<float, 2> control_scale{}, control_offset{};
    float shape_gain = 0;
    std::array<float, 2> tap_depth{}, tap_am_depth{};
    std::array<int32_t, 2> tap_delay{};
    int32_t tap_memory = 0;  // the right tap reads memory 2 when non-zero
    std::array<float, 2> memory_1_mix{};
    float memory_2_gain = 0;
    std::array<float, 2> output_level{};
};
static_assert(sizeof(auto_pan2_params) == 54 * 4);

inline constexpr int32_t auto_pan2_table_entries = 1025;
inline constexpr int32_t auto_pan2_table_stride = 1028;

// An auto pan on its own 24-bit phase: four pan tables in the shared memory, read along the phase, give a left and
// a right control that scale each side's tap one sample behind its memory's write.
class auto_pan2_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;
    static constexpr uint32_t memory_words = 8192;
    static constexpr uint32_t memory_mask = memory_words - 1;

    auto_pan2_flow();

    static void convert(const effect_block_context& context, auto_pan2_params& params, effect_type_words& words);
    void take_params(const auto_pan2_params& params) { params_ = params; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    void reset();
    const auto_pan2_params& params() const { return params_; }

private:
    struct first_order_state {
        float x1 = 0, y1 = 0;
    };
    struct biquad_state {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    void filter_inputs(const float* in_left, const float* in_right, float* xl, float* xr, int32_t n);
    void pan_controls(shared_memory_view table, std::array<std::array<float, max_block_frames + 1>, 2>& c, int32_t n);
    float shape(float c) const;

    auto_pan2_params params_{};
    aligned_buffer memory_1_;
    aligned_buffer memory_2_;
    std::array<first_order_state, 2> low_shelf_{}, high_shelf_{};
    std::array<biquad_state, 2> peak_eq_{};
    std::array<float, 2> held_control_{};
    int32_t phase_ = 0;
    uint32_t write_pos_ = 0;
};

}  // namespace smu2000::native_fx
