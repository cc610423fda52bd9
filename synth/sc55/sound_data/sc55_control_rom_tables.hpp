#pragma once
// Sizes of the control-ROM tables that the controller and the SoundFont import both read.

#include <cstddef>

inline constexpr size_t kSc55RhythmBlockSize = 16552;  // the program map and the rhythm sets
inline constexpr size_t kSc55RhythmSetSize = 1164;
inline constexpr size_t kSc55RhythmSets = 14;
inline constexpr size_t kSc55MelodicPresets = 128 * 128;  // bank x 128 + program
