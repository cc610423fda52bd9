/*
 * Runs up to four flanger blocks side by side, one per SSE lane, and passes the whole block
 * through one stage before the next: input filters, sweep phase and smoothing, tap plan, then the
 * delay taps with their feedback. A stage gathers its settings and running state from the flow
 * objects into lane registers, runs the frames in order and hands the state back, so the next call
 * continues where this one ended. Stages have a 128-bit form and an AVX2 form, which keeps the
 * left channel in the low half of a register and the right in the high half. The forms must stay
 * equal step by step, because the processor decides which one runs. Delays that reach around the
 * memory leave the lane path, and each block then finishes through run_taps.
 */
#include <algorithm>
#include <array>

#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/v_flanger_flow.hpp"

namespace smu2000::native_fx {
namespace {

using flow_span = std::span<v_flanger_flow* const>;

// A value of each block's left channel and one of its right, each a lane register.
struct channel_lanes {
    // The order and the lack of a gap between the two matter: the AVX2 stages pass the address of
    // left to load_two and store_two and move eight floats, left first and right after it.
    block_lanes left, right;

    // Index 0 is the left channel and any other index is the right, so a wrong index does not fail
    // but picks the right channel.
    block_lanes& operator[](size_t ch) { return ch == 0 ? left : right; }
    const block_lanes& operator[](size_t ch) const { return ch == 0 ? left : right; }
};

// Calls get(flow, channel) on the blocks for channel 0 and then for channel 1, which turns one
// scalar per block and channel into two lane registers.
template <class X_get>
channel_lanes both_channels(flow_span flows, X_get get) {
    return {lanes_from(flows, [&](const v_flanger_flow& f) { return get(f, size_t{0}); }),
            lanes_from(flows, [&](const v_flanger_flow& f) { return get(f, size_t{1}); })};
}

// The way back from both_channels: put(flow, channel, value) stores each block's lane in its own
// object. The callers pass lambdas written inside process_lanes, since these helpers have no
// access to the flow's private members.
template <class X_put>
void keep_channels(flow_span flows, const channel_lanes& v, X_put put) {
    lanes_to(flows, v.left, [&](v_flanger_flow& f, float x) { put(f, size_t{0}, x); });
    lanes_to(flows, v.right, [&](v_flanger_flow& f, float x) { put(f, size_t{1}, x); });
}

// The memory size is a power of two, so masking wraps an unsigned position in both directions:
// 8192 becomes 0, and 0 - 1 becomes 8191.
constexpr uint32_t memory_mask = v_flanger_flow::memory_mask;

// The input chains of every lane: their coefficients and their running state.
struct chain_lanes {
    channel_lanes gain;
    // Index 0 holds b0, 1 holds b1 and 2 holds a1. The a1 product is added like the others, so the
    // sign of the feedback is part of the coefficient.
    std::array<channel_lanes, 3> stage_a, stage_c;
    // The weights, in order, of the current stage A output, its two predecessors, and the last two
    // biquad outputs.
    std::array<channel_lanes, 5> q;
    channel_lanes prev_input, prev_a, prev_b, prev_c;
    // h[0] and h[1] are the last and second-last stage A outputs, h[2] and h[3] the last and
    // second-last biquad outputs.
    std::array<channel_lanes, 4> h;
};

// Gain, stage A, biquad and stage C in series. Each output depends on the one a frame before, so
// frames cannot share a register; the lanes hold different blocks instead. The sums are bracketed
// exactly as in run_chains_wide, because float addition rounds differently when it is regrouped.
void run_chains(chain_lanes& c, const block_lanes* left, const block_lanes* right, channel_lanes* f, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        const channel_lanes in{left[j], right[j]};
        for (size_t ch = 0; ch < 2; ++ch) {
            const block_lanes x = truncate_24(in[ch] * c.gain[ch]);
            const block_lanes sa =
                truncate_24((c.stage_a[0][ch] * x + c.stage_a[1][ch] * c.prev_input[ch]) + c.stage_a[2][ch] * c.prev_a[ch]);
            const block_lanes sb = truncate_24(
                (((c.q[0][ch] * sa + c.q[1][ch] * c.h[0][ch]) + c.q[2][ch] * c.h[1][ch]) + c.q[3][ch] * c.h[2][ch]) +
                c.q[4][ch] * c.h[3][ch]);
            // The shift goes from the oldest entry to the newest. Writing h[2] before h[3] had
            // taken its value would lose the second-last output, and the same holds for h[0] and
            // h[1].
            c.h[3][ch] = c.h[2][ch], c.h[2][ch] = sb, c.h[1][ch] = c.h[0][ch], c.h[0][ch] = sa;
            const block_lanes sc =
                truncate_24((c.stage_c[0][ch] * sb + c.stage_c[1][ch] * c.prev_b[ch]) + c.stage_c[2][ch] * c.prev_c[ch]);
            // Stored after the three stages have read the old values. The states hold truncated
            // results, so the truncation is part of the recursion and cannot be left to the end of
            // the chain.
            c.prev_input[ch] = x, c.prev_a[ch] = sa, c.prev_b[ch] = sb, c.prev_c[ch] = sc;
            f[j][ch] = sc;
        }
    }
}

// The taps and the feedback of every lane: settings, running state and memories.
struct tap_lanes {
    channel_lanes damping_gain, damping_coef, post_b0, post_b1, post_a1, feedback, send_gain;
    block_lanes dry, wet;
    channel_lanes damp, allpass, post;
    // Lanes without a block read the first block's memory; their words are never stored.
    std::array<std::array<float*, 2>, 4> memory{};
    // Counts frames without being masked; the mask is applied at each access. Overflow does no
    // harm, since 2^32 is a multiple of the memory size and the masked position runs on unbroken.
    std::array<uint32_t, 4> write_pos{};
    // The number of lanes that carry a block. Lanes from count upwards are computed along with the
    // others, but their words must not be stored.
    size_t count = 0;

