#pragma once
// The operator's waveform: the chip keeps its sine as a logarithm and turns the sum of that logarithm and
// the operator's attenuation back into a linear value through a power table, so a level change costs an
// addition, not a multiply.

#include <algorithm>
#include <array>
#include <cstdint>

namespace ym2151 {

// Attenuation unit of the envelope, total level and amplitude modulation: 96 dB over 10 bits. Envelope and
// total level together are held to kMaxAttenuation; the LFO's amplitude modulation adds up to
// kMaxAmplitudeModulation on top, which the power table covers.
inline constexpr uint32_t kMaxAttenuation = 1023;
inline constexpr uint32_t kMaxAmplitudeModulation = 1020;
// Largest magnitude an operator produces (14-bit signed output).
inline constexpr int32_t kOperatorPeak = 8168;

inline constexpr uint32_t kNegativeHalf = 41 * 256;
// From this attenuation on an operator's sine is zero at every phase: the power table has fallen to zero.
// The noise square reaches zero only at kMaxAttenuation.
inline constexpr uint32_t kSilentAttenuation = 832;

struct WaveTables {
    // Indexed by the 10-bit phase: the sine's attenuation in 1/256 of a factor of two, plus kNegativeHalf for
    // the negative half wave.
    std::array<uint16_t, 1024> sineLog;
    // Indexed by the total attenuation in the same unit: the linear value, positive in the first
    // kNegativeHalf entries and negative after.
    std::array<int16_t, 2 * 41 * 256> power;
};

extern const WaveTables kWaveTables;

// One operator sample: `phase` is the 10-bit phase (modulation already added, any higher bits ignored),
// `attenuation` the operator's total attenuation in envelope units (0 loudest; at most kMaxAttenuation plus
// kMaxAmplitudeModulation).
inline int32_t sineOutput(uint32_t phase, uint32_t attenuation) {
    return kWaveTables.power[kWaveTables.sineLog[phase & 1023] + (attenuation << 2)];
}

// The noise generator replaces channel 8's last operator with a square whose sign is the noise bit. It
// bypasses the sine and power tables: its magnitude falls linearly with the attenuation (amplitude
// modulation included, held to kMaxAttenuation), two output units per envelope unit, 2046 at full level.
inline int32_t noiseOutput(bool noiseBit, uint32_t attenuation) {
    const int32_t magnitude = static_cast<int32_t>(kMaxAttenuation - std::min(attenuation, kMaxAttenuation)) * 2;
    return noiseBit ? magnitude : -magnitude;
}

}  // namespace ym2151
