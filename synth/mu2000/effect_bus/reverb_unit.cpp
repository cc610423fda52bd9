#include "synth/mu2000/effect_bus/reverb_unit.hpp"

#include <algorithm>

#include "synth/common/lane_transpose.hpp"
#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/delay_word_lanes.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000 {
namespace {

constexpr int32_t max_frames = 32;
constexpr size_t early_words = 16384;
constexpr size_t allpass_words = 2048;
constexpr size_t line_words = 8192;

uint32_t back(uint32_t position, int32_t delay, int32_t k) {
    return position - static_cast<uint32_t>(delay) + static_cast<uint32_t>(k);
}

inline float q24(float x) {
    return native_fx::truncate_24(x);
}

inline float qmem(float x) {
    return native_fx::round_delay_word(native_fx::truncate_24(x));
}

using native_fx::all_lanes;
using native_fx::block_lanes;
using native_fx::first_lanes;

inline block_lanes qmem(block_lanes x) {
    return native_fx::truncated_delay_word(x);
}

using native_fx::store_ring_first;
using native_fx::wide_all;
using native_fx::wide_lanes;

BLOCK_LANES_AVX2 wide_lanes qmem(wide_lanes x) {
    return native_fx::truncated_delay_word(x);
}

// A value of each line in lanes 0-5 of one register, 0 in lanes 6 and 7.

// ring_words and store_ring_words where the words run across the ring's end: out of line, as that is rare.
[[gnu::noinline]] BLOCK_LANES_AVX2 wide_lanes wrapped_ring_words(const float* ring, uint32_t mask, uint32_t start,
                                                                 int32_t count) {
    alignas(32) std::array<float, 8> w{};
    for (int32_t i = 0; i < count; ++i) w[size_t(i)] = ring[(start + uint32_t(i)) & mask];
    return _mm256_load_ps(w.data());
}

[[gnu::noinline]] BLOCK_LANES_AVX2 void store_wrapped_ring_words(float* ring, uint32_t mask, uint32_t start,
                                                                 wide_lanes words, int32_t count) {
    store_ring_first(ring, mask, start, words, count);
}

// Eight words (the first count of them where count is below 8, lanes holding first_lanes(count)) of a ring of
// mask + 1 words from position start on.
BLOCK_LANES_AVX2 wide_lanes ring_words(const float* ring, uint32_t mask, uint32_t start, int32_t count, __m256i lanes) {
    const uint32_t at = start & mask;
    if (at + uint32_t(count) <= mask + 1) {
        return count == 8 ? _mm256_loadu_ps(ring + at) : _mm256_maskload_ps(ring + at, lanes);
    }
    return wrapped_ring_words(ring, mask, start, count);
}

// The first count of eight words into a ring of mask + 1 words from position start on, lanes holding
// first_lanes(count).
BLOCK_LANES_AVX2 void store_ring_words(float* ring, uint32_t mask, uint32_t start, wide_lanes words, int32_t count,
                                       __m256i lanes) {
    const uint32_t at = start & mask;
    if (at + uint32_t(count) <= mask + 1) {
        _mm256_maskstore_ps(ring + at, lanes, words);
        return;
    }
    store_wrapped_ring_words(ring, mask, start, words, count);
}

// A line of the tank where AVX2 is there: its ring, null for a line that is off (which reads as 0 and keeps its
// words), and where the sub-block's delayed words start.
// The tank's recursion with the six lines in one register, a frame at a time. Eight frames at a time move between
// the lines' rings of mask + 1 words and frames by transposes, the last group holding the frames there are; every
// line is read for the sub-block before any takes its words, which go in from position p on. A word depends on
// its frame's filter output but feeds nothing back, so the words are formed a line at a time, eight frames in one
// register, and only for the lines that are on.
BLOCK_LANES_AVX2 void tank_lines_wide(const reverb_setup& s, reverb_tank_lanes& t, uint32_t mask, uint32_t p,
                                      const float* tank_in, int32_t b) {
    const wide_lanes feedback = _mm256_load_ps(t.feedback.data()), damp_delayed = _mm256_load_ps(t.damp_delayed.data());
    const wide_lanes damp_previous = _mm256_load_ps(t.damp_previous.data());
    wide_lanes previous = _mm256_load_ps(t.previous.data()), filtered = _mm256_load_ps(t.filtered.data());
    // A group starts at a multiple of eight below max_frames, so all eight frames of the last one fit.
    wide_lanes delayed[max_frames], filtered_frames[max_frames];
    for (int32_t k = 0; k < b; k += 8) {
        const int32_t n = std::min(b - k, 8);
        const __m256i lanes = first_lanes(n);
        __m256i v[8];
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j) {
            const bool on = j < reverb_lines && t.ring[j] != nullptr;
            v[j] = on ? _mm256_castps_si256(ring_words(t.ring[j], mask, back(p, s.tank_length[j], k), n, lanes))
                      : _mm256_setzero_si256();
        }
        synth::transposeEightByEight(v);
        for (int32_t i = 0; i < 8; ++i) delayed[k + i] = _mm256_castsi256_ps(v[i]);
    }
    for (int32_t k = 0; k < b; ++k) {
        const wide_lanes o = delayed[k];
        filtered = native_fx::truncate_24(feedback * filtered + damp_delayed * o + damp_previous * previous);
        previous = o;
        filtered_frames[k] = filtered;
    }
    for (int32_t k = b; k % 8 != 0; ++k) filtered_frames[k] = _mm256_setzero_ps();
    for (int32_t k = 0; k < b; k += 8) {
        const int32_t n = std::min(b - k, 8);
        const __m256i lanes = first_lanes(n);
        const wide_lanes in = n == 8 ? _mm256_loadu_ps(tank_in + k) : _mm256_maskload_ps(tank_in + k, lanes);
        __m256i v[8];
        for (int32_t i = 0; i < 8; ++i) v[i] = _mm256_castps_si256(filtered_frames[k + i]);
        synth::transposeEightByEight(v);
        // Unrolled, the lines' words would push the word step's constants out of the registers.
#pragma GCC unroll 1
        for (size_t j = 0; j < reverb_lines; ++j) {
            if (t.ring[j] == nullptr) continue;
            const wide_lanes words = qmem(wide_all(t.input_gain[j]) * in + _mm256_castsi256_ps(v[j]));
            store_ring_words(t.ring[j], mask, p + uint32_t(k), words, n, lanes);
        }
    }
    _mm256_store_ps(t.previous.data(), previous);
    _mm256_store_ps(t.filtered.data(), filtered);
}

