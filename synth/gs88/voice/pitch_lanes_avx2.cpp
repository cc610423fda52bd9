// The pitch steps of a block's lanes eight to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include <type_traits>

#include "synth/gs88/voice/pitch_lanes.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::pitch_lanes {

namespace {

constexpr int32_t kMax18 = 0x3FFFF;

__m256i laneSelect(uint32_t lanes) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(lanes)), bits), bits);
}

// mask ? a : b, lane by lane.
__m256i pick(__m256i mask, __m256i a, __m256i b) {
    return _mm256_blendv_epi8(b, a, mask);
}

__m256i isZero(__m256i a) {
    return _mm256_cmpeq_epi32(a, _mm256_setzero_si256());
}

// The phase increment of 18-bit pitches: the interpolated exponent shifted down by the octaves below the top; 0 for 0.
__m256i incrementOf(__m256i x, const int32_t* exp2) {
    const __m256i i = _mm256_and_si256(_mm256_srai_epi32(x, 6), _mm256_set1_epi32(0xFF));
    const __m256i f = _mm256_and_si256(x, _mm256_set1_epi32(63));
    const __m256i low = _mm256_i32gather_epi32(exp2, i, 4);
    const __m256i high = _mm256_i32gather_epi32(exp2 + 1, i, 4);
    const __m256i mantissa =
        _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(f, high), 2),
                         _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(64), f), low), 2));
    const __m256i octaves = _mm256_sub_epi32(_mm256_set1_epi32(15), _mm256_srai_epi32(x, 14));
    return _mm256_andnot_si256(isZero(x), _mm256_srav_epi32(_mm256_srai_epi32(mantissa, 1), octaves));
}

// The phase's step with an increment on a sample of dither index `dither`: a quarter of it, and one more where the
// dither index lies below its remainder.
__m256i phaseStep(__m256i increment, __m256i dither) {
    return _mm256_sub_epi32(_mm256_srai_epi32(increment, 2),
                            _mm256_cmpgt_epi32(_mm256_and_si256(increment, _mm256_set1_epi32(3)), dither));
}

// What a block's steps read of the pitch rows and that no step changes, formed once for the block: the targets stand
// between blocks, and so do the rates, holds and modes.
struct Standing {
    __m256i target;
    __m256i rate;
    __m256i rateMask;   // rate shifts 0..3 gate the ramp to every 1, 8, 32 or 128 rotations
    __m256i ditherBit;  // and dither it by bit 0, 3, 5 or 7
    __m256i linear;
    __m256i free;
    __m256i rateZero;

    explicit Standing(const Job& job)
        : target(load8(job.target)),
          rate(load8(job.rate)),
          rateMask(_mm256_permutevar8x32_epi32(_mm256_setr_epi32(0, 7, 31, 127, 0, 0, 0, 0), load8(job.rateShift))),
          ditherBit(_mm256_permutevar8x32_epi32(_mm256_setr_epi32(0, 3, 5, 7, 0, 0, 0, 0), load8(job.rateShift))),
          linear(_mm256_cmpeq_epi32(load8(job.rampMode), _mm256_set1_epi32(1))),
          free(isZero(load8(job.hold))),
          rateZero(isZero(rate)) {}
};

// The pitch rows that the steps change, held in registers for the block and stored after it.
struct Moving {
    __m256i value;
    __m256i linearStep;
    __m256i targetChanged;
};

