// The interpolation pass eight lanes to a vector; built for AVX2 and chosen at run time. The byte offsets of each
// lane's rows and weights come formed, so that the per-lane loads need one scalar read each. Lanes j and j + 4 share a
// 256-bit vector: their step rows against their weight rows give the three weighted deltas of each, the accumulator
// joins them as a fourth term (the last word of the 16 track bytes ending at it), and two horizontal adds sum the terms
// of all eight lanes into lane order. Rows given combined hold the accumulator, split, as their fourth word: one load
// a lane, and weight rows whose fourth entry takes the accumulator in with the same multiply-add.

#include <immintrin.h>

#include <cstddef>

#include "synth/common/three_tap_weights.hpp"
#include "synth/gs88/voice/wave_lanes.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::wave_lanes {

namespace {

// Against a combined row's fourth word (combinedAccumulator) the multiply-add gives the accumulator x 4 x 1024, which
// the shift by 10 that the weighted steps take leaves exact.
constexpr int32_t kAccumulatorWeight = 1024 | (16384 << 16);

// kWeightRows with kAccumulatorWeight as each row's fourth entry, for combined rows.
constexpr std::array<WeightRow, 128> kCombinedWeightRows = [] {
    std::array<WeightRow, 128> rows{};
    const auto& weights = synth::kThreeTapWeights;
    for (size_t r = 0; r < rows.size(); ++r) {
        rows[r].weight = {weights[r][0], weights[r][1], weights[r][2], kAccumulatorWeight};
    }
    return rows;
}();

__m128i loadAt(const char* base, int32_t offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offset));
}

// The 128-bit rows of lanes j (low half) and j + 4 (high half).
__m256i pairAt(const char* base, const int32_t* offset, int j) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(loadAt(base, offset[j])), loadAt(base, offset[j + 4]), 1);
}

// The 128-bit combined rows of lanes j (low half) and j + 4 (high half): each at four times its row offset.
__m256i combinedPairAt(const char* base, const int32_t* offset, int j) {
    const auto at = [&](int lane) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 4 * static_cast<ptrdiff_t>(offset[lane])));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(at(j)), at(j + 4), 1);
}

struct Bases {
    const char* track;
    const char* steps;
    const char* combined;
};

// The finishing shifts of a row: the high halves of its step words, none for its fourth word.
[[gnu::always_inline]] inline __m256i finishingShifts(__m256i steps) {
    return _mm256_and_si256(_mm256_srli_epi32(steps, 16), _mm256_setr_epi32(3, 3, 3, 0, 3, 3, 3, 0));
}

// One sample of the eight lanes from the weight pairs of lanes j and j + 4: each weighted delta w x step >> 10
// shifted left by its row's finishing shift (with kPlain every row's is 0), plus the accumulator, read as 20-bit
// two's complement and shifted by each lane's own wave shift. With kCombined the rows come combined, the accumulator
// in their fourth word, and the weight pairs come from kCombinedWeightRows: the multiply-add gives the fourth term.
template <bool kPlain, bool kPasses, bool kCombined, typename WeightPair>
[[gnu::always_inline]] inline __m256i interpolated(const Bases& rows, const int32_t* rowOffset,
                                                   const WeightPair& weightPair, __m256i pass, __m256i shifts) {
    __m256i terms[4];
    for (int j = 0; j < 4; ++j) {
        const __m256i steps =
            kCombined ? combinedPairAt(rows.combined, rowOffset, j) : pairAt(rows.steps, rowOffset, j);
        const __m256i weighted = _mm256_srai_epi32(_mm256_madd_epi16(weightPair(j), steps), 10);
        if (kCombined) {
            terms[j] = kPlain ? weighted : _mm256_sllv_epi32(weighted, finishingShifts(steps));
        } else {
            const __m256i deltas = kPlain ? weighted : _mm256_sllv_epi32(weighted, _mm256_srli_epi32(steps, 16));
            // The weight row's fourth entry is 0, so the fourth term is free for the accumulator: the last word of
            // the track's 16 bytes that end at it.
            terms[j] = _mm256_blend_epi32(deltas, pairAt(rows.track, rowOffset, j), 0x88);
        }
    }
    __m256i x = _mm256_hadd_epi32(_mm256_hadd_epi32(terms[0], terms[1]), _mm256_hadd_epi32(terms[2], terms[3]));
    if (kPasses) x = _mm256_add_epi32(x, pass);
    return _mm256_srav_epi32(_mm256_slli_epi32(x, 12), shifts);
}

// Sample 0's weights as the rows of lanes j and j + 4: the three weight planes and a plane of the weight rows' fourth
// entry turned the other way.
struct FirstWeights {
    __m256i pair[4];

