#pragma once
// The phase generator: from the key code, key fraction, the LFO's pitch modulation, DT2, DT1 and MUL to the
// per-sample phase step of one operator. The phase is a 32-bit fraction of a cycle; its top 10 bits address
// the sine.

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

struct PhaseParams {
    KeyPosition position;  // key position with DT2 and pitch modulation applied (clamped by phaseStep)
    uint8_t keyCode;       // the KC register value, whose top five bits select the DT1 amount
    uint8_t dt1;           // bits 0-1 amount, bit 2 negative
    uint8_t mul;           // 0 halves, 1-15 multiply
};

uint32_t phaseStep(const PhaseParams& params);

}  // namespace ym2151
