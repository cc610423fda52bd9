#pragma once
// Per-block preparation of a partial bank: the partials with an event inside the block (a ramp reaching its
// target, a PCM wave passing a boundary: the sound chip's interrupts), the group smoothers' values over the
// block, and each candidate partial's ramp parameters with an estimate of whether it can be heard at all.

#include <cstdint>

#include "synth/cm64/la/la_synth.hpp"

inline constexpr uint8_t kLaEventRamp0 = 0xC0;
inline constexpr uint8_t kLaEventRamp1 = 0xE0;
inline constexpr uint8_t kLaEventPcmBoundary = 0x40;
inline constexpr uint8_t kLaEventSecondBoundaryFirst = 0x20;

LaNextEvent la_partial_next_event(const LaPartialBank& bank, int p);
void la_bank_scan_events(LaPartialBank& bank, uint64_t limit_key);
void la_bank_track_groups(LaPartialBank& bank, int block_length);

// Fills the partial's block parameters; false when it cannot be heard in this block (it may then be flagged
// silent until a write touches it).
bool la_partial_prepare(LaPartialBank& bank, int p, int block_length);

// The 14-bit level of ramp r at sample j of the prepared block.
inline uint32_t la_block_level(const LaRampBlock& b, int j) {
    const uint32_t v = j < b.count ? b.value + uint32_t(j + 1) * uint32_t(b.step) : b.target;
    return ((v & b.mask) | b.or_bits) >> 12;
}
