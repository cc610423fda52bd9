#pragma once
// The table of the 65 insertion effect types: Thru first, then the 64 effect types in ascending MSB/LSB order.

#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88 {

inline constexpr size_t kInsertionTypeCount = 65;

// All 65 descriptors in their fixed order.
std::span<const InsertionTypeDescriptor* const> insertionTypeTable();

// The type the unit selects for a requested number: the first descriptor with that MSB and LSB, 02 0C standing
// for 03 00; Thru when none matches.
const InsertionTypeDescriptor& findInsertionType(uint8_t msb, uint8_t lsb);

}  // namespace gs88
