#pragma once
// One step of a voice's state-variable filter and its amplitude, shared by the per-sample step and the block
// filter pass so that both give the same bits.

#include <algorithm>
#include <cstdint>

namespace gs88::svf {

inline int32_t clamp24(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -0x800000, 0x7FFFFF));
}

// Product of a 20-bit coefficient and a 24-bit state in 2^-19, rounded toward zero; it needs 64 bits.
inline int64_t scaled19(int64_t coefficient, int64_t state) {
    return (coefficient * state) / (int64_t{1} << 19);
}

// The state limits: values below -0x7FFFFF become -0x800000, above 0x7FFFFE 0x7FFFFF.
inline int32_t limitState(int64_t v) {
    if (v < -0x7FFFFF) return -0x800000;
    if (v > 0x7FFFFE) return 0x7FFFFF;
    return static_cast<int32_t>(v);
}

inline int32_t limitHighPass(int64_t v) {
    if (v < -0x7FFFFF) return -0x7FFFFF;
    if (v > 0x7FFFFE) return 0x7FFFFF;
    return static_cast<int32_t>(v);
}

struct Step {
    int32_t lowPass;
    int32_t bandPass;
    int32_t output;
};

// f: cutoff coefficient, q: damping, both with their low four bits cleared; mode 0 low-pass, 1 band-pass,
// 2 high-pass, 3 high-pass minus low-pass.
inline Step step(int32_t input, int32_t lowPass, int32_t bandPass, int32_t mode, int32_t f, int32_t q) {
    const int32_t lp = limitState(lowPass + scaled19(f, bandPass));
    const int32_t hp = limitHighPass(int64_t{input} - (scaled19(q, bandPass) + lp));
    const int32_t bp = limitState(bandPass + scaled19(f, hp));
    int32_t out = lp;
    if (mode == 1) out = bp;
    if (mode == 2) out = hp;
    if (mode == 3) out = clamp24(int64_t{hp} - lp);
    return {lp, bp, out};
}

inline int32_t amplified(int32_t amplitude, int32_t filterOutput) {
    return clamp24((int64_t{amplitude} * 16 * filterOutput) / (int64_t{1} << 19));
}

}  // namespace gs88::svf
