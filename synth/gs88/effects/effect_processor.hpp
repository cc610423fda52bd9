#pragma once
// The SC-88Pro's system effect processor: reverb, chorus and delay on the sends of the voice mix, the insertion
// send and return, a two-band EQ and the output stage, in 24-bit fixed point, one internal sample per call. Its
// output lags the mix cells by two calls: each call hands back the frame computed by the call before, which was
// computed from the cells of the call before that.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/effects/chorus.hpp"
#include "synth/gs88/effects/delay.hpp"
#include "synth/gs88/effects/effect_delay_memory.hpp"
#include "synth/gs88/effects/effect_idle.hpp"
#include "synth/gs88/effects/effect_settings.hpp"
#include "synth/gs88/effects/mix_cells.hpp"
#include "synth/gs88/effects/output_stage.hpp"
#include "synth/gs88/effects/reverb.hpp"
#include "synth/gs88/effects/reverb_tap_plan.hpp"

namespace gs88 {

struct BlockRuns;
struct DualRuns;
struct RunPlan;

struct EffectFrame {
    int32_t left = 0;
    int32_t right = 0;
    int32_t left2 = 0;
    int32_t right2 = 0;
    uint64_t insertionSend = 0;  // left in the low 32 bits
    bool operator==(const EffectFrame&) const = default;
};

namespace tracker {
enum Index : int { reverb0 = 0, reverb1, chorus0, chorus1, delay, eqLeft, eqRight, count };
}

class EffectProcessor {
public:
    static constexpr int16_t kNotSettled = static_cast<int16_t>(0x8000);

    EffectProcessor();
    EffectProcessor(const EffectProcessor&) = delete;
    EffectProcessor& operator=(const EffectProcessor&) = delete;

    void processFrame(EffectFrame& out, const EffectSettings& settings, const MixCells& cells,
                      uint64_t insertionReturn);
    // n calls of processFrame at once, with the settings fixed: out[t], cells[t] and insertionReturns[t] are the
    // t-th call's, and so is shortcutCounts[t] (what shortcuts() gives after it) when asked for
    // (effect_processor_blocks.cpp). `sends`, when given, are what insertionSends gave for these n calls: the
    // runs hand them on rather than work them out again.
    void processBlock(EffectFrame* out, const EffectSettings& settings, const MixCells* cells,
                      const uint64_t* insertionReturns, int n, int32_t* shortcutCounts = nullptr,
                      const uint64_t* sends = nullptr);
    // The insertion sends that the next n calls will hand back when given these cells: each call's send comes
    // from the cells of the call before, so the insertion effect can run ahead of the block.
    void insertionSends(uint64_t* sends, const EffectSettings& settings, const MixCells* cells, int n) const;
    void reset();
    void setIdleOptimisation(bool on);
    // A reverb character change: the module's reverb lines emptied, its damping states and cache dropped.
    void clearModule(int module);
    void setChorusPhase(int module, int32_t phase) { mutableChorus(module).phase = phase; }

    // Idle detection and silent skipping (effect_idle.cpp).
    bool canSkip(const EffectSettings& settings, uint64_t lastInsertionOutput) const;
    void skipSilent(EffectFrame& out, const EffectSettings& settings, uint32_t n);
    const char* idleBlockers(const EffectSettings& settings, bool insertionActive) const;

    // Views for diagnostics and tests.
    const EffectDelayMemory& memory(int module) const { return module == 0 ? memory0_ : memory1_; }
    const ReverbState& reverbState(int module) const { return module == 0 ? reverbState0_ : reverbState1_; }
    const ChorusState& chorusState(int module) const { return module == 0 ? chorusState0_ : chorusState1_; }
    const DelayState& delayState() const { return delayState_; }
    const std::array<EqState, 2>& eqState() const { return eqState_; }
    const std::array<int32_t, ramp::count>& rampValues(int module) const { return module == 0 ? ramp0_ : ramp1_; }
    int32_t extraRampValue() const { return extraRamp_; }
    uint32_t sampleCount() const { return sampleCount_; }
    int32_t shortcuts() const { return shortcuts_; }
    bool idleOptimisation() const { return idleOptimisation_; }
    // The calls the block kernels have taken.
    uint64_t blockKernelCalls() const { return blockKernelCalls_; }

private:
    using Ramps = std::array<int32_t, ramp::count>;

