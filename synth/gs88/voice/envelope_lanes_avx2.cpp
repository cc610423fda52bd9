// The envelope step eight lanes to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/envelope_steps.hpp"

namespace gs88::envelope_lanes {

namespace {

// The eight-lane counterpart of Sse2: each operation must give the same lane results, or the two
// widths would drift apart.
struct Avx2 {
    using Vector = __m256i;

    // Unaligned, since plain int32_t arrays such as the mask rows promise no 32-byte boundary.
    static Vector load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int32_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vector set1(int32_t v) { return _mm256_set1_epi32(v); }
    static Vector zero() { return _mm256_setzero_si256(); }
    static Vector bitAnd(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static Vector bitOr(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static Vector andNot(Vector a, Vector b) { return _mm256_andnot_si256(a, b); }
    static Vector bitNot(Vector a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
    static Vector cmpeq(Vector a, Vector b) { return _mm256_cmpeq_epi32(a, b); }
    static Vector cmpgt(Vector a, Vector b) { return _mm256_cmpgt_epi32(a, b); }
    static Vector add(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
    static Vector sub(Vector a, Vector b) { return _mm256_sub_epi32(a, b); }
    static Vector madd(Vector a, Vector b) { return _mm256_madd_epi16(a, b); }
    template <int kShift>
    static Vector srai(Vector a) {
        return _mm256_srai_epi32(a, kShift);
    }
    template <int kShift>
    static Vector slli(Vector a) {
        return _mm256_slli_epi32(a, kShift);
    }
    // The blend takes its second operand where the mask is set, hence b before a.
    static Vector pick(Vector mask, Vector a, Vector b) { return _mm256_blendv_epi8(b, a, mask); }
    static Vector min(Vector a, Vector b) { return _mm256_min_epi32(a, b); }
    static Vector max(Vector a, Vector b) { return _mm256_max_epi32(a, b); }
    // testz yields 1 when a AND a is all zero, so the negation means some bit is set.
    static bool any(Vector a) { return !_mm256_testz_si256(a, a); }
};

}  // namespace

// The rows must start at lane 0, because eight lanes are read and written from each pointer. Bit i
// of run selects lane i, and bit i of the result reports that it finished with segmentDone still
// clear before.
int stepWideAvx2(const envelope_steps::Rows& rows, const int32_t* rateMask, const int32_t* ditherMask,
                 const bool* modes, int run, uint32_t t) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    // Spreads the bits into lane masks: run = 5 matches 1 in lane 0 and 4 in lane 2, while the
    // other lanes compare 0 with their bit and stay clear.
    const __m256i lanes = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(run), bits), bits);
    const envelope_steps::Shape<Avx2> shape{Avx2::load(rateMask), Avx2::load(ditherMask), modes[0], modes[1], modes[2]};
    const __m256i finished = envelope_steps::step<Avx2>(rows, lanes, t, shape);
    // Collects each lane's top bit, so the finished masks must be all ones or zeros.
    return _mm256_movemask_ps(_mm256_castsi256_ps(finished));
}

}  // namespace gs88::envelope_lanes
