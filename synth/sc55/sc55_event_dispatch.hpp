#pragma once
// Event dispatch: hands one due event of the ring to the controller's message handling.

#include "synth/sc55/sc55_controller.hpp"

enum Sc55DispatchResult : uint32_t {
    kSc55DispatchFailed = 0,
    kSc55DispatchLater = 2,  // not now: the event stays at the head
    kSc55DispatchConsumed = 3,
};

// `from_tick` is 1 when the per-tick part work dispatches (the only road for the Active Sensing timeout).
uint32_t sc55_controller_dispatch(Sc55Controller& controller, const Sc55Event& event, uint8_t from_tick);
