#pragma once
// What the processor offers beyond the x86-64 baseline, asked once: every vector kernel picks its width by these.

namespace synth {

inline bool hasAvx() {
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
    return have;
}

inline bool hasAvx2() {
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return have;
}

// The AVX2 kernels whose products are fused also need FMA.
inline bool hasAvx2AndFma() {
    static const bool have = hasAvx2() && __builtin_cpu_supports("fma") != 0;
    return have;
}

inline bool hasSsse3() {
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return have;
}

}  // namespace synth
