/*
 * Turns sample-major 18-bit input words into signed per-channel rows, finds which channels carry
 * signal, and builds the 24-bit values a program reads. The exported functions exist as an SSE2
 * set and a plain loop set, chosen at compile time; within the SSE2 set the activity test and the
 * decoders hand over to AVX2 builds when pdsp_have_avx2() allows it. The vector decoders take
 * whole groups of samples, store the peaks, then let decode_tail finish the remaining samples and
 * raise those same peaks. A row holds kPdspMaxRun samples, so a run must not be longer. No state
 * is kept between calls.
 */
#include "synth/cm64/pdsp/pdsp_input_lanes.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"
#include "synth/cm64/pdsp/pdsp_chunk_nodes.hpp"
#include "synth/cm64/pdsp/pdsp_lane_build.hpp"

namespace {

using Peaks = std::array<int32_t, kPdspChannels>;

// The words of one sample lie together, so with 32 channels, channel 5 of sample 2 is word 2 * 32
// + 5 = 69.
int32_t decoded_at(const uint32_t* inputs, uint32_t i, int channel, uint32_t zero_level) {
    return pdsp_decoded_input(inputs[size_t(i) * kPdspChannels + size_t(channel)], zero_level);
}

// Decodes a single channel without any transpose. The peak is assigned rather than merged, so it
// needs no clearing beforehand, and a run of zero samples gives 0.
void decode_row(const uint32_t* inputs, uint32_t count, uint32_t zero_level, int channel, PdspChannelRows& rows,
                Peaks& peaks) {
    int32_t peak = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t v = decoded_at(inputs, i, channel, zero_level);
        rows[size_t(channel)][i] = v;
        peak = std::max(peak, std::abs(v));
    }
    peaks[size_t(channel)] = peak;
}

// The samples after the last whole group of lanes, one by one.
void decode_tail(const uint32_t* inputs, uint32_t from, uint32_t count, uint32_t zero_level, uint32_t channels,
                 PdspChannelRows& rows, Peaks& peaks) {
    // Each pass clears the lowest set bit, so a mask of 0b1010 visits channel 1 and then channel
    // 3, and an empty mask does nothing.
    for (uint32_t bits = channels; bits; bits &= bits - 1) {
        const int c = std::countr_zero(bits);
        for (uint32_t i = from; i < count; ++i) {
            const int32_t v = decoded_at(inputs, i, c, zero_level);
            rows[size_t(c)][i] = v;
            // Raises the peak left by the whole groups instead of replacing it, so that peak must
            // be in `peaks` before this runs.
            peaks[size_t(c)] = std::max(peaks[size_t(c)], std::abs(v));
        }
    }
}

// The channels of `live_mask` whose peak is not zero, and per sample the OR of their rows.
uint32_t carrying_of_rows(uint32_t count, uint32_t* input_or, uint32_t live_mask, const PdspChannelRows& rows,
                          const Peaks& peaks) {
    uint32_t carrying = 0;
    // Reads the peak of every channel, live or not, so all of them must have been written for this
    // run.
    for (int c = 0; c < kPdspChannels; ++c) carrying |= uint32_t(peaks[size_t(c)] != 0) << c;
    carrying &= live_mask;
    std::fill_n(input_or, count, 0u);
    // A row whose peak is zero holds only zeros, so leaving it out cannot change the OR.
    for (uint32_t bits = carrying; bits; bits &= bits - 1) {
        const int32_t* row = rows[size_t(std::countr_zero(bits))].data();
        // The rows are sign-extended, so a negative sample sets bits above 17 here; only zero
        // against non-zero is meaningful in the result.
        for (uint32_t i = 0; i < count; ++i) input_or[i] |= uint32_t(row[i]);
    }
    return carrying;
}

}  // namespace

#if defined(__SSE2__)

#include <immintrin.h>

#include "synth/common/lane_transpose.hpp"

