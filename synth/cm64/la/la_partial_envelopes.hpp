#pragma once
// What shapes a partial over time, computed by the controller as the firmware did: its start values, the TVA
// (amplitude) and TVF (filter) envelopes advanced whenever the generator reports that a ramp reached its target,
// the pitch envelope and LFO advanced by the partial service, the sustain refresh, the release, and the service
// of the generator's events. Everything leaves as commands on the queue.

#include <cstdint>

#include "synth/cm64/la/la_controller.hpp"

// Service results, which select the firmware's cost of the service.
inline constexpr uint32_t kLaServiceFree = 0;
inline constexpr uint32_t kLaServiceTvf = 2;
inline constexpr uint32_t kLaServiceTva = 4;
inline constexpr uint32_t kLaServiceFinished = 28;

struct LaPartialStart {
    int partial;
    uint8_t structure_flags;  // bit 0: PCM
    const uint8_t* params;    // the partial's 58-byte parameter block
    int part;
    uint8_t key;
    uint8_t velocity;
    const LaRhythmKey* rhythm;  // null for melodic parts
};

void la_start_partial(const LaControlRomMap& map, LaControllerState& state, LaCommandQueue& queue,
                      const LaPartialStart& start);

uint32_t la_service_generator_event(LaController& controller, uint8_t flags, int bank);

// True when the TVA finished (the partial is to be freed).
bool la_tva_step(const LaControlRomMap& map, LaControllerState& state, LaCommandQueue& queue, int partial);
void la_tvf_step(const LaControlRomMap& map, LaControllerState& state, LaCommandQueue& queue, int partial);

// Ticks are 2048-unit counts of controller time; returns the update's flags with its count of immediate steps
// in bits 16-23.
uint32_t la_pitch_update(LaController& controller, int partial, uint16_t tick_a, uint16_t tick_b);

bool la_tva_needs_refresh(const LaControllerState& state, int partial);
void la_tva_refresh(LaController& controller, int partial);
void la_release_partial(LaControllerState& state, LaCommandQueue& queue, int partial, uint16_t tick);

// Cuts every allocated partial at once (TVA phase 6 and a kill event), note by note.
void la_kill_all_partials(LaController& controller);
// Cuts one partial the same way.
void la_kill_partial(LaController& controller, int partial);

// The level sum rule: the partial's TVA level from the part, expression, bias and velocity attenuations.
int32_t la_partial_level(const LaControlRomMap& map, const LaControllerState& state, int partial);
