#include "synth/mu2000/native_fx/filter_chain.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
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

// Both chains' input truncation and three stages in the lanes of one AVX register, each stage a biquad: lanes 0-1
// stage c, 2-3 the biquad, 4-5 stage a, 6-7 the gain and truncation of the input, left then right. The input's and
// a first-order stage's extra terms multiply finite history by 0 and a chain without its biquad passes its input
// on through coefficient 1; both only add signed zeros ahead of a truncation, which gives +0 for either zero. Step
// t takes frame t's input while stage a works on frame t - 1, the biquad on t - 2 and stage c on t - 3, each lane's
// input the lane above's output of the step before.
struct staged_chains {
    __m256 q[5];
    __m256 in1, in2, out1, out2;  // each lane's input and output one and two frames back
};

constexpr int stage_c_lanes = 0x03, biquad_lanes = 0x0c, stage_a_lanes = 0x30, input_lanes = 0xc0;
// Steps before stage c has its first frame, and after the input lanes have their last.
constexpr int32_t staged_delay = 3;

using lane_row = std::array<float, 8>;
using lane_pair = std::array<float, 2>;

BLOCK_LANES_AVX2 __m256 load_row(const lane_row& v) {
    return _mm256_loadu_ps(v.data());
}

// One value per stage and chain, in the lanes' order.
BLOCK_LANES_AVX2 __m256 stage_row(const lane_pair& c, const lane_pair& b, const lane_pair& a,
                                  const lane_pair& input = {}) {
    return load_row({c[0], c[1], b[0], b[1], a[0], a[1], input[0], input[1]});
}

BLOCK_LANES_AVX2 staged_chains staged_chains_of(const std::array<filter_chain, 2>& chains, const lane_pair& gains) {
    const auto both = [&](auto get) { return lane_pair{get(chains[0]), get(chains[1])}; };
    const auto biquad = [&](size_t k) {
        return both([k](const filter_chain& c) { return c.biquad_on ? c.biquad[k] : float(k == 0); });
    };
    const auto history = [&](size_t k) { return both([k](const filter_chain& c) { return c.biquad_history[k]; }); };
    const lane_pair zero{};
    staged_chains s;
    s.q[0] = stage_row(both([](const filter_chain& c) { return c.stage_c.b0; }), biquad(0),
                       both([](const filter_chain& c) { return c.stage_a.b0; }), gains);
    s.q[1] = stage_row(both([](const filter_chain& c) { return c.stage_c.b1; }), biquad(1),
                       both([](const filter_chain& c) { return c.stage_a.b1; }));
    s.q[2] = stage_row(zero, biquad(2), zero);
    s.q[3] = stage_row(both([](const filter_chain& c) { return c.stage_c.a1; }), biquad(3),
                       both([](const filter_chain& c) { return c.stage_a.a1; }));
    s.q[4] = stage_row(zero, biquad(4), zero);
    s.in1 = stage_row(both([](const filter_chain& c) { return c.prev_stage_b; }), history(0),
                      both([](const filter_chain& c) { return c.prev_input; }));
    s.in2 = stage_row(zero, history(1), zero);
    s.out1 = stage_row(both([](const filter_chain& c) { return c.prev_stage_c; }), history(2),
                       both([](const filter_chain& c) { return c.prev_stage_a; }));
    s.out2 = stage_row(zero, history(3), zero);
    return s;
}

BLOCK_LANES_AVX2 void keep_staged_chains(const staged_chains& s, std::array<filter_chain, 2>& chains) {
    alignas(32) std::array<lane_row, 4> v;
    _mm256_store_ps(v[0].data(), s.in1);
    _mm256_store_ps(v[1].data(), s.in2);
    _mm256_store_ps(v[2].data(), s.out1);
    _mm256_store_ps(v[3].data(), s.out2);
    for (size_t ch = 0; ch < 2; ++ch) {
        filter_chain& c = chains[ch];
        c.prev_input = v[0][4 + ch];
        c.prev_stage_a = v[2][4 + ch];
        c.prev_stage_b = v[0][ch];
        c.prev_stage_c = v[2][ch];
        if (c.biquad_on) c.biquad_history = {v[0][2 + ch], v[1][2 + ch], v[2][2 + ch], v[3][2 + ch]};
    }
}

// Each lane's input at a step: the lane above's output of the step before (the input lanes' own, finite, in place
// of the raw input pair at raw, whose 1-back term would multiply an infinity by 0).
BLOCK_LANES_AVX2 inline __m256 fed_lanes(__m256 out1) {
    return _mm256_permutevar8x32_ps(out1, _mm256_setr_epi32(2, 3, 4, 5, 6, 7, 6, 7));
}

