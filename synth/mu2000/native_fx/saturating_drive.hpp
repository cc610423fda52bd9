#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/program_rom.hpp"

namespace smu2000::native_fx {

// Eight gain stages, each clipped to the 24-bit range; the tapped sum of the last five, progressively harder
// clipped copies forms a soft clipping curve. in and out may be the same array.
void saturating_drive(const std::array<float, 8>& stage_gains, const std::array<float, 5>& tap_weights, const float* in,
                      float* out, int32_t n);

// The drive settings of a drive parameter pd, an output-level index pl and an edge value pe (its low byte sets how
// hard the later stages clip); stage_gains[0] is left alone. connected: the block returns fully wet to the system,
// so the level skips the sqrt(2) step.
struct drive_targets {
    std::array<float, 8>& stage_gains;
    std::array<float, 5>& tap_weights;
    float& drive_level;
};
void set_drive(const program_rom& rom, bool connected, uint16_t pd, uint16_t pl, uint16_t pe,
               const drive_targets& targets);

// The level after the ladder of the drive-and-delay families: output-level float pl over a divisor that follows
// the first-stage word j up to drive 10, halved, and raised by sqrt(2) unless connected.
float drive_level_of_word(const program_rom& rom, bool connected, uint16_t pd, int64_t j, int64_t pl);

// The first-stage word of a drive parameter: 704 to 32767 over 0 to 127.
inline int64_t drive_word(uint16_t pd) {
    return int64_t{pd} * 32063 / 127 + 704;
}

// The tap weight of the drive ladders, 6553/32768: five taps average.
inline constexpr float drive_tap_weight = 6553.0f / 32768.0f;

// 32767 / (((((x + 1) x + 1) x + 1) x + 1) / 5) as a 16-bit value: the gain that brings the sum of the five taps of
// a ladder whose later stages each multiply by x back to full scale.
int16_t ladder_normaliser(float x);

}  // namespace smu2000::native_fx