namespace {

constexpr int kGroups = kPdspChannels / 4;
constexpr uint32_t kSampleBits = 0x3FFFF;

using Lanes = __m128i;

Lanes load(const uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const Lanes*>(p));
}

void store(int32_t* p, Lanes v) {
    _mm_storeu_si128(reinterpret_cast<Lanes*>(p), v);
}

// All ones in the lanes of group g's channels that `mask` holds.
Lanes lane_mask(uint32_t mask, int g) {
    const Lanes bits = _mm_setr_epi32(1, 2, 4, 8);
    // Each lane isolates its own bit and compares it with itself: mask 0x50 with g = 1 shifts down
    // to 5, so lanes 0 and 2 (channels 4 and 6) become all ones.
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int32_t(mask >> (4 * g))), bits), bits);
}

Lanes sign_extended_sample(Lanes words, Lanes zero_level) {
    // Moving bit 17 up to bit 31 drops the bits above the sample, and the arithmetic shift back
    // extends its sign: with a zero level of 0, 0x3FFFF becomes -1 and 0x20000 becomes -131072.
    return _mm_srai_epi32(_mm_slli_epi32(_mm_xor_si128(words, zero_level), 14), 14);
}

uint32_t or_of_lanes(Lanes v) {
    // Folds the upper two lanes onto the lower two, then lane 1 onto lane 0, which ends up holding
    // the OR of all four.
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(v));
}

// Four samples of four channels from sample-major rows to channel-major ones.
void transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    // Interleaving first gives ab_lo = a0 b0 a1 b1 and cd_lo = c0 d0 c1 d1; joining their low
    // halves then gives a0 b0 c0 d0, channel 0 over four samples.
    const Lanes ab_lo = _mm_unpacklo_epi32(a, b);
    const Lanes cd_lo = _mm_unpacklo_epi32(c, d);
    const Lanes ab_hi = _mm_unpackhi_epi32(a, b);
    const Lanes cd_hi = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab_lo, cd_lo);
    b = _mm_unpackhi_epi64(ab_lo, cd_lo);
    c = _mm_unpacklo_epi64(ab_hi, cd_hi);
    d = _mm_unpackhi_epi64(ab_hi, cd_hi);
}

Lanes magnitude(Lanes v) {
    // SSE2 has no 32-bit absolute value. `sign` is -1 in a negative lane, so -5 becomes 4 after
    // the XOR and 5 after subtracting -1; a lane that is not negative passes unchanged.
    const Lanes sign = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

Lanes larger(Lanes a, Lanes b) {
    // SSE2 has no signed 32-bit maximum either, so the comparison's all-ones lanes pick from a and
    // the others from b.
    const Lanes a_larger = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(a_larger, a), _mm_andnot_si128(a_larger, b));
}

void decode_group(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t channels, int g,
                  PdspChannelRows& rows, Peaks& peaks) {
    const Lanes zero = _mm_set1_epi32(int32_t(zero_level));
    const uint32_t* column = inputs + 4 * g;
    Lanes peak = _mm_setzero_si128();
    uint32_t i = 0;
    // With a count of 10, two passes cover samples 0 to 7 and decode_tail takes 8 and 9.
    for (; i + 4 <= count; i += 4) {
        Lanes v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = sign_extended_sample(load(column + (i + k) * kPdspChannels), zero);
            // The peak has to be taken before the transpose: here a lane is still a channel, so
            // the maximum runs per channel, while afterwards a lane is a sample.
            peak = larger(peak, magnitude(v[k]));
        }
        transpose(v[0], v[1], v[2], v[3]);
        for (int k = 0; k < 4; ++k) {
            if (channels >> (4 * g + k) & 1) store(rows[size_t(4 * g + k)].data() + i, v[k]);
        }
    }
    // Writes the peaks of all four channels, including those outside `channels`, and must come
    // before decode_tail, which builds on them.
    store(peaks.data() + 4 * g, peak);
    decode_tail(inputs, i, count, zero_level, channels & 0xFu << (4 * g), rows, peaks);
}

using WideLanes = __m256i;

