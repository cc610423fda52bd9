/*
 * Defines the settings and running state of a stereo ring modulator. convert computes a parameter
 * block without touching an instance, take_params installs it, and process uses it from the next
 * call on. Installing parameters leaves filter histories, phase and delay contents alone, so a
 * change doesn't restart the sound; reset clears them.
 */
#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct ring_mod_params {
    std::array<float, 2> input_gain{};
    stereo_first_order shelf_lo, shelf_hi;
    std::array<float, 2> eq_out_gain{};
    stereo_biquad lp;
    stereo_first_order hp;
    std::array<float, 2> carrier_gain{};
    float osc_step = 0;
    float osc_table_scale = 0;
    float lfo_depth = 0;
    first_order_stage lfo_smooth;
    // Index into the shared memory, where the carrier table is read, not into memory_.
    int32_t osc_table_centre = 0;
    // Base delay in samples, before the vibrato sweep is added.
    int32_t osc_delay = 0;
    float vibrato_depth = 0;
    first_order_stage mod;
    std::array<float, 2> wet{}, dry{};
};
// Fifty four-byte fields without padding; adding or removing a field breaks this count.
static_assert(sizeof(ring_mod_params) == 50 * 4);

// A stereo ring modulator: each channel's equalised signal is the dry path, and its band-limited copy is
// multiplied by a sine oscillator read from an uploaded table through a delay that wave[1] modulates.
class ring_mod_flow {
public:
    static constexpr process_form form = process_form::forward;
    // Must stay a power of two, because positions are wrapped with memory_size - 1.
    static constexpr size_t memory_size = 65536;

    static void convert(const effect_block_context& context, ring_mod_params& params, effect_type_words& words);
    void take_params(const ring_mod_params& params) { params_ = params; }
    const ring_mod_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct channel_state {
        first_order_history shelf_lo, shelf_hi, hp;
        biquad_history lp;
    };

    void run_channel(size_t c, const float* in, float* dry, float* carrier, int32_t frames);

    ring_mod_params params_{};
    std::array<channel_state, 2> channel_{};
    first_order_history lfo_smooth_, mod_;
    // Holds a signed 24-bit phase, -8388608 to 8388607.
    int32_t osc_phase_ = 0;
    uint16_t write_position_ = 0;
    aligned_buffer memory_{memory_size};
};

}  // namespace smu2000::native_fx
