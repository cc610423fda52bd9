#pragma once
// The generator's control steps that both the per-sample path and the block path take, inline so that the block
// loop runs them without a call: the ramp step of the level, damping, cutoff and pitch, and the pitch conversion.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {

namespace control_steps {

inline constexpr std::array<int32_t, 4> kRateMasks{0, 7, 31, 127};
inline constexpr std::array<int32_t, 4> kDitherBits{0, 3, 5, 7};
inline constexpr int32_t kMax18 = 0x3FFFF;
inline constexpr int32_t kMax20 = 0xFFFFF;

inline const std::array<int32_t, 257> kExp2 = [] {
    std::array<int32_t, 257> table{};
    for (int i = 0; i <= 256; ++i) table[i] = static_cast<int32_t>(std::lround(std::exp2(i / 256.0) * 16384.0));
    return table;
}();

// The interpolated log value of both conversions: a mantissa in 2^-? with the octave still to apply.
inline int32_t logMantissa(int32_t x) {
    const int32_t i = (x >> 6) & 0xFF;
    const int32_t f = x & 63;
    return ((f * kExp2[i + 1]) >> 2) + (((64 - f) * kExp2[i]) >> 2);
}

inline int32_t incrementOf(int32_t x) {
    if (x == 0) return 0;
    return (logMantissa(x) >> 1) >> (15 - (x >> 14));
}

inline int32_t coefficientOf(int32_t x) {
    if (x == 0) return 0;
    return ((logMantissa(x) * 2) >> (15 - (x >> 14))) & 0xFFFFE;
}

// The 20-bit sign extension of a linear ramp's step; the products wrap in 32 bits.
inline int32_t linearStepOf(int32_t d, int32_t rate) {
    const uint32_t product = static_cast<uint32_t>(d >> 3) * static_cast<uint32_t>(rate);
    const uint32_t step = ((static_cast<uint32_t>(static_cast<int32_t>(product) >> 9)) & 0xFFFFE) | (d > 0 ? 1u : 0u);
    return static_cast<int32_t>(step << 12) >> 12;
}

inline int32_t exponentialStep(int32_t value, int32_t target, int32_t rate, int32_t nudge) {
    const int32_t d = target - value;
    int32_t n = value + (((d >> 3) * rate) >> 10);
    if ((d > 0 && n < target) || (rate == 0 && d != 0)) n += nudge;
    return std::clamp(n, 0, kMax18);
}

inline int32_t linearMove(int32_t value, int32_t target, int32_t step, int32_t nudge) {
    const int32_t n = value + (((value < target ? nudge : 0) + step) >> 1);
    return value < target ? std::min(n, target) : std::max(n, target);
}

}  // namespace control_steps

inline void VoiceGenerator::rampStep(GroupState& g, int j, int i, uint32_t t) {
    using namespace control_steps;
    const int32_t s = g.rateShift[i][j];
    if ((kRateMasks[s] & static_cast<int32_t>(t >> 3)) != 0) return;
    const int32_t u = ((t >> 3) >> kDitherBits[s]) & 1 ? 0 : 1;
    int32_t& value = g.value[i][j];
    const int32_t target = g.target[i][j];
    const int32_t rate = g.rate[i][j];
    const bool linear = i >= kCutoff && g.rampMode[i][j] == 1;
    if (g.hold[i][j] != 0) {
        if (linear && g.targetChanged[i][j] != 0) {
            g.linearStep[i][j] = linearStepOf(target - value, rate);
            g.targetChanged[i][j] = 0;
        }
        return;
    }
    if (!linear) {
        const int32_t d = target - value;
        if (i == kDamping) {
            int32_t n = value + ((((d / 4) >> 3) * rate >> 10) << 2);
            if ((d > 0 && n < target) || (rate == 0 && d != 0)) n += 2;
            value = std::clamp(n, 0, kMax20) & ~1;
        } else {
            value = exponentialStep(value, target, rate, u);
        }
        g.targetChanged[i][j] = 0;
        return;
    }
    if (g.targetChanged[i][j] != 0) {
        g.linearStep[i][j] = linearStepOf(target - value, rate);
        g.targetChanged[i][j] = 0;
    } else if (value != target) {
        value = linearMove(value, target, g.linearStep[i][j], u);
    }
}

inline void VoiceGenerator::levelStep(GroupState& g, int j, uint32_t t) {
    rampStep(g, j, kLevel, t);
}

inline void VoiceGenerator::pitchStep(GroupState& g, int j, uint32_t t) {
    g.increment[j] = control_steps::incrementOf(g.value[kPitch][j]);
    rampStep(g, j, kPitch, t);
}

}  // namespace gs88
