/*
 * Boosts and biases each sample, squares it, takes away a running mean, and blends that with the
 * boosted sample.
 */
#include "synth/mu2000/native_fx/asymmetric_drive_stage.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

void asymmetric_drive_stage(const asymmetric_drive_settings& s, float& dc_state, const float* in, float* out,
                            int32_t n) {
    float m = dc_state;
    for (int32_t i = 0; i < n; ++i) {
        const float d = truncate_24(truncate_24(truncate_24(in[i] * s.gain) * 16.0f) * 16.0f);
        const float v = truncate_24(d + s.bias);
        const float q = truncate_24(std::min(v * v, max_24));
        m = m + s.dc_coefficient * (q - m);
        // The mean moves before it is subtracted, so a jump in q reaches h already reduced by the
        // factor 1 - dc_coefficient.
        const float h = q - m;
        out[i] = truncate_24(truncate_24(d + s.blend * (h - d)) * s.level);
    }
    dc_state = m;
}

}  // namespace smu2000::native_fx
