#pragma once

#include <cstdint>

#include "synth/mu2000/native_fx/program_rom.hpp"

namespace smu2000::native_fx {

// The note lengths of the tempo-synchronised types: one big-endian float per parameter value.
inline constexpr uint32_t tempo_note_table = 1643136;

float tempo_note(const program_rom& rom, int64_t p);

// The LFO rate code (before rounding) that runs the control waveform at f: eight segments of 32 codes, each an
// octave of f with a halved slope, so that the segments join; 255 at and above the top segment.
float tempo_rate_code(float f);

// A tempo delay in tenths of a millisecond: the note length of parameter p at 24 units per beat.
int32_t tempo_time_tenths(const program_rom& rom, int64_t p);

}  // namespace smu2000::native_fx
