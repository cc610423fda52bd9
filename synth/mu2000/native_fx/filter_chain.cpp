/*
 * Filters samples through two first-order stages with an optional biquad between them, cutting the
 * gained input and every stage's result to a 24-bit word before it is used again. The state
 * between samples lives in the filter_chain, so a signal may arrive in blocks of any length. A
 * single chain steps sample by sample, while a left and right pair shares one SSE register when
 * both or neither run the biquad. The pair's coefficients decide whether it may work on values
 * times 2^23, which shortens each truncation. All paths sum in the same order, because float
 * addition is not associative and their results must agree bit for bit.
 */
#include "synth/mu2000/native_fx/filter_chain.hpp"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"

namespace smu2000::native_fx {

// Only the state is zeroed. The coefficients and biquad_on stay, so the same filter can start on a
// new signal.
void filter_chain::clear_history() {
    prev_input = prev_stage_a = prev_stage_b = prev_stage_c = 0.0f;
    biquad_history = {};
}

namespace {

// Frames the paired chains take at a time.
constexpr int32_t max_chain_frames = 32;

// Feedback is added, not subtracted: a stage with b0 = 0.5, b1 = 0 and a1 = 0.5, fed 0.5 and then
// 0 from a cleared state, gives 0.25 and then 0.125.
inline float filter_chain_step(filter_chain& chain, float gain, float in) {
    const first_order_stage& a = chain.stage_a;
    const first_order_stage& c = chain.stage_c;
    const float x = truncate_24(in * gain);
    const float sa = truncate_24((a.b0 * x + a.b1 * chain.prev_input) + a.a1 * chain.prev_stage_a);
    // With the biquad off the last stage takes sa directly, and biquad_history stands still with
    // whatever it held.
    float sb = sa;
    if (chain.biquad_on) {
        auto& h = chain.biquad_history;
        const auto& q = chain.biquad;
        sb = truncate_24((((q[0] * sa + q[1] * h[0]) + q[2] * h[1]) + q[3] * h[2]) + q[4] * h[3]);
        // The right side is built in full before the assignment, so h[0] and h[2] are still the
        // old words as they move one place back.
        h = {sa, h[0], sb, h[2]};
    }
    const float sc = truncate_24((c.b0 * sb + c.b1 * chain.prev_stage_b) + c.a1 * chain.prev_stage_c);
    // The previous words are replaced only here, since the last stage above still needs
    // prev_stage_b of the sample before.
    chain.prev_input = x;
    chain.prev_stage_a = sa;
    chain.prev_stage_b = sb;
    chain.prev_stage_c = sc;
    return sc;
}

}  // namespace

// Each sample depends on the state the one before left in the chain, so the order is fixed. A
// count of 0 leaves out and the state untouched.
void run_filter_chain(filter_chain& chain, float gain, const float* in, float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out[i] = filter_chain_step(chain, gain, in[i]);
}

namespace {

// Every stored value of a chain is a multiple of 2^-23 no larger than 1 in magnitude. Where every coefficient is 0
// or between 2^-103 and 2^100 in magnitude, its products with such values are never subnormal and, times 2^23,
// five of them summed stay far below the float range, so the recursion gives the same values times 2^23 when it
// runs on the values times 2^23 (sums of subnormals are exact either way), and the truncation then needs neither
// scaling step.
bool runs_scaled(const std::array<filter_chain, 2>& chains) {
    const __m128 zero = _mm_setzero_ps(), magnitude = _mm_set1_ps(-0.0f);
    const __m128 least = _mm_set1_ps(0x1p-103f), largest = _mm_set1_ps(0x1p100f);
    __m128 normal = _mm_castsi128_ps(_mm_set1_epi32(-1)), size_most = zero;
    const auto take = [&](float q0, float q1, float q2, float q3) {
        const __m128 q = _mm_setr_ps(q0, q1, q2, q3), size = _mm_andnot_ps(magnitude, q);
        // A NaN fails both compares and clears its lane for good, which matters because the
        // maximum below can lose a NaN. An infinity passes here and is stopped by the upper limit
        // on size_most.
        normal = _mm_and_ps(normal, _mm_or_ps(_mm_cmpeq_ps(q, zero), _mm_cmpge_ps(size, least)));
        size_most = _mm_max_ps(size_most, size);
    };
    for (const filter_chain& c : chains) {
        take(c.stage_a.b0, c.stage_a.b1, c.stage_a.a1, c.stage_c.b0);
        take(c.stage_c.b1, c.stage_c.a1, c.biquad[0], c.biquad[1]);
        // Eleven coefficients fill three registers with one place over, and its 0 counts as in
        // range. The biquad is tested even when it is off, which can only choose the longer path,
        // not change a result.
        take(c.biquad[2], c.biquad[3], c.biquad[4], 0.0f);
    }
    return _mm_movemask_ps(_mm_and_ps(normal, _mm_cmple_ps(size_most, largest))) == 0xf;
}

// truncate_24 of a value given and returned times 2^23.
inline stereo_lanes truncate_24_scaled(stereo_lanes x) {
    // The clamp comes before the conversion because a float outside the int32 range would convert
    // to the lowest integer. The conversion cuts toward zero, so 2.75 gives 2 and -2.75 gives -2,
    // and the compare mask turns a NaN into 0.
    const __m128 clamped = _mm_min_ps(_mm_set1_ps(max_24 * scale_24), _mm_max_ps(_mm_set1_ps(-scale_24), x));
    return _mm_and_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(clamped)), _mm_cmpord_ps(x, x));
}

