// Recording a stretch eight samples to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/common/lane_transpose.hpp"
#include "synth/gs88/voice/wave_runs.hpp"

namespace gs88::wave_runs {

namespace {

// One exponent group's shifts by its nibble (above 10: those of exponent 0): the step row's and the accumulator's
// (times 4) as shift counts, and the finishing shift in the high halves of a step row. A table of plain values, so
// that nothing runs on AVX2 before the run-time check.
struct alignas(32) GroupShifts {
    int32_t finish[8];
    int32_t row[4];
    int32_t step[4];
};

struct ShiftTable {
    GroupShifts byNibble[16];
};

constexpr ShiftTable makeShiftTable() {
    ShiftTable table{};
    for (int32_t nibble = 0; nibble < 16; ++nibble) {
        const int32_t exponent = nibble > 10 ? 0 : nibble;
        const int32_t low = exponent < 8 ? exponent : 8;
        GroupShifts& shifts = table.byNibble[nibble];
        for (int32_t& f : shifts.finish) f = (exponent - low) << 16;
        shifts.row[0] = low;
        shifts.step[0] = exponent + 2;
    }
    return table;
}

constexpr ShiftTable kShifts = makeShiftTable();

__m128i shiftCount(const int32_t* count) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(count));
}

class Avx2Kernel {
public:
    explicit Avx2Kernel(uint32_t accumulator) : base_(_mm256_set1_epi32(static_cast<int32_t>(accumulator << 2))) {}

    // Eight samples from bytes; `last` is the index of the last one that belongs to the run.
    template <bool kWhole>
    void eight(const uint8_t* bytes, const GroupShifts& shifts, int last, int32_t* steps, int32_t* track) {
        eightDeltas<kWhole>(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))), shifts,
                            last, steps, track);
    }

    template <bool kWhole>
    void eightDeltas(__m256i deltas, const GroupShifts& shifts, int last, int32_t* steps, int32_t* track) {
        const __m256i finish = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts.finish));
        finishes_ = _mm256_or_si256(finishes_, finish);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps),
                            _mm256_blend_epi16(_mm256_sll_epi32(deltas, shiftCount(shifts.row)), finish, 0xAA));
        // Prefix sums within each half, then the low half's total carried into the high half. Lanes past the run
        // only disturb the rows past it; the accumulator moves by the sum up to the run's last lane.
        const __m256i step = _mm256_sll_epi32(deltas, shiftCount(shifts.step));
        __m256i sum = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
        sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
        sum = _mm256_add_epi32(sum, _mm256_shuffle_epi32(_mm256_permute2x128_si256(sum, sum, 0x08), 0xFF));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(track), _mm256_add_epi32(base_, _mm256_sub_epi32(sum, step)));
        const __m256i total = kWhole ? _mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(7))
                                     : _mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(last));
        base_ = _mm256_add_epi32(base_, total);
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

int32_t groupNibble(const uint8_t* bank, uint32_t p) {
    const uint32_t word = bank[2 * (p / 64)] | (uint32_t{bank[2 * (p / 64) + 1]} << 8);
    return static_cast<int32_t>((word >> (4 * ((p / 16) % 4))) & 0xF);
}

// Whole groups from p (a multiple of 16) while 16 or more samples are left, the exponent word read once per four
// and the four groups of a word in one pass.
void wholeGroups(Avx2Kernel& kernel, const uint8_t* bank, uint32_t& p, int& count, int32_t*& steps, int32_t*& track) {
    const auto group = [&](uint32_t word, int i) {
        const int32_t nibble = static_cast<int32_t>((word >> (4 * i)) & 0xF);
        const GroupShifts& shifts = kShifts.byNibble[nibble];
        if (nibble > 10) {
            kernel.eightDeltas<true>(_mm256_setzero_si256(), shifts, 7, steps, track);
            kernel.eightDeltas<true>(_mm256_setzero_si256(), shifts, 7, steps + 8, track + 8);
        } else {
            kernel.eight<true>(bank + p, shifts, 7, steps, track);
            kernel.eight<true>(bank + p + 8, shifts, 7, steps + 8, track + 8);
        }
        p += 16;
        count -= 16;
        steps += 16;
        track += 16;
    };
    while (count >= 16) {
        const uint32_t word = bank[2 * (p / 64)] | (uint32_t{bank[2 * (p / 64) + 1]} << 8);
        if (p % 64 == 0 && count >= 64) {
            for (int i = 0; i < 4; ++i) group(word, i);
            continue;
        }
        for (int i = static_cast<int>((p / 16) % 4); i < 4 && count >= 16; ++i) group(word, i);
    }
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
        const int32_t nibble = groupNibble(bank, p);
        const GroupShifts& shifts = kShifts.byNibble[nibble];
        for (int i = 0; i < run; i += 8) {
            const __m256i deltas = nibble > 10 ? _mm256_setzero_si256() : deltasDownFrom(bank + p - i);
            kernel.eightDeltas<false>(deltas, shifts, run - i < 8 ? run - i - 1 : 7, steps + i, track + i);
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
    while (count > 0) {
        if (p % 16 == 0 && count >= 16) {
            wholeGroups(kernel, bank, p, count, steps, track);
            continue;
        }
        const int left = static_cast<int>(16 - p % 16);
        const int run = left < count ? left : count;
        const int32_t nibble = groupNibble(bank, p);
        const GroupShifts& shifts = kShifts.byNibble[nibble];
        if (nibble > 10) {
            for (int i = 0; i < run; i += 8) {
                kernel.eightDeltas<false>(_mm256_setzero_si256(), shifts, 0, steps + i, track + i);
            }
        } else if (run == 16) {
            kernel.eight<true>(bank + p, shifts, 7, steps, track);
            kernel.eight<true>(bank + p + 8, shifts, 7, steps + 8, track + 8);
        } else {
            for (int i = 0; i < run; i += 8) {
                kernel.eight<false>(bank + p + i, shifts, run - i < 8 ? run - i - 1 : 7, steps + i, track + i);
            }
        }
        p += static_cast<uint32_t>(run);
        count -= run;
        steps += run;
        track += run;
    }
    finishing |= kernel.finishing();
    return kernel.accumulator();
}

Carried carryPendingAvx2(const PendingSamples& pending, int32_t* steps, int32_t* track, int laneRows) {
    const auto load8 = [](const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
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