    float word(size_t l, size_t ch, uint32_t read_at) const { return memory[l][ch][read_at & memory_mask]; }
    // The loop stops at count because the spare lanes point at the first block's memory: storing
    // their words would overwrite what that block has just written.
    void store(size_t ch, int32_t j, const float* written) const {
        for (size_t l = 0; l < count; ++l) memory[l][ch][(write_pos[l] + uint32_t(j)) & memory_mask] = written[l];
    }
};

// What each frame's taps read, the all-pass coefficients and the filtered input, per channel.
struct tap_frames {
    // Indexed by channel first and then by frame, unlike the three members below, which are
    // indexed by frame first.
    const __m128i (*whole)[max_block_frames];
    const channel_lanes* fraction;
    const channel_lanes* allpass;
    const channel_lanes* input;
};

// Frame by frame, both channels in turn: each reads its taps before it writes the frame's word.
void run_tap_frames(tap_lanes& t, const tap_frames& in, block_lanes (*out)[max_block_frames], int32_t n) {
    // A frame may read a word that an earlier frame of the same call wrote, so frames must run in
    // order. This is what lets a delay be shorter than the block.
    for (int32_t j = 0; j < n; ++j) {
        const auto at = size_t(j);
        for (size_t ch = 0; ch < 2; ++ch) {
            alignas(16) std::array<int32_t, 4> w;
            _mm_store_si128(reinterpret_cast<__m128i*>(w.data()), in.whole[ch][at]);
            std::array<uint32_t, 4> read_at;
            // The subtraction may go below zero and wrap; the mask in word() puts it right. With
            // write_pos 10, j 5 and a delay of 20 the result is -5, which masks to word 8187.
            for (size_t l = 0; l < 4; ++l) read_at[l] = t.write_pos[l] + uint32_t(j) - static_cast<uint32_t>(w[l]);
            // A step of 1 goes one word further into the past.
            const auto word = [&](size_t l, uint32_t step) { return t.word(l, ch, read_at[l] - step); };
            const block_lanes nw = _mm_setr_ps(word(0, 0), word(1, 0), word(2, 0), word(3, 0));
            const block_lanes older = _mm_setr_ps(word(0, 1), word(1, 1), word(2, 1), word(3, 1));
            // Interpolates from the newer word to the older one: a delay of 20.25 takes three
            // quarters of the word 20 frames back and one quarter of the word 21 frames back.
            const block_lanes tap = truncate_24((older - nw) * in.fraction[at][ch] + nw);
            const block_lanes gj = in.allpass[at][ch];
            // Copies of the last frame's values. The lines below mix old and new state, so t must
            // not be updated until the written word and the output are computed.
            const block_lanes damp = t.damp[ch], ap = t.allpass[ch], post = t.post[ch];
            // A one-pole smoother that moves damp towards the scaled tap. With gain 1, tap 0.5,
            // damp 0.1 and coefficient 0.25 it gives 0.4 * 0.25 + 0.1 = 0.2.
            const block_lanes d1 = truncate_24(truncate_24(t.damping_gain[ch] * tap - damp) * t.damping_coef[ch] + damp);
            // A first-order all-pass: the coefficient times the sum of the new input and the last
            // output, less the last input. That last input is the old damp, not d1.
            const block_lanes a1 = truncate_24((gj * d1 + gj * ap) - damp);
            // Here ap is the all-pass output of the frame before, which serves as the post
            // filter's delayed input.
            const block_lanes u = truncate_24((t.post_b0[ch] * a1 + t.post_b1[ch] * ap) + t.post_a1[ch] * post);
            // The feedback takes post, the filter output of the frame before, and not u. Using u
            // would shorten the feedback loop by one frame and change the sound.
            const block_lanes fw = truncate_24(t.feedback[ch] * post + t.send_gain[ch] * in.input[at][ch]);
            alignas(16) std::array<float, 4> written;
            // The shaping turns the sign over: a sum of 0.5 becomes 0.25 - 1 = -0.75.
            _mm_store_ps(written.data(), round_delay_word(shape_flanger_write(fw)));
            // The write follows the read of the same frame. A whole delay of 0 therefore finds the
            // word written one full turn of the memory ago, not the one stored here.
            t.store(ch, j, written.data());
            out[ch][j] = truncate_24(t.dry * in.input[at][ch] + t.wet * u);
            t.damp[ch] = d1, t.allpass[ch] = a1, t.post[ch] = u;
        }
    }
}

// Lanes 0 to 3 are the blocks' left channels and lanes 4 to 7 their right channels.
// _mm256_set_m128 takes the high half first, hence the reversed order of the arguments.
BLOCK_LANES_AVX2 wide_lanes both_channels_of(const channel_lanes& c) {
    return _mm256_set_m128(c.right, c.left);
}

BLOCK_LANES_AVX2 channel_lanes channels_of(wide_lanes v) {
    return {_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)};
}

// Every block's 24-bit sweep phase, frame by frame: the blocks' recurrences interleaved, so that they overlap.
void run_phases(const std::array<double, 4>& inc, std::array<int32_t, 4>& phase, block_lanes* phases, int32_t n) {
    // The phase is cut to a whole number on every step, so the phase of frame j cannot be had by
    // multiplying the increment by j; it has to be stepped through.
    for (int32_t j = 0; j < n; ++j) {
        alignas(16) std::array<float, 4> x;
        for (size_t l = 0; l < 4; ++l) {
            const int32_t advanced = native_fx::saturating_int32(double(phase[l]) + inc[l]);
            // Keeps the low 24 bits and extends their sign, so the phase wraps instead of stopping
            // at its end: 8388600 + 16 = 8388616 becomes -8388600. The left shift is done unsigned
            // to avoid signed overflow.
            phase[l] = static_cast<int32_t>(static_cast<uint32_t>(advanced) << 8) >> 8;
            x[l] = float(phase[l]) * step_24;
        }
        phases[j] = _mm_load_ps(x.data());
    }
}

