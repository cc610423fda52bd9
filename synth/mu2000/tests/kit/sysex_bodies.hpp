#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace smu2000::testing {

// SysEx bodies (without F0 and F7) as a sequencer would send them to the module.

// A Yamaha bulk dump 43 0n mm, byte count, address, data and its checksum; a checksum_error is added to the right
// checksum (modulo 128).
std::vector<uint8_t> yamaha_bulk_dump(uint8_t device, uint8_t model, uint8_t high, uint8_t mid, uint8_t low,
                                      std::span<const uint8_t> data, uint8_t checksum_error = 0);

// A Yamaha parameter change 43 1n mm, the address and the data.
std::vector<uint8_t> yamaha_parameter_change(uint8_t device, uint8_t model, uint8_t high, uint8_t mid, uint8_t low,
                                             std::span<const uint8_t> data);

// A GS data set 41 10 42 12, the address, the data and the Roland checksum.
std::vector<uint8_t> gs_data_set(uint8_t high, uint8_t mid, uint8_t low, std::span<const uint8_t> data);

}  // namespace smu2000::testing
