#include <array>
#include <iterator>
#include <type_traits>

#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/distortion_delay_flow.hpp"

namespace smu2000::native_fx {
namespace {

using flow_span = std::span<distortion_delay_flow* const>;

// The settings of every lane up to the delay stage.
struct drive_lanes {
    block_lanes mix_left, mix_right, input_level, detect_gain;
    first_order_block_lanes input_filter, pre_filter, post_filter;
    block_lanes attack_1, decay_1, feed_2, subtract_2, decay_2, attack_2;
    block_lanes control_gain;
    block_lanes curve_offsets[8], curve_slopes[8];
    block_lanes curve_base, smooth_b0, smooth_b1, smooth_a1;
    block_lanes vca_depth, vca_direct;
    block_lanes stage_gains[8];
    block_lanes tap_weights[5];
    block_lanes drive_level;
    biquad_block_lanes cabinet_1, cabinet_2;
    block_lanes output_mix[4];
};

template <class X_get>
block_lanes param_lanes(flow_span flows, X_get get) {
    return lanes_from(flows, [&](const distortion_delay_flow& f) { return get(f.params()); });
}

drive_lanes settings_of(flow_span flows) {
    using P = distortion_delay_params;
    drive_lanes d;
    d.mix_left = param_lanes(flows, [](const P& p) { return p.input_mix[0]; });
    d.mix_right = param_lanes(flows, [](const P& p) { return p.input_mix[1]; });
    d.input_level = param_lanes(flows, [](const P& p) { return p.input_level; });
    d.detect_gain = param_lanes(flows, [](const P& p) { return p.detect_gain; });
    d.input_filter = first_order_from(flows, [](const distortion_delay_flow& f) { return f.params().input_filter; });
    d.pre_filter = first_order_from(flows, [](const distortion_delay_flow& f) { return f.params().pre_filter; });
    d.post_filter = first_order_from(flows, [](const distortion_delay_flow& f) { return f.params().post_filter; });
    d.attack_1 = param_lanes(flows, [](const P& p) { return p.follower.attack_1; });
    d.decay_1 = param_lanes(flows, [](const P& p) { return p.follower.decay_1; });
    d.feed_2 = param_lanes(flows, [](const P& p) { return p.follower.feed_2; });
    d.subtract_2 = param_lanes(flows, [](const P& p) { return p.follower.subtract_2; });
    d.decay_2 = param_lanes(flows, [](const P& p) { return p.follower.decay_2; });
    d.attack_2 = param_lanes(flows, [](const P& p) { return p.follower.attack_2; });
    d.control_gain = param_lanes(flows, [](const P& p) { return p.control_gain; });
    for (size_t k = 0; k < 8; ++k) {
        d.curve_offsets[k] = param_lanes(flows, [k](const P& p) { return p.curve.curve_offsets[k]; });
        d.curve_slopes[k] = param_lanes(flows, [k](const P& p) { return p.curve.curve_slopes[k]; });
        d.stage_gains[k] = param_lanes(flows, [k](const P& p) { return p.stage_gains[k]; });
    }
    d.curve_base = param_lanes(flows, [](const P& p) { return p.curve.curve_base; });
    d.smooth_b0 = param_lanes(flows, [](const P& p) { return p.curve.smooth_b0; });
    d.smooth_b1 = param_lanes(flows, [](const P& p) { return p.curve.smooth_b1; });
    d.smooth_a1 = param_lanes(flows, [](const P& p) { return p.curve.smooth_a1; });
    d.vca_depth = param_lanes(flows, [](const P& p) { return p.vca_depth; });
    d.vca_direct = param_lanes(flows, [](const P& p) { return p.vca_direct; });
    for (size_t k = 0; k < 5; ++k) d.tap_weights[k] = param_lanes(flows, [k](const P& p) { return p.tap_weights[k]; });
    d.drive_level = param_lanes(flows, [](const P& p) { return p.drive_level; });
    d.cabinet_1 = biquad_from(flows, [](const distortion_delay_flow& f) { return f.params().cabinet_1; });
    d.cabinet_2 = biquad_from(flows, [](const distortion_delay_flow& f) { return f.params().cabinet_2; });
    for (size_t k = 0; k < 4; ++k) d.output_mix[k] = param_lanes(flows, [k](const P& p) { return p.output_mix[k]; });
    return d;
}

// clamp_unipolar as a min and a max, one instruction fewer; the same but for a -0, which it makes +0. That cannot
// show where no -0 arises (the curve's control is a truncation's output, never -0, and so is its sum with any
// offset), nor where only a truncation of a sum sees the result (a truncation makes every zero +0).
block_lanes clamp_unipolar_as_max(block_lanes x) {
    return _mm_max_ps(_mm_min_ps(all_lanes(max_24), x), _mm_setzero_ps());
}

block_lanes curve_of(const drive_lanes& d, block_lanes c) {
    block_lanes acc = d.curve_base;
    for (size_t k = 0; k < 8; ++k) acc = clamp_unipolar_as_max(c + d.curve_offsets[k]) * d.curve_slopes[k] + acc;
    return clamp_unipolar(acc);
}

// The saturating ladder. Its input is a filter output, so a number of at most 1; with finite gains every product is
// a number (or an infinity where a sum overflows) and no truncation meets a NaN, so none needs the mask.
template <bool X_finite_gains>
block_lanes drive_of(const drive_lanes& d, block_lanes x) {
    const auto truncate = [](block_lanes v) { return X_finite_gains ? truncate_24_of_numbers(v) : truncate_24(v); };
    block_lanes v = truncate(x * d.stage_gains[0]);
    v = truncate(v * d.stage_gains[1]);
    v = truncate(v * d.stage_gains[2]);
    v = truncate(v * d.stage_gains[3]);
    block_lanes acc = v * d.tap_weights[0];
    for (size_t j = 1; j < 5; ++j) {
        v = truncate(v * d.stage_gains[j + 3]);
        acc += v * d.tap_weights[j];
    }
    return truncate(acc);
}

bool finite_ladder(const drive_lanes& d) {
    return all_finite(d.stage_gains, std::size(d.stage_gains)) && all_finite(d.tap_weights, std::size(d.tap_weights));
}

// Whether every lane of n values is 0 or between 1 / largest and largest in magnitude, 2^-100 and 2^100 unless
// given.
bool within_range(const block_lanes* values, size_t n, float largest = 0x1p100f) {
    return all_within(values, n, largest);
}

bool scalable_ladder(const drive_lanes& d) {
    return within_range(d.stage_gains, std::size(d.stage_gains)) &&
           within_range(d.tap_weights, std::size(d.tap_weights));
}

template <class X_section>
bool scalable_section(const X_section& c) {
    static_assert(sizeof(X_section) % sizeof(block_lanes) == 0);
    return within_range(reinterpret_cast<const block_lanes*>(&c), sizeof(X_section) / sizeof(block_lanes));
}

// The cabinets and the post filter on their values times 2^23, whole numbers, as the ladder of scaled_drive_of: every
// input and state is a truncation's output, 0 or at least 2^-23 in magnitude, and with every coefficient 0 or between
// 2^-100 and 2^100 in magnitude each product and sum is its unscaled one times 2^23 exactly. A truncation is then a
// clamp and a cut to a whole number, two multiplies shorter on each loop-carried path.
bool scalable_cabinets(const drive_lanes& d) {
    return scalable_section(d.cabinet_1) && scalable_section(d.cabinet_2) && scalable_section(d.post_filter);
}

// The input filter and the follower on values times 2^23 as well. The follower's detected level is a product, not a
// truncation's output, so the input level, the detection gain and the follower's gains keep to 2^-50 to 2^50: a
// detected level is then 0 or at least 2^-73 in magnitude, and its products with the follower's gains stay normal.
bool scalable_follower(const drive_lanes& d) {
    const block_lanes gains[] = {d.input_level, d.detect_gain, d.attack_1, d.decay_1,
                                 d.feed_2,      d.subtract_2,  d.decay_2,  d.attack_2};
    return scalable_section(d.input_filter) && within_range(gains, std::size(gains), 0x1p50f);
}

// The smoothing, the VCA and the pre filter on values times 2^23 as well. The smoothing's input is the curve's output,
// not a truncation's, so its two input terms are summed as they are and their sum scaled after its rounding (exact,
// as the sum stays below 2^102 in magnitude); its state, the VCA's inputs and the pre filter's are truncations'
// outputs. The VCA's depth keeps to 2^-50 to 2^50, as the product it scales is one of two truncations' outputs.
bool scalable_smoothing(const drive_lanes& d) {
    const block_lanes gains[] = {d.smooth_a1, d.smooth_b0, d.smooth_b1, d.vca_direct};
    return within_range(gains, std::size(gains)) && within_range(&d.vca_depth, 1, 0x1p50f) &&
           scalable_section(d.pre_filter);
}

block_lanes run_whole_biquad(const biquad_block_lanes& c, biquad_state_lanes& h, block_lanes x) {
    const block_lanes y = whole_24((((c.b0 * x + c.b1 * h.x1) + c.b2 * h.x2) + c.a1 * h.y1) + c.a2 * h.y2);
    h = {x, h.x1, y, h.y1};
    return y;
}

block_lanes run_whole_first_order(const first_order_block_lanes& c, block_lanes& x1, block_lanes& y1, block_lanes x) {
    const block_lanes y = whole_24((c.b0 * x + c.b1 * x1) + c.a1 * y1);
    x1 = x;
    y1 = y;
    return y;
}

biquad_state_lanes scaled_state(const biquad_state_lanes& h, block_lanes by) {
    return {h.x1 * by, h.x2 * by, h.y1 * by, h.y2 * by};
}

// clamp_unipolar_as_max of a value times 2^23.
block_lanes whole_unipolar(block_lanes x) {
    return _mm_max_ps(_mm_min_ps(all_lanes(max_24 * scale_24), x), _mm_setzero_ps());
}

// whole_24 of a number not below 0: only the top of the clamp can act.
block_lanes whole_24_from_zero(block_lanes x) {
    return _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_min_ps(all_lanes(max_24 * scale_24), x)));
}

