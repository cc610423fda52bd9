#pragma once
// Stages built twice from one body: for the baseline instruction set and, marked PDSP_AVX2, for processors with
// AVX2, whose wider lanes the compiler's vectoriser then uses in the per-sample loops. Helpers marked PDSP_BODY
// are inlined into both builds.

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
