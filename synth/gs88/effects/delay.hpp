#pragma once
// The three-tap delay (left, center, right) on line 14 of module 0's memory, single mode only. The send passes a
// DC blocker and pre-LPF, the center tap feeds back, the left output mixes the left and center taps, the right
// output the center and right taps, and both feed the reverb. In clearing mode, used while a delay macro changes,
// nine points of the line are zeroed every sample.

#include <array>
#include <cstdint>

#include "synth/gs88/effects/effect_delay_memory.hpp"
#include "synth/gs88/effects/effect_idle.hpp"
#include "synth/gs88/effects/effect_settings.hpp"

namespace gs88 {

inline constexpr int kDelayLine = 14;

struct DelayState {
    int32_t dc = 0;
    int32_t lpf = 0;
    int32_t toReverb = 0;
    std::array<int32_t, 2> out{};  // left, right
};

struct DelayCache {
    bool valid = false;
    DelaySettings settings;
    std::array<int32_t, 3> ramps{};  // input, level, send to reverb
    int64_t preLpfSum = 0;
};

struct DelayUnit {
    EffectDelayMemory& memory;
    DelayState& state;
    DelayCache& cache;
    SilenceTracker& tracker;
    const std::array<int32_t, ramp::count>& ramps;
    bool idleOptimisation;
    int32_t& shortcuts;
};

void runDelay(const DelayUnit& unit, const DelaySettings& settings, int32_t bus, int32_t mono, int32_t chorusToDelay);

// Every tap reads a quiet line.
bool delayTapsQuiet(const EffectDelayMemory& memory, const DelaySettings& settings);
bool delayStateAtRest(const DelayState& state);

}  // namespace gs88