// truncated_pairs, each word times 2^23: the product through the gain rounds as there, the scaling is exact.
inline void truncated_pairs_scaled(const float* left, const float* right, const std::array<float, 2>& gain,
                                   float* pairs, int32_t frames) {
    // The gains alternate to match the interleaved samples, left then right, two frames to a
    // register.
    const __m128 g = _mm_setr_ps(gain[0], gain[1], gain[0], gain[1]);
    const __m128 scale = _mm_set1_ps(scale_24);
    int32_t j = 0;
    // Seven frames, for example, take one turn here and three in the single-frame loop below, so
    // nothing past the given frames is read.
    for (; j + 4 <= frames; j += 4) {
        const __m128 l = _mm_loadu_ps(left + j), r = _mm_loadu_ps(right + j);
        _mm_storeu_ps(pairs + 2 * j, truncate_24_scaled(_mm_unpacklo_ps(l, r) * g * scale));
        _mm_storeu_ps(pairs + 2 * j + 4, truncate_24_scaled(_mm_unpackhi_ps(l, r) * g * scale));
    }
    for (; j < frames; ++j) store_pair(pairs + 2 * j, truncate_24_scaled(lanes_of(left[j], right[j]) * g * scale));
}

// Both chains in the two lanes of one register, when both run their biquad (X_biquad) or neither does; on values
// times 2^23 where X_scaled.
template <bool X_biquad, bool X_scaled>
void run_chain_lanes(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains, const float* in_left,
                     const float* in_right, float* out_left, float* out_right, int32_t count) {
    const auto truncate = [](stereo_lanes x) {
        if constexpr (X_scaled) {
            return truncate_24_scaled(x);
        } else {
            return truncate_24(x);
        }
    };
    // The chains hold their state unscaled between calls. It is multiplied by into on loading and
    // by back on storing, both 1 on the unscaled path.
    const float into = X_scaled ? scale_24 : 1.0f, back = X_scaled ? step_24 : 1.0f;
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
    const auto stored = [&](auto get) { return pair([&](const filter_chain& c) { return get(c) * into; }); };
    stereo_lanes prev_input = stored([](const filter_chain& c) { return c.prev_input; });
    stereo_lanes prev_a = stored([](const filter_chain& c) { return c.prev_stage_a; });
    stereo_lanes prev_b = stored([](const filter_chain& c) { return c.prev_stage_b; });
    stereo_lanes prev_c = stored([](const filter_chain& c) { return c.prev_stage_c; });
    stereo_lanes h[4];
    for (size_t k = 0; k < 4; ++k) h[k] = stored([k](const filter_chain& c) { return c.biquad_history[k]; });
    // Interleaved left and right words of one block. The input truncation has no recursion, so it
    // runs ahead for the whole block. A count of 70 is done as 32, 32 and 6 frames, with the state
    // kept in registers across them.
    alignas(16) float xs[2 * max_chain_frames], ys[2 * max_chain_frames];
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(count - done, max_chain_frames);
        if constexpr (X_scaled) {
            truncated_pairs_scaled(in_left + done, in_right + done, gains, xs, n);
        } else {
            truncated_pairs(in_left + done, in_right + done, gains, xs, n);
        }
        for (int32_t i = 0; i < n; ++i) {
            const stereo_lanes x = load_pair(xs + 2 * i);
            const stereo_lanes sa = truncate((a_b0 * x + a_b1 * prev_input) + a_a1 * prev_a);
            stereo_lanes sb = sa;
            if constexpr (X_biquad) {
                sb = truncate((((q[0] * sa + q[1] * h[0]) + q[2] * h[1]) + q[3] * h[2]) + q[4] * h[3]);
                // The older words move first; storing sb or sa earlier would overwrite a word that
                // still has to move back.
                h[3] = h[2], h[2] = sb, h[1] = h[0], h[0] = sa;
            }
            const stereo_lanes sc = truncate((c_b0 * sb + c_b1 * prev_b) + c_a1 * prev_c);
            prev_input = x, prev_a = sa, prev_b = sb, prev_c = sc;
            if constexpr (X_scaled) {
                // Only the output returns to the normal scale; prev_c keeps the scaled sc for the
                // next frame's recursion.
                store_pair(ys + 2 * i, sc * both_lanes(step_24));
            } else {
                store_pair(ys + 2 * i, sc);
            }
        }
        split_pairs(ys, out_left + done, out_right + done, n);
        done += n;
    }
    // The left lane goes to chain 0 and the right to chain 1, the order in which they were loaded.
    const auto keep = [&](stereo_lanes v, auto put) {
        put(chains[0], left_lane(v) * back);
        put(chains[1], right_lane(v) * back);
    };
    keep(prev_input, [](filter_chain& c, float v) { c.prev_input = v; });
    keep(prev_a, [](filter_chain& c, float v) { c.prev_stage_a = v; });
    keep(prev_b, [](filter_chain& c, float v) { c.prev_stage_b = v; });
    keep(prev_c, [](filter_chain& c, float v) { c.prev_stage_c = v; });
    // Without the biquad, h was never changed, so this puts back the words that were loaded.
    for (size_t k = 0; k < 4; ++k) keep(h[k], [k](filter_chain& c, float v) { c.biquad_history[k] = v; });
}