// An allpass's four gains: the word it writes from the input and the delayed word, its output from the same two.
struct allpass_gains {
    float write_input, write_delayed, out_input, out_delayed;
};

// An allpass's gains in every lane, set once for a run of groups.
struct allpass_lanes {
    wide_lanes write_input, write_delayed, out_input, out_delayed;
};

BLOCK_LANES_AVX2 allpass_lanes wide_gains(const allpass_gains& g) {
    return {wide_all(g.write_input), wide_all(g.write_delayed), wide_all(g.out_input), wide_all(g.out_delayed)};
}

// The n frames (lanes holding first_lanes(n)) of input in and delayed words z of one group through an allpass whose
// ring of 2048 words takes the group's words from position at on; gives the group's output.
[[gnu::always_inline]] BLOCK_LANES_AVX2 inline wide_lanes allpass_group(const allpass_lanes& g, float* ring,
                                                                        uint32_t at, wide_lanes in, wide_lanes z,
                                                                        int32_t n, __m256i lanes) {
    constexpr uint32_t mask = 0x7FF;
    const wide_lanes word = qmem(g.write_input * in + g.write_delayed * z);
    at &= mask;
    if (n == 8 && at + 8 <= mask + 1) {
        _mm256_storeu_ps(ring + at, word);
    } else if (at + uint32_t(n) <= mask + 1) {
        _mm256_maskstore_ps(ring + at, lanes, word);
    } else {
        store_wrapped_ring_words(ring, mask, at, word, n);
    }
    return native_fx::truncate_24(g.out_input * in + g.out_delayed * z);
}

// n values (lanes holding first_lanes(n)) from x on: all eight in one load, fewer masked (the rest 0).
[[gnu::always_inline]] BLOCK_LANES_AVX2 inline wide_lanes group_of(const float* x, int32_t n, __m256i lanes) {
    return n == 8 ? _mm256_loadu_ps(x) : _mm256_maskload_ps(x, lanes);
}

[[gnu::always_inline]] BLOCK_LANES_AVX2 inline void store_group(float* x, wide_lanes v, int32_t n, __m256i lanes) {
    if (n == 8) {
        _mm256_storeu_ps(x, v);
    } else {
        _mm256_maskstore_ps(x, lanes, v);
    }
}