// Whether both attacks of every lane are 0 or more. The follower's detected level is never below 0 and each of its
// steps adds an attack's product with it to a clamp_unipolar_as_max's output, so each step's sum is then a number not
// below 0 (+0 where it is 0), and its truncation needs only the top of its clamp (X_rising of whole_follower_frames).
bool rising_follower(const drive_lanes& d) {
    const block_lanes zero = _mm_setzero_ps();
    return _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(d.attack_1, zero), _mm_cmpge_ps(d.attack_2, zero))) == 0xF;
}

// The input filter and the follower over the call: the filtered input into s and the levels into c, in place of the
// mixed input; their states scaled for the loop and back after it.
template <bool X_rising>
[[gnu::always_inline]] inline void whole_follower_frames(const drive_lanes& d, block_lanes& in_x1, block_lanes& in_y1,
                                                         block_lanes& peak, block_lanes& level, block_lanes* c,
                                                         block_lanes* s, int32_t frames) {
    const auto step = [](block_lanes x) { return X_rising ? whole_24_from_zero(x) : whole_24(x); };
    const block_lanes up = all_lanes(scale_24), down = all_lanes(step_24);
    block_lanes x1 = in_x1 * up, y1 = in_y1 * up, p = peak * up, l = level * up;
    for (int32_t i = 0; i < frames; ++i) {
        const block_lanes filtered = whole_24(run_whole_first_order(d.input_filter, x1, y1, c[i] * up) * d.input_level);
        s[i] = filtered * down;
        const block_lanes x = min_of(abs_of(filtered * d.detect_gain), all_lanes(max_24 * scale_24));
        p = step(d.attack_1 * x + whole_unipolar(p * d.decay_1 - x));
        l = step(whole_unipolar((l * d.decay_2 + d.feed_2 * p) - d.subtract_2 * x) + d.attack_2 * x);
        c[i] = l * down;
    }
    in_x1 = x1 * down;
    in_y1 = y1 * down;
    peak = p * down;
    level = l * down;
}

