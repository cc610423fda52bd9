#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/native_fx/dyna_envelope.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct dyna_ring_params {
    dyna_envelope_params envelope;
    float osc_scale = 0;   // table index swing over the phase range [-1, 1)
    int32_t osc_base = 0;  // shared-memory index of the table centre
    float osc_gain = 0;
    std::array<float, 2> filter_gain{};  // left, right gain into the filter path
    // b0 left, b0 right, b1 left, b1 right, b2 left, b2 right, a1 left, a1 right, a2 left, a2 right
    std::array<float, 10> lpf{};
    std::array<float, 10> hpf{};
    std::array<float, 2> dry{};
    std::array<float, 2> wet{};
};
static_assert(sizeof(dyna_ring_params) == 55 * 4);
static_assert(offsetof(dyna_ring_params, osc_scale) == 26 * 4);

// A stereo ring modulator whose carrier frequency follows the input envelope: the control is the phase step of a
// table oscillator reading one waveform cycle from the shared memory.
class dyna_ring_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;
    static constexpr int32_t wave_entries = 257;
    static constexpr uint32_t ring_wave_table = 1672622;

    static void convert(const effect_block_context& context, dyna_ring_params& params, effect_type_words& words);
    void take_params(const dyna_ring_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct biquad_state {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    // The oscillator's output for this frame; the control then steps its phase.
    float oscillator(shared_memory_view shared_memory, float control);

    dyna_ring_params params_{};
    dyna_envelope_coefficients coefficients_{};
    dyna_envelope_state envelope_{};
    int32_t phase_ = 0;  // signed 24 bits, full scale +-2^23 for +-1
    std::array<biquad_state, 2> lpf_{};
    std::array<biquad_state, 2> hpf_{};
};

}  // namespace smu2000::native_fx
