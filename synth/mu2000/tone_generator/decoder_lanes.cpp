#include "synth/mu2000/tone_generator/decoder_lanes.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "synth/common/cpu_features.hpp"
#include "synth/common/lane_transpose.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"
#include "synth/mu2000/tone_generator/voice_interpolation.hpp"

#define DECODER_LANES_AVX2 __attribute__((target("avx2")))

namespace smu2000 {
namespace {

DECODER_LANES_AVX2 __m256i load_column(const decoder_lane_set::column& c) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(c.data()));
}

DECODER_LANES_AVX2 void store_column(decoder_lane_set::column& c, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(c.data()), v);
}

// What stays the same for every step of the lanes: the bounds of a sample shifted down by the sample shift among
// them.
struct lane_constants {
    __m256i m, shift, lowest_m, top_m, residue_mask;
};

// The state each step carries: the last sample shifted down by the sample shift (the only way the next step takes
// it), the prediction and the residue.
struct lane_state {
    __m256i prev_m, pred, residue;
};

// One step of every lane from the state s, the sample and the state after it stored as step j's; returns that state.
DECODER_LANES_AVX2 [[gnu::always_inline]] inline lane_state step_lanes(decoder_lane_set& set, int32_t j,
                                                                       const lane_constants& c, const lane_state& s) {
    const __m256i delta =
        _mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(set.delta[size_t(j)].data())));
    // The sum shifted up by m and clamped to the bounds (both multiples of 2^m) is the sum clamped to the bounds
    // shifted down, shifted up: the chain carries it shifted down, and only the stored sample takes the shift.
    const __m256i sum = _mm256_add_epi32(s.pred, _mm256_add_epi32(s.prev_m, delta));
    const __m256i y_m = _mm256_min_epi32(_mm256_max_epi32(sum, c.lowest_m), c.top_m);
    const __m256i y = _mm256_sllv_epi32(y_m, c.m);
    // The change times 2^shift - 1 (the factors 7, 3 and 1), less the residue.
    const __m256i change = _mm256_sub_epi32(y_m, s.prev_m);
    const __m256i o = _mm256_sub_epi32(_mm256_sllv_epi32(change, c.shift), _mm256_add_epi32(change, s.residue));
    const lane_state next{y_m, _mm256_srav_epi32(o, c.shift),
                          _mm256_and_si256(_mm256_sub_epi32(_mm256_setzero_si256(), o), c.residue_mask)};
    store_column(set.sample[size_t(j)], y);
    store_column(set.pred_after[size_t(j)], next.pred);
    store_column(set.residue_after[size_t(j)], next.residue);
    return next;
}

// One decoder's recurrence is a chain of dependent steps that leaves most of the core idle; eight of them side by
// side take about the time of one. The chain is kept short: a lane without a predictor carries a residue of 0,
// which makes its prediction 0 with the same arithmetic, and keeps its own residue aside; the state after each step
// is stored, and each lane's is taken at its count afterwards rather than held by a mask in the chain.
DECODER_LANES_AVX2 void run_lanes(decoder_lane_set& set) {
    const int32_t steps = *std::max_element(set.count.begin(), set.count.end());
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i m = load_column(set.sample_shift), shift = load_column(set.predictor_shift);
    const lane_constants lanes{m, shift, _mm256_srav_epi32(_mm256_set1_epi32(-32768), m),
                               _mm256_sub_epi32(_mm256_srav_epi32(_mm256_set1_epi32(32768), m), one),
                               _mm256_sub_epi32(_mm256_sllv_epi32(one, shift), one)};
    const __m256i predicts = _mm256_cmpgt_epi32(shift, zero);
    lane_state state{_mm256_srav_epi32(load_column(set.prev), m), load_column(set.pred),
                     _mm256_and_si256(load_column(set.residue), predicts)};
    // Two steps a round, which spares most of the register copies of the carried state.
    int32_t j = 0;
    for (; j + 2 <= steps; j += 2) {
        const lane_state between = step_lanes(set, j, lanes, state);
        state = step_lanes(set, j + 1, lanes, between);
    }
    if (j < steps) step_lanes(set, j, lanes, state);
    for (size_t l = 0; l < decoder_lane_count; ++l) {
        const int32_t n = set.count[l];
        if (n == 0) continue;
        set.prev[l] = set.sample[size_t(n - 1)][l];
        set.pred[l] = set.pred_after[size_t(n - 1)][l];
        if (set.predictor_shift[l] != 0) set.residue[l] = set.residue_after[size_t(n - 1)][l];
    }
}

