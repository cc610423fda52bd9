#pragma once
// The chorus of one effect module: a two-tap modulated delay on line 13 of the module's memory. The send passes a
// DC blocker, a pre-LPF and the input ramp into the line; one triangle LFO sweeps both read positions, the second
// copy half a cycle behind. Tap A is the right output, tap B the left one and the feedback source.

#include <array>
#include <cstdint>

#include "synth/gs88/effects/effect_delay_memory.hpp"
#include "synth/gs88/effects/effect_idle.hpp"
#include "synth/gs88/effects/effect_settings.hpp"

namespace gs88 {

inline constexpr int kChorusLine = 13;

struct ChorusState {
    int32_t dc = 0;
    int32_t lpf = 0;
    int32_t phase = 0;  // 24-bit LFO phase
    int32_t tapA = 0;
    int32_t tapB = 0;
    int32_t feedback = 0;  // dual mode: the feedback value for the next sample
    int32_t toReverb = 0;
    int32_t toDelay = 0;
    std::array<int32_t, 2> out{};  // left, right
    int32_t positionA = 0;         // Q12 samples
    int32_t positionB = 0;
};

struct ChorusUnit {
    EffectDelayMemory& memory;
    ChorusState& state;
    SilenceTracker& tracker;
    const std::array<int32_t, ramp::count>& ramps;
    bool idleOptimisation;
    int32_t& shortcuts;
};

// Single mode, module 0: bus is the chorus bus with the part sends. Stores the sends and outputs.
void runChorusSingle(const ChorusUnit& unit, const ChorusSettings& settings, int32_t bus, int32_t mono);

// Dual mode: the caller forms the input (feedback included) and, from tap B, the send and the next feedback.
void runChorusDual(const ChorusUnit& unit, const ChorusSettings& settings, int64_t input);

// Sets the tap positions from the LFO phase.
void placeChorusTaps(ChorusState& state, const ChorusSettings& settings);
// Advances the LFO by n samples at once.
void advanceChorusLfo(ChorusState& state, const ChorusSettings& settings, uint64_t n);

// How far back the taps can read, in samples, plus the interpolation neighbour and a margin.
uint32_t chorusReach(int32_t depth, int32_t center);
// The state is at rest and the line holds nothing within the taps' reach.
bool chorusQuiet(const EffectDelayMemory& memory, const ChorusState& state, const ChorusSettings& settings);
// Whether a settled chorus may still flush its line: not once the line has held 0 for longer than a line-length.
bool chorusLineMayFlush(const EffectDelayMemory& memory);

}  // namespace gs88
