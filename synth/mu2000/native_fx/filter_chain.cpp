#include "synth/mu2000/native_fx/filter_chain.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

void filter_chain::clear_history() {
    prev_input = prev_stage_a = prev_stage_b = prev_stage_c = 0.0f;
    biquad_history = {};
}

namespace {

inline float filter_chain_step(filter_chain& chain, float gain, float in) {
    const first_order_stage& a = chain.stage_a;
    const first_order_stage& c = chain.stage_c;
    const float x = truncate_24(in * gain);
    const float sa = truncate_24((a.b0 * x + a.b1 * chain.prev_input) + a.a1 * chain.prev_stage_a);
    float sb = sa;
    if (chain.biquad_on) {
        auto& h = chain.biquad_history;
        const auto& q = chain.biquad;
        sb = truncate_24((((q[0] * sa + q[1] * h[0]) + q[2] * h[1]) + q[3] * h[2]) + q[4] * h[3]);
        h = {sa, h[0], sb, h[2]};
    }
    const float sc = truncate_24((c.b0 * sb + c.b1 * chain.prev_stage_b) + c.a1 * chain.prev_stage_c);
    chain.prev_input = x;
    chain.prev_stage_a = sa;
    chain.prev_stage_b = sb;
    chain.prev_stage_c = sc;
    return sc;
}

}  // namespace

void run_filter_chain(filter_chain& chain, float gain, const float* in, float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out[i] = filter_chain_step(chain, gain, in[i]);
}

void run_filter_chain_pair(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains, const float* in_left,
                           const float* in_right, float* out_left, float* out_right, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        out_left[i] = filter_chain_step(chains[0], gains[0], in_left[i]);
        out_right[i] = filter_chain_step(chains[1], gains[1], in_right[i]);
    }
}

}  // namespace smu2000::native_fx
