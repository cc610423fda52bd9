#pragma once
// The controller's free list of partials: free pairs and free single partials are told apart, because coupled
// structures need the two partials of a real generator pair. A note's partials form a chain through the same
// links. Positions are twice the partial number; the partner of position x is x ^ 2.

#include <cstdint>

#include "synth/cm64/la/la_part_memory.hpp"

// Returns a partial to the free list: its pitch switched off with the given low byte, its part's counts
// lowered, a free partner joined into a pair, and the note slot freed with the note's last partial.
void la_free_partial(LaControllerState& state, LaCommandQueue& queue, int position, uint8_t pitch_low);

inline int la_partner(int position) {
    return position ^ 2;
}