// The same in one register of four doubles. Only the upper end needs holding: a sum below the int32 range or NaN
// converts to the lowest int32, whose low 24 bits are 0, as are those of saturating_int32's lowest value and 0.
BLOCK_LANES_AVX2 void run_phases_wide(const std::array<double, 4>& inc, std::array<int32_t, 4>& phase,
                                      block_lanes* phases, int32_t n) {
    const __m256d step = _mm256_loadu_pd(inc.data());
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase.data()));
    for (int32_t j = 0; j < n; ++j) {
        // The order of the operands matters: _mm256_min_pd returns its second operand when one is
        // NaN, so a NaN sum passes through and converts to the lowest int32, giving phase 0.
        // Swapped, it would become 2147483647, whose low 24 bits give -1.
        const __m256d sum = _mm256_min_pd(_mm256_set1_pd(2147483647.0), _mm256_add_pd(_mm256_cvtepi32_pd(p), step));
        // The conversion drops the fraction towards zero, so the step size depends on the sign of
        // the sum. With an increment of 2.7, phase 10 goes to 12, but phase -10 goes to -7.
        p = _mm_srai_epi32(_mm_slli_epi32(_mm256_cvttpd_epi32(sum), 8), 8);
        // The conversion to float is exact, as a signed 24-bit number fits a float's precision.
        phases[j] = _mm_cvtepi32_ps(p) * all_lanes(step_24);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(phase.data()), p);
}

// The tap plan's settings and each block's table.
struct plan_lanes {
    block_lanes table_scale, table_offset, allpass_offset;
    channel_lanes base, delay_scale, allpass_scale;
    std::array<shared_memory_view, 4> memory{};
    // The start of each block's shared memory, not of its sweep table; base is already part of the
    // index. Spare lanes have no pointer here.
    std::array<const float*, 4> table{};
    __m128i table_end;  // each block's last word, below which a pair of words lies inside
    size_t count = 0;
};

// Where the plan goes: each frame's whole delays per channel, the fractions and the all-pass coefficients.
struct planned_taps {
    __m128i (*whole)[max_block_frames];
    channel_lanes* fraction;
    channel_lanes* allpass;
};

// The shortest and the longest whole delay of each block over the call.
struct delay_bounds {
    __m128i shortest, longest;
};

// What spare lanes read in the direct path, as they have no table to point into.
constexpr std::array<float, 2> zero_pair{};

// The two table words at each block's place, read directly while every block's pair lies inside its memory.
word_pairs table_words(const plan_lanes& p, const int32_t* at, bool inside) {
    // The caller has checked only the lanes that carry a block, so the others must be kept away
    // from table[l] and at[l] here.
    if (inside) {
        const auto pair = [&](size_t l) { return l < p.count ? p.table[l] + at[l] : zero_pair.data(); };
        return pairs_at(pair(0), pair(1), pair(2), pair(3));
    }
    // The step is 64 bits wide, so the index after a saturated 0x7FFFFFFF is formed without
    // overflow before it goes to the view's own read.
    const auto read = [&](size_t l, int64_t step) { return l < p.count ? p.memory[l].read(at[l] + step) : 0.0f; };
    return {_mm_setr_ps(read(0, 0), read(1, 0), read(2, 0), read(3, 0)),
            _mm_setr_ps(read(0, 1), read(1, 1), read(2, 1), read(3, 1))};
}

delay_bounds plan_frames(const plan_lanes& p, const channel_lanes* s, channel_lanes& held, const planned_taps& out,
                         int32_t n) {
    // One bit per lane that carries a block: a count of 3 gives binary 0111.
    const int present = (1 << p.count) - 1;
    // The bounds start at the far ends of the int32 range so that the first frame replaces them.
    // Both channels feed the same pair, and spare lanes gather values that the caller ignores.
    __m128i shortest = _mm_set1_epi32(0x7FFFFFFF);
    __m128i longest = _mm_set1_epi32(int32_t(0x80000000));
    for (int32_t j = 0; j < n; ++j) {
        const auto at = size_t(j);
        for (size_t ch = 0; ch < 2; ++ch) {
            const block_lanes sj = s[at][ch];
            // The clamp works on the position within the table, in units of 32768 entries, and the
            // base is added after it. Clamping the sum instead would limit the memory address.
            const block_lanes pos = clamp_unipolar((p.table_scale * sj + p.table_offset) * all_lanes(1.0f / 32768.0f)) *
                                        all_lanes(32768.0f) +
                                    p.base[ch];
            const block_lanes k = floor_of(pos);
            // The fraction used to interpolate between two neighbouring words: position 100.25
            // reads words 100 and 101 and adds a quarter of their difference to the first.
            const block_lanes r = pos - k;
            alignas(16) std::array<int32_t, 4> word_at;
            const __m128i first = saturating_int32(k);
            _mm_store_si128(reinterpret_cast<__m128i*>(word_at.data()), first);
            const __m128i inside =
                _mm_and_si128(_mm_cmpgt_epi32(first, _mm_set1_epi32(-1)), _mm_cmplt_epi32(first, p.table_end));
            // Masking with present leaves out the spare lanes. Their table_end is 0, so they can
            // never pass the test and would otherwise force the slower reads in every frame.
            const word_pairs w =
                table_words(p, word_at.data(), (_mm_movemask_ps(_mm_castsi128_ps(inside)) & present) == present);
            const block_lanes v = truncate_24((w.second - w.first) * r + w.first);
            // The delay comes from the table value of the frame before, and the value just read is
            // held for the next frame. This one-frame lag runs across calls, which is why held is
            // an in-and-out argument.
            const block_lanes d = held[ch] * p.delay_scale[ch];
            held[ch] = v;
            const __m128i id = saturating_int32(d);
            out.whole[ch][at] = id;
            // What the conversion to a whole number cut off, so whole and fraction together give d
            // again: 20.25 splits into 20 and 0.25.
            out.fraction[at][ch] = d - _mm_cvtepi32_ps(id);
            // min and max of signed words without SSE4.1.
            const __m128i less = _mm_cmplt_epi32(id, shortest);
            shortest = _mm_or_si128(_mm_and_si128(less, id), _mm_andnot_si128(less, shortest));
            const __m128i more = _mm_cmpgt_epi32(id, longest);
            longest = _mm_or_si128(_mm_and_si128(more, id), _mm_andnot_si128(more, longest));
            // Unlike the delay, the all-pass coefficient follows the sweep value of the current
            // frame.
            out.allpass[at][ch] = quant15_lanes(truncate_24(sj * p.allpass_scale[ch] + p.allpass_offset));
        }
    }
    return {shortest, longest};
}

