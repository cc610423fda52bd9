/*
 * Computes all-pass weights and stage lengths, and runs a block through a stage whose delay line
 * is a ring buffer indexed by the running time t.
 */
#include "synth/mu2000/native_fx/allpass_stage.hpp"

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

allpass_weights unity_allpass_weights(bool on, int16_t c) {
    if (!on) return {0.0f, 0.0f, 0.0f, 2.0f * 16383.0f / 32768.0f};
    // Halving c first drops its lowest bit; c = 16384 gives h = 8192, out_delayed 1.5 and
    // out_input -0.5.
    const int32_t h = c / 2;
    allpass_weights w;
    w.write_delayed = q15(c);
    w.write_input = q15(static_cast<int16_t>(static_cast<uint16_t>(32767 - c)));
    w.out_delayed = 2.0f * float(h + 16384) / 32768.0f;
    w.out_input = -2.0f * float(h) / 32768.0f;
    return w;
}

int32_t allpass_delay_of(uint32_t hundredths) {
    // 2 hundredths would convert to 0 samples, 3 gives 1.
    return hundredths < 3 ? 1 : samples_from_hundredths(hundredths);
}

void run_allpass_stage(aligned_buffer& memory, uint32_t t, int32_t delay, const allpass_weights& w, const float* in,
                       float* out, int32_t n) {
    // Wrapping by mask needs a power-of-two memory size; it also makes the unsigned wrap of t -
    // delay harmless.
    const uint32_t mask = static_cast<uint32_t>(memory.size()) - 1;
    const uint32_t read_at = t - static_cast<uint32_t>(delay);
    float word[max_block_frames];
    for (int32_t j = 0; j < n; ++j) {
        const float d = memory[(read_at + uint32_t(j)) & mask];
        const float x = in[j];
        word[j] = round_delay_word(truncate_24(w.write_input * x + w.write_delayed * d));
        out[j] = truncate_24(w.out_input * x + w.out_delayed * d);
    }
    for (int32_t j = 0; j < n; ++j) memory[(t + uint32_t(j)) & mask] = word[j];
}

}  // namespace smu2000::native_fx
