#pragma once
// Stages built twice from one body: for the baseline instruction set and, marked PDSP_AVX2, for processors with
// AVX2, whose wider lanes the compiler's vectoriser then uses in the per-sample loops. Helpers marked PDSP_BODY
// are inlined into both builds.

#include <cstdint>
#include <cstring>

#define PDSP_BODY [[gnu::always_inline]] inline
#if defined(__x86_64__)
#define PDSP_AVX2 __attribute__((target("avx2")))
#else
#define PDSP_AVX2
#endif

// True on a processor that runs the PDSP_AVX2 builds, unless limited to the baseline.
bool pdsp_have_avx2();

// While `on`, every stage runs its baseline build: lets the equivalence tests run both builds on one processor.
void pdsp_limit_to_baseline(bool on);

// Copies n words eight at a time: the rows are too short for a library copy to pay.
PDSP_BODY void pdsp_copy_lanes(const int32_t* from, uint32_t n, int32_t* to) {
    using Lanes = int32_t __attribute__((vector_size(32)));
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes v;
        std::memcpy(&v, from + i, sizeof v);
        std::memcpy(to + i, &v, sizeof v);
    }
    for (; i < n; ++i) to[i] = from[i];
}
