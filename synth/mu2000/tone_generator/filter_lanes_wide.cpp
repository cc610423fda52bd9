#include "synth/mu2000/tone_generator/filter_lanes_wide.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "synth/common/cpu_features.hpp"

#define FILTER_LANES_AVX2 __attribute__((target("avx2")))
#define FILTER_LANES_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace smu2000 {
namespace {

constexpr int32_t pair_lanes = 8;
constexpr int32_t most_pairs = batch_groups / 2;
using pair_voices = tg_voice* const*;

struct wide_coefficients {
    __m256 lp_freq, lp_damping, hp_freq;
    __m256 a0[2], a1[2], b1[2];
};

struct wide_state {
    __m256 lp_low, lp_band, hp_low, hp_band;
    __m256 x1[2], y1[2];
};

FILTER_LANES_INLINE __m256 clamp_lanes(__m256 v, __m256 lo, __m256 hi) {
    return _mm256_max_ps(lo, _mm256_min_ps(hi, v));
}

// Eight vectors of eight turned the other way: in[k] lane f becomes out[f] lane k.
FILTER_LANES_INLINE void transpose_eight(const __m256* in, __m256* out) {
    __m256 t[8], u[8];
    for (int32_t k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(in[k], in[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(in[k], in[k + 1]);
    }
    for (int32_t k = 0; k < 8; k += 4) {
        u[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int32_t k = 0; k < 4; ++k) {
        out[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        out[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// The rows of a pair of groups' eight lanes as per-frame vectors, eight frames at a time: the rows have room for
// 32 frames, and what lies past the sub-block is read but not used.
FILTER_LANES_INLINE void rows_to_frames(const std::array<std::array<float, tg_max_frames>, 4>& first,
                                        const std::array<std::array<float, tg_max_frames>, 4>& second, int32_t frames,
                                        __m256* out) {
    for (int32_t i = 0; i < frames; i += 8) {
        __m256 rows[8];
        for (size_t l = 0; l < 4; ++l) {
            rows[l] = _mm256_load_ps(first[l].data() + i);
            rows[l + 4] = _mm256_load_ps(second[l].data() + i);
        }
        transpose_eight(rows, out + i);
    }
}

// The pair's eight lanes' gains, either as one held value per lane or as the rows of the group buffers.
struct pair_gains {
    const float* row[pair_lanes];
    __m256 held[pair_lanes];
    bool all_held;
};

// Whether no byte of x is 0.
constexpr bool no_zero_byte(uint32_t x) {
    return ((x - 0x01010101u) & ~x & 0x80808080u) == 0;
}

FILTER_LANES_INLINE pair_gains gains_of(group_buffer& first, group_buffer& second, int32_t frames) {
    pair_gains g{};
    static_assert(sizeof(first.gain_held) == sizeof(uint32_t));
    uint32_t held_first = 0, held_second = 0;
    std::memcpy(&held_first, first.gain_held.data(), sizeof held_first);
    std::memcpy(&held_second, second.gain_held.data(), sizeof held_second);
    g.all_held = no_zero_byte(held_first) && no_zero_byte(held_second);
    for (size_t l = 0; l < pair_lanes; ++l) {
        group_buffer& b = l < 4 ? first : second;
        g.row[l] = b.gain[l % 4].data();
        g.held[l] = _mm256_set1_ps(b.held_gain[l % 4]);
    }
    if (!g.all_held) {
        for (size_t l = 0; l < pair_lanes; ++l) {
            group_buffer& b = l < 4 ? first : second;
            if (b.gain_held[l % 4]) std::fill_n(b.gain[l % 4].begin(), frames, b.held_gain[l % 4]);
        }
    }
    return g;
}

// The filtered frames back into each lane's output row times the lane's gains, and 0 from the lane's rendered count
// on, up to the next multiple of eight (inside the row, and nothing reads past the sub-block); X_cut is clear when
// every lane renders the whole sub-block. The gains are taken as rows here, so that they need no transpose.
template <bool X_held, bool X_cut>
FILTER_LANES_INLINE void frames_to_rows(const __m256* in, int32_t frames, float* const* outs, const pair_gains& gains,
                                        const int32_t* rendered) {
    __m256i rendered_lanes[pair_lanes];
    for (size_t l = 0; l < pair_lanes; ++l) rendered_lanes[l] = _mm256_set1_epi32(rendered[l]);
    const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int32_t i = 0; i < frames; i += 8) {
        __m256 rows[8];
        transpose_eight(in + i, rows);
        const __m256i frame = _mm256_add_epi32(_mm256_set1_epi32(i), step);
        for (size_t l = 0; l < pair_lanes; ++l) {
            const __m256 g = X_held ? gains.held[l] : _mm256_load_ps(gains.row[l] + i);
            __m256 out = _mm256_mul_ps(g, rows[l]);
            if constexpr (X_cut) {
                out = _mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(rendered_lanes[l], frame)), out);
            }
            _mm256_store_ps(outs[l] + i, out);
        }
    }
}

// The eight floats that lie from offset on in each lane's voice, turned so that out[k] holds the k-th of each lane:
// the filter's coefficients and state lie close together in a voice, so eight rows and a transpose take them all.
FILTER_LANES_INLINE void load_lanes(pair_voices lanes, size_t offset, __m256* out) {
    __m256 rows[pair_lanes];
    for (size_t l = 0; l < pair_lanes; ++l) {
        rows[l] = _mm256_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(lanes[l]) + offset));
    }
    transpose_eight(rows, out);
}

// The two floats that lie from offset on in each lane's voice, out[0] holding the first of each lane and out[1] the
// second: a class without the high-pass needs only two of the eight coefficients a transpose would take.
FILTER_LANES_INLINE void load_lane_pairs(pair_voices lanes, size_t offset, __m256* out) {
    const auto pair_of = [&](size_t l) { return reinterpret_cast<const char*>(lanes[l]) + offset; };
    // Each quarter holds two lanes' pairs; the halves of a vector are lanes 0-3 and 4-7, so the two vectors below
    // hold lanes 0, 1, 4, 5 and 2, 3, 6, 7, which one shuffle per output puts in order.
    __m128 quarters[4];
    for (size_t q = 0; q < 4; ++q) {
        const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair_of(2 * q))));
        quarters[q] = _mm_loadh_pi(low, reinterpret_cast<const __m64*>(pair_of(2 * q + 1)));
    }
    const __m256 even = _mm256_set_m128(quarters[2], quarters[0]);
    const __m256 odd = _mm256_set_m128(quarters[3], quarters[1]);
    out[0] = _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(2, 0, 2, 0));
    out[1] = _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(3, 1, 3, 1));
}