// The steps of the lanes in `stepping` at times t: moves the pitch rows and returns the increments, the lanes that
// do not step keeping `increment`. Without kExponential every stepping lane is in the linear mode, and the
// exponential step is left out. Inlined in every run: out of line its rows go through memory.
template <bool kExponential>
[[gnu::always_inline]] inline __m256i step(const Standing& standing, Moving& rows, const int32_t* exp2,
                                           __m256i stepping, __m256i t, __m256i increment) {
    const __m256i value = rows.value;
    const __m256i target = standing.target;
    const __m256i rate = standing.rate;
    const __m256i linearStep = rows.linearStep;
    const __m256i changed = rows.targetChanged;
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i tick = _mm256_srli_epi32(t, 3);
    const __m256i open = _mm256_and_si256(stepping, isZero(_mm256_and_si256(standing.rateMask, tick)));
    const __m256i nudge = _mm256_andnot_si256(_mm256_srlv_epi32(tick, standing.ditherBit), one);
    const __m256i linear = standing.linear;
    const __m256i free = standing.free;
    const __m256i targetChanged = _mm256_xor_si256(isZero(changed), _mm256_set1_epi32(-1));

    const __m256i d = _mm256_sub_epi32(target, value);
    const __m256i rising = _mm256_cmpgt_epi32(d, _mm256_setzero_si256());
    const __m256i product = _mm256_mullo_epi32(_mm256_srai_epi32(d, 3), rate);
    // A linear ramp's step, the 20-bit sign extension of the wrapped product.
    const __m256i fresh = _mm256_or_si256(_mm256_and_si256(_mm256_srai_epi32(product, 9), _mm256_set1_epi32(0xFFFFE)),
                                          _mm256_and_si256(rising, one));
    const __m256i freshStep = _mm256_srai_epi32(_mm256_slli_epi32(fresh, 12), 12);
    // The linear move toward the target, never past it.
    const __m256i below = _mm256_cmpgt_epi32(target, value);
    const __m256i moved =
        _mm256_add_epi32(value, _mm256_srai_epi32(_mm256_add_epi32(_mm256_and_si256(below, nudge), linearStep), 1));
    const __m256i m = pick(below, _mm256_min_epi32(moved, target), _mm256_max_epi32(moved, target));

    const __m256i takeStep = _mm256_and_si256(open, _mm256_and_si256(linear, targetChanged));
    const __m256i takeMove = _mm256_andnot_si256(_mm256_or_si256(targetChanged, isZero(d)),
                                                 _mm256_and_si256(_mm256_and_si256(open, free), linear));
    rows.linearStep = pick(takeStep, freshStep, linearStep);
    if constexpr (!kExponential) {
        rows.value = pick(takeMove, m, value);
        rows.targetChanged = _mm256_andnot_si256(takeStep, changed);
        return pick(stepping, incrementOf(value, exp2), increment);
    }
    // The exponential step, nudged where it falls short of a target above or where a rate of 0 leaves it still.
    __m256i n = _mm256_add_epi32(value, _mm256_srai_epi32(product, 10));
    const __m256i shortOfTarget = _mm256_and_si256(rising, _mm256_cmpgt_epi32(target, n));
    const __m256i still = _mm256_andnot_si256(isZero(d), standing.rateZero);
    n = _mm256_add_epi32(n, _mm256_and_si256(_mm256_or_si256(shortOfTarget, still), nudge));
    n = _mm256_min_epi32(_mm256_max_epi32(n, _mm256_setzero_si256()), _mm256_set1_epi32(kMax18));
    const __m256i takeExponential = _mm256_andnot_si256(linear, _mm256_and_si256(open, free));
    rows.value = pick(takeExponential, n, pick(takeMove, m, value));
    rows.targetChanged = _mm256_andnot_si256(_mm256_or_si256(takeStep, takeExponential), changed);
    return pick(stepping, incrementOf(value, exp2), increment);
}