PDSP_AVX2 WideLanes load_wide(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const WideLanes*>(p));
}

PDSP_AVX2 WideLanes wide_lane_mask(uint32_t mask, int g) {
    const WideLanes bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(mask >> (8 * g))), bits), bits);
}

PDSP_AVX2 void decode_wide_group(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t channels, int g,
                                 PdspChannelRows& rows, Peaks& peaks) {
    const WideLanes zero = _mm256_set1_epi32(int32_t(zero_level));
    const uint32_t group = channels >> (8 * g) & 0xFF;
    // Rows of channels outside the group's mask go to a sink, so that every store is unconditional.
    alignas(32) int32_t sink[kPdspMaxRun];
    int32_t* to[8];
    // The sink is written at the same offset i as a real row, so it needs a full row's length.
    for (int k = 0; k < 8; ++k) to[k] = group >> k & 1 ? rows[size_t(8 * g + k)].data() : sink;
    WideLanes peak = _mm256_setzero_si256();
    uint32_t i = 0;
    for (const uint32_t* row = inputs + 8 * g; i + 8 <= count; i += 8, row += 8 * kPdspChannels) {
        WideLanes v[8];
        for (int k = 0; k < 8; ++k) {
            const WideLanes w = _mm256_xor_si256(load_wide(row + k * kPdspChannels), zero);
            v[k] = _mm256_srai_epi32(_mm256_slli_epi32(w, 14), 14);
            peak = _mm256_max_epi32(peak, _mm256_abs_epi32(v[k]));
        }
        synth::transposeEightByEight(v);
        for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<WideLanes*>(to[k] + i), v[k]);
    }
    _mm256_storeu_si256(reinterpret_cast<WideLanes*>(peaks.data() + 8 * g), peak);
    // Shifting `group` back up restores the real channel numbers and keeps the tail within this
    // group.
    decode_tail(inputs, i, count, zero_level, group << (8 * g), rows, peaks);
}

PDSP_AVX2 void decode_rows_wide(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t channels,
                                PdspChannelRows& rows, Peaks& peaks) {
    for (int g = 0; g < kPdspChannels / 8; ++g) {
        const uint32_t group = channels >> (8 * g) & 0xFF;
        // This is non-zero only when the group has two or more channels. A lone one, such as group
        // 0b100 with g = 1, goes to decode_row as channel 8 + 2 = 10; an empty group is skipped,
        // leaving its rows and peaks untouched.
        if (group & (group - 1)) {
            decode_wide_group(inputs, count, zero_level, channels, g, rows, peaks);
        } else if (group) {
            decode_row(inputs, count, zero_level, 8 * g + std::countr_zero(group), rows, peaks);
        }
    }
}

// One group of eight channels over eight samples from `row`: their rows from `to` on and their peaks, and the OR
// of the rows (a channel outside the mask reading zero) into `any`.
template <bool Offset, bool Masked>
[[gnu::always_inline]] PDSP_AVX2 inline void decode_all_group(const uint32_t* row, WideLanes zero, WideLanes lanes,
                                                              int32_t* to, WideLanes& peak, WideLanes& any) {
    WideLanes v[8];
    for (int k = 0; k < 8; ++k) {
        WideLanes w = load_wide(row + k * kPdspChannels);
        if constexpr (Offset) w = _mm256_xor_si256(w, zero);
        // Masking before the sign extension makes a dead channel zero in its row, its peak and the
        // OR alike.
        if constexpr (Masked) w = _mm256_and_si256(w, lanes);
        v[k] = _mm256_srai_epi32(_mm256_slli_epi32(w, 14), 14);
        peak = _mm256_max_epi32(peak, _mm256_abs_epi32(v[k]));
    }
    synth::transposeEightByEight(v);
    for (int k = 0; k < 8; ++k) {
        // The rows are consecutive arrays of kPdspMaxRun words, so stepping by that length from
        // the group's first row reaches channel k's row at the same sample.
        _mm256_storeu_si256(reinterpret_cast<WideLanes*>(to + k * kPdspMaxRun), v[k]);
        // After the transpose lane j is sample j, so this combines channels without mixing
        // samples.
        any = _mm256_or_si256(any, v[k]);
    }
}