// floor_of in one instruction: the rounding keeps signed zeros, and values of 2^23 and more, infinities and quiet NaN
// are whole already.
BLOCK_LANES_AVX2 wide_lanes floor_wide(wide_lanes x) {
    return _mm256_floor_ps(x);
}

BLOCK_LANES_AVX2 __m256i saturating_int32_wide(wide_lanes x) {
    // The conversion gives the lowest int32 for NaN and for values out of range on either side.
    // That is already right for values that are too low, so the steps below correct only the other
    // two cases.
    const __m256i whole = _mm256_cvttps_epi32(x);
    const __m256i over = _mm256_castps_si256(_mm256_cmp_ps(x, wide_all(2147483648.0f), _CMP_GE_OS));
    const __m256i capped = _mm256_or_si256(_mm256_andnot_si256(over, whole),
                                           _mm256_and_si256(over, _mm256_set1_epi32(0x7FFFFFFF)));
    // A NaN is not ordered with itself, so its mask is 0 and the result becomes 0. In full: 3e9
    // gives 2147483647, -3e9 gives -2147483648, NaN gives 0.
    return _mm256_and_si256(capped, _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q)));
}

// quant15_lanes of a truncate_24 result: within [-1, 1) and never -0 or NaN, so times 2^15 it lies well inside the
// int32 range and its floor is the quantized gain times 2^15; the scaling back by a power of two is exact.
BLOCK_LANES_AVX2 wide_lanes quant15_of_24_wide(wide_lanes x) {
    // Floor rounds downwards for negative gains too: -0.00001 times 32768 is about -0.33, which
    // becomes -1 and so -1/32768, not 0.
    return _mm256_floor_ps(x * wide_all(32768.0f)) * wide_all(1.0f / 32768.0f);
}

// The same, the left channel in the low half and the right in the high half of one register.
BLOCK_LANES_AVX2 delay_bounds plan_frames_wide(const plan_lanes& p, const channel_lanes* s, channel_lanes& held,
                                               const planned_taps& out, int32_t n) {
    // The factor 0x11 copies the four bits into both halves: a count of 3 gives 0x77, the same
    // three blocks in each channel.
    const int present = ((1 << p.count) - 1) * 0x11;
    const wide_lanes table_scale = both_frames(p.table_scale), table_offset = both_frames(p.table_offset);
    const wide_lanes allpass_offset = both_frames(p.allpass_offset);
    const wide_lanes base = both_channels_of(p.base), delay_scale = both_channels_of(p.delay_scale);
    const wide_lanes allpass_scale = both_channels_of(p.allpass_scale);
    const __m256i table_end = _mm256_set_m128i(p.table_end, p.table_end);
    wide_lanes h = both_channels_of(held);
    __m256i shortest = _mm256_set1_epi32(0x7FFFFFFF);
    __m256i longest = _mm256_set1_epi32(int32_t(0x80000000));
    for (int32_t j = 0; j < n; ++j) {
        const auto at = size_t(j);
        const wide_lanes sj = load_two(&s[at].left);
        const wide_lanes pos =
            clamp_unipolar((table_scale * sj + table_offset) * wide_all(1.0f / 32768.0f)) * wide_all(32768.0f) + base;
        const wide_lanes k = floor_wide(pos);
        const wide_lanes r = pos - k;
        alignas(32) std::array<int32_t, 8> word_at;
        const __m256i first = saturating_int32_wide(k);
        _mm256_store_si256(reinterpret_cast<__m256i*>(word_at.data()), first);
        // The same range test as in plan_frames, written as not below zero and below table_end,
        // since AVX2 has only the greater-than comparison for integers.
        const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), first),
                                                   _mm256_cmpgt_epi32(table_end, first));
        // One test covers both channels, so a single place outside sends both channels of this
        // frame through the view's read. plan_frames decides this per channel.
        const bool all_inside = (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) & present) == present;
        const word_pairs left = table_words(p, word_at.data(), all_inside);
        const word_pairs right = table_words(p, word_at.data() + 4, all_inside);
        const wide_lanes w0 = _mm256_set_m128(right.first, left.first);
        const wide_lanes w1 = _mm256_set_m128(right.second, left.second);
        const wide_lanes v = truncate_24((w1 - w0) * r + w0);
        // h still holds the table value of the frame before; it must be used here before the next
        // line replaces it.
        const wide_lanes d = h * delay_scale;
        h = v;
        const __m256i id = saturating_int32_wide(d);
        out.whole[0][at] = _mm256_castsi256_si128(id);
        out.whole[1][at] = _mm256_extracti128_si256(id, 1);
        store_two(&out.fraction[at].left, d - _mm256_cvtepi32_ps(id));
        shortest = _mm256_min_epi32(shortest, id);
        longest = _mm256_max_epi32(longest, id);
        store_two(&out.allpass[at].left, quant15_of_24_wide(truncate_24(sj * allpass_scale + allpass_offset)));
    }
    held = channels_of(h);
    // Folds the two halves together, so that each block gets one bound over both of its channels,
    // as in plan_frames.
    return {_mm_min_epi32(_mm256_castsi256_si128(shortest), _mm256_extracti128_si256(shortest, 1)),
            _mm_max_epi32(_mm256_castsi256_si128(longest), _mm256_extracti128_si256(longest, 1))};
}

// The sweep's settings: the right channel's phase offset, the smoothing and each channel's offset and scale.
struct sweep_lanes {
    block_lanes phase, smoothing;
    channel_lanes offset, scale;
};

