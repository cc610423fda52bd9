#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/dyna_envelope.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct dyna_flanger_params {
    dyna_envelope_params envelope;
    std::array<float, 2> feed_input{};  // left, right weight of the equalised input in the delay write
    std::array<float, 2> feedback{};    // left, right weight of the previous tap in the delay write
    std::array<float, 2> mod_depth{};   // delay swing in samples at control 1
    std::array<int32_t, 2> base_delay{};
    std::array<float, 2> dry{};
    std::array<float, 2> wet{};
};
static_assert(sizeof(dyna_flanger_params) == 38 * 4);
static_assert(offsetof(dyna_flanger_params, feed_input) == 26 * 4);

// A stereo flanger whose delay the input's own envelope sweeps instead of an LFO.
class dyna_flanger_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;
    static constexpr uint32_t memory_words = 4096;
    static constexpr uint32_t memory_mask = memory_words - 1;

    dyna_flanger_flow();

    static void convert(const effect_block_context& context, dyna_flanger_params& params, effect_type_words& words);
    void take_params(const dyna_flanger_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct channel_block {
        const float* eq;
        float* out;
        int32_t from;
        int32_t length;
    };
    void run_channel(size_t channel, const channel_block& block, const float* control, int32_t delay);

    dyna_flanger_params params_{};
    dyna_envelope_coefficients coefficients_{};
    dyna_envelope_state envelope_{};
    std::array<aligned_buffer, 2> memory_;
    std::array<float, 2> last_tap_{};
    uint32_t counter_ = 0;
};

}  // namespace smu2000::native_fx
