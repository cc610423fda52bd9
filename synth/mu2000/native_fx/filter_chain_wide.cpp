#include "synth/mu2000/native_fx/filter_chain_wide.hpp"

#include <algorithm>
#include <cstddef>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t max_frames = 32;
constexpr size_t lanes = 2 * max_chain_pairs;

// One frame per row, the lanes along it.
using frame_rows = std::array<std::array<float, lanes>, max_frames>;

// A chain read and kept as a row of words: its coefficients in words 0 to 10, its state in words 12 to 19.
constexpr size_t chain_words = 20;
constexpr size_t state_word = 12;
static_assert(sizeof(filter_chain) == chain_words * sizeof(float));
static_assert(offsetof(filter_chain, stage_a) == 0 && offsetof(filter_chain, stage_c) == 12 &&
              offsetof(filter_chain, biquad) == 24 && offsetof(filter_chain, prev_input) == 4 * state_word &&
              offsetof(filter_chain, prev_stage_a) == 52 && offsetof(filter_chain, prev_stage_b) == 56 &&
              offsetof(filter_chain, prev_stage_c) == 60 && offsetof(filter_chain, biquad_history) == 64);

// Eight rows of eight floats turned in place, so that row k holds each row's k-th float.
BLOCK_LANES_AVX2 inline void transpose_eight(__m256 (&r)[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20), r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20), r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31), r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31), r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// What each lane reads and writes, lane 2r the left and 2r + 1 the right chain of run r. Lanes no run fills read a
// cleared chain and a silent row, and write nothing.
struct lane_places {
    std::array<const float*, lanes> chain, in;
    std::array<float*, lanes> state{}, out{};
    size_t used = 0;  // the lanes runs fill
};

const filter_chain unused_chain{};
alignas(32) constexpr std::array<float, max_frames> silent_row{};

lane_places places_of(std::span<const chain_pair_run> runs) {
    lane_places p;
    p.chain.fill(reinterpret_cast<const float*>(&unused_chain));
    p.in.fill(silent_row.data());
    p.used = 2 * runs.size();
    for (size_t r = 0; r < runs.size(); ++r) {
        for (size_t ch = 0; ch < 2; ++ch) {
            float* words = reinterpret_cast<float*>(&(*runs[r].chains)[ch]);
            p.chain[2 * r + ch] = words;
            p.state[2 * r + ch] = words + state_word;
        }
        p.in[2 * r] = runs[r].in_left, p.in[2 * r + 1] = runs[r].in_right;
        p.out[2 * r] = runs[r].out_left, p.out[2 * r + 1] = runs[r].out_right;
    }
    return p;
}

// Words word to word + 7 of every lane's chain, row k holding word word + k of each.
BLOCK_LANES_AVX2 inline void chain_rows(const lane_places& p, size_t word, __m256 (&r)[8]) {
    for (size_t l = 0; l < lanes; ++l) r[l] = _mm256_loadu_ps(p.chain[l] + word);
    transpose_eight(r);
}

// The state rows back into the chains of the lanes runs fill.
BLOCK_LANES_AVX2 inline void keep_state_rows(const lane_places& p, __m256 (&r)[8]) {
    transpose_eight(r);
    for (size_t l = 0; l < p.used; ++l) {
        _mm256_storeu_ps(p.state[l], r[l]);
    }
}

// The inputs of count frames as frame rows, eight frames at a time straight from the lanes' rows; a last group of
// fewer reads only the frames there are.
BLOCK_LANES_AVX2 void gather_inputs(const lane_places& p, int32_t count, frame_rows& frames) {
    for (int32_t at = 0; at < count; at += 8) {
        __m256 r[8];
        const __m256i within = first_lanes(count - at);
        for (size_t l = 0; l < lanes; ++l) {
            r[l] = count - at >= 8 ? _mm256_loadu_ps(p.in[l] + at) : _mm256_maskload_ps(p.in[l] + at, within);
        }
        transpose_eight(r);
        for (size_t k = 0; k < 8; ++k) _mm256_store_ps(frames[size_t(at) + k].data(), r[k]);
    }
}