// Each lane's first and second into the two floats that lie from offset on in the lane's voice.
FILTER_LANES_INLINE void store_lane_pairs(pair_voices lanes, size_t offset, __m256 first, __m256 second) {
    const auto pair_of = [&](size_t l) { return reinterpret_cast<char*>(lanes[l]) + offset; };
    // The interleaved halves hold lanes 0, 1, 4, 5 and 2, 3, 6, 7.
    const __m256 even = _mm256_unpacklo_ps(first, second), odd = _mm256_unpackhi_ps(first, second);
    const __m128 quarters[4] = {_mm256_castps256_ps128(even), _mm256_castps256_ps128(odd),
                                _mm256_extractf128_ps(even, 1), _mm256_extractf128_ps(odd, 1)};
    for (size_t q = 0; q < 4; ++q) {
        _mm_storel_pi(reinterpret_cast<__m64*>(pair_of(2 * q)), quarters[q]);
        _mm_storeh_pi(reinterpret_cast<__m64*>(pair_of(2 * q + 1)), quarters[q]);
    }
}

// Each lane's value into the four floats that lie from offset on in the lane's voice.
FILTER_LANES_INLINE void store_lane_fours(pair_voices lanes, size_t offset, __m256 v) {
    const auto four_of = [&](size_t l) { return reinterpret_cast<float*>(reinterpret_cast<char*>(lanes[l]) + offset); };
    const __m256 twos_even = _mm256_unpacklo_ps(v, v), twos_odd = _mm256_unpackhi_ps(v, v);
    // fours[k] holds lane k's value four times in its low half and lane k + 4's in its high half.
    const __m256 fours[4] = {_mm256_unpacklo_ps(twos_even, twos_even), _mm256_unpackhi_ps(twos_even, twos_even),
                             _mm256_unpacklo_ps(twos_odd, twos_odd), _mm256_unpackhi_ps(twos_odd, twos_odd)};
    for (size_t k = 0; k < 4; ++k) {
        _mm_storeu_ps(four_of(k), _mm256_castps256_ps128(fours[k]));
        _mm_storeu_ps(four_of(k + 4), _mm256_extractf128_ps(fours[k], 1));
    }
}