// The cabinets and the post filter over the call in place, their states scaled for the loop and back after it.
// Inlined, so that each caller compiles it for its own instruction set.
[[gnu::always_inline]] inline void whole_cabinet_frames(const drive_lanes& d, biquad_state_lanes& cab_1,
                                                        biquad_state_lanes& cab_2, block_lanes& post_x1,
                                                        block_lanes& post_y1, block_lanes* c, int32_t frames) {
    const block_lanes up = all_lanes(scale_24), down = all_lanes(step_24);
    biquad_state_lanes h1 = scaled_state(cab_1, up), h2 = scaled_state(cab_2, up);
    block_lanes x1 = post_x1 * up, y1 = post_y1 * up;
    for (int32_t i = 0; i < frames; ++i) {
        const block_lanes cabinet = run_whole_biquad(d.cabinet_2, h2, run_whole_biquad(d.cabinet_1, h1, c[i] * up));
        c[i] = run_whole_first_order(d.post_filter, x1, y1, cabinet) * down;
    }
    cab_1 = scaled_state(h1, down);
    cab_2 = scaled_state(h2, down);
    post_x1 = x1 * down;
    post_y1 = y1 * down;
}

// The smoothing, the VCA and the pre filter over the call: the held drive inputs into c in place of the curve's
// outputs; their states scaled for the loop and back after it.
[[gnu::always_inline]] inline void whole_smoothing_frames(const drive_lanes& d, block_lanes& smooth, block_lanes& t1,
                                                          block_lanes& t2, block_lanes& hold, block_lanes& pre_x1,
                                                          block_lanes& pre_y1, const block_lanes* s, block_lanes* c,
                                                          int32_t frames) {
    const block_lanes up = all_lanes(scale_24), down = all_lanes(step_24);
    block_lanes y = smooth * up, h = hold * up, x1 = pre_x1 * up, y1 = pre_y1 * up;
    for (int32_t i = 0; i < frames; ++i) {
        const block_lanes t = c[i];
        y = whole_24(d.smooth_a1 * y + (d.smooth_b0 * t1 + d.smooth_b1 * t2) * up);
        t2 = t1;
        t1 = t;
        const block_lanes vca = whole_24((s[i] * up) * d.vca_direct + (y * s[i]) * d.vca_depth);
        c[i] = h * down;
        h = run_whole_first_order(d.pre_filter, x1, y1, vca);
    }
    smooth = y * down;
    hold = h * down;
    pre_x1 = x1 * down;
    pre_y1 = y1 * down;
}