// The frames of an allpass eight at a time into a ring of 2048 words, the last group masked to the frames there
// are.
BLOCK_LANES_AVX2 void allpass_frames_wide(const allpass_gains& gains, float* ring, uint32_t p, const float* delayed,
                                          float* samples, int32_t b) {
    const allpass_lanes g = wide_gains(gains);
    const __m256i all = first_lanes(8);
    int32_t k = 0;
    for (; k + 8 <= b; k += 8) {
        const wide_lanes in = _mm256_loadu_ps(samples + k), z = _mm256_loadu_ps(delayed + k);
        _mm256_storeu_ps(samples + k, allpass_group(g, ring, p + uint32_t(k), in, z, 8, all));
    }
    if (k == b) return;
    const int32_t n = b - k;
    const __m256i lanes = first_lanes(n);
    const wide_lanes in = _mm256_maskload_ps(samples + k, lanes), z = _mm256_maskload_ps(delayed + k, lanes);
    _mm256_maskstore_ps(samples + k, lanes, allpass_group(g, ring, p + uint32_t(k), in, z, n, lanes));
}

using ring_tap = reverb_tap;

// sum + the taps' words times their gains, tap by tap in order, for the n frames of a group from position p + k on.
[[gnu::always_inline]] BLOCK_LANES_AVX2 inline wide_lanes tap_sum(wide_lanes sum, const ring_tap* taps, size_t count,
                                                                  uint32_t mask, uint32_t p, int32_t k, int32_t n,
                                                                  __m256i lanes) {
    for (size_t t = 0; t < count; ++t) {
        const uint32_t start = back(p, int32_t(taps[t].delay), k);
        sum = sum + ring_words(taps[t].ring, mask, start, n, lanes) * wide_all(taps[t].gain);
    }
    return sum;
}

// out = q24(the taps' words times their gains, tap by tap in order) for the b frames from position p on, eight at
// a time with the last group masked.
BLOCK_LANES_AVX2 void summed_taps_wide(const ring_tap* taps, size_t count, uint32_t mask, uint32_t p, float* out,
                                       int32_t b) {
    for (int32_t k = 0; k < b; k += 8) {
        const int32_t n = std::min(b - k, 8);
        const __m256i lanes = first_lanes(n);
        const wide_lanes sum = tap_sum(_mm256_setzero_ps(), taps, count, mask, p, k, n, lanes);
        store_group(out + k, native_fx::truncate_24(sum), n, lanes);
    }
}

// One side's output allpass: its ring, its gains and the sub-block's delayed words, read before any is written.
struct output_allpass_run {
    float* ring;
    allpass_gains gains;
    const float* delayed;
};

// An output's frames eight at a time, the last group masked: the early words plus the line taps (of a ring of
// mask + 1 words), truncated, through both allpasses, times the gain and truncated. The allpasses' delayed words
// are read for the whole sub-block beforehand, so a group goes through every step before the next.
BLOCK_LANES_AVX2 void output_frames_wide(const float* early, const reverb_tap_list& list, uint32_t mask, uint32_t p,
                                         const std::array<output_allpass_run, 2>& allpasses, float gain, float* out,
                                         int32_t b) {
    const allpass_lanes first = wide_gains(allpasses[0].gains), second = wide_gains(allpasses[1].gains);
    const wide_lanes output_gain = wide_all(gain);
    for (int32_t k = 0; k < b; k += 8) {
        const int32_t n = std::min(b - k, 8);
        const __m256i lanes = first_lanes(n);
        const uint32_t at = p + uint32_t(k);
        wide_lanes x = native_fx::truncate_24(
            tap_sum(group_of(early + k, n, lanes), list.taps.data(), list.count, mask, p, k, n, lanes));
        x = allpass_group(first, allpasses[0].ring, at, x, group_of(allpasses[0].delayed + k, n, lanes), n, lanes);
        x = allpass_group(second, allpasses[1].ring, at, x, group_of(allpasses[1].delayed + k, n, lanes), n, lanes);
        store_group(out + k, native_fx::truncate_24(x * output_gain), n, lanes);
    }
}

// b words of a ring of mask + 1 words from position start on, wrapping where the ring ends.
void read_ring(const float* ring, uint32_t mask, uint32_t start, int32_t b, float* out) {
    const uint32_t at = start & mask;
    const uint32_t first = std::min(uint32_t(b), mask + 1 - at);
    std::copy_n(ring + at, first, out);
    std::copy_n(ring, uint32_t(b) - first, out + first);
}

void write_ring(float* ring, uint32_t mask, uint32_t start, int32_t b, const float* in) {
    const uint32_t at = start & mask;
    const uint32_t first = std::min(uint32_t(b), mask + 1 - at);
    std::copy_n(in, first, ring + at);
    std::copy_n(in + first, uint32_t(b) - first, ring);
}

