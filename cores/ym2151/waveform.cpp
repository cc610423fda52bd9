#include "cores/ym2151/waveform.hpp"

#include "cores/ym2151/constexpr_math.hpp"

namespace ym2151 {
namespace {

// A quarter wave of 256 steps sampled at the middle of each step, so no entry is exactly zero; the other
// three quarters mirror it.
constexpr uint16_t quarterSineLog(uint32_t step) {
    const double angle = (2.0 * step + 1.0) * cmath::kPi / 1024.0;
    return static_cast<uint16_t>(cmath::roundToInt(-cmath::log2(cmath::sine(angle)) * 256.0));
}

// The power table's mantissa: 2^(-fraction) over one factor of two, as an 11-bit value; each further
// factor of two is a right shift.
constexpr int32_t powerMantissa(uint32_t fraction) {
    return static_cast<int32_t>(cmath::roundToInt(1024.0 * cmath::exp2((255.0 - fraction) / 256.0)));
}

constexpr WaveTables buildWaveTables() {
    WaveTables tables{};
    for (uint32_t phase = 0; phase < 1024; ++phase) {
        const uint32_t quarter = (phase & 256) ? 255 - (phase & 255) : (phase & 255);
        const uint32_t negative = (phase & 512) ? kNegativeHalf : 0;
        tables.sineLog[phase] = static_cast<uint16_t>(quarterSineLog(quarter) + negative);
    }
    for (uint32_t level = 0; level < kNegativeHalf; ++level) {
        const uint32_t octaves = level >> 8;
        const int32_t value = octaves < 16 ? (powerMantissa(level & 255) << 2) >> octaves : 0;
        tables.power[level] = static_cast<int16_t>(value);
        tables.power[level + kNegativeHalf] = static_cast<int16_t>(-value);
    }
    return tables;
}

constexpr bool silentFrom(const WaveTables& tables, uint32_t attenuation) {
    for (uint32_t level = attenuation << 2; level < kNegativeHalf; ++level) {
        if (tables.power[level] != 0 || tables.power[level + kNegativeHalf] != 0) return false;
    }
    return true;
}

}  // namespace

constexpr WaveTables kWaveTables = buildWaveTables();

static_assert(kWaveTables.power[0] == kOperatorPeak);
static_assert(kWaveTables.sineLog[255] == 0 && kWaveTables.sineLog[767] == kNegativeHalf);
static_assert(silentFrom(kWaveTables, kSilentAttenuation) && !silentFrom(kWaveTables, kSilentAttenuation - 1));
static_assert(kWaveTables.sineLog[0] + ((kMaxAttenuation + kMaxAmplitudeModulation) << 2) < kNegativeHalf);

}  // namespace ym2151