// The steps of sixteen codes, one to a 16-bit lane: the low seven bits m give m, 2m - 32, 4m - 160 or 8m - 544 by
// their top two, the high bit negates, and 0x80 alone steps +136. The factor and the offset (in 32s) of each of the
// four segments are looked up by byte, the high byte of each lane's index taking a zero.
DECODER_LANES_AVX2 __m256i code_steps(__m256i b) {
    const __m256i m = _mm256_and_si256(b, _mm256_set1_epi16(0x7F));
    const __m256i segment = _mm256_or_si256(_mm256_srli_epi16(m, 5), _mm256_set1_epi16(int16_t(0x8000)));
    const __m256i factors = _mm256_setr_epi8(1, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0);
    const __m256i offsets = _mm256_setr_epi8(0, 1, 5, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 17, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i step =
        _mm256_sub_epi16(_mm256_mullo_epi16(m, _mm256_shuffle_epi8(factors, segment)),
                         _mm256_slli_epi16(_mm256_shuffle_epi8(offsets, segment), 5));
    const __m256i negative = _mm256_cmpgt_epi16(b, _mm256_set1_epi16(0x7F));
    const __m256i signed_step = _mm256_sub_epi16(_mm256_xor_si256(step, negative), negative);
    return _mm256_blendv_epi8(signed_step, _mm256_set1_epi16(136), _mm256_cmpeq_epi16(b, _mm256_set1_epi16(0x80)));
}

constexpr int32_t chunk = 8;

// What a lane reads past its count, where its own codes may not be there to read.
alignas(8) constexpr std::array<uint8_t, chunk> no_codes{};

// A lane's codes j to j + 7 (backwards ones turned round, where any lane is backwards), zeros past its count.
template <bool X_any_reversed>
DECODER_LANES_AVX2 [[gnu::always_inline]] inline __m128i lane_chunk(const lane_codes& codes, int32_t count, int32_t j) {
    if constexpr (X_any_reversed) {
        if (count <= j) return _mm_setzero_si128();
        const uint8_t* at = codes.reversed ? codes.first - j - (chunk - 1) : codes.first + j;
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
        if (!codes.reversed) return bytes;
        return _mm_shuffle_epi8(bytes, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15));
    } else {
        const uint8_t* at = count > j ? codes.first + j : no_codes.data();
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    }
}

// Each eight codes of the eight lanes are turned from rows into columns as bytes, two columns to a vector, and
// stepped sixteen at a time.
template <bool X_any_reversed>
DECODER_LANES_AVX2 void fill_deltas(decoder_lane_set& set, const std::array<lane_codes, decoder_lane_count>& codes) {
    const int32_t longest = *std::max_element(set.count.begin(), set.count.end());
    for (int32_t j = 0; j < longest; j += chunk) {
        __m128i rows[decoder_lane_count];
        for (size_t l = 0; l < decoder_lane_count; ++l) rows[l] = lane_chunk<X_any_reversed>(codes[l], set.count[l], j);
        // Pairs of lanes, then fours, then all eight: byte l of column k lands at 8k + l.
        __m128i pairs[4], fours[4];
        for (size_t p = 0; p < 4; ++p) pairs[p] = _mm_unpacklo_epi8(rows[2 * p], rows[2 * p + 1]);
        for (size_t p = 0; p < 2; ++p) {
            fours[2 * p] = _mm_unpacklo_epi16(pairs[2 * p], pairs[2 * p + 1]);
            fours[2 * p + 1] = _mm_unpackhi_epi16(pairs[2 * p], pairs[2 * p + 1]);
        }
        const __m128i columns[4] = {_mm_unpacklo_epi32(fours[0], fours[2]), _mm_unpackhi_epi32(fours[0], fours[2]),
                                    _mm_unpacklo_epi32(fours[1], fours[3]), _mm_unpackhi_epi32(fours[1], fours[3])};
        for (size_t c = 0; c < 4; ++c) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(set.delta[size_t(j) + 2 * c].data()),
                               code_steps(_mm256_cvtepu8_epi16(columns[c])));
        }
    }
}

