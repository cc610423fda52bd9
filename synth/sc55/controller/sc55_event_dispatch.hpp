#pragma once
// Event dispatch: one due event of the ring becomes part commands, a channel-message change, a step of the
// SysEx assembly or a GS parameter write. What cannot be carried out yet stays at the head of the ring.

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/controller/sc55_dispatch_result.hpp"

// `from_tick` is 1 when the per-tick part work dispatches (the only road for the Active Sensing timeout,
// and the one on which a GS reset finds the controller quiet).
uint32_t sc55_controller_dispatch(Sc55Controller& controller, const Sc55Event& event, uint8_t from_tick);

struct Sc55QueueResult {
    uint32_t code;
    uint8_t handled;
};

Sc55QueueResult sc55_queue_controller(Sc55Controller& controller, const Sc55Event& event);
uint32_t sc55_program_change(Sc55Controller& controller, const Sc55Event& event);
uint32_t sc55_queue_notes(Sc55Controller& controller, const Sc55Event& event);
// The velocity after a part's curve: 0 drops the note, -1 is a setting out of range.
int32_t sc55_velocity_curve(uint8_t depth, uint8_t offset, uint8_t velocity);