// The curve and the ladder of two frames at once, their settings in both halves; they carry nothing from frame to
// frame.
struct wide_curve {
    wide_lanes control_gain, offsets[8], slopes[8], base;
};

struct wide_ladder {
    wide_lanes stage_gains[8], tap_weights[5], level;
};

BLOCK_LANES_AVX2 wide_lanes clamp_unipolar_as_max(wide_lanes x) {
    return _mm256_max_ps(_mm256_min_ps(wide_all(max_24), x), _mm256_setzero_ps());
}

BLOCK_LANES_AVX2 wide_lanes curve_of(const wide_curve& w, wide_lanes c) {
    wide_lanes acc = w.base;
    for (size_t k = 0; k < 8; ++k) acc = clamp_unipolar_as_max(c + w.offsets[k]) * w.slopes[k] + acc;
    return clamp_unipolar(acc);
}

template <bool X_finite_gains>
BLOCK_LANES_AVX2 wide_lanes truncate_rung(wide_lanes v) {
    return X_finite_gains ? truncate_24_of_numbers(v) : truncate_24(v);
}

template <bool X_finite_gains>
BLOCK_LANES_AVX2 wide_lanes drive_of(const wide_ladder& w, wide_lanes x) {
    const auto truncate = truncate_rung<X_finite_gains>;
    wide_lanes v = truncate(x * w.stage_gains[0]);
    v = truncate(v * w.stage_gains[1]);
    v = truncate(v * w.stage_gains[2]);
    v = truncate(v * w.stage_gains[3]);
    wide_lanes acc = v * w.tap_weights[0];
    for (size_t j = 1; j < 5; ++j) {
        v = truncate(v * w.stage_gains[j + 3]);
        acc += v * w.tap_weights[j];
    }
    return truncate(acc);
}