// The whole groups of eight samples, the four groups of channels unrolled so that the peaks stay in registers and
// every row's store has a fixed offset.
template <bool Offset, bool Masked>
PDSP_AVX2 uint32_t decode_all_samples(const uint32_t* inputs, uint32_t count, WideLanes zero, uint32_t live_mask,
                                      uint32_t* input_or, PdspChannelRows& rows, Peaks& peaks) {
    constexpr int kWideGroups = kPdspChannels / 8;
    WideLanes lanes[kWideGroups];
    WideLanes peak[kWideGroups];
    for (int g = 0; g < kWideGroups; ++g) {
        // Only the Masked build reads these lanes.
        lanes[g] = wide_lane_mask(live_mask, g);
        peak[g] = _mm256_setzero_si256();
    }
    int32_t* first = rows[0].data();
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        WideLanes any = _mm256_setzero_si256();
        const uint32_t* row = inputs + size_t(i) * kPdspChannels;
#pragma GCC unroll 4
        for (int g = 0; g < kWideGroups; ++g) {
            // `any` is carried through all four groups, so it covers all channels of these eight
            // samples before it is stored.
            decode_all_group<Offset, Masked>(row + 8 * g, zero, lanes[g], first + 8 * g * kPdspMaxRun + i, peak[g],
                                             any);
        }
        _mm256_storeu_si256(reinterpret_cast<WideLanes*>(input_or + i), any);
    }
    for (int g = 0; g < kWideGroups; ++g) _mm256_storeu_si256(reinterpret_cast<WideLanes*>(peaks.data() + 8 * g), peak[g]);
    // The first sample not yet decoded: 16 for a count of 20, and 0 for a count below eight, in
    // which case the peaks were stored as zero.
    return i;
}

template <bool Offset>
PDSP_AVX2 uint32_t decode_all_wide(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t* input_or,
                                   uint32_t live_mask, PdspChannelRows& rows, Peaks& peaks) {
    const WideLanes zero = _mm256_set1_epi32(int32_t(zero_level));
    // The masking step may be left out only when every channel is live, since nothing else in that
    // loop keeps a dead channel out of `input_or`.
    const uint32_t i = live_mask == kPdspAllChannels
                           ? decode_all_samples<Offset, false>(inputs, count, zero, live_mask, input_or, rows, peaks)
                           : decode_all_samples<Offset, true>(inputs, count, zero, live_mask, input_or, rows, peaks);
    // Takes dead channels too, so the end of a dead row, and its peak, may hold signal although
    // its whole groups were masked; the AND with `live_mask` below keeps such a channel out of the
    // result.
    decode_tail(inputs, i, count, zero_level, ~0u, rows, peaks);
    uint32_t quiet = 0;
    for (int g = 0; g < kPdspChannels / 8; ++g) {
        const WideLanes peak = _mm256_loadu_si256(reinterpret_cast<const WideLanes*>(peaks.data() + 8 * g));
        const WideLanes none = _mm256_cmpeq_epi32(peak, _mm256_setzero_si256());
        // movemask collects one bit per lane, set where the peak is zero, and the shift places the
        // eight bits at their channel numbers.
        quiet |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(none))) << (8 * g);
    }
    const uint32_t carrying = ~quiet & live_mask;
    // The whole groups got their OR while being decoded; the last samples are combined only now,
    // when the carrying channels are known.
    for (uint32_t t = i; t < count; ++t) {
        uint32_t any = 0;
        for (uint32_t bits = carrying; bits; bits &= bits - 1) any |= uint32_t(rows[size_t(std::countr_zero(bits))][t]);
        input_or[t] = any;
    }
    return carrying;
}

