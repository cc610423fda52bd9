#pragma once
// Drives a system effect processor sample by sample with chosen mix cells and settings, as the synth's render
// loop would, and records its output frames.

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/gs88/effects/effect_processor.hpp"

namespace gs88::testkit {

class EffectRig {
public:
    EffectRig() : processor(std::make_unique<EffectProcessor>()) {
        settings.ramps0[ramp::master] = 128;  // unity, as the control ROM's master level would give
        settings.ramps1[ramp::master] = 128;
        settings.extraRamp = 128;
    }

    EffectFrame step(const MixCells& cells = {}, uint64_t insertionReturn = 0) {
        EffectFrame out;
        processor->processFrame(out, settings, cells, insertionReturn);
        return out;
    }
    // One sample with a single cell set.
    EffectFrame stepCell(int cell, int32_t value) {
        MixCells cells{};
        cells[static_cast<size_t>(cell)] = value;
        return step(cells);
    }
    std::vector<EffectFrame> silence(int samples) {
        std::vector<EffectFrame> frames;
        frames.reserve(static_cast<size_t>(samples));
        for (int i = 0; i < samples; ++i) frames.push_back(step());
        return frames;
    }
    // Runs silent samples until every ramp has reached its target (at most `limit` samples).
    bool settleRamps(int limit = 200000) {
        for (int i = 0; i < limit; ++i) {
            if (rampsAtTargets()) return true;
            step();
        }
        return false;
    }
    bool rampsAtTargets() const {
        for (int m = 0; m < (settings.dualMode != 0 ? 2 : 1); ++m) {
            const auto& values = processor->rampValues(m);
            const auto& targets = settings.ramps(m);
            for (size_t i = 0; i < values.size(); ++i) {
                if (targets[i] != ramp::kHold && values[i] != targets[i] * 64) return false;
            }
        }
        return settings.dualMode == 0 || processor->extraRampValue() == settings.extraRamp * 64;
    }

    EffectSettings settings;
    std::unique_ptr<EffectProcessor> processor;
};

}  // namespace gs88::testkit