// Every lane's row takes every chunk, two lanes packed together; what lands past a lane's count is of no account, and
// a lane without a row writes into one of its own here.
DECODER_LANES_AVX2 void store_samples(const decoder_lane_set& set,
                                      const std::array<int16_t*, decoder_lane_count>& out) {
    alignas(32) std::array<int16_t, decode_ahead_samples> discarded;
    std::array<int16_t*, decoder_lane_count> rows;
    for (size_t l = 0; l < decoder_lane_count; ++l) rows[l] = out[l] != nullptr ? out[l] : discarded.data();
    const int32_t longest = *std::max_element(set.count.begin(), set.count.end());
    for (int32_t j = 0; j < longest; j += chunk) {
        __m256i lanes[decoder_lane_count];
        for (size_t k = 0; k < chunk; ++k) lanes[k] = load_column(set.sample[size_t(j) + k]);
        synth::transposeEightByEight(lanes);
        for (size_t l = 0; l < decoder_lane_count; l += 2) {
            // The samples lie inside 16 bits: the saturating pack keeps them as they are.
            const __m256i packed =
                _mm256_permute4x64_epi64(_mm256_packs_epi32(lanes[l], lanes[l + 1]), _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[l] + j), _mm256_castsi256_si128(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[l + 1] + j), _mm256_extracti128_si256(packed, 1));
        }
    }
}

// One bit for each of a batch's voices whose wave is compressed, eight voices to a vector: each voice's 32-bit word
// of the mask is picked by its number's top two bits, and its bit shifted down by the low five.
DECODER_LANES_AVX2 uint32_t compressed_in_batch(const std::array<uint64_t, 2>& mask, const int32_t* voices,
                                                int32_t count) {
    const __m256i words = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
    const __m256i low_bits = _mm256_set1_epi32(31), ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    uint32_t compressed = 0;
    for (int32_t b = 0; b < count; b += 8) {
        // The voices past the count are not read, and take no bit.
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - b), ramp);
        const __m256i voice = _mm256_maskload_epi32(voices + b, live);
        const __m256i word = _mm256_permutevar8x32_epi32(words, _mm256_srli_epi32(voice, 5));
        const __m256i bit = _mm256_srlv_epi32(word, _mm256_and_si256(voice, low_bits));
        const __m256i marked = _mm256_and_si256(_mm256_slli_epi32(bit, 31), live);
        compressed |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(marked))) << b;
    }
    return compressed;
}

}  // namespace

bool decoder_lanes_supported() {
    return synth::hasAvx2();
}

// Mostly every lane reads forwards, and its rows need no turning round. A lane without codes marked backwards takes
// the way that turns rows round too, to no harm.
void fill_lane_deltas(decoder_lane_set& set, const std::array<lane_codes, decoder_lane_count>& codes) {
    uint8_t any_reversed = 0;
    for (const lane_codes& lane : codes) any_reversed |= lane.reversed;
    if (any_reversed != 0) {
        fill_deltas<true>(set, codes);
    } else {
        fill_deltas<false>(set, codes);
    }
}

void run_decoder_lanes(decoder_lane_set& set) {
    run_lanes(set);
}

void store_lane_samples(const decoder_lane_set& set, const std::array<int16_t*, decoder_lane_count>& rows) {
    store_samples(set, rows);
}

