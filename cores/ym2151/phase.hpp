#pragma once
// The phase generator: from the key code, key fraction, the LFO's pitch modulation, DT2, DT1 and MUL to the
// per-sample phase step of one operator. The chip accumulates phase in 20 bits, 2^-20 of a cycle per unit;
// the engine keeps that accumulator in the top 20 bits of a 32-bit word (the low 12 always zero), so it
// wraps exactly as the chip's does and its top 10 bits address the sine.

#include <array>
#include <cstdint>

namespace ym2151 {

// A pitch as a linear count of 1/64 semitones from C# of octave 0 (the key code's three unused note codes
// per octave squeezed out), so offsets in semitone fractions can be added across note and octave borders.
using KeyPosition = int32_t;

inline constexpr KeyPosition kKeyPositionsPerOctave = 12 * 64;
inline constexpr KeyPosition kLastKeyPosition = 8 * kKeyPositionsPerOctave - 1;

// KC (octave in bits 4-6, note code in bits 0-3) and KF (bits 2-7 of register 0x30) to a key position.
// The unused note codes 3, 7, 11 and 15 sound as the note code above them.
KeyPosition keyPosition(uint8_t keyCode, uint8_t keyFraction);

// The offset DT2 (0-3) adds to the key position: 0, 600, 781 and 950 cents.
KeyPosition coarseDetune(uint8_t dt2);

// The offset the LFO's signed pitch value (-128..127, already scaled by PMD) makes at sensitivity PMS
// (0-7): full scale is 0, 5, 10, 20, 50, 100, 400 and 700 cents.
inline KeyPosition pitchModulation(int32_t lfoPitch, uint8_t pms) {
    // Per PMS in 1/1024 of a key position step per unit of LFO value, so that the full value 127 reaches the
    // sensitivity's range: 5 cents is 3.2 steps, 3.2 * 1024 / 127 = 25.8.
    constexpr std::array<int32_t, 8> kPitchDepth = {0, 26, 52, 103, 258, 516, 2064, 3612};
    return lfoPitch * kPitchDepth[pms & 7] / 1024;
}

// DT1 (bits 0-1 amount, bit 2 negative) as a signed change of the phase step in 2^-20 of a cycle, chosen by
// the KC register's top five bits.
int32_t fineDetune(uint8_t dt1, uint8_t keyCode);

// Phase steps of the top block (octave 7) by semitone and fraction, in 2^-20 of a cycle per sample.
extern const std::array<uint32_t, kKeyPositionsPerOctave> kOctaveSevenSteps;

inline constexpr uint32_t kPhaseUnitShift = 12;  // from the chip's 20-bit phase unit to the engine's 32-bit one
inline constexpr uint32_t kPhaseMask = (1u << 20) - 1;

// The phase step of an operator at a key position (DT2 and pitch modulation included; held to the key
// range), with its fine detune and MUL (0 halves, 1-15 multiply), in the engine's 32-bit phase unit.
// As on the chip, the step is formed for the top block and shifted down to the note's block, dropping the
// low bits, so low blocks run slightly flat; DT1 is added after that shift and MUL applied last.
inline uint32_t phaseStep(KeyPosition position, int32_t detune, uint8_t mul) {
    const KeyPosition held = position < 0 ? 0 : position > kLastKeyPosition ? kLastKeyPosition : position;
    const uint32_t octave = static_cast<uint32_t>(held) / kKeyPositionsPerOctave;
    const int32_t base =
        static_cast<int32_t>(kOctaveSevenSteps[static_cast<uint32_t>(held) % kKeyPositionsPerOctave] >> (7 - octave));
    const uint32_t detuned = static_cast<uint32_t>(base + detune < 0 ? 0 : base + detune);
    const uint32_t multiple = mul & 15;
    const uint32_t step = multiple == 0 ? detuned >> 1 : detuned * multiple;
    return (step & kPhaseMask) << kPhaseUnitShift;
}

}  // namespace ym2151
