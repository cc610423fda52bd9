#include "synth/mu2000/native_fx/filter_chain_wide.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t max_frames = 32;
constexpr size_t lanes = 2 * max_chain_pairs;

// One row per lane, frames along the row: the lanes' inputs in, their outputs back.
using lane_rows = std::array<std::array<float, max_frames>, lanes>;
// One frame per row, the lanes along it.
using frame_rows = std::array<std::array<float, lanes>, max_frames>;

// Eight rows of eight floats turned so that row k holds each row's k-th float.
BLOCK_LANES_AVX2 void transpose_eight(const float* const* from, size_t at, float* const* to, size_t to_at) {
    __m256 r[8];
    for (size_t k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(from[k] + at);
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
    const __m256 out[8] = {
        _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
        _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
        _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
        _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
    for (size_t k = 0; k < 8; ++k) _mm256_storeu_ps(to[k] + to_at, out[k]);
}

using lane_values = std::array<float, lanes>;

// Lane l of a value: the left (even l) or right chain's of run l / 2, 0 for lanes no run fills.
template <class X_get>
lane_values values_of_runs(std::span<const chain_pair_run> runs, X_get get) {
    lane_values v{};
    for (size_t r = 0; r < runs.size(); ++r) {
        v[2 * r] = get(*runs[r].chains, runs[r], 0);
        v[2 * r + 1] = get(*runs[r].chains, runs[r], 1);
    }
    return v;
}

// A chain's value in each lane.
template <class X_get>
BLOCK_LANES_AVX2 __m256 lanes_of_chains(std::span<const chain_pair_run> runs, X_get get) {
    const lane_values v = values_of_runs(runs, [&](auto& pair, const chain_pair_run&, size_t ch) { return get(pair[ch]); });
    return _mm256_loadu_ps(v.data());
}

template <class X_put>
BLOCK_LANES_AVX2 void keep_lanes(std::span<const chain_pair_run> runs, __m256 v, X_put put) {
    alignas(32) std::array<float, lanes> out;
    _mm256_store_ps(out.data(), v);
    for (size_t r = 0; r < runs.size(); ++r) {
        put((*runs[r].chains)[0], out[2 * r]);
        put((*runs[r].chains)[1], out[2 * r + 1]);
    }
}

// The runs' inputs turned into frame rows, frames past count and lanes no run fills at 0.
BLOCK_LANES_AVX2 void gather_inputs(std::span<const chain_pair_run> runs, int32_t count, lane_rows& rows,
                                    frame_rows& frames) {
    for (auto& row : rows) row.fill(0.0f);
    for (size_t r = 0; r < runs.size(); ++r) {
        std::copy_n(runs[r].in_left, count, rows[2 * r].begin());
        std::copy_n(runs[r].in_right, count, rows[2 * r + 1].begin());
    }
    std::array<const float*, lanes> from;
    std::array<float*, 8> to;
    for (size_t l = 0; l < lanes; ++l) from[l] = rows[l].data();
    for (int32_t at = 0; at < count; at += 8) {
        for (size_t k = 0; k < 8; ++k) to[k] = frames[size_t(at) + k].data();
        transpose_eight(from.data(), size_t(at), to.data(), 0);
    }
}

BLOCK_LANES_AVX2 void scatter_outputs(std::span<const chain_pair_run> runs, int32_t count, const frame_rows& frames,
                                      lane_rows& rows) {
    std::array<const float*, 8> from;
    std::array<float*, lanes> to;
    for (size_t l = 0; l < lanes; ++l) to[l] = rows[l].data();
    for (int32_t at = 0; at < count; at += 8) {
        for (size_t k = 0; k < 8; ++k) from[k] = frames[size_t(at) + k].data();
        transpose_eight(from.data(), 0, to.data(), size_t(at));
    }
    for (size_t r = 0; r < runs.size(); ++r) {
        std::copy_n(rows[2 * r].begin(), count, runs[r].out_left);
        std::copy_n(rows[2 * r + 1].begin(), count, runs[r].out_right);
    }
}

// The steps of filter_chain_step in eight lanes, when every chain runs its biquad (X_biquad) or none does.
template <bool X_biquad>
BLOCK_LANES_AVX2 void run_lanes(std::span<const chain_pair_run> runs, int32_t count) {
    alignas(32) lane_rows rows;
    alignas(32) frame_rows frames;
    gather_inputs(runs, count, rows, frames);
    const lane_values gains =
        values_of_runs(runs, [](auto&, const chain_pair_run& r, size_t ch) { return r.gains[ch]; });
    const __m256 gain = _mm256_loadu_ps(gains.data());
    const __m256 a_b0 = lanes_of_chains(runs, [](const filter_chain& c) { return c.stage_a.b0; });
    const __m256 a_b1 = lanes_of_chains(runs, [](const filter_chain& c) { return c.stage_a.b1; });
    const __m256 a_a1 = lanes_of_chains(runs, [](const filter_chain& c) { return c.stage_a.a1; });
    const __m256 c_b0 = lanes_of_chains(runs, [](const filter_chain& c) { return c.stage_c.b0; });
    const __m256 c_b1 = lanes_of_chains(runs, [](const filter_chain& c) { return c.stage_c.b1; });
    const __m256 c_a1 = lanes_of_chains(runs, [](const filter_chain& c) { return c.stage_c.a1; });
    __m256 q[5];
    for (size_t k = 0; k < 5; ++k) q[k] = lanes_of_chains(runs, [k](const filter_chain& c) { return c.biquad[k]; });
    __m256 prev_input = lanes_of_chains(runs, [](const filter_chain& c) { return c.prev_input; });
    __m256 prev_a = lanes_of_chains(runs, [](const filter_chain& c) { return c.prev_stage_a; });
    __m256 prev_b = lanes_of_chains(runs, [](const filter_chain& c) { return c.prev_stage_b; });
    __m256 prev_c = lanes_of_chains(runs, [](const filter_chain& c) { return c.prev_stage_c; });
    __m256 h[4];
    for (size_t k = 0; k < 4; ++k) h[k] = lanes_of_chains(runs, [k](const filter_chain& c) { return c.biquad_history[k]; });
    for (int32_t i = 0; i < count; ++i) {
        float* frame = frames[size_t(i)].data();
        const __m256 x = truncate_24(_mm256_mul_ps(_mm256_load_ps(frame), gain));
        const __m256 sa = truncate_24(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a_b0, x), _mm256_mul_ps(a_b1, prev_input)),
                          _mm256_mul_ps(a_a1, prev_a)));
        __m256 sb = sa;
        if constexpr (X_biquad) {
            const __m256 s01 = _mm256_add_ps(_mm256_mul_ps(q[0], sa), _mm256_mul_ps(q[1], h[0]));
            const __m256 s012 = _mm256_add_ps(s01, _mm256_mul_ps(q[2], h[1]));
            sb = truncate_24(_mm256_add_ps(_mm256_add_ps(s012, _mm256_mul_ps(q[3], h[2])), _mm256_mul_ps(q[4], h[3])));
            h[3] = h[2], h[2] = sb, h[1] = h[0], h[0] = sa;
        }
        const __m256 sc = truncate_24(_mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(c_b0, sb), _mm256_mul_ps(c_b1, prev_b)), _mm256_mul_ps(c_a1, prev_c)));
        prev_input = x, prev_a = sa, prev_b = sb, prev_c = sc;
        _mm256_store_ps(frame, sc);
    }
    scatter_outputs(runs, count, frames, rows);
    keep_lanes(runs, prev_input, [](filter_chain& c, float v) { c.prev_input = v; });
    keep_lanes(runs, prev_a, [](filter_chain& c, float v) { c.prev_stage_a = v; });
    keep_lanes(runs, prev_b, [](filter_chain& c, float v) { c.prev_stage_b = v; });
    keep_lanes(runs, prev_c, [](filter_chain& c, float v) { c.prev_stage_c = v; });
    for (size_t k = 0; k < 4; ++k) {
        keep_lanes(runs, h[k], [k](filter_chain& c, float v) { c.biquad_history[k] = v; });
    }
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
