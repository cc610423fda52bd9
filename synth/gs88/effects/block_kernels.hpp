#pragma once
// The single-mode kernels over a run of samples at once. Within a run the settings and the master and reverb input
// ramps stay fixed (the other ramps a run carries sample by sample as they glide), every tap
// reaches back at least the run's length (or reads at distance 0), and no kernel can take an idle shortcut or flush
// (but for a silent reverb, chorus or delay, which takes its shortcut in every sample): the delay-line reads and
// writes are then contiguous across time, and only the first-order recursions (DC blockers, pre-LPFs, damping, EQ
// shelves) run sample by sample. The words, states, caches and trackers they leave are those of the same samples
// computed one by one. The caller checks the conditions (runLength functions) and that the processor has AVX2.

#include <array>
#include <cstdint>

#include "synth/gs88/effects/chorus.hpp"
#include "synth/gs88/effects/delay.hpp"
#include "synth/gs88/effects/mix_cells.hpp"
#include "synth/gs88/effects/output_stage.hpp"
#include "synth/gs88/effects/reverb.hpp"
#include "synth/gs88/effects/reverb_tap_plan.hpp"

namespace gs88 {

inline constexpr int kLongestRun = 64;
// Room for a run rounded up to whole vectors, and for the value before the run in front.
inline constexpr int kRunWords = kLongestRun + 16;

namespace send {
enum Index : int { chorus = 0, delay, reverb, count };
}

// The tank halves' damping of a reverb, when it joins the sends' recursions (its cross taps read the memory before
// the run): the state after each sample, and each half's state before the last.
struct TankDamping {
    bool joins = false;
    alignas(32) int32_t damped[2][kRunWords];
    std::array<int32_t, 2> before{};
};

// A chorus's LFO tap positions (Q12 samples) for each sample of a run, as its run length found them; the lanes past
// the run repeat its last sample's.
struct ChorusPositions {
    alignas(32) int32_t a[kRunWords];
    alignas(32) int32_t b[kRunWords];
};

// What the run lengths found for the run they allow: each module's chorus positions, and whether its reverb program
// computes its lines in the memory itself (no tap but those at distance 0 reaches back so far that the run's vectors
// overwrite what it reads).
struct RunPlan {
    ChorusPositions positions[2];
    bool inPlace[2] = {false, false};
    // Single mode, idle shortcuts on: the reverb, the chorus, the delay takes its silent shortcut in every sample of
    // the run.
    bool reverbSilent = false;
    bool chorusSilent = false;
    bool delaySilent = false;
    // Single mode: every part's signal is 0 in every call of the run (as found for a silent unit that takes the part
    // sends), so that the part sums are 0.
    bool partsSilent = false;
    // Dual mode, idle shortcuts on: each module's chorus and reverb takes its silent shortcut in every sample of the
    // run; the reverb either by its input ramp at 0 or by its input, the bus cell, the insertion's mono sum (module
    // 0) and the chorus's send, at 0.
    bool dualChorusSilent[2] = {false, false};
    bool dualReverbSilent[2] = {false, false};
    bool dualReverbByInput[2] = {false, false};
};

// The per-sample values of one run. A "history" array holds the value before the run at [0] and sample t's at
// [t + 1]: the reverb takes the chorus's and the delay's sends of the sample before.
struct BlockRuns {
    int length = 0;
    const RunPlan* plan = nullptr;
    alignas(32) int32_t reverbBus[kRunWords];
    alignas(32) int32_t chorusBus[kRunWords];   // the bus cell, then the bus with the part sends
    alignas(32) int32_t delayBus[kRunWords];    // likewise
    alignas(32) int32_t chorusSums[kRunWords];  // the part sends' sums, low 32 bits
    alignas(32) int32_t delaySums[kRunWords];
    alignas(32) int32_t mono[kRunWords];
    alignas(32) int32_t sendInput[send::count][kRunWords];   // each send's wrapped input
    alignas(32) int32_t preLpfSums[send::count][kRunWords];  // and its pre-LPF sum, low 32 bits
    alignas(32) int32_t chorusToReverb[kRunWords];           // history
    alignas(32) int32_t chorusToDelay[kRunWords];            // history
    alignas(32) int32_t delayToReverb[kRunWords];            // history
    alignas(32) int32_t chorusOut[2][kRunWords];             // history
    alignas(32) int32_t delayOut[2][kRunWords];              // history
    alignas(32) int32_t reverbOut[2][kRunWords];             // history
    // The output stage's inputs by channel: the dry and bypass cells, the insertion return after its gains.
    alignas(32) int32_t dry[2][kRunWords];
    alignas(32) int32_t bypass[2][kRunWords];
    alignas(32) int32_t insertion[2][kRunWords];
    alignas(32) int32_t sendCell[2][kRunWords];
    alignas(32) int32_t secondCell[2][kRunWords];
    // The frames.
    alignas(32) int32_t main[2][kRunWords];
    alignas(32) int32_t second[2][kRunWords];
    alignas(32) uint64_t sends[kRunWords];
    bool sendsGiven = false;  // the sends were known ahead of the run and are in place
    alignas(32) int32_t shortcuts[kRunWords];  // the EQ caches' shortcuts of each sample
    // The reverb's gate, feedback and level ramps, and the chorus's and delay's, in each sample while they glide;
    // settled ones stay in the ramps.
    struct Gliding {
        bool moves = false;
        alignas(32) int32_t value[kRunWords];
    };
    Gliding gate;
    Gliding feedback;
    Gliding level;
    Gliding chorusInputRamp;
    Gliding chorusLevelRamp;
    Gliding chorusToReverbRamp;
    Gliding chorusToDelayRamp;
    Gliding delayInputRamp;
    Gliding delayLevelRamp;
    Gliding delayToReverbRamp;
    // The reverb takes its silent shortcut in every sample: its input ramp is at 0 and every word it reads is 0.
    bool reverbSilent = false;
    TankDamping damping;
    // The EQs' inputs, and, when their recursions join the sends' (no flush can come in the run), their histories:
    // x, y1 and y2 with [0] before the run, and the high shelves' words. A channel whose shelves have no feedback
    // (as a flat EQ's) has no recursion to join: its words are formed across time instead.
    bool eqJoins = false;
    bool eqFeedForward[2] = {false, false};
    alignas(32) int32_t eqRaw[2][kRunWords];
    alignas(32) int32_t eqX[2][kRunWords];
    alignas(32) int32_t eqSum[2][kRunWords];
    alignas(32) int32_t eqY1[2][kRunWords];
    alignas(32) int32_t eqY2[2][kRunWords];
    alignas(32) int32_t eqOut[2][kRunWords];

