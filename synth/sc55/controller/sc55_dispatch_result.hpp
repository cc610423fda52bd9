#pragma once
// The answer of every handler that carries out one due event of the ring.

#include <cstdint>

enum Sc55DispatchResult : uint32_t {
    kSc55DispatchLater = 2,  // not now: the event stays at the head
    kSc55DispatchConsumed = 3,
    kSc55DispatchError = 4,  // the caller stops the controller
};