    ChorusState& mutableChorus(int module) { return module == 0 ? chorusState0_ : chorusState1_; }
    void updateRamps(const EffectSettings& settings);
    void moveRamp(int32_t& value, int16_t target) const { moveRampAt(value, target, sampleCount_); }
    void moveRampAt(int32_t& value, int16_t target, uint32_t sampleCount) const;
    // The ramp's value in each of the next n samples, moving it as the calls one by one do; for a ramp not settled
    // (a held one is).
    void glideRamp(int32_t& value, int16_t target, int n, int32_t* values) const;
    // Inline: the block face asks it of every ramp in every run.
    static bool rampSettled(int32_t value, int16_t target) {
        return target == ramp::kHold || value == int32_t{target} * 64;
    }
    bool rampsSettled(const Ramps& values, const RampTargets& targets) const;
    void singleFrame(const EffectSettings& settings);
    void dualFrame(const EffectSettings& settings);
    // Single mode: the main outputs through the output stage and the second outputs (output_stage.cpp), from the
    // held cells, the insertion return after its gains and the effects' outputs.
    void singleOutputs(EffectFrame& frame, const EffectSettings& settings, const MixCells& cells,
                       const std::array<int32_t, 2>& insertion, const std::array<EffectReturns, 2>& effects);
    // Single mode: the second outputs.
    void secondOutputs(EffectFrame& frame, const EffectSettings& settings, const MixCells& cells) const;
    // How many of the next calls, at most `remaining`, the block kernels can take at once; 0 when they cannot. The
    // run length leaves in the plan what it found for the run.
    int blockRunLength(const EffectSettings& settings, const MixCells* cells, const uint64_t* insertionReturns,
                       int remaining, RunPlan& plan);
    // The run cut to the samples, from its first, in which the silent chorus and delay of the plan, and its silent
    // reverb when that is so by its input, certainly have no input; the plan says whether the part signals were
    // found 0 throughout.
    int silentSendsRunLength(const EffectSettings& settings, const MixCells* cells, const uint64_t* insertionReturns,
                             int length, RunPlan& plan, bool reverbByInput) const;
    // The module 0 ramps that the kernels cannot carry sample by sample as they glide, the master and the reverb's
    // input, at their targets.
    bool fixedRampsSettled(const EffectSettings& settings) const;
    // Whether the ramp is off neither now nor once it has landed, so that it may pass something within a run.
    bool mayOpen(ramp::Index i, const EffectSettings& settings) const;
    // With idle shortcuts on, whether the reverb takes its silent shortcut throughout any run from here.
    bool reverbSilent(const EffectSettings& settings) const;
    // The gliding ramps' values in each sample of the run, each left where the calls one by one leave it.
    void moveGlidingRamps(const EffectSettings& settings, BlockRuns& runs);
    // A run's rows of cells (the held cells, then the block's; silent rows past the run) and its insertion returns
    // after their gains.
    void runRows(const int32_t** rows, const MixCells* cells, int n) const;
    // False, leaving the words alone, when every return is 0.
    bool runReturns(const EffectSettings& settings, const uint64_t* insertionReturns, int n, int32_t* mono,
                    int32_t* left, int32_t* right) const;
    // A run's inputs, from the held cells and return and the block's.
    void gatherRun(BlockRuns& runs, const EffectSettings& settings, const MixCells* cells,
                   const uint64_t* insertionReturns) const;
    void singleRun(EffectFrame* out, const EffectSettings& settings, const MixCells* cells,
                   const uint64_t* insertionReturns, int n, const RunPlan& plan, int32_t* shortcutCounts,
                   std::span<const uint64_t> sendsAfter);
    // A run's sends from those known ahead (sample t's is handed out by the call after it); any not known, the
    // last of a block, worked out one by one.
    void giveSends(BlockRuns& runs, const EffectSettings& settings, std::span<const uint64_t> sendsAfter) const;
    // Dual mode: how many of the next calls the kernels can take at once, and a run of them.
    int dualRunLength(const EffectSettings& settings, const MixCells* cells, const uint64_t* insertionReturns,
                      int remaining, RunPlan& plan);
    // The run cut to the samples, from its first, in which the silent choruses of the plan, and its reverbs silent
    // by their inputs, certainly have no input.
    int dualSilentInputsRunLength(const EffectSettings& settings, const MixCells* cells,
                                  const uint64_t* insertionReturns, int length, const RunPlan& plan) const;
    bool dualReverbSilent(const EffectSettings& settings, int module) const;
    void gatherDualRun(DualRuns& runs, const EffectSettings& settings, const MixCells* cells,
                       const uint64_t* insertionReturns) const;
    void dualRun(EffectFrame* out, const EffectSettings& settings, const MixCells* cells,
                 const uint64_t* insertionReturns, int n, const RunPlan& plan, int32_t* shortcutCounts);
    // What a run leaves behind it: the held cells and return, the ramps' settled marks, the clocks.
    void endRun(const EffectSettings& settings, const MixCells* cells, const uint64_t* insertionReturns, int n);
    ReverbUnit reverbUnit(int module);
    ChorusUnit chorusUnit(int module);
    struct PartBuses {
        int32_t chorus;
        int32_t delay;
    };
    // The chorus and delay buses: their bus cells and the 32 part signals by their sends.
    PartBuses partBuses(const EffectSettings& settings, const MixCells& cells) const;
    struct InsertionReturn {
        int32_t left;
        int32_t right;
        int32_t mono;  // the sum sent to the effects
    };
    // An insertion return after its gains, and its mono sum.
    InsertionReturn insertionReturn(const EffectSettings& settings, uint64_t packed) const;
    uint64_t insertionSend(const EffectSettings& settings, int32_t leftCell, int32_t rightCell) const;
    EffectFrame silentOutput(const EffectSettings& settings) const;

    EffectDelayMemory memory0_;
    ReverbState reverbState0_;
    ChorusState chorusState0_;
    DelayState delayState_;
    std::array<EqState, 2> eqState_{};
    Ramps ramp0_{};
    EffectDelayMemory memory1_;
    ReverbState reverbState1_;
    ChorusState chorusState1_;
    Ramps ramp1_{};
    int32_t extraRamp_ = 0;
    MixCells heldCells_{};
    uint64_t heldReturn_ = 0;
    EffectFrame heldOutput_;
    uint32_t sampleCount_ = 0;
    bool idleOptimisation_ = true;
    int32_t shortcuts_ = 0;
    std::array<ReverbCache, 2> reverbCache_{};
    DelayCache delayCache_;
    std::array<EqCache, 2> eqCache_{};
    std::array<SilenceTracker, tracker::count> trackers_{};
    RampTargets rampSettled_{};
    uint64_t blockKernelCalls_ = 0;
    // Each module's reverb taps as the run lengths take them, kept while its settings stand.
    std::array<ReverbTapPlan, 2> reverbTapPlans_{};
};

}  // namespace gs88
