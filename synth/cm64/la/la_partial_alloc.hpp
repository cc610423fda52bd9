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

struct LaController;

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