    // Zeroes the inputs past the run, up to whole vectors, that the cells' gathering leaves.
    void clearTails();
};

// The per-sample values of one dual-mode run, by module where each has its own.
struct DualRuns {
    int length = 0;
    const RunPlan* plan = nullptr;
    alignas(32) int32_t chorusBus[2][kRunWords];
    alignas(32) int32_t reverbBus[2][kRunWords];
    // Whether some insertion return is not 0; when none is, mono and insertion are not set and not read.
    bool returns = false;
    alignas(32) int32_t mono[kRunWords];
    alignas(32) int32_t insertion[2][kRunWords];  // the insertion return after its gains, by channel
    alignas(32) int32_t dry1[2][kRunWords];       // module 1's dry cells
    alignas(32) int32_t secondCell[2][kRunWords];
    alignas(32) int32_t mainCell[2][kRunWords];
    alignas(32) int32_t sendCell[2][kRunWords];
    // The frames.
    alignas(32) int32_t main[2][kRunWords];
    alignas(32) int32_t second[2][kRunWords];
    alignas(32) uint64_t sends[kRunWords];
    // Each module's chorus taps and reverb outputs as histories, and its sends' inputs and pre-LPF sums.
    alignas(32) int32_t tapA[2][kRunWords];
    alignas(32) int32_t tapB[2][kRunWords];
    alignas(32) int32_t reverbOut[2][2][kRunWords];  // module, channel
    alignas(32) int32_t chorusIn[2][kRunWords];
    alignas(32) int32_t chorusSums[2][kRunWords];
    alignas(32) int32_t reverbIn[2][kRunWords];
    alignas(32) int32_t reverbSums[2][kRunWords];
    TankDamping damping[2];
    // Each module's reverb takes its silent shortcut in every sample, as in single mode.
    bool reverbSilent[2] = {false, false};
    alignas(32) int32_t shortcuts[kRunWords];  // the silent choruses' and reverbs' shortcuts of each sample
};

bool blockKernelsAvailable();

// The longest run, at most `length`, that each kernel can take from its present state; 0 when none. The reverb's
// say whether its program can compute in place.
int reverbRunLength(const EffectDelayMemory& memory, const ReverbTapPlan& plan, bool idleOptimisation, int length,
                    bool& inPlace);
// Whether the reverb's silent shortcut holds in every sample of any run from its present state, with idle shortcuts on.
bool reverbSilentThroughout(const EffectDelayMemory& memory, const ReverbState& state, const ReverbSettings& settings,
                            int32_t inputRamp, bool withPreDelay);
// For how many samples from now (up to kLongestRun) some tap of the single-mode program certainly still reaches a
// loud word, so that its settled tracker cannot flush it.
int reverbLoudRunLength(const EffectDelayMemory& memory, const ReverbSettings& settings);
// Whether it holds in every sample of a run in which its input is 0 (single mode with its pre-delay line, dual mode
// without).
bool reverbSilentWithoutInput(const EffectDelayMemory& memory, const ReverbState& state, const ReverbSettings& settings,
                              bool withPreDelay);
// Dual mode, where the program has no pre-delay line: a plan made without it.
int dualReverbRunLength(const EffectDelayMemory& memory, const ReverbTapPlan& plan, bool idleOptimisation, int length,
                        bool& inPlace);
// Whether the chorus's silent shortcut holds in every sample of a run of `length` with no input, with idle shortcuts
// on: its conditioning and feedback at rest and every word its taps reach 0 throughout. Leaves the positions of the
// `length` samples in `positions`.
bool chorusSilentThroughout(const EffectDelayMemory& memory, const ChorusState& state, const ChorusSettings& settings,
                            int length, ChorusPositions& positions);
// Whether the delay's silent shortcut holds in every sample of any run with no input, with idle shortcuts on: its
// conditioning at rest and every word its taps reach 0.
bool delaySilentThroughout(const EffectDelayMemory& memory, const DelayState& state, const DelaySettings& settings);
// Leaves the positions of the `length` samples in `positions`.
int chorusRunLength(const EffectDelayMemory& memory, const ChorusState& state, const ChorusSettings& settings,
                    bool idleOptimisation, int length, ChorusPositions& positions);
int delayRunLength(const EffectDelayMemory& memory, const DelaySettings& settings, bool idleOptimisation, int length);

// In this order: the EQs' inputs are formed; the buses take the part sums; the chorus, the delay (taking the chorus's
// send) and the reverb (taking both sends of the sample before) run; the output stage and the second outputs and sends
// follow. The inputs (cells, buses, mono) must be set for the whole run.
// The cells the run's inputs come from: the buses, dry, bypass, send and second cells of rows[t] (one for each sample,
// up to whole vectors past the run).
void gatherCells(const int32_t* const* rows, BlockRuns& runs);
void prepareOutputsBlock(const std::array<OutputChannel, 2>& channels,
                         const std::array<OutputStageSettings, 2>& settings, BlockRuns& runs);
void runBusesBlock(const EffectSettings& settings, BlockRuns& runs);
void runEffectsBlock(const ChorusUnit& chorus, const DelayUnit& delay, const ReverbUnit& reverb,
                     const EffectSettings& settings, BlockRuns& runs);
// Then the main output channels: their EQs (unless they joined the effects' recursions) sample by sample, the sums
// across time. Adds the EQs' shortcuts to
// runs.shortcuts, which the caller clears.
void runOutputsBlock(const std::array<OutputChannel, 2>& channels, const std::array<OutputStageSettings, 2>& settings,
                     int32_t masterRamp, BlockRuns& runs);
// Last, the second outputs and the insertion sends.
void runSecondsAndSendsBlock(const EffectSettings& settings, int32_t masterRamp, BlockRuns& runs);

// Dual mode: the cells the run's inputs come from, as gatherCells; the insertion sends from the send cells.
void gatherDualCells(const int32_t* const* rows, DualRuns& runs);
void runDualSendsBlock(const EffectSettings& settings, DualRuns& runs);
// The insertion sends of n samples (1 to kLongestRun) from the send cells (at, at + 1) of firstRow for sample 0 and
// of rows[t - 1] for sample t after it, as the runs form them.
void insertionSendsBlock(const EffectSettings& settings, const int32_t* firstRow, const MixCells* rows, size_t at,
                         int n, uint64_t* sends);
// The insertion returns of n samples (1 to kLongestRun) after their gains, as processFrame forms them: sample t's
// from `held` for t = 0, from returns[t - 1] after. The words past the run, up to whole vectors, are 0.
void insertionReturnsBlock(const EffectSettings& settings, uint64_t held, const uint64_t* returns, int n, int32_t* mono,
                           int32_t* left, int32_t* right);
// Dual mode, the whole run: both modules' choruses and reverbs, then the main and second outputs. The inputs (bus,
// dry, second and main cells, mono, insertion) must be set for the whole run.
void runDualBlock(const std::array<ChorusUnit, 2>& chorus, const std::array<ReverbUnit, 2>& reverb,
                  const EffectSettings& settings, const std::array<int32_t, ramp::count>& ramps1, int32_t extraRamp,
                  DualRuns& runs);

}  // namespace gs88
