#pragma once
// The control-ROM tables the insertion effects' coefficient steps read: 224 by the steps' table fields, and four
// (224 to 227) read by the band and pitch step kinds. Every element is an unsigned byte or big-endian word.

#include <array>
#include <cstddef>

#include "synth/gs88/rom/control_rom.hpp"

namespace gs88 {

inline constexpr size_t kInsertionRomTableCount = 228;
inline constexpr size_t kStepTableCount = 224;  // the tables a step's sourceTable or lookupTable may name
inline constexpr size_t kBandTable = 224;
inline constexpr size_t kPitchFineTable = 225;
inline constexpr size_t kPitchScaleTable = 226;
inline constexpr size_t kPitchCoarseTable = 227;

// Table `index` (0 to 227).
const RomTable& insertionRomTable(size_t index);

}  // namespace gs88
