// Recording a stretch eight samples to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/common/lane_transpose.hpp"
#include "synth/gs88/voice/wave_runs.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::wave_runs {

namespace {

// One exponent group's shifts by its nibble: in every 32-bit lane the step row's and the accumulator's (times 4)
// shift counts, and the finishing shift in both halves (a step row takes its high half); and the two counts again
// as whole-vector shift counts. A damaged group (nibble above 10) shifts by 32, which leaves nothing: it records
// delta 0, exponent 0 with no test of its own. A table of plain values, so that nothing runs on AVX2 before the
// run-time check.
struct alignas(32) GroupShifts {
    int32_t finish[8];
    int32_t row[8];
    int32_t step[8];
    int64_t rowCount;
    int64_t stepCount;
    int64_t spare[2];  // an entry of 128 bytes: its address is the nibble shifted
};

struct ShiftTable {
    GroupShifts byNibble[16];
};

constexpr ShiftTable makeShiftTable() {
    ShiftTable table{};
    for (int32_t nibble = 0; nibble < 16; ++nibble) {
        const bool damaged = nibble > 10;
        const int32_t low = nibble < 8 ? nibble : 8;
        GroupShifts& shifts = table.byNibble[nibble];
        for (int i = 0; i < 8; ++i) {
            shifts.finish[i] = damaged ? 0 : (nibble - low) * 0x10001;
            shifts.row[i] = damaged ? 32 : low;
            shifts.step[i] = damaged ? 32 : nibble + 2;
        }
        shifts.rowCount = shifts.row[0];
        shifts.stepCount = shifts.step[0];
    }
    return table;
}

constexpr ShiftTable kShifts = makeShiftTable();

__m256i tableRow(const int32_t* row) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
}

__m128i countOf(const int64_t& count) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&count));
}

__m256i deltasAt(const uint8_t* bytes) {
    return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
}

class Avx2Kernel {
public:
    explicit Avx2Kernel(uint32_t accumulator) : base_(_mm256_set1_epi32(static_cast<int32_t>(accumulator << 2))) {}

    // Eight samples of deltas; the accumulator moves by the sum up to lane `last` (a vector of it).
    void eight(__m256i deltas, const GroupShifts& shifts, __m256i finish, __m256i last, int32_t* steps,
               int32_t* track) {
        store8(steps, _mm256_blend_epi16(_mm256_sllv_epi32(deltas, tableRow(shifts.row)), finish, 0xAA));
        // Prefix sums within each half, then the low half's total carried into the high half. Lanes past the run
        // only disturb the rows past it.
        const __m256i step = _mm256_sllv_epi32(deltas, tableRow(shifts.step));
        __m256i sum = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
        sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
        sum = _mm256_add_epi32(sum, _mm256_shuffle_epi32(_mm256_permute2x128_si256(sum, sum, 0x08), 0xFF));
        store8(track, _mm256_add_epi32(base_, _mm256_sub_epi32(sum, step)));
        base_ = _mm256_add_epi32(base_, _mm256_permutevar8x32_epi32(sum, last));
    }

    // A whole group of 16 samples from bytes, its deltas as 16-bit words: their prefix sums fit, and shift into
    // the accumulator's steps afterwards (the group shares its exponent).
    void group(const uint8_t* bytes, const GroupShifts& shifts, int32_t* steps, int32_t* track) {
        const __m256i finish = noteFinish(shifts);
        const __m256i deltas = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
        // The step rows: the shifted deltas in quarters 0, 2, 1, 3, so that interleaving each 128-bit half with
        // the finishing shifts gives rows 0..7, then 8..15.
        const __m256i rows = _mm256_permute4x64_epi64(_mm256_sll_epi16(deltas, countOf(shifts.rowCount)), 0xD8);
        store8(steps, _mm256_unpacklo_epi16(rows, finish));
        store8(steps + 8, _mm256_unpackhi_epi16(rows, finish));
        // Prefix sums within each half, then the low half's total carried into the high half.
        __m256i sum = _mm256_add_epi16(deltas, _mm256_slli_si256(deltas, 2));
        sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 4));
        sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 8));
        const __m256i halfTotal = _mm256_shuffle_epi8(sum, _mm256_set1_epi16(0x0F0E));
        sum = _mm256_add_epi16(sum, _mm256_permute2x128_si256(halfTotal, halfTotal, 0x08));
        const __m256i before = _mm256_sub_epi16(sum, deltas);
        const __m128i stepCount = countOf(shifts.stepCount);
        const auto trackOf = [&](__m128i words) {
            return _mm256_add_epi32(base_, _mm256_sll_epi32(_mm256_cvtepi16_epi32(words), stepCount));
        };
        store8(track, trackOf(_mm256_castsi256_si128(before)));
        store8(track + 8, trackOf(_mm256_extracti128_si256(before, 1)));
        // The group's total is the high word of lane 7.
        const __m256i total = _mm256_srai_epi32(_mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(7)), 16);
        base_ = _mm256_add_epi32(base_, _mm256_sll_epi32(total, stepCount));
    }

    // The first `run` (1..16) samples of a group from bytes; the rows past them mean nothing.
    void part(const uint8_t* bytes, const GroupShifts& shifts, int run, int32_t* steps, int32_t* track) {
        const __m256i finish = noteFinish(shifts);
        if (run <= 8) {
            eight(deltasAt(bytes), shifts, finish, _mm256_set1_epi32(run - 1), steps, track);
            return;
        }
        eight(deltasAt(bytes), shifts, finish, _mm256_set1_epi32(7), steps, track);
        eight(deltasAt(bytes + 8), shifts, finish, _mm256_set1_epi32(run - 9), steps + 8, track + 8);
    }

    // The group's finishing shifts, kept for finishing().
    __m256i noteFinish(const GroupShifts& shifts) {
        const __m256i finish = tableRow(shifts.finish);
        finishes_ = _mm256_or_si256(finishes_, finish);
        return finish;
    }

    uint32_t accumulator() const {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(base_))) >> 2;
    }
    // Not 0 when a row recorded has a finishing shift.
    int32_t finishing() const { return _mm256_testz_si256(finishes_, finishes_) ? 0 : 1; }