// Both channels' folded phases: the left's from the phase itself, the right's from the phase moved by the offset.
channel_lanes folded_phases(const sweep_lanes& w, block_lanes x) {
    block_lanes y = x + w.phase;
    // Brings the moved phase back into [-1, 1) by taking off whole turns of 2. For x 0.9 and an
    // offset of 0.5, y is 1.4, floor(1.2) is 1, and y becomes -0.6.
    y = y - all_lanes(2.0f) * floor_of((y + all_lanes(1.0f)) * all_lanes(0.5f));
    // The absolute value folds the rising phase into a triangle, 0.9 on the left and 0.6 on the
    // right in the case above. The left needs no wrapping, since the phase step has already done
    // it.
    return {abs_of(x), abs_of(y)};
}

void run_sweeps(const sweep_lanes& w, const block_lanes* phases, channel_lanes& sweep, channel_lanes* s, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        const channel_lanes folded = folded_phases(w, phases[j]);
        for (size_t ch = 0; ch < 2; ++ch) {
            // The doubled sum is truncated before it is scaled. Folding the scale into the factor
            // of 2 would skip that step and change the result wherever it takes effect.
            const block_lanes target = truncate_24(truncate_24((folded[ch] + w.offset[ch]) * all_lanes(2.0f)) * w.scale[ch]);
            // Moves a fixed share of the way to the target in each frame: from 0 towards 0.25 with
            // a smoothing of 0.1 gives 0.025.
            sweep[ch] = truncate_24((target - sweep[ch]) * w.smoothing + sweep[ch]);
            s[j][ch] = sweep[ch];
        }
    }
}

BLOCK_LANES_AVX2 void run_sweeps_wide(const sweep_lanes& w, const block_lanes* phases, channel_lanes& sweep,
                                      channel_lanes* s, int32_t n) {
    const wide_lanes offset = both_channels_of(w.offset), scale = both_channels_of(w.scale);
    const wide_lanes smoothing = both_frames(w.smoothing);
    wide_lanes v = both_channels_of(sweep);
    for (int32_t j = 0; j < n; ++j) {
        // The folding stays in 128 bits because both channels come from one phase register; from
        // here on they fill one wide register.
        const wide_lanes folded = both_channels_of(folded_phases(w, phases[j]));
        const wide_lanes target = truncate_24(truncate_24((folded + offset) * wide_all(2.0f)) * scale);
        v = truncate_24((target - v) * smoothing + v);
        store_two(&s[j].left, v);
    }
    sweep = channels_of(v);
}

// The same, the left channel in the low half and the right in the high half of one register.
BLOCK_LANES_AVX2 void run_chains_wide(chain_lanes& c, const block_lanes* left, const block_lanes* right,
                                      channel_lanes* f, int32_t n) {
    const wide_lanes gain = both_channels_of(c.gain);
    wide_lanes a[3], cc[3], q[5], h[4];
    // The coefficients and the state are copied into locals for the loop. A state added to
    // chain_lanes must be loaded here and also written back after the loop, or it is lost between
    // calls.
    for (size_t k = 0; k < 3; ++k) a[k] = both_channels_of(c.stage_a[k]), cc[k] = both_channels_of(c.stage_c[k]);
    for (size_t k = 0; k < 5; ++k) q[k] = both_channels_of(c.q[k]);
    for (size_t k = 0; k < 4; ++k) h[k] = both_channels_of(c.h[k]);
    wide_lanes prev_input = both_channels_of(c.prev_input), prev_a = both_channels_of(c.prev_a);
    wide_lanes prev_b = both_channels_of(c.prev_b), prev_c = both_channels_of(c.prev_c);
    for (int32_t j = 0; j < n; ++j) {
        const wide_lanes x = truncate_24(_mm256_set_m128(right[j], left[j]) * gain);
        const wide_lanes sa = truncate_24((a[0] * x + a[1] * prev_input) + a[2] * prev_a);
        const wide_lanes sb = truncate_24((((q[0] * sa + q[1] * h[0]) + q[2] * h[1]) + q[3] * h[2]) + q[4] * h[3]);
        h[3] = h[2], h[2] = sb, h[1] = h[0], h[0] = sa;
        const wide_lanes sc = truncate_24((cc[0] * sb + cc[1] * prev_b) + cc[2] * prev_c);
        prev_input = x, prev_a = sa, prev_b = sb, prev_c = sc;
        store_two(&f[j].left, sc);
    }
    for (size_t k = 0; k < 4; ++k) c.h[k] = channels_of(h[k]);
    c.prev_input = channels_of(prev_input), c.prev_a = channels_of(prev_a);
    c.prev_b = channels_of(prev_b), c.prev_c = channels_of(prev_c);
}

