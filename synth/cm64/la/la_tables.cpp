/*
 * Fills one LaTables behind a function-local static and hands out that same instance on each call.
 * The exponent table must come first, since halfStep and the threshold loop read it, and
 * level_amp_mantissa must precede the two level tables made from it.
 */
#include "synth/cm64/la/la_tables.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

// The exponent table read at half-step resolution; j counts 1024 steps per octave.
uint32_t halfStep(const LaTables& t, uint32_t j) {
    return la_exp_interpolated(t, (j >> 1) & 511, 4 * (j & 1));
}

void build(LaTables& t) {
    for (uint32_t i = 0; i <= 512; ++i) t.exp[i] = uint16_t(std::floor(std::exp2(i / 512.0) * 4096.0 + 0.5));
    for (uint32_t i = 0; i < 512; ++i) {
        // Sampling at i + 0.5 keeps the sine above zero and its logarithm finite; entry 0 would be
        // about 9573 and is capped.
        const double s = std::sin((i + 0.5) * std::numbers::pi / 1024.0);
        t.sine_log[i] = uint16_t(std::min(std::floor(-1024.0 * std::log2(s) + 0.5), 8191.0));
    }
    for (uint32_t k = 0; k < 1024; ++k) t.half_sine_log[k] = k < 512 ? t.sine_log[k] : t.sine_log[1023 - k];
    for (uint32_t j = 0; j < 1024; ++j) t.level_amp_mantissa[j] = halfStep(t, j);
    for (uint32_t j = 0; j < 16384; ++j) {
        const uint32_t v = t.level_amp_mantissa[j & 1023] << (j >> 10);
        // Level 2048 is the first with a nonzero amplitude: 4096 << 2 >> 14 = 1.
        t.level_amp[j] = uint16_t(v >> 14);
        t.level_amp_half[j] = uint16_t((v >> 9) >> 6);
    }
    for (uint32_t j = 0; j < 7168; ++j) t.slope[j] = (halfStep(t, j) << ((j >> 10) + 8)) >> 9;
    for (uint32_t n = 0; n < 4096; ++n) {
        // Thresholds fall from 32760 at n = 0 to 2049 at n = 4095.
        const uint32_t y = 16383 - 4 * n;
        const uint32_t threshold = la_exp_interpolated(t, (y >> 3) & 511, y & 7);
        t.pw_threshold[n] = uint16_t((threshold << (12 + (y >> 12))) >> 13);
    }
    std::copy(t.half_sine_log.begin(), t.half_sine_log.end(), t.half_sine_log_wide.begin());
}

}  // namespace

const LaTables& la_build_tables() {
    static const std::unique_ptr<LaTables> tables = [] {
        auto t = std::make_unique<LaTables>();
        build(*t);
        return t;
    }();
    return *tables;
}