// The samples eight at a time from the first on; give how many they took.
BLOCK_LANES_AVX2 int32_t qmem_wide(float* x, int32_t b) {
    int32_t k = 0;
    for (; k + 8 <= b; k += 8) _mm256_storeu_ps(x + k, qmem(_mm256_loadu_ps(x + k)));
    return k;
}

BLOCK_LANES_AVX2 int32_t q24_wide(float* x, int32_t b) {
    int32_t k = 0;
    for (; k + 8 <= b; k += 8) _mm256_storeu_ps(x + k, native_fx::truncate_24(_mm256_loadu_ps(x + k)));
    return k;
}

// qmem and q24 of b samples in place, eight or four at a time and the rest one by one.
void qmem_all(float* x, int32_t b) {
    int32_t k = native_fx::wide_block_lanes_supported() ? qmem_wide(x, b) : 0;
    for (; k + 4 <= b; k += 4) _mm_storeu_ps(x + k, qmem(_mm_loadu_ps(x + k)));
    for (; k < b; ++k) x[k] = qmem(x[k]);
}

void q24_all(float* x, int32_t b) {
    int32_t k = native_fx::wide_block_lanes_supported() ? q24_wide(x, b) : 0;
    for (; k + 4 <= b; k += 4) _mm_storeu_ps(x + k, native_fx::truncate_24(_mm_loadu_ps(x + k)));
    for (; k < b; ++k) x[k] = q24(x[k]);
}

// The shortest delay that a stage reads before it writes the same sub-block bounds the sub-block.
void bound_by(int32_t& length, int32_t delay) {
    if (delay > 0) length = std::min(length, delay);
}

}  // namespace

float reverb_q24(float x) {
    return q24(x);
}

float reverb_qmem(float x) {
    return qmem(x);
}

reverb_unit::reverb_unit()
    : early_{native_fx::aligned_buffer(early_words), native_fx::aligned_buffer(early_words)},
      diffuser_buffer_{native_fx::aligned_buffer(allpass_words), native_fx::aligned_buffer(allpass_words)} {
    for (auto& line : line_) line = native_fx::aligned_buffer(line_words);
    for (auto& buffer : output_buffer_) buffer = native_fx::aligned_buffer(allpass_words);
}

void reverb_unit::configure(const reverb_setup& setup) {
    setup_ = setup;
    int32_t s = max_frames;
    for (int32_t ch = 0; ch < 2; ++ch) {
        const auto c = size_t(ch);
        if (setup.early_feedback[c] != 0.0f) bound_by(s, setup.early_feed_delay[c]);
        bound_by(s, setup.diffuser_delay[c]);
        bound_by(s, setup.output_delay[2 * c]);
        bound_by(s, setup.output_delay[2 * c + 1]);
        for (size_t i = 0; i < reverb_lines; ++i) {
            if (setup.tank_length[i] != 0 && setup.tank_tap_gain[c][i] != 0.0f) bound_by(s, setup.tank_tap_delay[c][i]);
        }
    }
    for (int32_t length : setup.tank_length) bound_by(s, length);
    sub_block_ = s;
    for (size_t j = 0; j < reverb_lines; ++j) {
        tank_.feedback[j] = setup.tank_feedback[j];
        tank_.damp_delayed[j] = setup.tank_damp_delayed[j];
        tank_.damp_previous[j] = setup.tank_damp_previous[j];
        tank_.input_gain[j] = setup.tank_input_gain[j];
        tank_.ring[j] = setup.tank_length[j] == 0 ? nullptr : line_[j].data();
    }
    for (int32_t ch = 0; ch < 2; ++ch) {
        early_taps_[size_t(ch)] = early_taps(ch);
        output_taps_[size_t(ch)] = output_taps(ch);
    }
}

// The early-reflection taps with a gain.
reverb_tap_list reverb_unit::early_taps(int32_t ch) const {
    const auto c = size_t(ch);
    reverb_tap_list list{};
    for (size_t t = 0; t < 4; ++t) {
        const float g = setup_.early_tap_gain[c][t];
        if (g != 0.0f) list.taps[list.count++] = {early_[c].data(), uint32_t(setup_.early_tap_delay[c][t]), g};
    }
    return list;
}