FILTER_LANES_INLINE void store_lanes(pair_voices lanes, size_t offset, const __m256* in) {
    __m256 rows[pair_lanes];
    transpose_eight(in, rows);
    for (size_t l = 0; l < pair_lanes; ++l) {
        _mm256_storeu_ps(reinterpret_cast<float*>(reinterpret_cast<char*>(lanes[l]) + offset), rows[l]);
    }
}

// Where a voice's floats lie, counted in floats from the first of a run of eight.
constexpr size_t float_index(size_t base, size_t offset) {
    return (offset - base) / sizeof(float);
}

constexpr size_t coefficient_base = offsetof(tg_voice, lp_freq);
constexpr size_t lp_damping_at = float_index(coefficient_base, offsetof(tg_voice, lp_damping));
constexpr size_t hp_freq_at = float_index(coefficient_base, offsetof(tg_voice, hp_freq));
constexpr size_t section_base = offsetof(tg_voice, section_a0);
constexpr size_t a1_at = float_index(section_base, offsetof(tg_voice, section_a1));
constexpr size_t b1_at = float_index(section_base, offsetof(tg_voice, section_b1));
constexpr size_t state_base = offsetof(tg_voice, lp_low);
static_assert(lp_damping_at == 1 && hp_freq_at < pair_lanes && b1_at + 1 < pair_lanes);
static_assert(section_base + pair_lanes * sizeof(float) <= sizeof(tg_voice));
static_assert(sizeof(std::array<float, 2>) == 2 * sizeof(float));
static_assert(offsetof(tg_voice, lp_band) == state_base + 4 && offsetof(tg_voice, hp_low) == state_base + 8 &&
                  offsetof(tg_voice, hp_band) == state_base + 12 && offsetof(tg_voice, section_x1) == state_base + 16 &&
                  offsetof(tg_voice, section_y1) == state_base + 24,
              "the filter state is eight floats in a row: lp_low, lp_band, hp_low, hp_band, section_x1, section_y1");

// Only the coefficients the class uses are loaded; the others are left as they are.
template <bool X_high_pass, bool X_sections>
FILTER_LANES_INLINE void load_coefficients(pair_voices lanes, wide_coefficients& c) {
    __m256 t[pair_lanes];
    if constexpr (X_high_pass) {
        load_lanes(lanes, coefficient_base, t);
        c.lp_freq = t[0];
        c.lp_damping = t[lp_damping_at];
        c.hp_freq = t[hp_freq_at];
    } else {
        load_lane_pairs(lanes, coefficient_base, t);
        c.lp_freq = t[0];
        c.lp_damping = t[1];
    }
    if constexpr (X_sections) {
        load_lanes(lanes, section_base, t);
        for (size_t k = 0; k < 2; ++k) {
            c.a0[k] = t[k];
            c.a1[k] = t[a1_at + k];
            c.b1[k] = t[b1_at + k];
        }
    }
}

