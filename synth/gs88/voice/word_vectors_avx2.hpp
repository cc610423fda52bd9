#pragma once
// Eight 32-bit words to and from memory at any alignment, for the voice kernels built for AVX2: include it only
// from a unit compiled with AVX2.

#include <immintrin.h>

#include <cstdint>

namespace gs88 {

inline __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace gs88