// Mostly a forward wave's codes lie where it lies in one piece of wave memory, found once for its address; the others
// are fetched.
[[gnu::always_inline]] inline lane_codes tone_generator::codes_at(tg_voice& v, int64_t p, int32_t count,
                                                                  uint8_t* scratch) {
    if (!v.reverse) {
        const direct_wave& direct = v.direct;
        if (p >= direct.codes_from && p + count <= direct.codes_end) [[likely]] {
            return {reinterpret_cast<const uint8_t*>(direct.view.origin + uintptr_t(p)), 0};
        }
    }
    int32_t offset = 0;
    const uint8_t* words = fetch_words(v, p, count, 8, offset, scratch);
    // The call sets offset: it is read only after it.
    const uint8_t* first = words + offset / 8;
    return {v.reverse ? first + count - 1 : first, v.reverse};
}

// A voice qualifies when its sub-block is one run that neither wraps nor ends: it then decodes once, up to its last
// frame's last tap, with nothing dropped from the window.
void tone_generator::decode_ahead(const int32_t* voices, int32_t count) {
    if ((compressed_mask_[0] | compressed_mask_[1]) == 0 || !decoder_lanes_supported()) return;
    decoder_lane_set& set = decoder_lanes_;
    // Only the lanes run so far are read, but for their rows: a lane past them has a count of 0 and no row, lest the
    // samples it stores land in the row of a voice run before.
    std::array<lane_codes, decoder_lane_count> codes;
    std::array<int16_t*, decoder_lane_count> rows;
    // Each lane's voice and plan, taken once for its set-up and kept for its write-back.
    std::array<tg_voice*, decoder_lane_count> lane_voice;
    std::array<voice_plan*, decoder_lane_count> lane_plan;
    int32_t lanes = 0;
    const auto run = [&] {
        std::fill(set.count.begin() + lanes, set.count.end(), 0);
        std::fill(rows.begin() + lanes, rows.end(), nullptr);
        fill_lane_deltas(set, codes);
        run_decoder_lanes(set);
        store_lane_samples(set, rows);
        for (size_t l = 0; l < size_t(lanes); ++l) {
            tg_voice& v = *lane_voice[l];
            v.decode_prev = set.prev[l];
            v.decode_pred = set.pred[l];
            v.decode_residue = set.residue[l];
            // The lane decoded through the sub-block's last tap, its count past the decoder's position.
            v.decode_index += set.count[l];
            lane_plan[l]->ahead_count = set.count[l];
        }
        lanes = 0;
    };
    // Only the voices with compressed waves are looked at, in the batch's order.
    static_assert(batch_groups * group_size <= 32 && tg_voice_count == 128);
    for (uint32_t bits = compressed_in_batch(compressed_mask_, voices, count); bits != 0; bits &= bits - 1) {
        const int32_t b = std::countr_zero(bits);
        tg_voice& v = voices_[size_t(voices[b])];
        voice_plan& plan = plans_[size_t(b)];
        if (v.wave_format != 3 || plan.was_ended || plan.steps.any_wrapped || plan.steps.end_frame >= 0 ||
            plan.rendered <= 0) {
            continue;
        }
        const int64_t through = plan.steps.position(plan.rendered - 1) + 3;
        const int64_t n = through - v.decode_index + 1;
        if (n < 1 || n > decode_ahead_samples) continue;
        const auto l = size_t(lanes++);
        // The decoder's history heads the row, so that the interpolation reads the window where it lies.
        std::copy(v.decode_history.begin(), v.decode_history.end(), plan.ahead.begin());
        rows[l] = plan.ahead.data() + decode_ahead_head;
        set.sample_shift[l] = v.decode_shift;
        set.predictor_shift[l] = 3 - v.predictor;
        set.prev[l] = v.decode_prev;
        set.pred[l] = v.decode_pred;
        set.residue[l] = v.decode_residue;
        set.count[l] = int32_t(n);
        lane_voice[l] = &v;
        lane_plan[l] = &plan;
        // The codes are taken last, with the slack the lanes read past them, so that little is kept across the fetch
        // of codes that cross two pieces of wave memory.
        codes[l] = codes_at(v, v.decode_index, int32_t(n) + decoder_code_slack, lane_scratch_[l].data());
        if (lanes == decoder_lane_count) run();
    }
    if (lanes > 0) run();
}

}  // namespace smu2000
