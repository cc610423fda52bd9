#pragma once
// The model of the CM-32P firmware: a clock of its own that charges every firmware operation a fixed cost,
// driving the sound through time-stamped register writes.

#include <cstdint>

#include "synth/cm64/cm32p/controller/cm32p_midi_ring.hpp"
#include "synth/cm64/cm32p/controller/cm32p_part_state.hpp"
#include "synth/cm64/cm32p/voices/cm32p_sound.hpp"

inline constexpr uint64_t kCm32pUnitsPerBlock = 4000;
inline constexpr uint64_t kCm32pFirstTick = 19997;

struct Cm32pController;

// The controller's time in units (125 per sample), handed to every routine that spends time.
struct Cm32pClock {
    Cm32pController* owner = nullptr;
    uint64_t time = 0;
};

struct Cm32pController {
    // Statistics.
    uint64_t max_overshoot = 0;
    int32_t wait_giveups = 0;
    int32_t late_bytes = 0;
    uint64_t steps = 0;
    uint64_t idle_skipped = 0;

    Cm32pPartState* state = nullptr;
    Cm32pSound* sound = nullptr;
    Cm32pMidiRing* midi_ring = nullptr;
    Cm32pClock clock;
    uint64_t last_block = 0;  // samples: the latest block whose bytes have been delivered
    uint64_t next_tick = 0;   // units
};

// Statistics, clock and timer back to their start.
void cm32p_controller_reset(Cm32pController& controller);
