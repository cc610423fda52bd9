#pragma once
// The controller clock and run loop: 625 ticks per internal sample; events fall due at their stamps, the
// update period (160,256 ticks) and the Active Sensing period (2,400,064 ticks) elapse, and the generator
// renders in blocks of at most 128 samples that never run past the next moment the controller has work.

#include <cstdint>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/generator/sc55_generator_render.hpp"

inline constexpr uint32_t kSc55SensingPeriod = 2400064;
inline constexpr uint32_t kSc55VoiceStepGrid = 20032;
inline constexpr uint32_t kSc55EventsPerDrain = 64;

struct Sc55RunTarget {
    Sc55Frame* output;  // one frame per internal sample
    uint64_t written;   // frames written so far; advanced by the run
};

// Renders `sample_count` frames unless the controller stops on the way.
void sc55_controller_run(Sc55Controller& controller, uint64_t sample_count, Sc55RunTarget& target);
void sc55_controller_step(Sc55Controller& controller);
void sc55_controller_advance(Sc55Controller& controller, uint64_t ticks);
void sc55_controller_drain_events(Sc55Controller& controller);
void sc55_controller_tick(Sc55Controller& controller);