BLOCK_LANES_AVX2 inline __m256 staged_output(const staged_chains& s, __m256 fed, const float* raw, __m256 in1,
                                             __m256 in2, __m256 out1, __m256 out2) {
    const __m256 fresh = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(raw)));
    const __m256 in = _mm256_blend_ps(fed, fresh, input_lanes);
    const __m256 s01 = _mm256_add_ps(_mm256_mul_ps(s.q[0], in), _mm256_mul_ps(s.q[1], in1));
    const __m256 s012 = _mm256_add_ps(s01, _mm256_mul_ps(s.q[2], in2));
    return truncate_24(_mm256_add_ps(_mm256_add_ps(s012, _mm256_mul_ps(s.q[3], out1)), _mm256_mul_ps(s.q[4], out2)));
}

BLOCK_LANES_AVX2 inline void store_stage_c(float* y, __m256 out) {
    _mm_storel_pi(reinterpret_cast<__m64*>(y), _mm256_castps256_ps128(out));
}

// A step where only the lanes in live hold a frame and take it into their history.
BLOCK_LANES_AVX2 inline void staged_edge_step(staged_chains& s, const float* raw, float* y, __m256 live) {
    const __m256 fed = fed_lanes(s.out1);
    const __m256 out = staged_output(s, fed, raw, s.in1, s.in2, s.out1, s.out2);
    store_stage_c(y, out);
    s.in2 = _mm256_blendv_ps(s.in2, s.in1, live), s.in1 = _mm256_blendv_ps(s.in1, fed, live);
    s.out2 = _mm256_blendv_ps(s.out2, s.out1, live), s.out1 = _mm256_blendv_ps(s.out1, out, live);
}

// A step where every lane holds a frame: the new one-back values go where the two-back ones were, so that the next
// step takes the registers in swapped roles and no value moves.
BLOCK_LANES_AVX2 inline void staged_full_step(const staged_chains& s, const float* raw, float* y, const __m256& in1,
                                              __m256& in2, const __m256& out1, __m256& out2) {
    const __m256 fed = fed_lanes(out1);
    const __m256 out = staged_output(s, fed, raw, in1, in2, out1, out2);
    store_stage_c(y, out);
    in2 = fed, out2 = out;
}

// The lanes holding a frame at step t of a run of n frames.
BLOCK_LANES_AVX2 inline __m256 live_lanes(int32_t t, int32_t n) {
    const int bits = (t < n ? input_lanes : 0) | (t >= 1 && t <= n ? stage_a_lanes : 0) | (t >= 2 && t <= n + 1 ? biquad_lanes : 0) |
                     (t >= staged_delay ? stage_c_lanes : 0);
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), bit), bit));
}

// Frames of both channels as left-right pairs, then pad pairs of 0.
void interleave_pairs(const float* left, const float* right, float* pairs, int32_t frames, int32_t pad) {
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const __m128 l = _mm_loadu_ps(left + j), r = _mm_loadu_ps(right + j);
        _mm_storeu_ps(pairs + 2 * j, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(pairs + 2 * j + 4, _mm_unpackhi_ps(l, r));
    }
    for (; j < frames; ++j) pairs[2 * j] = left[j], pairs[2 * j + 1] = right[j];
    std::fill_n(pairs + 2 * frames, 2 * pad, 0.0f);
}

BLOCK_LANES_AVX2 void run_staged_chains(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains,
                                        const float* in_left, const float* in_right, float* out_left,
                                        float* out_right, int32_t count) {
    staged_chains s = staged_chains_of(chains, gains);
    // Step t reads the input pair of frame t and writes stage c's pair of frame t - staged_delay.
    alignas(16) float raw[2 * (max_chain_frames + staged_delay)], ys[2 * (max_chain_frames + staged_delay)];
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(count - done, max_chain_frames);
        interleave_pairs(in_left + done, in_right + done, raw, n, staged_delay);
        int32_t t = 0;
        for (; t < staged_delay; ++t) staged_edge_step(s, raw + 2 * t, ys + 2 * t, live_lanes(t, n));
        for (; t + 2 <= n + 1; t += 2) {
            staged_full_step(s, raw + 2 * t, ys + 2 * t, s.in1, s.in2, s.out1, s.out2);
            staged_full_step(s, raw + 2 * t + 2, ys + 2 * t + 2, s.in2, s.in1, s.out2, s.out1);
        }
        for (; t <= n + 2; ++t) staged_edge_step(s, raw + 2 * t, ys + 2 * t, live_lanes(t, n));
        split_pairs(ys + 2 * staged_delay, out_left + done, out_right + done, n);
        done += n;
    }
    keep_staged_chains(s, chains);
}

}  // namespace

void run_filter_chain_pair(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains, const float* in_left,
                           const float* in_right, float* out_left, float* out_right, int32_t count) {
    if (wide_block_lanes_supported()) {
        run_staged_chains(chains, gains, in_left, in_right, out_left, out_right, count);
        return;
    }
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
