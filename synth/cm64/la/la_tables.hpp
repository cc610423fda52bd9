#pragma once
// Read-only tables of the LA sound generator's log-domain arithmetic, shared by every partial bank.

#include <array>
#include <cstdint>

struct LaTables {
    std::array<uint16_t, 513> exp;             // 2^(i/512) * 4096, 4096 .. 8192
    std::array<uint16_t, 512> sine_log;        // -1024 * log2(sin), capped at 8191
    std::array<uint16_t, 1024> half_sine_log;  // sine_log mirrored over a half period
    std::array<uint16_t, 16384> level_amp;     // level (1024 steps per octave) to linear amplitude
    std::array<uint16_t, 16384> level_amp_half;
    std::array<uint32_t, 7168> slope;
    std::array<uint16_t, 4096> pw_threshold;
    // For the vector renderers' 32-bit gathers: half_sine_log widened, and the mantissas level_amp is built
    // from, level_amp[j] being (level_amp_mantissa[j & 1023] << (j >> 10)) >> 14. Both fit in the first-level
    // cache beside the rest of a block's work, where a widened level_amp would not.
    std::array<uint32_t, 1024> half_sine_log_wide;
    std::array<uint32_t, 1024> level_amp_mantissa;
};

// Built once per process on first use.
const LaTables& la_build_tables();

// exp read at 1/8-step resolution: the base of the pitch, rate and threshold conversions.
inline uint32_t la_exp_interpolated(const LaTables& t, uint32_t k, uint32_t eighths) {
    return t.exp[k] + (((uint32_t(t.exp[k + 1]) - t.exp[k]) * eighths) >> 3);
}
