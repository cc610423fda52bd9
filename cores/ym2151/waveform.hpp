#pragma once
// The operator's waveform: the chip keeps its sine as a logarithm and turns the sum of that logarithm and
// the operator's attenuation back into a linear value through a power table, so a level change costs an
// addition, not a multiply.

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

struct WaveTables {
    // Indexed by the 10-bit phase: bits 0-14 the sine's attenuation in 1/256 of a factor of two,
    // the sign bit that of the half wave.
    std::array<int16_t, 1024> sineLog;
    // Indexed by the total attenuation in the same unit: the linear magnitude.
    std::array<int16_t, 41 * 256> power;
};

extern const WaveTables kWaveTables;

// One operator sample: `phase` is the 10-bit phase (modulation already added, any higher bits ignored),
// `attenuation` the operator's total attenuation in envelope units (0 loudest; at most kMaxAttenuation plus
// kMaxAmplitudeModulation).
inline int32_t sineOutput(uint32_t phase, uint32_t attenuation) {
    const int32_t entry = kWaveTables.sineLog[phase & 1023];
    const int32_t magnitude = kWaveTables.power[static_cast<uint32_t>(entry & 0x7FFF) + (attenuation << 2)];
    const int32_t sign = entry >> 15;  // 0 or -1
    return (magnitude ^ sign) - sign;
}

// The noise generator replaces channel 8's last operator with a square of the envelope's level whose sign
// is the noise bit.
inline int32_t noiseOutput(bool noiseBit, uint32_t attenuation) {
    const int32_t magnitude = kWaveTables.power[attenuation << 2];
    return noiseBit ? magnitude : -magnitude;
}

}  // namespace ym2151