// The ladder on its values times 2^23, whole numbers: a truncation is then a clamp to the 24-bit range and a cut to
// a whole number, without the multiply on either side. With every gain 0 or between 2^-100 and 2^100 in magnitude,
// and every rung's value 0 or at least 2^-23 in magnitude, each product is 0 or a normal number in either scale and
// none overflows, so it rounds at the same place in both; a sum of such numbers that falls below the normal range is
// exact in both. Every value is then exactly its unscaled one times 2^23, and so is every clamp of it.
BLOCK_LANES_AVX2 wide_lanes scaled_drive_of(const wide_ladder& w, wide_lanes x) {
    // The first product is scaled after its rounding, so the input may be any number.
    wide_lanes v = whole_24(x * w.stage_gains[0] * wide_all(scale_24));
    v = whole_24(v * w.stage_gains[1]);
    v = whole_24(v * w.stage_gains[2]);
    v = whole_24(v * w.stage_gains[3]);
    wide_lanes acc = v * w.tap_weights[0];
    for (size_t j = 1; j < 5; ++j) {
        v = whole_24(v * w.stage_gains[j + 3]);
        acc += v * w.tap_weights[j];
    }
    return whole_24(acc) * wide_all(step_24);
}

// Each pass gives the frames it took two at a time; the rest are left to the four-lane form.
template <bool X_numbers>
BLOCK_LANES_AVX2 int32_t curves_wide(const drive_lanes& d, block_lanes* c, int32_t frames) {
    wide_curve w;
    w.control_gain = both_frames(d.control_gain);
    for (size_t k = 0; k < 8; ++k)
        w.offsets[k] = both_frames(d.curve_offsets[k]), w.slopes[k] = both_frames(d.curve_slopes[k]);
    w.base = both_frames(d.curve_base);
    int32_t i = 0;
    for (; i + 2 <= frames; i += 2) {
        store_two(c + i, curve_of(w, truncate_rung<X_numbers>(load_two(c + i) * w.control_gain)));
    }
    return i;
}

// X_scaled: the gains allow scaled_drive_of, which needs them finite.
template <bool X_finite_gains, bool X_scaled>
BLOCK_LANES_AVX2 int32_t drives_wide(const drive_lanes& d, block_lanes* c, int32_t frames) {
    wide_ladder w;
    for (size_t k = 0; k < 8; ++k) w.stage_gains[k] = both_frames(d.stage_gains[k]);
    for (size_t k = 0; k < 5; ++k) w.tap_weights[k] = both_frames(d.tap_weights[k]);
    w.level = both_frames(d.drive_level);
    int32_t i = 0;
    for (; i + 2 <= frames; i += 2) {
        const wide_lanes x = load_two(c + i);
        const wide_lanes drive = X_scaled ? scaled_drive_of(w, x) : drive_of<X_finite_gains>(w, x);
        store_two(c + i, truncate_24(drive * w.level));
    }
    return i;
}

// The follower's levels through the control gain and the curve, in place.
template <bool X_numbers>
void curves(const drive_lanes& d, block_lanes* c, int32_t frames) {
    for (int32_t i = wide_block_lanes_supported() ? curves_wide<X_numbers>(d, c, frames) : 0; i < frames; ++i) {
        c[i] = curve_of(d, truncate_24_of<X_numbers>(c[i] * d.control_gain));
    }
}

