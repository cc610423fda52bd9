#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/native_fx/dyna_envelope.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct dyna_filter_params {
    dyna_envelope_params envelope;
    float damping_slope = 0;  // weight of the control in the damping term
    float damping = 0;
    float damping_offset = 0;      // constant of the damping term
    float freq_curve = 0;          // curvature of the frequency coefficient
    float band_leak = 0;           // feedback factor of the band integrator
    float smooth_curve = 0;        // curvature of the smoother coefficient
    std::array<float, 2> tap_x{};  // left, right output weight of the filter input
    std::array<float, 2> tap_h{};  // high-pass node
    std::array<float, 2> tap_l{};
    std::array<float, 2> tap_m{};  // band-pass node
    std::array<float, 2> tap_o{};  // low-pass node
    std::array<float, 2> tap_p{};  // the low-pass smoothed once
    std::array<float, 2> tap_r{};  // and twice
};
static_assert(sizeof(dyna_filter_params) == 46 * 4);
static_assert(offsetof(dyna_filter_params, damping_slope) == 26 * 4);

// A stereo resonant filter of two integrators and two smoothers whose frequency follows the input envelope;
// parameter 1 chooses the node that is heard.
class dyna_filter_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, dyna_filter_params& params, effect_type_words& words);
    void take_params(const dyna_filter_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct filter_state {
        float x = 0, h = 0, l = 0, m = 0, o = 0, p = 0, r = 0;
    };
    // The frequency, damping and smoother coefficients of every frame of a call.
    struct coefficients {
        std::array<float, max_block_frames> k1, k2, k3;
    };
    template <class Steps>
    void set_coefficients(const float* control, coefficients& k, int32_t frames) const;
    float heard(size_t channel, const filter_state& f) const;

    dyna_filter_params params_{};
    dyna_envelope_coefficients coefficients_{};
    dyna_envelope_state envelope_{};
    std::array<filter_state, 2> filter_{};
};

}  // namespace smu2000::native_fx