BLOCK_LANES_AVX2 void scatter_outputs(const lane_places& p, int32_t count, const frame_rows& frames) {
    for (int32_t at = 0; at < count; at += 8) {
        __m256 r[8];
        for (size_t k = 0; k < 8; ++k) r[k] = _mm256_load_ps(frames[size_t(at) + k].data());
        transpose_eight(r);
        const __m256i within = first_lanes(count - at);
        for (size_t l = 0; l < p.used; ++l) {
            if (count - at >= 8) {
                _mm256_storeu_ps(p.out[l] + at, r[l]);
            } else {
                _mm256_maskstore_ps(p.out[l] + at, within, r[l]);
            }
        }
    }
}

// The lanes' coefficients: the first stage's, the last stage's and the biquad's.
struct chain_coefficients {
    __m256 a_b0, a_b1, a_a1, c_b0, c_b1, c_a1;
    __m256 q[5];
};

// The lanes' state in the order of the chain's state words: the previous input, the previous outputs of the three
// stages, then the biquad's history.
using chain_state = __m256[8];

// All ones where a coefficient is 0 or between 2^-103 and 2^100 in magnitude; NaN and infinities are neither.
BLOCK_LANES_AVX2 inline __m256 whole_range(__m256 c) {
    const __m256 m = abs_of(c);
    const __m256 in_range = _mm256_and_ps(_mm256_cmp_ps(m, wide_all(0x1p-103f), _CMP_GE_OQ),
                                          _mm256_cmp_ps(m, wide_all(0x1p100f), _CMP_LE_OQ));
    return _mm256_or_ps(in_range, _mm256_cmp_ps(m, _mm256_setzero_ps(), _CMP_EQ_OQ));
}

// Every stored value of a chain is a multiple of 2^-23 no larger than 1 in magnitude. Where every coefficient is 0 or
// between 2^-103 and 2^100 in magnitude, each product of one with such a value is 0 or a normal number in either
// scale and none overflows, so the stages on the values times 2^23 give the same values times 2^23 (a sum that falls
// below the normal range is exact either way), and no sum is a NaN: each truncation after the input's is then a clamp
// and a cut to a whole number, two multiplies and a mask shorter on each stage's recursion.
template <bool X_biquad>
BLOCK_LANES_AVX2 bool runs_whole(const chain_coefficients& k) {
    const auto within = whole_range;
    __m256 all = _mm256_and_ps(_mm256_and_ps(within(k.a_b0), within(k.a_b1)), within(k.a_a1));
    all = _mm256_and_ps(all, _mm256_and_ps(_mm256_and_ps(within(k.c_b0), within(k.c_b1)), within(k.c_a1)));
    if constexpr (X_biquad) {
        for (const __m256 q : k.q) all = _mm256_and_ps(all, within(q));
    }
    return _mm256_movemask_ps(all) == 0xFF;
}

// A stage's truncation, on values times 2^23 where X_whole.
template <bool X_whole>
BLOCK_LANES_AVX2 inline __m256 stage_truncation(__m256 x) {
    return X_whole ? whole_24(x) : truncate_24(x);
}

// The input's truncation, of any number: its result times 2^23 where X_whole, the product scaled after its rounding.
template <bool X_whole>
BLOCK_LANES_AVX2 inline __m256 input_truncation(__m256 x) {
    if constexpr (!X_whole) return truncate_24(x);
    return _mm256_and_ps(whole_24(_mm256_mul_ps(x, wide_all(scale_24))), _mm256_cmp_ps(x, x, _CMP_ORD_Q));
}

