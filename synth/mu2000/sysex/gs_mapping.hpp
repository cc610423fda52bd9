#pragma once

#include <cstdint>
#include <span>

namespace smu2000 {

class native_engine;

// A GS data set (DT1) body, 41 1x 42 12, the address, the data and a checksum that is not tested. The engine has
// no GS memory: each supported address lands in the XG model, most as an internal XG parameter change. While the
// engine is in XG flavour only the GS reset is taken.
void handle_gs_dt1(native_engine& engine, std::span<const uint8_t> body);

// The GS reset: the system reset into GS flavour with the GS part, drum and reverb defaults.
void gs_reset(native_engine& engine);

// One byte of the GS patch common area 40 01 30-3F: reverb and chorus macros and settings.
void gs_patch_common(native_engine& engine, uint32_t low, uint8_t value);

// One byte of a GS part's parameters (40 1x yy) as the part's XG parameter.
void gs_part_param(native_engine& engine, int32_t part, uint32_t low, uint8_t value);

// The reverb parameters of the GS reverb character in use.
void gs_reverb_macro(native_engine& engine);

// The XG part of a GS part block: block 0 is part 9, blocks 1-9 parts 0-8, blocks 10-15 parts 10-15.
int32_t gs_block_part(uint32_t block);

}  // namespace smu2000