// A class with neither the high-pass nor the sections runs only the low-pass state: it loads and stores that pair
// alone, leaves the high-pass state as it lies and gives the sections' state the filter's last output.
template <bool X_low_pass_only>
FILTER_LANES_INLINE void load_state(pair_voices lanes, wide_state& s) {
    __m256 t[pair_lanes];
    if constexpr (X_low_pass_only) {
        load_lane_pairs(lanes, state_base, t);
        s.lp_low = t[0];
        s.lp_band = t[1];
    } else {
        load_lanes(lanes, state_base, t);
        s.lp_low = t[0];
        s.lp_band = t[1];
        s.hp_low = t[2];
        s.hp_band = t[3];
        s.x1[0] = t[4];
        s.x1[1] = t[5];
        s.y1[0] = t[6];
        s.y1[1] = t[7];
    }
}

// y is the filter's last output.
template <bool X_high_pass, bool X_sections>
FILTER_LANES_INLINE void store_state(pair_voices lanes, wide_state& s, __m256 y) {
    if constexpr (!X_high_pass && !X_sections) {
        store_lane_pairs(lanes, state_base, s.lp_low, s.lp_band);
        store_lane_fours(lanes, offsetof(tg_voice, section_x1), y);
    } else {
        if constexpr (!X_sections) {
            // A voice that gets sections later starts them from the filter's last output.
            s.x1[0] = s.x1[1] = y;
            s.y1[0] = s.y1[1] = y;
        }
        const __m256 t[pair_lanes] = {s.lp_low, s.lp_band, s.hp_low, s.hp_band, s.x1[0], s.x1[1], s.y1[0], s.y1[1]};
        store_lanes(lanes, state_base, t);
    }
}

// One frame of eight lanes' chain, the steps of the four-lane form: products and sums stay separate operations.
// Without the sections the output is the clamped filter output.
template <bool X_high_pass, bool X_sections>
FILTER_LANES_INLINE __m256 filter_frame(const wide_coefficients& c, wide_state& s, __m256 x) {
    const __m256 half = _mm256_set1_ps(0.5f), minus_half = _mm256_set1_ps(-0.5f);
    const __m256 one = _mm256_set1_ps(1.0f), minus_one = _mm256_set1_ps(-1.0f);
    s.lp_band = _mm256_add_ps(
        _mm256_mul_ps(_mm256_sub_ps(_mm256_sub_ps(x, s.lp_low), _mm256_mul_ps(c.lp_damping, s.lp_band)), c.lp_freq),
        s.lp_band);
    s.lp_low = _mm256_add_ps(_mm256_mul_ps(c.lp_freq, s.lp_band), s.lp_low);
    __m256 y;
    if constexpr (X_high_pass) {
        const __m256 h = _mm256_sub_ps(_mm256_sub_ps(s.lp_low, s.hp_low), s.hp_band);
        y = _mm256_mul_ps(h, half);
        s.hp_band = _mm256_add_ps(_mm256_mul_ps(c.hp_freq, h), s.hp_band);
        s.hp_low = _mm256_add_ps(_mm256_mul_ps(c.hp_freq, s.hp_band), s.hp_low);
    } else {
        y = _mm256_mul_ps(s.lp_low, half);
    }
    y = clamp_lanes(y, minus_half, half);
    __m256 z = y;
    if constexpr (X_sections) {
        const __m256 s0 =
            clamp_lanes(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c.a0[0], y), _mm256_mul_ps(c.a1[0], s.x1[0])),
                                      _mm256_mul_ps(c.b1[0], s.y1[0])),
                        minus_one, one);
        const __m256 s1 =
            clamp_lanes(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c.a0[1], s0), _mm256_mul_ps(c.a1[1], s.x1[1])),
                                      _mm256_mul_ps(c.b1[1], s.y1[1])),
                        minus_one, one);
        s.x1[0] = y;
        s.x1[1] = s0;
        s.y1[0] = s0;
        s.y1[1] = s1;
        z = s1;
    }
    return z;
}

