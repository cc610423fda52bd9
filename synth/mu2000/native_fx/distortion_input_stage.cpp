#include "synth/mu2000/native_fx/distortion_input_stage.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

void distortion_input_stage(const input_stage_params& p, input_stage_state& state, const float* in, float* out,
                            int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        float acc = p.curve_base;
        for (size_t k = 0; k < p.curve_offsets.size(); ++k) {
            acc = clamp_unipolar(in[i] + p.curve_offsets[k]) * p.curve_slopes[k] + acc;
        }
        const float t = clamp_unipolar(acc);
        const float z = p.smooth_b0 * state.t1 + p.smooth_b1 * state.t2;
        state.y1 = truncate_24(p.smooth_a1 * state.y1 + z);
        state.t2 = state.t1;
        state.t1 = t;
        out[i] = state.y1;
    }
}

}  // namespace smu2000::native_fx