// The taps, the left channel in the low half and the right in the high half of one register: the channels use
// their own memories, so reading both before writing both reads the same words. X_lanes is the number of blocks
// where it is known, 0 where it is t.count.
template <size_t X_lanes>
BLOCK_LANES_AVX2 void run_tap_frames_wide(tap_lanes& t, const tap_frames& in, block_lanes (*out)[max_block_frames],
                                          int32_t n) {
    // With X_lanes given, the bound of the store loop is a compile-time constant; the results are
    // the same either way.
    const size_t count = X_lanes != 0 ? X_lanes : t.count;
    const wide_lanes damping_gain = both_channels_of(t.damping_gain), damping_coef = both_channels_of(t.damping_coef);
    const wide_lanes post_b0 = both_channels_of(t.post_b0), post_b1 = both_channels_of(t.post_b1);
    const wide_lanes post_a1 = both_channels_of(t.post_a1);
    const wide_lanes feedback = both_channels_of(t.feedback), send_gain = both_channels_of(t.send_gain);
    const wide_lanes dry = both_frames(t.dry), wet = both_frames(t.wet);
    wide_lanes damp = both_channels_of(t.damp), ap = both_channels_of(t.allpass), post = both_channels_of(t.post);
    const __m128i positions = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.write_pos.data()));
    const __m256i write_pos = _mm256_set_m128i(positions, positions);
    const __m256i mask = _mm256_set1_epi32(int32_t(memory_mask));
    std::array<const float*, 8> base;
    // Entry k belongs to block k % 4 and channel k / 4, matching the lanes of a wide register:
    // entry 5 is the right channel of block 1.
    for (size_t k = 0; k < 8; ++k) base[k] = t.memory[k % 4][k / 4];
    for (int32_t j = 0; j < n; ++j) {
        const auto at = size_t(j);
        const __m256i whole = _mm256_set_m128i(in.whole[1][at], in.whole[0][at]);
        // Left unmasked and possibly negative. The mask below works on the two's complement bits,
        // so it wraps such positions as the unsigned arithmetic in run_tap_frames does.
        const __m256i newer_at = _mm256_sub_epi32(_mm256_add_epi32(write_pos, _mm256_set1_epi32(j)), whole);
        // Each tap's older word, and the newer one beside it unless the older is the memory's last word.
        const __m256i older_at = _mm256_and_si256(_mm256_sub_epi32(newer_at, _mm256_set1_epi32(1)), mask);
        alignas(32) std::array<int32_t, 8> o;
        _mm256_store_si256(reinterpret_cast<__m256i*>(o.data()), older_at);
        wide_lanes nw, older;
        // The direct path loads two neighbouring words per lane. When the older one is word 8191,
        // the newer one is word 0 and not the word after it, so one such lane sends the frame to
        // the masked reads.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(older_at, mask)) == 0) {
            const word_pairs left = pairs_at(base[0] + o[0], base[1] + o[1], base[2] + o[2], base[3] + o[3]);
            const word_pairs right = pairs_at(base[4] + o[4], base[5] + o[5], base[6] + o[6], base[7] + o[7]);
            older = _mm256_set_m128(right.first, left.first);
            // The second word of a pair has the higher address and is therefore the newer one
            // here.
            nw = _mm256_set_m128(right.second, left.second);
        } else {
            const auto word = [&](size_t k, uint32_t step) { return base[k][(uint32_t(o[k]) + step) & memory_mask]; };
            nw = _mm256_setr_ps(word(0, 1), word(1, 1), word(2, 1), word(3, 1), word(4, 1), word(5, 1), word(6, 1),
                                word(7, 1));
            older = _mm256_setr_ps(word(0, 0), word(1, 0), word(2, 0), word(3, 0), word(4, 0), word(5, 0), word(6, 0),
                                   word(7, 0));
        }
        const wide_lanes tap = truncate_24((older - nw) * load_two(&in.fraction[at].left) + nw);
        const wide_lanes gj = load_two(&in.allpass[at].left);
        const wide_lanes x = load_two(&in.input[at].left);
        const wide_lanes d1 = truncate_24(truncate_24(damping_gain * tap - damp) * damping_coef + damp);
        const wide_lanes a1 = truncate_24((gj * d1 + gj * ap) - damp);
        const wide_lanes u = truncate_24((post_b0 * a1 + post_b1 * ap) + post_a1 * post);
        const wide_lanes fw = truncate_24(feedback * post + send_gain * x);
        alignas(32) std::array<float, 8> written;
        // The shaping of shape_flanger_write, written out for eight lanes.
        _mm256_store_ps(written.data(), round_delay_word_of_unit(truncate_24(abs_of(fw) * fw - (fw + fw))));
        // Lanes l and l + 4 hold the left and right word of one block. Spare lanes are left out,
        // as they share the first block's memory.
        for (size_t l = 0; l < count; ++l) {
            const uint32_t w = (t.write_pos[l] + uint32_t(j)) & memory_mask;
            t.memory[l][0][w] = written[l];
            t.memory[l][1][w] = written[l + 4];
        }
        const channel_lanes y = channels_of(truncate_24(dry * x + wet * u));
        out[0][j] = y.left, out[1][j] = y.right;
        damp = d1, ap = a1, post = u;
    }
    t.damp = channels_of(damp), t.allpass = channels_of(ap), t.post = channels_of(post);
}

}  // namespace

