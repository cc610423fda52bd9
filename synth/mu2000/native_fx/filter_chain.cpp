#include "synth/mu2000/native_fx/filter_chain.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"

namespace smu2000::native_fx {

void filter_chain::clear_history() {
    prev_input = prev_stage_a = prev_stage_b = prev_stage_c = 0.0f;
    biquad_history = {};
}

namespace {

// Frames the paired chains take at a time.
constexpr int32_t max_chain_frames = 32;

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

namespace {

// Both chains in the two lanes of one register, when both run their biquad (X_biquad) or neither does.
template <bool X_biquad>
void run_chain_lanes(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains, const float* in_left,
                     const float* in_right, float* out_left, float* out_right, int32_t count) {
    const filter_chain& l = chains[0];
    const filter_chain& r = chains[1];
    const auto pair = [&](auto get) { return lanes_of(get(l), get(r)); };
    const stereo_lanes a_b0 = pair([](const filter_chain& c) { return c.stage_a.b0; });
    const stereo_lanes a_b1 = pair([](const filter_chain& c) { return c.stage_a.b1; });
    const stereo_lanes a_a1 = pair([](const filter_chain& c) { return c.stage_a.a1; });
    const stereo_lanes c_b0 = pair([](const filter_chain& c) { return c.stage_c.b0; });
    const stereo_lanes c_b1 = pair([](const filter_chain& c) { return c.stage_c.b1; });
    const stereo_lanes c_a1 = pair([](const filter_chain& c) { return c.stage_c.a1; });
    stereo_lanes q[5];
    for (size_t k = 0; k < 5; ++k) q[k] = lanes_of(l.biquad[k], r.biquad[k]);
    stereo_lanes prev_input = pair([](const filter_chain& c) { return c.prev_input; });
    stereo_lanes prev_a = pair([](const filter_chain& c) { return c.prev_stage_a; });
    stereo_lanes prev_b = pair([](const filter_chain& c) { return c.prev_stage_b; });
    stereo_lanes prev_c = pair([](const filter_chain& c) { return c.prev_stage_c; });
    stereo_lanes h[4];
    for (size_t k = 0; k < 4; ++k) h[k] = lanes_of(l.biquad_history[k], r.biquad_history[k]);
    alignas(16) float xs[2 * max_chain_frames], ys[2 * max_chain_frames];
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(count - done, max_chain_frames);
        truncated_pairs(in_left + done, in_right + done, gains, xs, n);
        for (int32_t i = 0; i < n; ++i) {
            const stereo_lanes x = load_pair(xs + 2 * i);
            const stereo_lanes sa = truncate_24((a_b0 * x + a_b1 * prev_input) + a_a1 * prev_a);
            stereo_lanes sb = sa;
            if constexpr (X_biquad) {
                sb = truncate_24((((q[0] * sa + q[1] * h[0]) + q[2] * h[1]) + q[3] * h[2]) + q[4] * h[3]);
                h[3] = h[2], h[2] = sb, h[1] = h[0], h[0] = sa;
            }
            const stereo_lanes sc = truncate_24((c_b0 * sb + c_b1 * prev_b) + c_a1 * prev_c);
            prev_input = x, prev_a = sa, prev_b = sb, prev_c = sc;
            store_pair(ys + 2 * i, sc);
        }
        split_pairs(ys, out_left + done, out_right + done, n);
        done += n;
    }
    const auto keep = [&](stereo_lanes v, auto put) {
        put(chains[0], left_lane(v));
        put(chains[1], right_lane(v));
    };
    keep(prev_input, [](filter_chain& c, float v) { c.prev_input = v; });
    keep(prev_a, [](filter_chain& c, float v) { c.prev_stage_a = v; });
    keep(prev_b, [](filter_chain& c, float v) { c.prev_stage_b = v; });
    keep(prev_c, [](filter_chain& c, float v) { c.prev_stage_c = v; });
    for (size_t k = 0; k < 4; ++k) keep(h[k], [k](filter_chain& c, float v) { c.biquad_history[k] = v; });
}

}  // namespace

void run_filter_chain_pair(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains, const float* in_left,
                           const float* in_right, float* out_left, float* out_right, int32_t count) {
    if (chains[0].biquad_on && chains[1].biquad_on) {
        run_chain_lanes<true>(chains, gains, in_left, in_right, out_left, out_right, count);
        return;
    }
    if (!chains[0].biquad_on && !chains[1].biquad_on) {
        run_chain_lanes<false>(chains, gains, in_left, in_right, out_left, out_right, count);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        out_left[i] = filter_chain_step(chains[0], gains[0], in_left[i]);
        out_right[i] = filter_chain_step(chains[1], gains[1], in_right[i]);
    }
}

}  // namespace smu2000::native_fx