PDSP_AVX2 uint32_t activity_wide(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t* input_or,
                                 uint32_t live_mask) {
    constexpr int kWideGroups = kPdspChannels / 8;
    WideLanes lanes[kWideGroups];
    WideLanes seen[kWideGroups];
    for (int g = 0; g < kWideGroups; ++g) {
        // Joining the live mask with the 18-bit mask lets a single AND per group remove both dead
        // channels and the upper bits of the words.
        lanes[g] = _mm256_and_si256(wide_lane_mask(live_mask, g), _mm256_set1_epi32(kSampleBits));
        seen[g] = _mm256_setzero_si256();
    }
    const WideLanes zero = _mm256_set1_epi32(int32_t(zero_level));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t* words = inputs + size_t(i) * kPdspChannels;
        WideLanes any = _mm256_setzero_si256();
        for (int g = 0; g < kWideGroups; ++g) {
            // The test needs only zero against non-zero, so the sign extension is left out and
            // `input_or` gets plain 18-bit patterns.
            const WideLanes v = _mm256_and_si256(_mm256_xor_si256(load_wide(words + 8 * g), zero), lanes[g]);
            any = _mm256_or_si256(any, v);
            seen[g] = _mm256_or_si256(seen[g], v);
        }
        input_or[i] = or_of_lanes(_mm_or_si128(_mm256_castsi256_si128(any), _mm256_extracti128_si256(any, 1)));
    }
    uint32_t quiet = 0;
    for (int g = 0; g < kWideGroups; ++g) {
        const WideLanes none = _mm256_cmpeq_epi32(seen[g], _mm256_setzero_si256());
        quiet |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(none))) << (8 * g);
    }
    // Dead channels were masked to zero and so count as quiet, which leaves only live channels in
    // the inverse.
    return ~quiet;
}

}  // namespace

uint32_t pdsp_lanes_activity(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t* input_or,
                             uint32_t live_mask) {
    if (pdsp_have_avx2()) return activity_wide(inputs, count, zero_level, input_or, live_mask);
    Lanes lanes[kGroups];
    Lanes seen[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        lanes[g] = _mm_and_si128(lane_mask(live_mask, g), _mm_set1_epi32(kSampleBits));
        seen[g] = _mm_setzero_si128();
    }
    const Lanes zero = _mm_set1_epi32(int32_t(zero_level));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t* words = inputs + size_t(i) * kPdspChannels;
        Lanes any = _mm_setzero_si128();
        for (int g = 0; g < kGroups; ++g) {
            const Lanes v = _mm_and_si128(_mm_xor_si128(load(words + 4 * g), zero), lanes[g]);
            any = _mm_or_si128(any, v);
            seen[g] = _mm_or_si128(seen[g], v);
        }
        input_or[i] = or_of_lanes(any);
    }
    uint32_t quiet = 0;
    for (int g = 0; g < kGroups; ++g) {
        const Lanes none = _mm_cmpeq_epi32(seen[g], _mm_setzero_si128());
        // Four bits per group here: channel 13 is lane 1 of group 3, so its bit moves up by 12.
        quiet |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(none))) << (4 * g);
    }
    return ~quiet;
}

uint32_t pdsp_lanes_decode_all(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t* input_or,
                               uint32_t live_mask, PdspChannelRows& rows, Peaks& peaks) {
    if (pdsp_have_avx2()) {
        // XOR with a zero level of 0 changes nothing, so that build drops the step from its loop.
        return zero_level ? decode_all_wide<true>(inputs, count, zero_level, input_or, live_mask, rows, peaks)
                          : decode_all_wide<false>(inputs, count, zero_level, input_or, live_mask, rows, peaks);
    }
    // Every channel is decoded, whatever `live_mask` says, because carrying_of_rows reads all the
    // peaks.
    pdsp_lanes_decode_rows(inputs, count, zero_level, ~0u, rows, peaks);
    return carrying_of_rows(count, input_or, live_mask, rows, peaks);
}

