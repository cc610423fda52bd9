// The filter pass four lanes to a vector; built for AVX2 with FMA and chosen at run time.

#include <immintrin.h>

#include "synth/common/lane_transpose.hpp"
#include "synth/gs88/voice/filter_chains.hpp"
#include "synth/gs88/voice/filter_lanes.hpp"

namespace gs88::filter_lanes {

namespace {

// The operations runChains is instantiated with here, as static functions over four doubles. A
// group's eight lanes take two such vectors, lanes 0 to 3 and lanes 4 to 7.
struct Avx2 {
    using Vector = __m256d;
    static constexpr int kWidth = 4;

    struct Modes {
        __m256d select[3];  // sign set in the lanes of filter mode 1, 2, 3
    };

    static __m256d load(const int32_t* p) {
        return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Rounds toward zero as it converts, so -1.5 is stored as -1. The values must fit 32 bits: one
    // beyond them is stored as INT32_MIN.
    static void storeTruncated(int32_t* p, __m256d v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvttpd_epi32(v));
    }
    static __m256d loadDoubles(const double* p) { return _mm256_loadu_pd(p); }
    static void storeDoubles(double* p, __m256d v) { _mm256_storeu_pd(p, v); }
    static __m256d broadcast(double v) { return _mm256_set1_pd(v); }
    static __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
    static __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
    static __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
    static __m256d truncate(__m256d v) { return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    // Needs low <= high. The maximum returns its second operand when v is NaN, so a NaN comes out
    // as low.
    static __m256d clamp(__m256d v, __m256d low, __m256d high) { return _mm256_min_pd(_mm256_max_pd(v, low), high); }
    static __m256d max(__m256d a, __m256d b) { return _mm256_max_pd(a, b); }
    // Rounds once, after the sum; while the product is exact, this gives the same bits as mul
    // followed by add.
    static __m256d mulAdd(__m256d a, __m256d b, __m256d c) { return _mm256_fmadd_pd(a, b, c); }
    static __m256d mulSub(__m256d a, __m256d b, __m256d c) { return _mm256_fmsub_pd(a, b, c); }
    // True where a <= b fails in at least one lane. The unordered comparison also holds for a NaN,
    // which thus counts as above the bound instead of passing under it.
    static bool anyAbove(__m256d a, __m256d b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_NLE_UQ)) != 0; }
    // Only the sign bit is set in -0.0, so clearing that bit leaves the magnitude.
    static __m256d magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

    // The largest magnitudes of a plane's rows of eight lanes.
    using Magnitudes = __m256i;
    static __m256i noMagnitudes() { return _mm256_setzero_si256(); }
    static __m256i largerMagnitudes(__m256i m, const int32_t* row) {
        return _mm256_max_epi32(m, _mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))));
    }
    static void storeMagnitudes(int32_t* p, __m256i m) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), m); }

    // Eight lanes' words, moved into the lanes' rows eight rows at a time.
    static constexpr bool kMovesWords = true;
    using Words = __m256i;
    static __m256i wordsOf(__m256d low, __m256d high) {
        // The intrinsic takes its high half first; lanes 0 to 3 still land in the low four words,
        // in the order of a row.
        return _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
    }
    static __m256i loadWords(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void storeWords(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // rows[j][at + k] = lane j of words[k].
    static void storeTransposed(__m256i (&words)[8], int32_t* const (&rows)[8], int at) {
        // Works in place, so the caller's words are used up: words[k] held one row of eight lanes,
        // and words[j] now holds lane j over eight successive rows.
        synth::transposeEightByEight(words);
        for (int j = 0; j < 8; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[j] + at), words[j]);
    }

    // Keeps the low two bits, so a mode of 6 counts as 2. As doubles, the modes compare into masks
    // as wide as the lanes they select.
    static __m256d modeOf(const int32_t* mode) {
        return _mm256_cvtepi32_pd(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mode)), _mm_set1_epi32(3)));
    }
    static __m256d equal(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static __m256d where(__m256d mask, __m256d v) { return _mm256_and_pd(mask, v); }
    static Modes modes(__m256d mode) {
        Modes m;
        for (int k = 1; k < 4; ++k) m.select[k - 1] = _mm256_cmp_pd(mode, _mm256_set1_pd(k), _CMP_EQ_OQ);
        return m;
    }
    // Mode 0 sets no mask and keeps the low-pass. At most one mask is set in a lane, so the order
    // of the blends does not matter.
    static __m256d select(const Modes& m, __m256d lp, __m256d bp, __m256d hp, __m256d difference) {
        __m256d filtered = _mm256_blendv_pd(lp, bp, m.select[0]);
        filtered = _mm256_blendv_pd(filtered, hp, m.select[1]);
        return _mm256_blendv_pd(filtered, difference, m.select[2]);
    }
};

}  // namespace

// Executes AVX2 and FMA instructions, so the processor must have both before this is called.
void runAvx2(GroupJob* jobs, int count, int n) {
    runChains<Avx2>(jobs, count, n);
}

}  // namespace gs88::filter_lanes
