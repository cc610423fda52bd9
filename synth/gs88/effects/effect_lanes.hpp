#pragma once
// Eight 32-bit lanes of AVX2 for the system effects' block kernels: Q13 and ramp products truncated towards zero
// as the per-sample arithmetic forms them, keeping the low 32 bits that the 29-bit wraps look at, and the wraps and
// saturations themselves. Only for functions compiled for AVX2 (GS88_AVX2), called where the processor has it.

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/gs88/effects/block_kernels.hpp"
#include "synth/gs88/effects/effect_arithmetic.hpp"

#define GS88_AVX2 __attribute__((target("avx2")))

namespace gs88::lanes {

using Lanes = __m256i;
constexpr int kLanes = 8;

inline int vectorLength(int n) {
    return (n + kLanes - 1) / kLanes * kLanes;
}

// The lanes of a vector that hold samples of the run, as a movemask's bits, for `left` samples still to come.
inline int laneMask(int left) {
    return left >= kLanes ? 0xFF : (1 << left) - 1;
}

GS88_AVX2 inline Lanes load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
GS88_AVX2 inline void put(int32_t* p, Lanes v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
GS88_AVX2 inline Lanes splat(int32_t v) {
    return _mm256_set1_epi32(v);
}
GS88_AVX2 inline Lanes add(Lanes a, Lanes b) {
    return _mm256_add_epi32(a, b);
}

// Four 64-bit products with the bias that makes a shift by S truncate them towards zero; the low 32 bits of each
// quotient are then exact.
template <int S>
GS88_AVX2 inline Lanes truncatedSum(Lanes p) {
    const Lanes negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
    return _mm256_add_epi64(p, _mm256_and_si256(negative, _mm256_set1_epi64x((int64_t{1} << S) - 1)));
}
// The even lanes' quotients into the low halves, the odd lanes' shifted straight into the high halves.
template <int S>
GS88_AVX2 inline Lanes evenAndOdd(Lanes evenSum, Lanes oddSum) {
    return _mm256_blend_epi32(_mm256_srli_epi64(evenSum, S), _mm256_slli_epi64(oddSum, 32 - S), 0xAA);
}
// a x b / 2^S per lane, truncated towards zero, in its low 32 bits: all that a wrapped sum keeps, and the whole
// quotient wherever that fits in 32 bits (a sample times a Q13 coefficient or a ramp value does).
template <int S>
GS88_AVX2 inline Lanes mulShift(Lanes a, Lanes b) {
    const Lanes even = truncatedSum<S>(_mm256_mul_epi32(a, b));
    const Lanes odd = truncatedSum<S>(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
    return evenAndOdd<S>(even, odd);
}
// The same for b's lanes taken as unsigned words (weights, never negative): the magnitudes' products shifted, then
// given a's sign.
template <int S>
GS88_AVX2 inline Lanes mulShiftUnsigned(Lanes a, Lanes b) {
    const Lanes x = _mm256_abs_epi32(a);
    const Lanes even = _mm256_srli_epi64(_mm256_mul_epu32(x, b), S);
    const Lanes odd = _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(b, 32)), 32 - S);
    return _mm256_sign_epi32(_mm256_blend_epi32(even, odd, 0xAA), a);
}
// The same by one value in every lane: the magnitudes' products shifted (rounding down), then given the product's
// sign, which truncates towards zero without a bias. Exact in the low 32 bits for every a and c, INT32_MIN included
// (its magnitude is 2^31 as an unsigned word).
template <int S>
GS88_AVX2 inline Lanes mulShiftBy(Lanes a, int32_t c) {
    const Lanes magnitude =
        splat(static_cast<int32_t>(c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c)));
    const Lanes x = _mm256_abs_epi32(a);
    const Lanes even = _mm256_srli_epi64(_mm256_mul_epu32(x, magnitude), S);
    const Lanes odd = _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), magnitude), 32 - S);
    const Lanes q = _mm256_sign_epi32(_mm256_blend_epi32(even, odd, 0xAA), a);
    return c < 0 ? _mm256_sub_epi32(_mm256_setzero_si256(), q) : q;
}
GS88_AVX2 inline Lanes mulQ13(Lanes a, int32_t coefficient) {
    return mulShiftBy<13>(a, coefficient);
}
// A Q13 product by one coefficient in a form chosen before a loop (withQ13), so that no vector asks which. A whole
// multiple of 2^13 (0 and unity among them, as most routing gains are) divides without a remainder: its product is
// the word times the multiple, whose low 32 bits are mulQ13's for every word.
struct WholeQ13 {
    Lanes multiple;
    GS88_AVX2 Lanes operator()(Lanes a) const { return _mm256_mullo_epi32(a, multiple); }
};
struct AnyQ13 {
    int32_t coefficient;
    GS88_AVX2 Lanes operator()(Lanes a) const { return mulQ13(a, coefficient); }
};
template <typename Loop>
GS88_AVX2 inline void withQ13(int32_t coefficient, Loop loop) {
    if (coefficient % 8192 == 0) {
        loop(WholeQ13{splat(coefficient / 8192)});
    } else {
        loop(AnyQ13{coefficient});
    }
}
// Several coefficients in one form: all whole multiples of 2^13, or all taken as any.
template <size_t N, typename Loop>
GS88_AVX2 inline void withQ13s(const std::array<int32_t, N>& coefficients, Loop loop) {
    bool whole = true;
    for (const int32_t c : coefficients) whole = whole && c % 8192 == 0;
    if (whole) {
        std::array<WholeQ13, N> products;
        for (size_t k = 0; k < N; ++k) products[k] = {splat(coefficients[k] / 8192)};
        loop(products);
    } else {
        std::array<AnyQ13, N> products;
        for (size_t k = 0; k < N; ++k) products[k] = {coefficients[k]};
        loop(products);
    }
}
GS88_AVX2 inline Lanes rampQ14(Lanes a, int32_t rampValue) {
    return mulShiftBy<14>(a, rampValue);
}
GS88_AVX2 inline Lanes wrap29(Lanes v) {
    return _mm256_srai_epi32(_mm256_slli_epi32(v, 3), 3);
}
GS88_AVX2 inline Lanes clamp24(Lanes v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, splat(fx::kSampleMin)), splat(fx::kSampleMax));
}
GS88_AVX2 inline Lanes satWrap(Lanes v) {
    return clamp24(wrap29(v));
}
GS88_AVX2 inline Lanes sext24(Lanes v) {
    return _mm256_srai_epi32(_mm256_slli_epi32(v, 8), 8);
}

using Run = int32_t[kRunWords];

}  // namespace gs88::lanes
