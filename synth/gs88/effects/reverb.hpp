#pragma once
// The reverb program of one effect module: DC blocker and pre-LPF on the send, a gated pre-delay line, four
// diffusing allpass stages and two cross-coupled damped tank halves, read out by eight output taps. The line
// bases and tap addresses of the character record decide what it sounds like, so the same kernel renders every
// character, Delay and Panning Delay included. With idle optimisation on, a program whose lines hold nothing it
// can read is skipped (silent), one whose inputs and settings repeat is replayed (steady), and once its output
// has settled with no input and nothing loud remains within reach of its taps, its memory is flushed.

#include <array>
#include <cstdint>

#include "synth/gs88/effects/effect_delay_memory.hpp"
#include "synth/gs88/effects/effect_idle.hpp"
#include "synth/gs88/effects/effect_settings.hpp"

namespace gs88 {

struct ReverbState {
    int32_t dc = 0;
    int32_t lpf = 0;
    std::array<int32_t, 2> damp{};
    std::array<int32_t, 2> out{};  // left, right
};

struct ReverbCache {
    bool valid = false;
    ReverbSettings settings;
    std::array<int32_t, 3> ramps{};  // gate, feedback, level
    int64_t input = 0;
    std::array<int32_t, 2> damp{};
};

enum class KernelResult : uint8_t { compute = 0, silent = 1, steady = 2 };

// What one run of a module's reverb works on.
struct ReverbUnit {
    EffectDelayMemory& memory;
    ReverbState& state;
    ReverbCache& cache;
    SilenceTracker& tracker;
    const std::array<int32_t, ramp::count>& ramps;
    bool idleOptimisation;
    int32_t& shortcuts;
};

// Single mode, module 0: bus is the reverb send cell, the sends come from the chorus and delay of the previous
// sample. Stores the outputs (after the level ramp).
void runReverbSingle(const ReverbUnit& unit, const ReverbSettings& settings, int32_t bus, int32_t mono,
                     int32_t chorusToReverb, int32_t delayToReverb);

// Dual mode: the caller forms the input, reads the output taps and applies the level. With lastLine given (module
// 1), the last tank line is handed back instead of written when the program computes.
KernelResult runReverbDual(const ReverbUnit& unit, const ReverbSettings& settings, int64_t input, int64_t* lastLine);

// Every word each tap (the pre-delay tap too when withPreDelay) can read is 0 and the state is at rest.
bool reverbQuiet(const EffectDelayMemory& memory, const ReverbState& state, const ReverbSettings& settings,
                 bool withPreDelay);
// The line of every tap is quiet for it.
bool reverbTapsQuiet(const EffectDelayMemory& memory, const ReverbSettings& settings, bool withPreDelay);

}  // namespace gs88