// Here `values` is indexed by sample first and channel second, the reverse of the decoders, so
// `count` must not exceed its kPdspChannels outer arrays.
void pdsp_lanes_program_inputs(const uint32_t* inputs, uint32_t count, uint32_t live_mask, uint32_t flip,
                               PdspChannelRows& values) {
    Lanes lanes[kGroups];
    for (int g = 0; g < kGroups; ++g) lanes[g] = _mm_and_si128(lane_mask(live_mask, g), _mm_set1_epi32(kSampleBits));
    const Lanes flip_lanes = _mm_set1_epi32(int32_t(flip));
    const Lanes top = _mm_set1_epi32(int32_t(0xFF800000u));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t* words = inputs + size_t(i) * kPdspChannels;
        for (int g = 0; g < kGroups; ++g) {
            // The mask comes before the flip, so a dead channel still has `flip` applied to its
            // zero word.
            const Lanes v = _mm_xor_si128(_mm_and_si128(load(words + 4 * g), lanes[g]), flip_lanes);
            // Computes (v - 0x20000) * 64 on the 18-bit v: the shifts leave it sign-extended and
            // scaled by 64, and the XOR inverts bits 23 to 31. So 0 becomes -8388608, 0x20000
            // becomes 0 and 0x3FFFF becomes 8388544.
            store(values[i].data() + 4 * g, _mm_xor_si128(_mm_srai_epi32(_mm_slli_epi32(v, 14), 8), top));
        }
    }
}

void pdsp_lanes_decode_rows(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t channels,
                            PdspChannelRows& rows, Peaks& peaks) {
    if (pdsp_have_avx2()) {
        decode_rows_wide(inputs, count, zero_level, channels, rows, peaks);
        return;
    }
    for (int g = 0; g < kGroups; ++g) {
        const uint32_t group = channels >> (4 * g) & 0xF;
        // The same split as in decode_rows_wide, over groups of four.
        if (group & (group - 1)) {
            decode_group(inputs, count, zero_level, channels, g, rows, peaks);
        } else if (group) {
            decode_row(inputs, count, zero_level, 4 * g + std::countr_zero(group), rows, peaks);
        }
    }
}

#else

uint32_t pdsp_lanes_activity(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t* input_or,
                             uint32_t live_mask) {
    uint32_t carrying = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t any = 0;
        for (int c = 0; c < kPdspChannels; ++c) {
            // A dead channel counts as zero, so it reaches neither the OR nor the returned mask.
            const uint32_t v = live_mask >> c & 1 ? (inputs[size_t(i) * kPdspChannels + c] ^ zero_level) & 0x3FFFF : 0;
            any |= v;
            carrying |= uint32_t(v != 0) << c;
        }
        input_or[i] = any;
    }
    return carrying;
}

void pdsp_lanes_program_inputs(const uint32_t* inputs, uint32_t count, uint32_t live_mask, uint32_t flip,
                               PdspChannelRows& values) {
    for (uint32_t i = 0; i < count; ++i) {
        for (int c = 0; c < kPdspChannels; ++c) {
            // Sample first, channel second, as in the SSE2 build; a dead channel passes word 0
            // through the same conversion.
            values[i][c] = pdsp_input_value(live_mask >> c & 1 ? inputs[size_t(i) * kPdspChannels + c] : 0, flip);
        }
    }
}

uint32_t pdsp_lanes_decode_all(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t* input_or,
                               uint32_t live_mask, PdspChannelRows& rows, Peaks& peaks) {
    pdsp_lanes_decode_rows(inputs, count, zero_level, ~0u, rows, peaks);
    return carrying_of_rows(count, input_or, live_mask, rows, peaks);
}

void pdsp_lanes_decode_rows(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t channels,
                            PdspChannelRows& rows, Peaks& peaks) {
    // Channels are taken one by one, so neither the row nor the peak of a channel outside
    // `channels` is written.
    for (uint32_t bits = channels; bits; bits &= bits - 1) {
        decode_row(inputs, count, zero_level, std::countr_zero(bits), rows, peaks);
    }
}

#endif