    FirstWeights(const std::array<Lanes, 3>& weight, int32_t fourth) {
        const __m256i w0 = load8(weight[0].data());
        const __m256i w1 = load8(weight[1].data());
        const __m256i w2 = load8(weight[2].data());
        const __m256i w3 = _mm256_set1_epi32(fourth);
        const __m256i low01 = _mm256_unpacklo_epi32(w0, w1);
        const __m256i low2 = _mm256_unpacklo_epi32(w2, w3);
        const __m256i high01 = _mm256_unpackhi_epi32(w0, w1);
        const __m256i high2 = _mm256_unpackhi_epi32(w2, w3);
        pair[0] = _mm256_unpacklo_epi64(low01, low2);
        pair[1] = _mm256_unpackhi_epi64(low01, low2);
        pair[2] = _mm256_unpacklo_epi64(high01, high2);
        pair[3] = _mm256_unpackhi_epi64(high01, high2);
    }
};

template <bool kPlain, bool kPasses, bool kCombined>
void interpolateRows(const InterpolationJob& job, int n) {
    if (n < 1) return;
    // The job's rows held in locals: the stores of the results could alias the job, which would reload them.
    const Lanes* const rowOffsets = job.rowOffsets;
    const Lanes* const weightOffsets = job.weightOffsets;
    const __m256i pass = kPasses ? load8(job.passOffset->data()) : _mm256_setzero_si256();
    Lanes* const out = job.out;
    // Row k's 16 track bytes start at row k - 3, at the row's own offset from the track's spare rows.
    static_assert(kTrackLead == 3);
    const Bases rows{reinterpret_cast<const char*>(job.track), reinterpret_cast<const char*>(job.steps),
                     reinterpret_cast<const char*>(job.rows)};
    const char* const weightRows =
        reinterpret_cast<const char*>(kCombined ? kCombinedWeightRows.data() : kWeightRows.data());
    const __m256i shifts = _mm256_sub_epi32(_mm256_set1_epi32(15), load8(job.waveShift->data()));
    static_assert(sizeof(WeightRow) == 16);
    const FirstWeights first(*job.firstWeights, kCombined ? kAccumulatorWeight : 0);
    store8(out[0].data(), interpolated<kPlain, kPasses, kCombined>(
                              rows, rowOffsets[0].data(), [&](int j) { return first.pair[j]; }, pass, shifts));
    // Four samples a round: the loop's own bookkeeping would otherwise be a twelfth of a sample's work.
#pragma GCC unroll 4
    for (int s = 1; s < n; ++s) {
        const int32_t* weightOffset = weightOffsets[s].data();
        store8(out[s].data(), interpolated<kPlain, kPasses, kCombined>(
                                  rows, rowOffsets[s].data(),
                                  [&](int j) { return pairAt(weightRows, weightOffset, j); }, pass, shifts));
    }
}

template <bool kCombined>
void interpolateForm(const InterpolationJob& job, int n) {
    const bool passes = job.passOffset != nullptr;
    if (job.plainSteps) {
        passes ? interpolateRows<true, true, kCombined>(job, n) : interpolateRows<true, false, kCombined>(job, n);
    } else {
        passes ? interpolateRows<false, true, kCombined>(job, n) : interpolateRows<false, false, kCombined>(job, n);
    }
}

}  // namespace

void interpolateAvx2(const InterpolationJob& job, int n) {
    job.rows != nullptr ? interpolateForm<true>(job, n) : interpolateForm<false>(job, n);
}

void setWeightsAvx2(std::array<Lanes, 3>& weight, const Lanes& phase, const Lanes& keep) {
    // Each lane's weight row by its phase, lanes j and j + 4 in a pair, then turned into the three weight planes.
    alignas(32) Lanes offset;
    store8(offset.data(), _mm256_and_si256(_mm256_srli_epi32(load8(phase.data()), 3), _mm256_set1_epi32(0x7F0)));
    const char* const rows = reinterpret_cast<const char*>(kWeightRows.data());
    __m256i pair[4];
    for (int j = 0; j < 4; ++j) pair[j] = pairAt(rows, offset.data(), j);
    const __m256i low01 = _mm256_unpacklo_epi32(pair[0], pair[1]);
    const __m256i low23 = _mm256_unpacklo_epi32(pair[2], pair[3]);
    const __m256i high01 = _mm256_unpackhi_epi32(pair[0], pair[1]);
    const __m256i high23 = _mm256_unpackhi_epi32(pair[2], pair[3]);
    const __m256i planes[3] = {_mm256_unpacklo_epi64(low01, low23), _mm256_unpackhi_epi64(low01, low23),
                               _mm256_unpacklo_epi64(high01, high23)};
    const __m256i kept = load8(keep.data());
    for (int k = 0; k < 3; ++k) {
        store8(weight[k].data(), _mm256_blendv_epi8(load8(weight[k].data()), planes[k], kept));
    }
}

}  // namespace gs88::wave_lanes
