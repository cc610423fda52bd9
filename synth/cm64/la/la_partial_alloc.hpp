#pragma once
// The allocation of partials to a note from the controller's free list: a free pair for a coupled structure, a
// victim note cut by the partial reserves when too few are free, and the note's chain of partials started.

#include <cstdint>

#include "synth/cm64/la/la_part_memory.hpp"
#include "synth/cm64/la/la_partial_free.hpp"

// A note being started: its part, key as stored with the note, velocity and timbre; `waiting` stays set while
// the partials of `wait_slot` are being cut to make room for it.
struct LaNoteContext {
    int part;
    uint8_t key;
    uint8_t velocity;
    uint8_t waiting;
    int wait_slot;
    const LaTimbre* timbre;
    const LaRhythmKey* rhythm;
};

// Starts the note when enough partials are free; otherwise cuts the victim's partials and returns true (wait
// for `wait_slot`), or drops the note when no victim may be cut.
bool la_allocate(const LaControlRomMap& map, LaControllerState& state, LaCommandQueue& queue, LaNoteContext& note);

// The note slot to cut for a note of the requesting part, by the partial reserves; -1 when none may be cut.
int la_choose_victim(const LaControllerState& state, int part);

void la_start_note(const LaControlRomMap& map, LaControllerState& state, LaCommandQueue& queue,
                   const LaNoteContext& note);

// Queues the fast fade of every partial of a note slot.
void la_cut_note(LaControllerState& state, LaCommandQueue& queue, int slot);