// Every stage keeps its order within each block; only the tap-and-write stage changes its cut, from sub-blocks of
// the shortest delay to single frames, which reads the same words as long as no delay reaches around the memory.
void v_flanger_flow::process_lanes(flow_span flows, std::span<const lane_signals> signals, int32_t frames) {
    using F = v_flanger_flow;
    // The local arrays hold max_block_frames frames, so a longer request is cut to that length and
    // the remaining output frames are not written.
    const int32_t n = std::min(frames, max_block_frames);
    // flows must hold one to four blocks and signals at least as many entries: the lane arrays
    // have four places, and spare lanes borrow from flows[0].
    const size_t count = flows.size();
    std::array<const float*, 4> in_left{}, in_right{};
    for (size_t l = 0; l < count; ++l) in_left[l] = signals[l].in_left, in_right[l] = signals[l].in_right;

    // The input chains.
    const auto chain_value = [&](auto get) {
        return both_channels(flows, [&](const F& f, size_t ch) { return get(f.chain_[ch]); });
    };
    const auto stage = [&](auto get) {
        return std::array<channel_lanes, 3>{chain_value([&](const filter_chain& c) { return get(c).b0; }),
                                            chain_value([&](const filter_chain& c) { return get(c).b1; }),
                                            chain_value([&](const filter_chain& c) { return get(c).a1; })};
    };
    chain_lanes chains;
    chains.gain = both_channels(flows, [](const F& f, size_t ch) { return f.params_.input_gain[ch]; });
    chains.stage_a = stage([](const filter_chain& c) { return c.stage_a; });
    chains.stage_c = stage([](const filter_chain& c) { return c.stage_c; });
    for (size_t k = 0; k < 5; ++k) chains.q[k] = chain_value([k](const filter_chain& c) { return c.biquad[k]; });
    chains.prev_input = chain_value([](const filter_chain& c) { return c.prev_input; });
    chains.prev_a = chain_value([](const filter_chain& c) { return c.prev_stage_a; });
    chains.prev_b = chain_value([](const filter_chain& c) { return c.prev_stage_b; });
    chains.prev_c = chain_value([](const filter_chain& c) { return c.prev_stage_c; });
    for (size_t k = 0; k < 4; ++k) chains.h[k] = chain_value([k](const filter_chain& c) { return c.biquad_history[k]; });
    std::array<channel_lanes, max_block_frames> f;
    // The inputs are copied here in full before an output sample is written, so a block's output
    // may share its buffer with an input.
    block_lanes frames_left[max_block_frames], frames_right[max_block_frames];
    const bool wide = wide_block_lanes_supported();
    if (wide) {
        frames_of_wide(in_left, n, frames_left);
        frames_of_wide(in_right, n, frames_right);
    } else {
        frames_of(in_left, n, frames_left);
        frames_of(in_right, n, frames_right);
    }
    if (wide) {
        run_chains_wide(chains, frames_left, frames_right, f.data(), n);
    } else {
        run_chains(chains, frames_left, frames_right, f.data(), n);
    }
    // The chain state is handed back at once and not at the end, because the branch for long
    // delays returns early.
    keep_channels(flows, chains.prev_input, [](F& fl, size_t ch, float v) { fl.chain_[ch].prev_input = v; });
    keep_channels(flows, chains.prev_a, [](F& fl, size_t ch, float v) { fl.chain_[ch].prev_stage_a = v; });
    keep_channels(flows, chains.prev_b, [](F& fl, size_t ch, float v) { fl.chain_[ch].prev_stage_b = v; });
    keep_channels(flows, chains.prev_c, [](F& fl, size_t ch, float v) { fl.chain_[ch].prev_stage_c = v; });
    for (size_t k = 0; k < 4; ++k) {
        keep_channels(flows, chains.h[k], [k](F& fl, size_t ch, float v) { fl.chain_[ch].biquad_history[k] = v; });
    }

    // The sweep: each block's phase steps on its own, the folding and smoothing in lanes.
    std::array<double, 4> inc{};
    std::array<int32_t, 4> phase{};
    for (size_t l = 0; l < count; ++l) {
        // The phase step per frame in units of 2^-23, computed in double to keep its fraction. A
        // product of 0.0001 gives 838.8608, so a full turn of 2^24 steps takes about 20000 frames.
        inc[l] = double(flows[l]->params_.lfo_rate) * double(flows[l]->params_.lfo_rate_scale) * 8388608.0;
        phase[l] = flows[l]->lfo_phase_;
    }
    block_lanes phases[max_block_frames];
    if (wide_block_lanes_supported()) {
        run_phases_wide(inc, phase, phases, n);
    } else {
        run_phases(inc, phase, phases, n);
    }
    for (size_t l = 0; l < count; ++l) flows[l]->lfo_phase_ = phase[l];
    const block_lanes sweep_phase = lanes_from(flows, [](const F& fl) { return fl.params_.sweep_phase; });
    const block_lanes smoothing = lanes_from(flows, [](const F& fl) { return fl.params_.sweep_smoothing; });
    const channel_lanes offset = both_channels(flows, [](const F& fl, size_t ch) { return fl.params_.sweep_offset[ch]; });
    const channel_lanes scale = both_channels(flows, [](const F& fl, size_t ch) { return fl.params_.sweep_scale[ch]; });
    channel_lanes sweep = both_channels(flows, [](const F& fl, size_t ch) { return fl.state_[ch].sweep; });
    std::array<channel_lanes, max_block_frames> s;
    const sweep_lanes sweeps{sweep_phase, smoothing, offset, scale};
    if (wide_block_lanes_supported()) {
        run_sweeps_wide(sweeps, phases, sweep, s.data(), n);
    } else {
        run_sweeps(sweeps, phases, sweep, s.data(), n);
    }
    keep_channels(flows, sweep, [](F& fl, size_t ch, float v) { fl.state_[ch].sweep = v; });

    // The tap plan: the table reads lane by lane, the arithmetic in lanes.
    plan_lanes plan;
    plan.table_scale = lanes_from(flows, [](const F& fl) { return fl.params_.table_scale; });
    plan.table_offset = lanes_from(flows, [](const F& fl) { return fl.params_.table_offset; });
    plan.allpass_offset = lanes_from(flows, [](const F& fl) { return fl.params_.allpass_offset; });
    plan.base = both_channels(flows, [](const F& fl, size_t ch) { return float(fl.params_.table_base[ch]); });
    plan.delay_scale = both_channels(flows, [](const F& fl, size_t ch) { return fl.params_.delay_scale[ch]; });
    plan.allpass_scale = both_channels(flows, [](const F& fl, size_t ch) { return fl.params_.allpass_scale[ch]; });
    // The table value left by the previous call, which sets the delay of this call's first frame.
    channel_lanes held = both_channels(flows, [](const F& fl, size_t ch) { return fl.state_[ch].held_delay; });
    {
        alignas(16) std::array<int32_t, 4> last{};
        for (size_t l = 0; l < count; ++l) {
            plan.memory[l] = signals[l].memory;
            plan.table[l] = signals[l].memory.data();
            // The last index, since a pair needs a word after its first: 4096 words give 4095, and
            // 4094 is the highest direct place. An empty memory gives -1, which no place can lie
            // below, so its reads go through the view.
            last[l] = int32_t(std::min<size_t>(signals[l].memory.size(), size_t{0x7FFFFFFF})) - 1;
        }
        plan.table_end = _mm_load_si128(reinterpret_cast<const __m128i*>(last.data()));
    }
    plan.count = count;
    std::array<channel_lanes, max_block_frames> fraction, allpass;
    __m128i whole[2][max_block_frames];
    const planned_taps planned{whole, fraction.data(), allpass.data()};
    const delay_bounds bounds = wide_block_lanes_supported() ? plan_frames_wide(plan, s.data(), held, planned, n)
                                                             : plan_frames(plan, s.data(), held, planned, n);
    const __m128i shortest = bounds.shortest, longest = bounds.longest;
    // Must come before the early return below, as the tap plan has already advanced this state for
    // both paths.
    keep_channels(flows, held, [](F& fl, size_t ch, float v) { fl.state_[ch].held_delay = v; });
    alignas(16) std::array<int32_t, 4> shortest_of, longest_of;
    _mm_store_si128(reinterpret_cast<__m128i*>(shortest_of.data()), shortest);
    _mm_store_si128(reinterpret_cast<__m128i*>(longest_of.data()), longest);
    bool frame_by_frame = true;
    for (size_t l = 0; l < count; ++l) {
        // A block fits if its shortest delay is 0 or less, or its longest stays below 8192. Beyond
        // that the slot repeats: a delay of 8200 lands on the word written 8 frames ago, so the
        // result depends on how frames are grouped. One block that does not fit moves the whole
        // group to run_taps.
        frame_by_frame = frame_by_frame && (shortest_of[l] <= 0 || longest_of[l] < int32_t(memory_words));
    }

    if (!frame_by_frame) {
        // A delay around the memory: each block runs its taps as process does.
        for (size_t l = 0; l < count; ++l) {
            // Takes lane l out of the planned registers and lays it out by channel and frame, as
            // run_taps expects. The filtered input goes the same way, so the input chain is not
            // run a second time.
            tap_plan plan;
            channel_rows fl_f;
            for (size_t ch = 0; ch < 2; ++ch) {
                for (int32_t j = 0; j < n; ++j) {
                    const auto at = size_t(j);
                    alignas(16) std::array<int32_t, 4> w;
                    alignas(16) std::array<float, 4> fr, ap, fv;
                    _mm_store_si128(reinterpret_cast<__m128i*>(w.data()), whole[ch][at]);
                    _mm_store_ps(fr.data(), fraction[at][ch]);
                    _mm_store_ps(ap.data(), allpass[at][ch]);
                    _mm_store_ps(fv.data(), f[at][ch]);
                    plan.whole[ch][at] = w[l], plan.fraction[ch][at] = fr[l], plan.allpass[ch][at] = ap[l];
                    fl_f[ch][at] = fv[l];
                }
            }
            plan.shortest = shortest_of[l];
            plan.longest = longest_of[l];
            flows[l]->run_taps(plan, fl_f, signals[l].out_left, signals[l].out_right, n);
        }
        // The return skips the updates of the tap state and write_pos_ further down, so on this
        // path they are left to run_taps. Advancing them here as well would count the block twice.
        return;
    }

    // The taps and the feedback, frame by frame.
    const auto param = [&](auto get) {
        // get picks a per-channel array out of the parameters, and the channel index is applied to
        // what it returns.
        return both_channels(flows, [&](const F& fl, size_t ch) { return get(fl.params_)[ch]; });
    };
    tap_lanes t;
    t.damping_gain = param([](const v_flanger_params& p) { return p.damping_gain; });
    t.damping_coef = param([](const v_flanger_params& p) { return p.damping_coef; });
    t.post_b0 = param([](const v_flanger_params& p) { return p.post_b0; });
    t.post_b1 = param([](const v_flanger_params& p) { return p.post_b1; });
    t.post_a1 = param([](const v_flanger_params& p) { return p.post_a1; });
    t.feedback = param([](const v_flanger_params& p) { return p.feedback; });
    t.send_gain = param([](const v_flanger_params& p) { return p.send_gain; });
    t.dry = lanes_from(flows, [](const F& fl) { return fl.params_.dry_gain; });
    t.wet = lanes_from(flows, [](const F& fl) { return fl.params_.wet_gain; });
    t.damp = both_channels(flows, [](const F& fl, size_t ch) { return fl.state_[ch].damp; });
    t.allpass = both_channels(flows, [](const F& fl, size_t ch) { return fl.state_[ch].allpass; });
    t.post = both_channels(flows, [](const F& fl, size_t ch) { return fl.state_[ch].post; });
    for (size_t l = 0; l < 4; ++l) {
        // Spare lanes borrow the first block's memory and position so that their reads have a
        // valid address; t.count then keeps their words from being stored.
        F& fl = *flows[l < count ? l : 0];
        t.memory[l] = {fl.memory_[0].data(), fl.memory_[1].data()};
        t.write_pos[l] = fl.write_pos_;
    }
    t.count = count;
    block_lanes out[2][max_block_frames];
    const tap_frames frames_in{whole, fraction.data(), allpass.data(), f.data()};
    if (wide_block_lanes_supported()) {
        // A full group takes the version with a fixed lane count; smaller groups read the count at
        // run time.
        if (count == 4) {
            run_tap_frames_wide<4>(t, frames_in, out, n);
        } else {
            run_tap_frames_wide<0>(t, frames_in, out, n);
        }
    } else {
        run_tap_frames(t, frames_in, out, n);
    }
    keep_channels(flows, t.damp, [](F& fl, size_t ch, float v) { fl.state_[ch].damp = v; });
    keep_channels(flows, t.allpass, [](F& fl, size_t ch, float v) { fl.state_[ch].allpass = v; });
    keep_channels(flows, t.post, [](F& fl, size_t ch, float v) { fl.state_[ch].post = v; });
    // Advanced once, after the taps are done, since they add the frame index to the position from
    // the start of the call.
    for (size_t l = 0; l < count; ++l) flows[l]->write_pos_ += static_cast<uint32_t>(n);
    std::array<float*, 4> to_left{}, to_right{};
    for (size_t l = 0; l < count; ++l) to_left[l] = signals[l].out_left, to_right[l] = signals[l].out_right;
    if (wide_block_lanes_supported()) {
        to_channels_wide(out[0], n, to_left);
        to_channels_wide(out[1], n, to_right);
    } else {
        to_channels(out[0], n, to_left);
        to_channels(out[1], n, to_right);
    }
}

}  // namespace smu2000::native_fx