// The held samples through the ladder and the drive level, in place.
template <bool X_finite_gains, bool X_scaled = false>
void drives(const drive_lanes& d, block_lanes* c, int32_t frames) {
    const bool wide = wide_block_lanes_supported();
    for (int32_t i = wide ? drives_wide<X_finite_gains, X_scaled>(d, c, frames) : 0; i < frames; ++i) {
        c[i] = truncate_24(drive_of<X_finite_gains>(d, c[i]) * d.drive_level);
    }
}

// The lane form of a group's settings, kept while the same settings run side by side: rebuilt only after a
// take_params or when other blocks make up the group.
struct kept_settings {
    std::array<uint64_t, 4> stamps{};
    size_t count = 0;
    bool built = false;
    // Every setting is finite. Every state and stage input is then a truncation's or a clamp's output, so at most 1
    // in magnitude; each product of a setting and such a value is finite, and a sum of them either finite or an
    // infinity no later finite term undoes, so no stage meets a NaN.
    bool numbers = false;
    bool ladder = false;
    bool scaled_ladder = false;    // also every gain of the ladder suits scaled_drive_of
    bool whole_cabinets = false;   // every setting is finite and the cabinets' suit whole_cabinet_frames
    bool whole_follower = false;   // every setting is finite and the follower's suit whole_follower_frames
    bool whole_smoothing = false;  // every setting is finite and the smoothing's suit whole_smoothing_frames
    bool rising = false;           // the follower's attacks are 0 or more (rising_follower)
    drive_lanes d{};
    feedback_delay_lane_settings delay;
};
static_assert(sizeof(drive_lanes) % sizeof(block_lanes) == 0);

constinit thread_local kept_settings kept{};

const kept_settings& settings_for(flow_span flows) {
    bool same = kept.built && kept.count == flows.size();
    for (size_t l = 0; same && l < flows.size(); ++l) same = kept.stamps[l] == flows[l]->params_stamp();
    if (same) return kept;
    kept.d = settings_of(flows);
    kept.count = flows.size();
    std::array<const feedback_delay_settings*, 4> delays{};
    for (size_t l = 0; l < flows.size(); ++l) {
        kept.stamps[l] = flows[l]->params_stamp();
        delays[l] = &flows[l]->params().delay;
    }
    kept.delay = feedback_delay_lanes_of({delays.data(), flows.size()});
    kept.ladder = finite_ladder(kept.d);
    kept.scaled_ladder = kept.ladder && scalable_ladder(kept.d);
    kept.numbers = all_finite(reinterpret_cast<const block_lanes*>(&kept.d), sizeof(drive_lanes) / sizeof(block_lanes));
    kept.whole_cabinets = kept.numbers && scalable_cabinets(kept.d);
    kept.whole_follower = kept.numbers && scalable_follower(kept.d);
    kept.whole_smoothing = kept.numbers && scalable_smoothing(kept.d);
    kept.rising = rising_follower(kept.d);
    kept.built = true;
    return kept;
}

}  // namespace

// The side-by-side passes, with the flows' state in reach.
struct distortion_delay_lanes {
    // The stages of process frame by frame rather than stage by stage: each stage sees the same samples either way.
    // Inlined into each caller, so that every caller compiles it for its own instruction set; X_wide only tells the
    // two copies apart.
    template <bool X_wide>
    [[gnu::always_inline]] static inline void run(flow_span flows, std::span<const lane_signals> signals,
                                                  int32_t frames);
};