// The tank taps an output sums: those with a gain of the lines that are on, and of a line that is off at delay 0,
// which reads the line before it at the shared delay.
reverb_tap_list reverb_unit::output_taps(int32_t ch) const {
    const auto c = size_t(ch);
    const reverb_setup& s = setup_;
    reverb_tap_list list{};
    for (size_t i = 0; i < reverb_lines; ++i) {
        const float g = s.tank_tap_gain[c][i];
        if (g == 0.0f) continue;
        const int32_t d = s.tank_tap_delay[c][i];
        if (s.tank_length[i] != 0) {
            list.taps[list.count++] = {line_[i].data(), uint32_t(d), g};
        } else if (d == 0 && i >= 1) {
            list.taps[list.count++] = {line_[i - 1].data(), uint32_t(s.shared_tap_delay), g};
        }
    }
    return list;
}

void reverb_unit::process(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n) {
    std::array<std::array<float, max_frames>, 2> filtered;
    input_stage(in_left, in_right, filtered[0].data(), filtered[1].data(), n);
    for (int32_t done = 0; done < n;) {
        const int32_t b = std::min(sub_block_, n - done);
        std::array<std::array<float, max_frames>, 2> feed, early;
        std::array<float, max_frames> tank_in;
        early_stage(0, filtered[0].data() + done, feed[0].data(), early[0].data(), b);
        early_stage(1, filtered[1].data() + done, feed[1].data(), early[1].data(), b);
        diffuser(feed[0].data(), feed[1].data(), tank_in.data(), b);
        // Both outputs tap the lines before the tank writes this sub-block.
        output_stage(0, early[0].data(), out_left + done, b);
        output_stage(1, early[1].data(), out_right + done, b);
        tank(tank_in.data(), b);
        position_ += uint32_t(b);
        done += b;
    }
}

namespace {

// The input filter pair's last input, filter 1's last output and filter 2's last output, kept from call to call.
struct input_filter_state {
    std::array<float, 2>& x1;
    std::array<float, 2>& y1;
    std::array<float, 2>& y2;
};

// Both channels side by side, the left in lanes 0 and 2, the right in lanes 1 and 3: filter 2 runs one frame behind
// filter 1 in the upper lanes, so that step i forms filter 1's frame i and filter 2's frame i - 1 in one register,
// each from the same products, summed in the same order, as the two filters one after the other. Inlined into each
// caller, so that every caller compiles it for its own instruction set; X_wide only tells the two copies apart.
template <bool X_wide>
[[gnu::always_inline]] inline void input_filter_frames(const reverb_setup& s, const input_filter_state& state,
                                                       const float* in_left, const float* in_right, float* out_left,
                                                       float* out_right, int32_t n) {
    using native_fx::lanes_of;
    const block_lanes feedback = _mm_movelh_ps(lanes_of(s.filter1_feedback), lanes_of(s.filter2_feedback));
    const block_lanes input = _mm_movelh_ps(lanes_of(s.filter1_input), lanes_of(s.filter2_input));
    const block_lanes previous = _mm_movelh_ps(lanes_of(s.filter1_previous), lanes_of(s.filter2_previous));
    const block_lanes zero = _mm_setzero_ps();
    // The input gain and the split into channels depend on their own frame only: four frames at a time around the
    // recursion. The last step reads a frame past the input, whose filter 1 result it drops.
    alignas(16) float scaled[2 * max_frames + 2], filtered[2 * max_frames];
    native_fx::truncated_pairs(in_left, in_right, s.input_gain, scaled, n);
    scaled[2 * n] = scaled[2 * n + 1] = 0.0f;
    const block_lanes y1_before = lanes_of(state.y1);
    // Step 0 forms filter 1's frame 0 alone; filter 2's frame -1 is the one kept from the call before.
    block_lanes u = _mm_movelh_ps(native_fx::load_pair(scaled), y1_before);
    block_lanes w = _mm_movelh_ps(lanes_of(state.x1), zero);
    block_lanes v = native_fx::truncate_24(feedback * _mm_movelh_ps(y1_before, zero) + input * u + previous * w);
    v = _mm_movelh_ps(v, lanes_of(state.y2));
    for (int32_t i = 1; i <= n; ++i) {
        w = u;
        u = _mm_movelh_ps(native_fx::load_pair(scaled + 2 * i), v);
        v = native_fx::truncate_24(feedback * v + input * u + previous * w);
        _mm_storeh_pi(reinterpret_cast<__m64*>(filtered + 2 * (i - 1)), v);
    }
    native_fx::split_pairs(filtered, out_left, out_right, n);
    state.x1 = {scaled[2 * n - 2], scaled[2 * n - 1]};
    const block_lanes y1 = _mm_movehl_ps(u, u);
    const block_lanes y2 = _mm_movehl_ps(v, v);
    state.y1 = {native_fx::left_lane(y1), native_fx::right_lane(y1)};
    state.y2 = {native_fx::left_lane(y2), native_fx::right_lane(y2)};
}

// The same steps in the three-operand encoding of the wide instruction set: the same operations, so the same
// rounding, without the register copies the two-operand forms need.
BLOCK_LANES_AVX2 void input_filter_frames_wide(const reverb_setup& s, const input_filter_state& state,
                                               const float* in_left, const float* in_right, float* out_left,
                                               float* out_right, int32_t n) {
    input_filter_frames<true>(s, state, in_left, in_right, out_left, out_right, n);
}

void input_filter_frames_baseline(const reverb_setup& s, const input_filter_state& state, const float* in_left,
                                  const float* in_right, float* out_left, float* out_right, int32_t n) {
    input_filter_frames<false>(s, state, in_left, in_right, out_left, out_right, n);
}

}  // namespace