private:
    __m256i base_;  // the accumulator times 4, in every lane
    __m256i finishes_ = _mm256_setzero_si256();
};

const GroupShifts& shiftsOf(uint32_t nibble) {
    return kShifts.byNibble[nibble & 0xF];
}

// The shifts of the group holding sample p: its nibble is in the byte p / 32 of the exponent words.
const GroupShifts& groupShifts(const uint8_t* bank, uint32_t p) {
    return shiftsOf(uint32_t{bank[p / 32]} >> ((p / 4) & 4));
}

// The eight bytes at and below `top`, the one at `top` first.
__m256i deltasDownFrom(const uint8_t* top) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top - 7));
    return _mm256_cvtepi8_epi32(
        _mm_shuffle_epi8(bytes, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1)));
}

}  // namespace

uint32_t recordBackwardAvx2(const uint8_t* bank, uint32_t p, int count, uint32_t accumulator, int32_t* steps,
                            int32_t* track, int32_t& finishing) {
    Avx2Kernel kernel(accumulator);
    while (count > 0) {
        const int left = static_cast<int>(p % 16 + 1);
        const int run = left < count ? left : count;
        const GroupShifts& shifts = groupShifts(bank, p);
        const __m256i finish = kernel.noteFinish(shifts);
        for (int i = 0; i < run; i += 8) {
            kernel.eight(deltasDownFrom(bank + p - i), shifts, finish, _mm256_set1_epi32(run - i < 8 ? run - i - 1 : 7),
                         steps + i, track + i);
        }
        p -= static_cast<uint32_t>(run);
        count -= run;
        steps += run;
        track += run;
    }
    finishing |= kernel.finishing();
    return kernel.accumulator();
}

uint32_t recordAvx2(const uint8_t* bank, uint32_t p, int count, uint32_t accumulator, int32_t* steps, int32_t* track,
                    int32_t& finishing) {
    Avx2Kernel kernel(accumulator);
    // Up to the first group boundary, then whole groups (four to an exponent word where they line up), then the
    // rest of the last group.
    if (p % 16 != 0 || count < 16) {
        const int left = static_cast<int>(16 - p % 16);
        const int run = left < count ? left : count;
        kernel.part(bank + p, groupShifts(bank, p), run, steps, track);
        p += static_cast<uint32_t>(run);
        count -= run;
        steps += run;
        track += run;
    }
    const auto wholeGroup = [&] {
        kernel.group(bank + p, groupShifts(bank, p), steps, track);
        p += 16;
        count -= 16;
        steps += 16;
        track += 16;
    };
    while (count >= 16 && p % 64 != 0) wholeGroup();
    while (count >= 64) {
        const uint32_t word = bank[2 * (p / 64)] | (uint32_t{bank[2 * (p / 64) + 1]} << 8);
        for (int i = 0; i < 4; ++i) {
            kernel.group(bank + p + 16 * i, shiftsOf(word >> (4 * i)), steps + 16 * i, track + 16 * i);
        }
        p += 64;
        count -= 64;
        steps += 64;
        track += 64;
    }
    while (count >= 16) wholeGroup();
    if (count > 0) kernel.part(bank + p, groupShifts(bank, p), count, steps, track);
    finishing |= kernel.finishing();
    return kernel.accumulator();
}

void copyLoopRowsAvx2(const int32_t* loopSteps, const int32_t* loopTrack, int count, uint32_t offset, int32_t* steps,
                      int32_t* track) {
    const __m256i add = _mm256_set1_epi32(static_cast<int32_t>(offset));
    for (int i = 0; i < count; i += 8) {
        store8(steps + i, load8(loopSteps + i));
        store8(track + i, _mm256_add_epi32(load8(loopTrack + i), add));
    }
}

Carried carryPendingAvx2(const PendingSamples& pending, int32_t* steps, int32_t* track, int laneRows) {
    // Per lane after the transpose: the three step rows and one spare, then the accumulator before each and after
    // the last, times 4.
    __m256i v[8];
    __m256i accumulator = load8(pending.accumulator.data());
    __m256i finishing = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
        const __m256i delta = load8(pending.delta[k].data());
        const __m256i exponent = load8(pending.exponent[k].data());
        finishing = _mm256_or_si256(finishing, _mm256_cmpgt_epi32(exponent, _mm256_set1_epi32(8)));
        const __m256i low = _mm256_min_epi32(exponent, _mm256_set1_epi32(8));
        v[k] = _mm256_or_si256(_mm256_and_si256(_mm256_sllv_epi32(delta, low), _mm256_set1_epi32(0xFFFF)),
                               _mm256_slli_epi32(_mm256_sub_epi32(exponent, low), 16));
        v[4 + k] = _mm256_slli_epi32(accumulator, 2);
        accumulator = _mm256_add_epi32(accumulator, _mm256_sllv_epi32(delta, exponent));
    }
    v[3] = v[2];
    v[7] = _mm256_slli_epi32(accumulator, 2);
    synth::transposeEightByEight(v);
    for (int j = 0; j < 8; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(steps + j * laneRows), _mm256_castsi256_si128(v[j]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(track + j * laneRows), _mm256_extracti128_si256(v[j], 1));
    }
    Carried carried;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(carried.accumulator.data()), accumulator);
    carried.finishing = static_cast<uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(finishing)));
    return carried;
}

}  // namespace gs88::wave_runs