template <bool X_wide>
void distortion_delay_lanes::run(flow_span flows, std::span<const lane_signals> signals, int32_t frames) {
    using F = distortion_delay_flow;
    const kept_settings& k = settings_for(flows);
    const drive_lanes& d = k.d;
    std::array<const float*, 4> in_left{}, in_right{};
    for (size_t l = 0; l < flows.size(); ++l) in_left[l] = signals[l].in_left, in_right[l] = signals[l].in_right;

    const auto state = [&](auto get) { return lanes_from(flows, [&](const F& f) { return get(f); }); };
    block_lanes in_x1 = state([](const F& f) { return f.input_filter_.x1; });
    block_lanes in_y1 = state([](const F& f) { return f.input_filter_.y1; });
    block_lanes pre_x1 = state([](const F& f) { return f.pre_filter_.x1; });
    block_lanes pre_y1 = state([](const F& f) { return f.pre_filter_.y1; });
    block_lanes post_x1 = state([](const F& f) { return f.post_filter_.x1; });
    block_lanes post_y1 = state([](const F& f) { return f.post_filter_.y1; });
    block_lanes peak = state([](const F& f) { return f.peak_; });
    block_lanes level = state([](const F& f) { return f.level_; });
    block_lanes t1 = state([](const F& f) { return f.curve_state_.t1; });
    block_lanes t2 = state([](const F& f) { return f.curve_state_.t2; });
    block_lanes smooth = state([](const F& f) { return f.curve_state_.y1; });
    block_lanes hold = state([](const F& f) { return f.drive_hold_; });
    const auto biquad_state = [&](auto get) {
        return biquad_state_lanes{
            state([&](const F& f) { return get(f).x1; }), state([&](const F& f) { return get(f).x2; }),
            state([&](const F& f) { return get(f).y1; }), state([&](const F& f) { return get(f).y2; })};
    };
    biquad_state_lanes cab_1 = biquad_state([](const F& f) { return f.cabinet_1_; });
    biquad_state_lanes cab_2 = biquad_state([](const F& f) { return f.cabinet_2_; });

    // Stage by stage over the call, as process runs them, two recurrences to a loop: each loop is short enough for
    // its frames to overlap.
    block_lanes xl[max_block_frames], xr[max_block_frames], s[max_block_frames], c[max_block_frames];
    if constexpr (X_wide) {
        frames_of_wide(in_left, frames, xl);
        frames_of_wide(in_right, frames, xr);
    } else {
        frames_of(in_left, frames, xl);
        frames_of(in_right, frames, xr);
    }
    truncated_mix(xl, d.mix_left, xr, d.mix_right, c, frames);
    const auto stages = [&](auto numbers) {
        constexpr bool N = decltype(numbers)::value;
        const auto truncate = truncate_24_of<N>;
        if (N && k.whole_follower) {
            if (k.rising) {
                whole_follower_frames<true>(d, in_x1, in_y1, peak, level, c, s, frames);
            } else {
                whole_follower_frames<false>(d, in_x1, in_y1, peak, level, c, s, frames);
            }
        } else {
            for (int32_t i = 0; i < frames; ++i) {
                s[i] = truncate(run_first_order<N>(d.input_filter, in_x1, in_y1, c[i]) * d.input_level);
                const block_lanes x = min_of(abs_of(s[i] * d.detect_gain), all_lanes(max_24));
                peak = truncate(d.attack_1 * x + clamp_unipolar_as_max(peak * d.decay_1 - x));
                level = truncate(clamp_unipolar_as_max((level * d.decay_2 + d.feed_2 * peak) - d.subtract_2 * x) +
                                 d.attack_2 * x);
                c[i] = level;
            }
        }
        curves<N>(d, c, frames);
        if (N && k.whole_smoothing) {
            whole_smoothing_frames(d, smooth, t1, t2, hold, pre_x1, pre_y1, s, c, frames);
        } else {
            for (int32_t i = 0; i < frames; ++i) {
                const block_lanes t = c[i];
                smooth = truncate(d.smooth_a1 * smooth + (d.smooth_b0 * t1 + d.smooth_b1 * t2));
                t2 = t1;
                t1 = t;
                const block_lanes vca = truncate(s[i] * d.vca_direct + smooth * s[i] * d.vca_depth);
                c[i] = hold;
                hold = run_first_order<N>(d.pre_filter, pre_x1, pre_y1, vca);
            }
        }
        if (k.scaled_ladder) {
            drives<true, true>(d, c, frames);
        } else if (k.ladder) {
            drives<true>(d, c, frames);
        } else {
            drives<false>(d, c, frames);
        }
        if (N && k.whole_cabinets) {
            whole_cabinet_frames(d, cab_1, cab_2, post_x1, post_y1, c, frames);
            return;
        }
        for (int32_t i = 0; i < frames; ++i) {
            const block_lanes cabinet = run_biquad<N>(d.cabinet_2, cab_2, run_biquad<N>(d.cabinet_1, cab_1, c[i]));
            c[i] = run_first_order<N>(d.post_filter, post_x1, post_y1, cabinet);
        }
    };
    if (k.numbers) {
        stages(std::true_type{});
    } else {
        stages(std::false_type{});
    }
    block_lanes mixed_left[max_block_frames], mixed_right[max_block_frames];
    truncated_mix(xl, d.output_mix[0], c, d.output_mix[1], mixed_left, frames);
    truncated_mix(xr, d.output_mix[2], c, d.output_mix[3], mixed_right, frames);

    const auto keep = [&](block_lanes v, auto put) { lanes_to(flows, v, put); };
    keep(in_x1, [](F& f, float v) { f.input_filter_.x1 = v; });
    keep(in_y1, [](F& f, float v) { f.input_filter_.y1 = v; });
    keep(pre_x1, [](F& f, float v) { f.pre_filter_.x1 = v; });
    keep(pre_y1, [](F& f, float v) { f.pre_filter_.y1 = v; });
    keep(post_x1, [](F& f, float v) { f.post_filter_.x1 = v; });
    keep(post_y1, [](F& f, float v) { f.post_filter_.y1 = v; });
    keep(peak, [](F& f, float v) { f.peak_ = v; });
    keep(level, [](F& f, float v) { f.level_ = v; });
    keep(t1, [](F& f, float v) { f.curve_state_.t1 = v; });
    keep(t2, [](F& f, float v) { f.curve_state_.t2 = v; });
    keep(smooth, [](F& f, float v) { f.curve_state_.y1 = v; });
    keep(hold, [](F& f, float v) { f.drive_hold_ = v; });
    const auto keep_biquad = [&](const biquad_state_lanes& h, auto get) {
        keep(h.x1, [&](F& f, float v) { get(f).x1 = v; });
        keep(h.x2, [&](F& f, float v) { get(f).x2 = v; });
        keep(h.y1, [&](F& f, float v) { get(f).y1 = v; });
        keep(h.y2, [&](F& f, float v) { get(f).y2 = v; });
    };
    keep_biquad(cab_1, [](F& f) -> biquad_history& { return f.cabinet_1_; });
    keep_biquad(cab_2, [](F& f) -> biquad_history& { return f.cabinet_2_; });

    std::array<feedback_delay_lane, 4> delays;
    for (size_t l = 0; l < flows.size(); ++l) {
        F& f = *flows[l];
        delays[l] = {&f.delay_, &f.params_.delay, signals[l].out_left, signals[l].out_right};
    }
    feedback_delay_stage_lanes(k.delay, std::span(delays.data(), flows.size()), mixed_left, mixed_right, frames);
}

namespace {

// The same passes in the three-operand encoding of the wide instruction set: the same operations, so the same
// rounding, without the register copies the two-operand forms need.
BLOCK_LANES_AVX2 void process_lanes_wide(flow_span flows, std::span<const lane_signals> signals, int32_t frames) {
    distortion_delay_lanes::run<true>(flows, signals, frames);
}

void process_lanes_baseline(flow_span flows, std::span<const lane_signals> signals, int32_t frames) {
    distortion_delay_lanes::run<false>(flows, signals, frames);
}

}  // namespace

void distortion_delay_flow::process_lanes(flow_span flows, std::span<const lane_signals> signals, int32_t frames) {
    if (wide_block_lanes_supported()) {
        process_lanes_wide(flows, signals, frames);
    } else {
        process_lanes_baseline(flows, signals, frames);
    }
}

}  // namespace smu2000::native_fx