// One test per call is enough, since the coefficients do not change while the frames run. Both
// choices give the same samples.
template <bool X_biquad>
void run_both_chain_lanes(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains, const float* in_left,
                          const float* in_right, float* out_left, float* out_right, int32_t count) {
    if (runs_scaled(chains)) {
        run_chain_lanes<X_biquad, true>(chains, gains, in_left, in_right, out_left, out_right, count);
    } else {
        run_chain_lanes<X_biquad, false>(chains, gains, in_left, in_right, out_left, out_right, count);
    }
}

}  // namespace

// The lanes have no branch per chain, so they serve only pairs whose biquad_on flags agree.
void run_filter_chain_pair(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains, const float* in_left,
                           const float* in_right, float* out_left, float* out_right, int32_t count) {
    if (chains[0].biquad_on && chains[1].biquad_on) {
        run_both_chain_lanes<true>(chains, gains, in_left, in_right, out_left, out_right, count);
        return;
    }
    if (!chains[0].biquad_on && !chains[1].biquad_on) {
        run_both_chain_lanes<false>(chains, gains, in_left, in_right, out_left, out_right, count);
        return;
    }
    // Just one chain runs its biquad here. The chains share no state, so stepping them in turn
    // gives what two separate runs would.
    for (int32_t i = 0; i < count; ++i) {
        out_left[i] = filter_chain_step(chains[0], gains[0], in_left[i]);
        out_right[i] = filter_chain_step(chains[1], gains[1], in_right[i]);
    }
}

}  // namespace smu2000::native_fx
