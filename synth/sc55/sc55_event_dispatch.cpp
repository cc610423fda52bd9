/*
 * Defers a sensing timeout unless the tick dispatches it, then sets the flag sc55_part_work
 * handles.
 */
#include "synth/sc55/sc55_event_dispatch.hpp"

uint32_t sc55_controller_dispatch(Sc55Controller& c, const Sc55Event& event, uint8_t from_tick) {
    if (event.kind == kSc55SensingTimeout) {
        if (from_tick == 0) return kSc55DispatchLater;
        c.sensing_timeout_seen = 1;
    }
    return kSc55DispatchConsumed;
}
