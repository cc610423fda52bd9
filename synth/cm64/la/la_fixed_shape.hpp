#pragma once
// The fixed-wave record of an unswept synth partial for one block: its phase, and its filter shape from its
// first cutoff level, its level bytes, its shape byte and its group's first values. A held note keeps all of them from block to block, so
// the last block's shape is kept while none changed.

#include <cstdint>

#include "synth/cm64/la/la_synth.hpp"

// The resonance level a shape byte sets, before the cutoff's share.
inline int32_t la_resonance_base(uint8_t shape) {
    return (shape & 0x1F) != 0 ? ((shape & 0x1F) + 32) << 8 : 0;
}

// An odd partial of a ring pair takes its level from the pair, not from its group.
inline bool la_is_ring_partner(const LaPartialBank& bank, int p) {
    return (bank.wave[p] & 0x20) != 0 && (p & 1) != 0;
}

// The phase of an active partial at the bank's clock.
inline uint32_t la_partial_phase(const LaPartialBank& bank, int p) {
    const uint32_t elapsed = uint32_t(bank.clock - bank.phase_time[p]);
    return (bank.phase[p] + elapsed * bank.phase_step[p]) & 0x3FFFFFF;
}

// Sets bank.block[p].fixed for an active partial; block[p].first_cutoff must be set for the block.
void la_partial_fix_shape(LaPartialBank& bank, int p);