// The frames in place through the steps of filter_chain_step, all stages of every frame in turn. X_whole: the stages
// run on their values times 2^23 (runs_whole holds), the state given and kept as it is stored.
template <bool X_biquad, bool X_whole>
BLOCK_LANES_AVX2 inline void run_frames(const chain_coefficients& k, __m256 gain, chain_state& state,
                                        frame_rows& frames, int32_t count) {
    const __m256 up = wide_all(scale_24), down = wide_all(step_24);
    if constexpr (X_whole) {
        for (__m256& v : state) v = _mm256_mul_ps(v, up);
    }
    const auto stage = stage_truncation<X_whole>;
    __m256 prev_input = state[0], prev_a = state[1], prev_b = state[2], prev_c = state[3];
    __m256* h = state + 4;
    for (int32_t i = 0; i < count; ++i) {
        float* frame = frames[size_t(i)].data();
        const __m256 x = input_truncation<X_whole>(_mm256_mul_ps(_mm256_load_ps(frame), gain));
        const __m256 sa = stage(_mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(k.a_b0, x), _mm256_mul_ps(k.a_b1, prev_input)), _mm256_mul_ps(k.a_a1, prev_a)));
        __m256 sb = sa;
        if constexpr (X_biquad) {
            const __m256 s01 = _mm256_add_ps(_mm256_mul_ps(k.q[0], sa), _mm256_mul_ps(k.q[1], h[0]));
            const __m256 s012 = _mm256_add_ps(s01, _mm256_mul_ps(k.q[2], h[1]));
            sb = stage(_mm256_add_ps(_mm256_add_ps(s012, _mm256_mul_ps(k.q[3], h[2])), _mm256_mul_ps(k.q[4], h[3])));
            h[3] = h[2], h[2] = sb, h[1] = h[0], h[0] = sa;
        }
        const __m256 sc = stage(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.c_b0, sb), _mm256_mul_ps(k.c_b1, prev_b)),
                                              _mm256_mul_ps(k.c_a1, prev_c)));
        prev_input = x, prev_a = sa, prev_b = sb, prev_c = sc;
        _mm256_store_ps(frame, X_whole ? _mm256_mul_ps(sc, down) : sc);
    }
    state[0] = prev_input, state[1] = prev_a, state[2] = prev_b, state[3] = prev_c;
    if constexpr (X_whole) {
        for (__m256& v : state) v = _mm256_mul_ps(v, down);
    }
}

// The steps of filter_chain_step in eight lanes, when every chain runs its biquad (X_biquad) or none does.
template <bool X_biquad>
BLOCK_LANES_AVX2 void run_lanes(std::span<const chain_pair_run> runs, int32_t count) {
    const lane_places places = places_of(runs);
    alignas(32) frame_rows frames;
    gather_inputs(places, count, frames);
    alignas(32) std::array<float, lanes> gains{};
    for (size_t r = 0; r < runs.size(); ++r) gains[2 * r] = runs[r].gains[0], gains[2 * r + 1] = runs[r].gains[1];
    const __m256 gain = _mm256_load_ps(gains.data());
    __m256 low[8], high[8];
    chain_state state;
    chain_rows(places, 0, low);
    chain_rows(places, 4, high);
    chain_rows(places, state_word, state);
    const chain_coefficients k = {
        low[0], low[1], low[2], low[3], high[0], high[1], {high[2], high[3], high[4], high[5], high[6]}};
    if (runs_whole<X_biquad>(k)) {
        run_frames<X_biquad, true>(k, gain, state, frames, count);
    } else {
        run_frames<X_biquad, false>(k, gain, state, frames, count);
    }
    scatter_outputs(places, count, frames);
    keep_state_rows(places, state);
}

}  // namespace

void run_filter_chain_pairs_wide(std::span<const chain_pair_run> runs, int32_t count) {
    runs = runs.first(std::min(runs.size(), max_chain_pairs));
    const auto biquads = std::count_if(runs.begin(), runs.end(), [](const chain_pair_run& r) {
        return (*r.chains)[0].biquad_on && (*r.chains)[1].biquad_on;
    });
    const auto plain = std::count_if(runs.begin(), runs.end(), [](const chain_pair_run& r) {
        return !(*r.chains)[0].biquad_on && !(*r.chains)[1].biquad_on;
    });
    if (biquads == std::ssize(runs)) {
        run_lanes<true>(runs, count);
    } else if (plain == std::ssize(runs)) {
        run_lanes<false>(runs, count);
    } else {
        for (const chain_pair_run& r : runs) {
            run_filter_chain_pair(*r.chains, r.gains, r.in_left, r.in_right, r.out_left, r.out_right, count);
        }
    }
}

}  // namespace smu2000::native_fx