// With kPhases, the phase work of `phases` in place of the plane.
template <bool kExponential, bool kPhases>
uint8_t run(const Job& job, const Phases& phases, int n) {
    const __m256i position = load8(job.position);
    const __m256i first = load8(job.first);
    const __m256i lanes = laneSelect(job.lanes);
    const Standing standing(job);
    Moving rows{load8(job.value), load8(job.linearStep), load8(job.targetChanged)};
    __m256i earlier[8];  // [p]: the lanes whose step in a rotation comes before its position p
    for (int p = 0; p < 8; ++p) earlier[p] = _mm256_cmpgt_epi32(_mm256_set1_epi32(p), position);
    __m256i increment = load8(job.increment);
    __m256i zeroed = _mm256_setzero_si256();
    // Sample s of the block has dither row s & 3 (the rotations start at multiples of 8): its time's two lowest bits
    // exchanged.
    __m256i dither[4];
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t t = job.time + k;
        dither[k] = _mm256_set1_epi32(static_cast<int32_t>(((t & 1) << 1) | ((t >> 1) & 1)));
    }
    // Apart from the job, which the stores could alias.
    int32_t* const plane = job.phaseSteps;
    // The offset of a sample's first row, firstRow + 4 x the advances so far in the lanes of keep; a sum's advances
    // shifted to four times themselves in one step.
    const __m256i firstRow = kPhases ? load8(phases.firstRow) : _mm256_setzero_si256();
    const __m256i keep = kPhases ? load8(phases.keep) : _mm256_setzero_si256();
    const __m256i keep4 = _mm256_and_si256(keep, _mm256_set1_epi32(~3));
    __m256i phase = kPhases ? load8(phases.phase) : _mm256_setzero_si256();
    __m256i rowOffset =
        kPhases ? _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(load8(phases.advances), keep), 2), firstRow)
                : _mm256_setzero_si256();
    int32_t* const advancePlane = phases.advancePlane;
    int32_t* const phasePlane = phases.phasePlane;
    for (int r = 0; r < n; r += 8) {
        const __m256i sample = _mm256_add_epi32(_mm256_set1_epi32(r), position);
        const __m256i inBlock =
            _mm256_andnot_si256(_mm256_cmpgt_epi32(first, sample), _mm256_cmpgt_epi32(_mm256_set1_epi32(n), sample));
        const __m256i stepping = _mm256_and_si256(lanes, inBlock);
        __m256i next = increment;
        if (!_mm256_testz_si256(stepping, stepping)) {
            const __m256i t = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(job.time)), sample);
            next = step<kExponential>(standing, rows, job.exp2, stepping, t, increment);
            zeroed = _mm256_or_si256(zeroed, _mm256_and_si256(stepping, isZero(next)));
        }
        // Each sample takes the new increment's step once its lane has stepped; a whole rotation unrolled, the steps
        // of both increments formed once for each dither row, those of the new one only where it differs.
        int32_t* const rotation = plane + 8 * r;
        const auto work = [&](auto changes) {
            __m256i before[4];
            __m256i after[4];
            for (int k = 0; k < 4; ++k) {
                before[k] = phaseStep(increment, dither[k]);
                if constexpr (changes) after[k] = phaseStep(next, dither[k]);
            }
            const auto fill = [&](int p) {
                __m256i phaseStep = before[p & 3];
                if constexpr (changes)
                    phaseStep = pick(_mm256_and_si256(earlier[p], stepping), after[p & 3], phaseStep);
                if constexpr (kPhases) {
                    // As a control span takes a sample's phase work.
                    const int s = r + p;
                    store8(advancePlane + 8 * s, rowOffset);
                    store8(phasePlane + 8 * s, _mm256_and_si256(_mm256_srli_epi32(phase, 3), _mm256_set1_epi32(0x7F0)));
                    const __m256i sum = _mm256_add_epi32(phase, phaseStep);
                    rowOffset = _mm256_add_epi32(rowOffset, _mm256_and_si256(_mm256_srai_epi32(sum, 12), keep4));
                    phase = _mm256_and_si256(sum, _mm256_set1_epi32(0x3FFF));
                } else {
                    store8(rotation + 8 * p, phaseStep);
                }
            };
            if (n - r >= 8) {
                for (int p = 0; p < 8; ++p) fill(p);
            } else {
                for (int p = 0; p < n - r; ++p) fill(p);
            }
        };
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(next, increment)) == -1) {
            work(std::false_type{});
        } else {
            work(std::true_type{});
        }
        increment = next;
    }
    store8(job.value, rows.value);
    store8(job.linearStep, rows.linearStep);
    store8(job.targetChanged, rows.targetChanged);
    store8(job.increment, increment);
    if constexpr (kPhases) {
        store8(phases.phase, phase);
        store8(phases.advances, _mm256_srai_epi32(_mm256_sub_epi32(rowOffset, firstRow), 2));
    }
    return static_cast<uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zeroed)));
}

bool allLinear(const Job& job) {
    const __m256i linear = _mm256_cmpeq_epi32(load8(job.rampMode), _mm256_set1_epi32(1));
    return _mm256_testc_si256(linear, laneSelect(job.lanes));
}

}  // namespace

uint8_t runAvx2(const Job& job, int n) {
    const Phases none{};
    return allLinear(job) ? run<false, false>(job, none, n) : run<true, false>(job, none, n);
}

uint8_t runWithPhasesAvx2(const Job& job, const Phases& phases, int n) {
    return allLinear(job) ? run<false, true>(job, phases, n) : run<true, true>(job, phases, n);
}

}  // namespace gs88::pitch_lanes