void reverb_unit::input_stage(const float* in_left, const float* in_right, float* out_left, float* out_right,
                              int32_t n) {
    if (n <= 0) return;
    const input_filter_state state{filter1_x_, filter1_y_, filter2_y_};
    if (native_fx::wide_block_lanes_supported()) {
        input_filter_frames_wide(setup_, state, in_left, in_right, out_left, out_right, n);
    } else {
        input_filter_frames_baseline(setup_, state, in_left, in_right, out_left, out_right, n);
    }
}

void reverb_unit::early_stage(int32_t ch, const float* in, float* feed, float* early, int32_t b) {
    const auto c = size_t(ch);
    float* e = early_[c].data();
    const float u = setup_.early_feedback[c];
    const uint32_t p = position_;
    const uint32_t feed_at = back(p, setup_.early_feed_delay[c], 0);
    std::array<float, max_frames> words;
    if (u != 0.0f) {
        read_ring(e, early_mask, feed_at, b, feed);
        for (int32_t k = 0; k < b; ++k) words[size_t(k)] = feed[k] * u + in[k];
        qmem_all(words.data(), b);
        write_ring(e, early_mask, p, b, words.data());
    } else {
        std::copy_n(in, b, words.data());
        qmem_all(words.data(), b);
        write_ring(e, early_mask, p, b, words.data());
        read_ring(e, early_mask, feed_at, b, feed);
    }
    // Tap by tap: each frame still sums its taps in their order.
    const reverb_tap_list& list = early_taps_[c];
    if (native_fx::wide_block_lanes_supported()) {
        summed_taps_wide(list.taps.data(), list.count, early_mask, p, early, b);
        return;
    }
    std::fill_n(early, b, 0.0f);
    for (size_t t = 0; t < list.count; ++t) {
        const ring_tap& tap = list.taps[t];
        read_ring(tap.ring, early_mask, back(p, int32_t(tap.delay), 0), b, words.data());
        for (int32_t k = 0; k < b; ++k) early[k] += words[size_t(k)] * tap.gain;
    }
    q24_all(early, b);
}

namespace {

// The diffuser's mono mix, filtered, with its last input and last output kept from call to call. The mix and the
// filter's two terms from it carry nothing from frame to frame, so they run in vectors ahead of the recursion, which
// adds the feedback term last as before. mixed[k + 1] is frame k's mix and mixed[0] the last one of the sub-block
// before. Inlined into each caller, so that every caller compiles it for its own instruction set; X_wide only tells
// the two copies apart.
template <bool X_wide>
[[gnu::always_inline]] inline void diffuser_filter_frames(const reverb_setup& s, float& x, float& y,
                                                          const float* feed_left, const float* feed_right, float* out,
                                                          int32_t b) {
    alignas(16) std::array<float, max_frames + 1> mixed;
    alignas(16) std::array<float, max_frames> ahead;
    mixed[0] = x;
    int32_t k = 0;
    for (; k + 4 <= b; k += 4) {
        const block_lanes m = native_fx::truncate_24(all_lanes(s.diffuser_mix[0]) * _mm_loadu_ps(feed_left + k) +
                                                     all_lanes(s.diffuser_mix[1]) * _mm_loadu_ps(feed_right + k));
        _mm_storeu_ps(mixed.data() + k + 1, m);
    }
    for (; k < b; ++k) {
        mixed[size_t(k) + 1] = q24(s.diffuser_mix[0] * feed_left[k] + s.diffuser_mix[1] * feed_right[k]);
    }
    for (k = 0; k + 4 <= b; k += 4) {
        _mm_store_ps(ahead.data() + k, all_lanes(s.diffuser_input) * _mm_loadu_ps(mixed.data() + k + 1) +
                                           all_lanes(s.diffuser_previous) * _mm_loadu_ps(mixed.data() + k));
    }
    for (; k < b; ++k) {
        ahead[size_t(k)] = s.diffuser_input * mixed[size_t(k) + 1] + s.diffuser_previous * mixed[size_t(k)];
    }
    float d1 = y;
    for (k = 0; k < b; ++k) {
        d1 = native_fx::truncate_24_serial(ahead[size_t(k)] + s.diffuser_feedback * d1);
        out[k] = d1;
    }
    x = mixed[size_t(b)];
    y = d1;
}

// The same steps in the three-operand encoding of the wide instruction set: the same operations, so the same
// rounding, without the register copies the two-operand forms need.
BLOCK_LANES_AVX2 void diffuser_filter_frames_wide(const reverb_setup& s, float& x, float& y, const float* feed_left,
                                                  const float* feed_right, float* out, int32_t b) {
    diffuser_filter_frames<true>(s, x, y, feed_left, feed_right, out, b);
}

void diffuser_filter_frames_baseline(const reverb_setup& s, float& x, float& y, const float* feed_left,
                                     const float* feed_right, float* out, int32_t b) {
    diffuser_filter_frames<false>(s, x, y, feed_left, feed_right, out, b);
}

}  // namespace

