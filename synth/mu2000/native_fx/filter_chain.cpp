#include "synth/mu2000/native_fx/filter_chain.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

void filter_chain::clear_history() {
    prev_input = prev_stage_a = prev_stage_b = prev_stage_c = 0.0f;
    biquad_history = {};
}

void run_filter_chain(filter_chain& chain, float gain, const float* in, float* out, int32_t count) {
    const first_order_stage& a = chain.stage_a;
    const first_order_stage& c = chain.stage_c;
    for (int32_t i = 0; i < count; ++i) {
        const float x = truncate_24(in[i] * gain);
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
        out[i] = sc;
    }
}

}  // namespace smu2000::native_fx
