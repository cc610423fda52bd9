#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct multi_comp_params {
    std::array<float, 2> input_gain{};  // left, right
    std::array<float, 6> dc_filter{};   // b0 left, b0 right, b1 left, b1 right, a1 left, a1 right
    std::array<float, 4> low_split{};   // step left, step right, hold left, hold right
    std::array<float, 4> mid_split{};
    std::array<float, 6> detect_weight{};  // low left, low right, mid left, mid right, high left, high right
    std::array<float, 6> band_level{};     // low left, mid left, high left, low right, mid right, high right
    std::array<float, 2> shaper_scale{};
    std::array<int32_t, 2> shaper_centre{};  // shared-memory index of the shaper's centre
    std::array<float, 2> shaper_gain{};
    std::array<float, 2> output_gain{};
    float release_growth = 0;  // relative growth of every band's release rate per release sample
    // Per band: low, mid, high.
    std::array<float, 3> detect_gain{};
    std::array<float, 3> env_weight{};
    std::array<float, 3> attack_rate_offset{};
    std::array<float, 3> attack_rate_growth{};
    std::array<float, 3> release_scale{};
    std::array<float, 3> attack{};
    std::array<float, 3> env_decay{};
    std::array<float, 3> table_scale{};   // envelope to gain-curve index
    std::array<float, 3> table_offset{};  // gain-curve index at zero envelope
};
static_assert(sizeof(multi_comp_params) == 64 * 4);
static_assert(offsetof(multi_comp_params, release_growth) == 36 * 4);

// A stereo three-band compressor: each channel is high-passed and split by two one-poles into low, mid and high;
// each band's envelope, shared by both channels, indexes an uploaded gain curve, and the summed bands pass an
// uploaded output shaper.
class multi_comp_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;
    static constexpr int32_t gain_curve_entries = 4096;
    static constexpr int32_t shaper_entries = 4097;

    static void convert(const effect_block_context& context, multi_comp_params& params, effect_type_words& words);
    void take_params(const multi_comp_params& params) { params_ = params; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct channel_state {
        float x1 = 0, y1 = 0;  // the input filter
        float low = 0, mid = 0;
    };
    struct band_split {
        float low, mid, high;  // low and mid as they were before the sample, high of this sample
    };
    band_split split(size_t channel, float in);
    float band_gain(size_t band, float difference, shared_memory_view shared_memory);
    void shape(size_t channel, const float* pre, shared_memory_view shared_memory, float* out, int32_t frames);

    multi_comp_params params_{};
    std::array<channel_state, 2> channel_{};
    std::array<float, 3> envelope_{};
    std::array<float, 3> release_rate_{};
    std::array<float, 2> last_pre_{};  // the last pre-shaper sample of the previous call
};

}  // namespace smu2000::native_fx