void reverb_unit::diffuser(const float* feed_left, const float* feed_right, float* tank_in, int32_t b) {
    if (native_fx::wide_block_lanes_supported()) {
        diffuser_filter_frames_wide(setup_, diffuser_x_, diffuser_y_, feed_left, feed_right, tank_in, b);
    } else {
        diffuser_filter_frames_baseline(setup_, diffuser_x_, diffuser_y_, feed_left, feed_right, tank_in, b);
    }
    run_allpass(diffuser_stage(0), tank_in, b);
    run_allpass(diffuser_stage(1), tank_in, b);
}

reverb_unit::allpass reverb_unit::diffuser_stage(int32_t i) {
    const auto j = size_t(i);
    return {diffuser_buffer_[j].data(),     setup_.diffuser_delay[j],       setup_.diffuser_write_delayed[j],
            setup_.diffuser_write_input[j], setup_.diffuser_out_delayed[j], setup_.diffuser_out_input[j]};
}

reverb_unit::allpass reverb_unit::output_allpass(int32_t i) {
    const auto j = size_t(i);
    return {output_buffer_[j].data(),     setup_.output_delay[j],       setup_.output_write_delayed[j],
            setup_.output_write_input[j], setup_.output_out_delayed[j], setup_.output_out_input[j]};
}

// Reads the whole sub-block's delayed samples before it writes any, so a delay shorter than the sub-block would
// read old words; the sub-block length keeps that from happening.
void reverb_unit::run_allpass(const allpass& stage, float* samples, int32_t b) const {
    std::array<float, max_frames> z;
    const uint32_t p = position_;
    read_ring(stage.buffer, allpass_mask, back(p, stage.delay, 0), b, z.data());
    // Frames are independent once the delayed words are read: eight at a time where AVX2 is there, else four at a
    // time and the rest one by one.
    if (native_fx::wide_block_lanes_supported()) {
        const allpass_gains gains{stage.write_input, stage.write_delayed, stage.out_input, stage.out_delayed};
        allpass_frames_wide(gains, stage.buffer, p, z.data(), samples, b);
        return;
    }
    int32_t k = 0;
    for (; k + 4 <= b; k += 4) {
        const block_lanes in = _mm_loadu_ps(samples + k);
        const block_lanes delayed = _mm_loadu_ps(z.data() + k);
        native_fx::store_ring(stage.buffer, allpass_mask, p + uint32_t(k),
                              qmem(all_lanes(stage.write_input) * in + all_lanes(stage.write_delayed) * delayed));
        _mm_storeu_ps(samples + k,
                      native_fx::truncate_24(all_lanes(stage.out_input) * in + all_lanes(stage.out_delayed) * delayed));
    }
    for (; k < b; ++k) {
        const float in = samples[k];
        const float delayed = z[size_t(k)];
        stage.buffer[(p + uint32_t(k)) & allpass_mask] = qmem(stage.write_input * in + stage.write_delayed * delayed);
        samples[k] = q24(stage.out_input * in + stage.out_delayed * delayed);
    }
}

