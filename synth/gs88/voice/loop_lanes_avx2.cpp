// The lanes reading their loops in place eight to a vector; built for AVX2 and chosen at run time. Each lane's record
// fields and rows are gathered, masked to the lanes that take them, or loaded at rows held inside the record in every
// lane (row 0 for the others), so that no lane reads outside its record.

#include <immintrin.h>

#include <cstddef>

#include "synth/gs88/voice/loop_lanes.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::loop_lanes {

namespace {

using loop_rows::LoopRows;

// The byte offset of each lane's record from the group's first, plus `field`.
__m256i recordOffsets(size_t field) {
    constexpr int kSize = static_cast<int>(sizeof(LoopRows));
    const auto at = static_cast<int>(field);
    return _mm256_setr_epi32(at, kSize + at, 2 * kSize + at, 3 * kSize + at, 4 * kSize + at, 5 * kSize + at,
                             6 * kSize + at, 7 * kSize + at);
}

// The words at byte offsets from base in the lanes of mask, 0 in the others.
__m256i gatherAt(const void* base, __m256i offsets, __m256i mask) {
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), static_cast<const int*>(base), offsets, mask, 1);
}

// The sample rows at rows (16 bits each) of the records in the lanes of mask, split into delta and exponent.
struct Samples {
    __m256i delta;
    __m256i exponent;
};

// The words holding sample rows r and r + 1 of each record.
__m256i samplePairsAt(const LoopRows* loops, __m256i rows, __m256i mask) {
    const __m256i offsets = _mm256_add_epi32(recordOffsets(offsetof(LoopRows, sample)), _mm256_add_epi32(rows, rows));
    return gatherAt(loops, offsets, mask);
}

// The words holding sample rows r, r + 1 (first) and r + 2, r + 3 (second) of each record, r below the record's
// length in every lane: one 8-byte load a lane, cheaper here than two gathers.
struct SampleQuads {
    __m256i first;
    __m256i second;
};

SampleQuads sampleQuadsAt(const LoopRows* loops, __m256i rows) {
    alignas(32) Lanes at;
    store8(at.data(), rows);
    const auto quad = [&](int j) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&loops[j].sample[static_cast<size_t>(at[j])]));
    };
    // Lanes 0, 1 | 4, 5 and 2, 3 | 6, 7, each half's words turned into first, first, second, second.
    const auto halves = [&](int j) {
        const __m256i words = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(quad(j), quad(j + 1))),
                                                      _mm_unpacklo_epi64(quad(j + 4), quad(j + 5)), 1);
        return _mm256_shuffle_epi32(words, _MM_SHUFFLE(3, 1, 2, 0));
    };
    const __m256i low = halves(0);
    const __m256i high = halves(2);
    return {_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high)};
}

// The first sample row of such a word, and its second.
Samples firstOf(__m256i words) {
    return {_mm256_srai_epi32(_mm256_slli_epi32(words, 24), 24), _mm256_srai_epi32(_mm256_slli_epi32(words, 16), 24)};
}

Samples secondOf(__m256i words) {
    return {_mm256_srai_epi32(_mm256_slli_epi32(words, 8), 24), _mm256_srai_epi32(words, 24)};
}

__m256i loopRowsOf(int32_t loopRows) {
    constexpr int kStep = 4 * loop_rows::kRecordRows;
    return _mm256_add_epi32(_mm256_set1_epi32(loopRows), _mm256_setr_epi32(0, kStep, 2 * kStep, 3 * kStep, 4 * kStep,
                                                                           5 * kStep, 6 * kStep, 7 * kStep));
}

__m256i laneMask(uint8_t lanes) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(lanes), bits), bits);
}

uint8_t maskBits(__m256i mask) {
    return static_cast<uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
}

// The pass offset of the lanes of mask, 0 in the others: the accumulator after the pending samples x 4 less the
// lane's track row 3.
__m256i passFrom(const Reading& job, const State& state, __m256i firstRows, __m256i mask) {
    const __m256i third = gatherAt(job.track, _mm256_add_epi32(firstRows, _mm256_set1_epi32(12)), mask);
    __m256i carried = load8(state.accumulator.data());
    for (int k = 0; k < 3; ++k) {
        carried =
            _mm256_add_epi32(carried, _mm256_sllv_epi32(load8(state.delta[k].data()), load8(state.exponent[k].data())));
    }
    return _mm256_and_si256(_mm256_sub_epi32(_mm256_slli_epi32(carried, 2), third), mask);
}

}  // namespace

uint8_t placeAvx2(const Placing& job, Lanes& firstRows) {
    const __m256i from = load8(job.from.data());
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i length = gatherAt(job.loops, recordOffsets(offsetof(LoopRows, length)), all);
    __m256i take =
        _mm256_andnot_si256(_mm256_cmpeq_epi32(length, _mm256_setzero_si256()), _mm256_cmpgt_epi32(from, all));
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i first =
        _mm256_add_epi32(_mm256_sub_epi32(from, three), _mm256_and_si256(_mm256_cmpgt_epi32(three, from), length));
    const __m256i rows = _mm256_add_epi32(length, _mm256_set1_epi32(loop_rows::kRepeatRows));
    take = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_add_epi32(first, _mm256_set1_epi32(job.reach)), rows), take);
    // The sample array holds row r at r + 3: the three rows before `from` start at `from`, two rows a gather.
    const auto keepMatching = [&](const Samples& pending, int k) {
        take = _mm256_and_si256(take, _mm256_cmpeq_epi32(pending.delta, load8((*job.delta)[k].data())));
        take = _mm256_and_si256(take, _mm256_cmpeq_epi32(pending.exponent, load8((*job.exponent)[k].data())));
    };
    const __m256i firstPair = samplePairsAt(job.loops, from, take);
    keepMatching(firstOf(firstPair), 0);
    keepMatching(secondOf(firstPair), 1);
    keepMatching(firstOf(samplePairsAt(job.loops, _mm256_add_epi32(from, _mm256_set1_epi32(2)), take)), 2);
    const __m256i loopFirst = _mm256_add_epi32(loopRowsOf(job.loopRows), _mm256_slli_epi32(first, 2));
    store8(firstRows.data(), _mm256_blendv_epi8(load8(job.ownRows.data()), loopFirst, take));
    return maskBits(take);
}

