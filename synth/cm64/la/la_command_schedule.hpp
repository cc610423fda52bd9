#pragma once
// How the controller's commands reach the sound generator: queued as items with the sample from which they may
// act (the block after the firmware issued them, and never before the partial's earlier commands), or applied
// at once while the generator's events are serviced.

#include <cstdint>

#include "synth/cm64/la/la_controller.hpp"
#include "synth/cm64/la/la_synth.hpp"

enum LaHandOverKind : uint8_t {
    kLaFromPartialService = 0,
    kLaHoldPartial = 1,  // the partial's later commands wait one block
    kLaFromEvent = 2,
    kLaFromMessage = 3,
};

// Told of every command before it is applied or queued; nothing in the system sets one.
struct LaSynthObserver {
    void (*command)(LaSynthObserver* self, uint64_t time, uint8_t kind, const LaSynthCommand* command);
};

// Queues one command handed over at controller time T.
void la_schedule_command(LaSynth& synth, uint64_t time, uint8_t kind, const LaSynthCommand& command);

// Hands every queued command over at time T and empties the queue.
void la_hand_over_queue(LaController& controller, uint64_t time, uint8_t kind);

// Hands the queue over with the cost of n released partials spread across its commands; returns the new time.
uint64_t la_hand_over(LaController& controller, uint64_t time, uint32_t released);

// During an event service: a partial command waits behind the partial's queued commands, anything else acts now.
void la_apply_or_defer(LaSynth& synth, uint64_t time, const LaSynthCommand& command);