void reverb_unit::output_stage(int32_t ch, const float* early, float* out, int32_t b) {
    if (native_fx::wide_block_lanes_supported()) {
        output_stage_wide(ch, early, out, b);
        return;
    }
    const auto c = size_t(ch);
    const uint32_t p = position_;
    const reverb_tap_list& list = output_taps_[c];
    std::array<float, max_frames> acc, words;
    std::copy_n(early, b, acc.data());
    for (size_t t = 0; t < list.count; ++t) {
        const ring_tap& tap = list.taps[t];
        read_ring(tap.ring, line_mask, back(p, int32_t(tap.delay), 0), b, words.data());
        for (int32_t k = 0; k < b; ++k) acc[size_t(k)] += tap.gain * words[size_t(k)];
    }
    q24_all(acc.data(), b);
    run_allpass(output_allpass(2 * ch), acc.data(), b);
    run_allpass(output_allpass(2 * ch + 1), acc.data(), b);
    for (int32_t k = 0; k < b; ++k) out[k] = acc[size_t(k)] * setup_.output_gain[c];
    q24_all(out, b);
}

// The taps, both allpasses and the gain in one pass, so that its set-up is paid once a call. Each allpass reads the
// sub-block's delayed words before either writes, as run_allpass does.
void reverb_unit::output_stage_wide(int32_t ch, const float* early, float* out, int32_t b) {
    const auto c = size_t(ch);
    std::array<std::array<float, max_frames>, 2> delayed;
    std::array<output_allpass_run, 2> allpasses;
    for (size_t i = 0; i < 2; ++i) {
        const allpass stage = output_allpass(2 * ch + int32_t(i));
        read_ring(stage.buffer, allpass_mask, back(position_, stage.delay, 0), b, delayed[i].data());
        allpasses[i] = {stage.buffer,
                        {stage.write_input, stage.write_delayed, stage.out_input, stage.out_delayed},
                        delayed[i].data()};
    }
    output_frames_wide(early, output_taps_[c], line_mask, position_, allpasses, setup_.output_gain[c], out, b);
}

// The six lines side by side: in one register of eight lanes where AVX2 is there, else lines 0-3 in one register
// and 4-5 in another.
void reverb_unit::tank(const float* tank_in, int32_t b) {
    const reverb_setup& s = setup_;
    const uint32_t p = position_;
    if (native_fx::wide_block_lanes_supported()) {
        tank_lines_wide(s, tank_, line_mask, p, tank_in, b);
        return;
    }
    const auto lanes = [](const std::array<float, 8>& v, size_t first) { return _mm_load_ps(v.data() + first); };
    const std::array<float*, reverb_lines>& lines = tank_.ring;
    alignas(16) std::array<std::array<float, max_frames>, reverb_lines> taps{};
    for (size_t j = 0; j < reverb_lines; ++j) {
        if (lines[j] != nullptr) read_ring(lines[j], line_mask, back(p, s.tank_length[j], 0), b, taps[j].data());
    }
    block_lanes delayed[2][max_frames];
    for (int32_t k = 0; k < b; ++k) {
        const auto o = [&](size_t j) { return taps[j][size_t(k)]; };
        delayed[0][k] = _mm_setr_ps(o(0), o(1), o(2), o(3));
        delayed[1][k] = _mm_setr_ps(o(4), o(5), 0.0f, 0.0f);
    }
    for (size_t half = 0; half < 2; ++half) {
        const size_t first = 4 * half;
        const block_lanes feedback = lanes(tank_.feedback, first);
        const block_lanes damp_delayed = lanes(tank_.damp_delayed, first);
        const block_lanes damp_previous = lanes(tank_.damp_previous, first);
        const block_lanes input_gain = lanes(tank_.input_gain, first);
        block_lanes previous = lanes(tank_.previous, first);
        block_lanes filtered = lanes(tank_.filtered, first);
        const size_t count = half == 0 ? 4 : 2;
        alignas(16) float words[max_frames][4];
        for (int32_t k = 0; k < b; ++k) {
            const block_lanes o = delayed[half][k];
            filtered = native_fx::truncate_24(feedback * filtered + damp_delayed * o + damp_previous * previous);
            previous = o;
            _mm_store_ps(words[k], qmem(input_gain * all_lanes(tank_in[k]) + filtered));
        }
        // Every line was read for the sub-block before, so its words go in once the sub-block is done.
        for (size_t j = 0; j < count; ++j) {
            if (lines[first + j] == nullptr) continue;
            std::array<float, max_frames>& line_words = taps[first + j];
            for (int32_t k = 0; k < b; ++k) line_words[size_t(k)] = words[k][j];
            write_ring(line_[first + j].data(), line_mask, p, b, line_words.data());
        }
        _mm_store_ps(tank_.previous.data() + first, previous);
        _mm_store_ps(tank_.filtered.data() + first, filtered);
    }
}

}  // namespace smu2000
