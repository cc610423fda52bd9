/*
 * Gives the filter loops their SSE2 arithmetic and chooses at run time between that and the AVX2
 * unit. Samples, states and coefficients enter as 32-bit integers, are worked on as doubles, which
 * hold them exactly, and are truncated back to integers on the way out. Comparisons yield bit
 * masks, which mode selection and the limit checks use in place of branches. The operations keep
 * no state of their own: what lasts between blocks lives in the jobs.
 */
#include "synth/gs88/voice/filter_lanes.hpp"

#include <emmintrin.h>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/voice/filter_chains.hpp"

namespace gs88::filter_lanes {

namespace {

// Two lanes to a vector.
struct Sse2 {
    using Vector = __m128d;
    static constexpr int kWidth = 2;

    struct Modes {
        __m128d select[4];  // all ones in the lanes of filter mode 0, 1, 2, 3
    };

    static __m128d load(const int32_t* p) {
        // Reads just the 8 bytes of two lanes, with no alignment needed, so the last pair of a row
        // never reads past it.
        return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static void storeTruncated(int32_t* p, __m128d v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_cvttpd_epi32(v));
    }
    static __m128d loadDoubles(const double* p) { return _mm_loadu_pd(p); }
    static void storeDoubles(double* p, __m128d v) { _mm_storeu_pd(p, v); }
    static __m128d broadcast(double v) { return _mm_set1_pd(v); }
    static __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
    static __m128d sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
    static __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
    // Goes through int32 and drops the fraction towards zero: -2.7 gives -2. A value beyond int32
    // comes out as -2147483648.
    static __m128d truncate(__m128d v) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(v)); }
    static __m128d clamp(__m128d v, __m128d low, __m128d high) { return _mm_min_pd(_mm_max_pd(v, low), high); }
    static __m128d max(__m128d a, __m128d b) { return _mm_max_pd(a, b); }
    // Rounds twice, unlike a fused multiply-add; the results agree wherever the product is exact,
    // as with the output weights.
    static __m128d mulAdd(__m128d a, __m128d b, __m128d c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
    static __m128d mulSub(__m128d a, __m128d b, __m128d c) { return _mm_sub_pd(_mm_mul_pd(a, b), c); }
    // Not-less-or-equal is also true for NaN, so a NaN counts as above and sends the block to the
    // limited steps.
    static bool anyAbove(__m128d a, __m128d b) { return _mm_movemask_pd(_mm_cmpnle_pd(a, b)) != 0; }
    static __m128d magnitude(__m128d v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }

    // The largest magnitudes of a plane's rows of eight lanes, four to a vector.
    struct Magnitudes {
        __m128i half[2];
    };
    static Magnitudes noMagnitudes() { return {{_mm_setzero_si128(), _mm_setzero_si128()}}; }
    static Magnitudes largerMagnitudes(Magnitudes m, const int32_t* row) {
        for (int h = 0; h < 2; ++h) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * h));
            const __m128i sign = _mm_srai_epi32(x, 31);
            // With sign -1 this negates: -5 xor -1 is 4, and 4 less -1 is 5. With sign 0 it
            // changes nothing.
            const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
            const __m128i larger = _mm_cmpgt_epi32(magnitude, m.half[h]);
            // SSE2 has no signed 32-bit maximum, so the comparison mask picks the larger.
            m.half[h] = _mm_or_si128(_mm_and_si128(larger, magnitude), _mm_andnot_si128(larger, m.half[h]));
        }
        return m;
    }
    static void storeMagnitudes(int32_t* p, Magnitudes m) {
        for (int h = 0; h < 2; ++h) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * h), m.half[h]);
    }

    // The outputs go through the out rows only.
    static constexpr bool kMovesWords = false;

    static __m128d modeOf(const int32_t* mode) {
        // Keeping the low two bits makes every mode 0 to 3, so exactly one select mask is set per
        // lane.
        return _mm_cvtepi32_pd(
            _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mode)), _mm_set1_epi32(3)));
    }
    static __m128d equal(__m128d a, __m128d b) { return _mm_cmpeq_pd(a, b); }
    static __m128d where(__m128d mask, __m128d v) { return _mm_and_pd(mask, v); }
    static Modes modes(__m128d mode) {
        Modes m;
        for (int k = 0; k < 4; ++k) m.select[k] = _mm_cmpeq_pd(mode, _mm_set1_pd(k));
        return m;
    }
    static __m128d select(const Modes& m, __m128d lp, __m128d bp, __m128d hp, __m128d difference) {
        return _mm_or_pd(_mm_or_pd(_mm_and_pd(m.select[0], lp), _mm_and_pd(m.select[1], bp)),
                         _mm_or_pd(_mm_and_pd(m.select[2], hp), _mm_and_pd(m.select[3], difference)));
    }
};

}  // namespace

// Two groups make 2 x 4 = 8 chains, all that runChains has room for, so count must not exceed 2.
void runSse2(GroupJob* jobs, int count, int n) {
    runChains<Sse2>(jobs, count, n);
}

void run(GroupJob* jobs, int count, int n) {
    // The check comes first because AVX2 instructions fault on a processor without them.
    if (synth::hasAvx2AndFma()) {
        runAvx2(jobs, count, n);
    } else {
        runSse2(jobs, count, n);
    }
}

}  // namespace gs88::filter_lanes