uint8_t readAvx2(const Reading& job, const State& state, const ReadOut& out) {
    const __m256i take = laneMask(job.lanes);
    const __m256i length = _mm256_and_si256(load8(job.lengths->data()), take);
    const __m256i firstRows = load8(job.firstRows->data());
    const __m256i lastRows = load8(job.lastRows->data());
    const __m256i first = _mm256_srai_epi32(_mm256_sub_epi32(firstRows, loopRowsOf(job.loopRows)), 2);
    const __m256i advances = _mm256_srai_epi32(_mm256_sub_epi32(lastRows, firstRows), 2);
    // The pass offset: kept by the last read for lanes placed where it left them, found from the state and the track
    // for the others.
    const __m256i kept = _mm256_and_si256(
        take, _mm256_and_si256(laneMask(out.placing.lanes),
                               _mm256_cmpeq_epi32(firstRows, load8(out.placing.firstRows.data()))));
    __m256i pass = _mm256_and_si256(load8(out.nextPass.data()), kept);
    const __m256i unkept = _mm256_andnot_si256(kept, take);
    if (maskBits(unkept) != 0) pass = _mm256_or_si256(pass, passFrom(job, state, firstRows, unkept));
    store8(out.pass.data(), pass);
    const __m256i last = gatherAt(job.track, lastRows, take);
    const __m256i accumulator =
        _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(last, pass), 2), _mm256_set1_epi32(0x3FFFF));
    store8(state.accumulator.data(), _mm256_blendv_epi8(load8(state.accumulator.data()), accumulator, take));
    // The next fetch's row: (first + advances + 3) mod length, the quotient exact in floats for rows this few.
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i row = _mm256_add_epi32(_mm256_add_epi32(first, advances), three);
    const __m256i divisor = _mm256_max_epi32(length, _mm256_set1_epi32(1));
    const __m256i passes = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(row), _mm256_cvtepi32_ps(divisor)));
    const __m256i next = _mm256_sub_epi32(row, _mm256_mullo_epi32(passes, divisor));
    store8(out.next.data(), next);
    // The next block's first row: the three rows before the next fetch's, the loop's last three ahead of row 0.
    const __m256i nextFirst =
        _mm256_add_epi32(_mm256_sub_epi32(next, three), _mm256_and_si256(_mm256_cmpgt_epi32(three, next), length));
    store8(out.placing.firstRows.data(),
           _mm256_and_si256(_mm256_add_epi32(loopRowsOf(job.loopRows), _mm256_slli_epi32(nextFirst, 2)), take));
    const __m256i room =
        _mm256_sub_epi32(_mm256_add_epi32(length, _mm256_set1_epi32(loop_rows::kRepeatRows)), nextFirst);
    store8(out.placing.room.data(), _mm256_and_si256(room, take));
    // The three rows from the next fetch's, two to a word.
    const SampleQuads quads = sampleQuadsAt(job.loops, _mm256_and_si256(next, take));
    const Samples pending[3] = {firstOf(quads.first), secondOf(quads.first), firstOf(quads.second)};
    for (int k = 0; k < 3; ++k) {
        store8(state.delta[k].data(), _mm256_blendv_epi8(load8(state.delta[k].data()), pending[k].delta, take));
        store8(state.exponent[k].data(),
               _mm256_blendv_epi8(load8(state.exponent[k].data()), pending[k].exponent, take));
    }
    // The pass offset of a block from the next placing: its accumulator after the pending samples x 4 less its row 3.
    // That row lies the pending samples' steps past the last row, less as many whole loops as the passes (one fewer
    // where the next first row is among the loop's last three): the steps cancel.
    const __m256i loopsBack = _mm256_add_epi32(passes, _mm256_cmpgt_epi32(three, next));
    const __m256i nextPass = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(accumulator, 2), last),
                                              _mm256_mullo_epi32(loopsBack, load8(job.totals->data())));
    store8(out.nextPass.data(), _mm256_and_si256(nextPass, take));
    // The position at the block's start, and whether the advances reached the loop's last row from it.
    const __m256i start = _mm256_add_epi32(first, three);
    const __m256i from = _mm256_sub_epi32(start, _mm256_andnot_si256(_mm256_cmpgt_epi32(divisor, start), divisor));
    const __m256i left = _mm256_sub_epi32(_mm256_sub_epi32(length, from), _mm256_set1_epi32(1));
    return maskBits(_mm256_and_si256(take, _mm256_cmpgt_epi32(advances, left)));
}

}  // namespace gs88::loop_lanes
