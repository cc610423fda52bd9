#pragma once
// One main output channel: the dry mix and, by the EFX send EQ switch, the insertion return pass a two-band
// shelving EQ (two first-order sections in series); the EQ output, the bypass mix, the reverb, chorus and delay
// outputs and the insertion return are summed, scaled by the master ramp and offset. The dual-mode frame, in which
// two reverb-and-chorus modules run and the delay and EQ rest, is EffectProcessor::dualFrame in output_stage.cpp.

#include <array>
#include <cstdint>

#include "synth/gs88/effects/effect_idle.hpp"
#include "synth/gs88/effects/effect_settings.hpp"

namespace gs88 {

struct EqState {
    int32_t x1 = 0;  // previous input
    int32_t y1 = 0;  // previous low-shelf output
    int32_t y2 = 0;  // previous high-shelf output
    bool atRest() const { return x1 == 0 && y1 == 0 && y2 == 0; }
};

struct EqCache {
    bool valid = false;
    std::array<int32_t, 6> coefficients{};
    int64_t output = 0;
};

struct OutputChannel {
    EqState& eq;
    EqCache& cache;
    SilenceTracker& tracker;
    bool idleOptimisation;
    int32_t& shortcuts;
};

// The other contributions to a channel's sum.
struct EffectReturns {
    int32_t reverb;
    int32_t chorus;
    int32_t delay;
};

// The EQ of one channel for one sample, from its wrapped input sum: returns the EQ output, unsaturated.
int64_t runEq(const OutputChannel& channel, const OutputStageSettings& settings, int64_t raw);

int32_t runOutputStage(const OutputChannel& channel, const OutputStageSettings& settings, int32_t dry, int32_t bypass,
                       int32_t ret, const EffectReturns& returns, int32_t masterRamp);

}  // namespace gs88