// X_pairs pairs of groups, their chains interleaved so that each frame's short recurrences overlap.
template <bool X_high_pass, bool X_sections, int32_t X_pairs>
FILTER_LANES_AVX2 void filter_pairs(pair_voices lanes, float* const* outs, group_buffer* buffers, const int32_t* rendered,
                                    int32_t frames) {
    wide_coefficients c[X_pairs];
    wide_state s[X_pairs];
    __m256 sample[X_pairs][tg_max_frames];
    // Unrolled, so that every pair's lanes and rows lie at fixed places rather than behind stepped pointers.
#pragma GCC unroll 4
    for (size_t p = 0; p < X_pairs; ++p) {
        load_coefficients<X_high_pass, X_sections>(lanes + pair_lanes * p, c[p]);
        load_state<!X_high_pass && !X_sections>(lanes + pair_lanes * p, s[p]);
        rows_to_frames(buffers[2 * p].sample, buffers[2 * p + 1].sample, frames, sample[p]);
    }
    for (int32_t i = 0; i < frames; ++i) {
#pragma GCC unroll 4
        for (size_t p = 0; p < X_pairs; ++p) {
            sample[p][size_t(i)] = filter_frame<X_high_pass, X_sections>(c[p], s[p], sample[p][size_t(i)]);
        }
    }
    for (size_t p = 0; p < X_pairs; ++p) {
        // Every sub-block has a frame; without the sections its last output is the filter's.
        store_state<X_high_pass, X_sections>(lanes + pair_lanes * p, s[p], sample[p][size_t(frames - 1)]);
        const pair_gains gains = gains_of(buffers[2 * p], buffers[2 * p + 1], frames);
        const int32_t* counts = rendered + pair_lanes * p;
        const __m256i short_lanes =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(frames), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts)));
        const bool cut = !_mm256_testz_si256(short_lanes, short_lanes);
        float* const* pair = outs + pair_lanes * p;
        if (gains.all_held) {
            cut ? frames_to_rows<true, true>(sample[p], frames, pair, gains, counts)
                : frames_to_rows<true, false>(sample[p], frames, pair, gains, counts);
        } else {
            cut ? frames_to_rows<false, true>(sample[p], frames, pair, gains, counts)
                : frames_to_rows<false, false>(sample[p], frames, pair, gains, counts);
        }
    }
}

using pair_filter = void (*)(pair_voices, float* const*, group_buffer*, const int32_t*, int32_t);

template <bool X_high_pass, bool X_sections>
constexpr std::array<pair_filter, most_pairs> filters_by_pairs = {
    filter_pairs<X_high_pass, X_sections, 1>, filter_pairs<X_high_pass, X_sections, 2>,
    filter_pairs<X_high_pass, X_sections, 3>, filter_pairs<X_high_pass, X_sections, 4>};

// By render class, then by the number of pairs less one.
constexpr std::array<std::array<pair_filter, most_pairs>, 4> class_filters = {
    filters_by_pairs<false, false>, filters_by_pairs<true, false>, filters_by_pairs<false, true>,
    filters_by_pairs<true, true>};

}  // namespace

bool filter_lanes_wide_supported() {
    return synth::hasAvx2();
}

// An odd last group is paired with the next of the batch, whose lanes are spares with nothing rendered.
void filter_batch_wide(int32_t render_class, tg_voice* const* lanes, float* const* outs, group_buffer* buffers,
                       const int32_t* rendered, int32_t groups, int32_t frames) {
    const int32_t pairs = (groups + 1) / 2;
    class_filters[size_t(render_class)][size_t(pairs - 1)](lanes, outs, buffers, rendered, frames);
}

}  // namespace smu2000
