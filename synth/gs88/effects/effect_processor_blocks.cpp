// The processor's block face: a run of calls at once. Where the block kernels can take a run (single mode, ramps
// settled, taps reaching back at least the run, no idle shortcut or flush possible within it) they compute it
// across time; anything else goes call by call. Either way each call's words are those of processFrame.

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

#include "synth/gs88/effects/block_kernels.hpp"
#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/effects/mix_cells.hpp"
#include "synth/gs88/effects/part_buses.hpp"

namespace gs88 {

namespace {

// The shortest run worth the kernels' set-up.
constexpr int kShortestRun = 4;
constexpr int kCallsBeforeAsking = 16;

static_assert(offsetof(EffectFrame, left) == 0 && offsetof(EffectFrame, right) == 4 &&
              offsetof(EffectFrame, left2) == 8 && offsetof(EffectFrame, right2) == 12 &&
              offsetof(EffectFrame, insertionSend) == 16 && sizeof(EffectFrame) == 24);

__m128i fourWords(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// A run's first `count` frames from its outputs and sends, four at a time by a transpose of the four outputs.
template <typename Runs>
void packFrames(const Runs& runs, int count, EffectFrame* frames) {
    int t = 0;
    for (; t + 4 <= count; t += 4) {
        const __m128i left = fourWords(runs.main[0] + t);
        const __m128i right = fourWords(runs.main[1] + t);
        const __m128i left2 = fourWords(runs.second[0] + t);
        const __m128i right2 = fourWords(runs.second[1] + t);
        const __m128i mainLow = _mm_unpacklo_epi32(left, right);  // frames t, t + 1
        const __m128i mainHigh = _mm_unpackhi_epi32(left, right);
        const __m128i secondLow = _mm_unpacklo_epi32(left2, right2);
        const __m128i secondHigh = _mm_unpackhi_epi32(left2, right2);
        const __m128i words[4] = {_mm_unpacklo_epi64(mainLow, secondLow), _mm_unpackhi_epi64(mainLow, secondLow),
                                  _mm_unpacklo_epi64(mainHigh, secondHigh), _mm_unpackhi_epi64(mainHigh, secondHigh)};
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&frames[t + k]), words[k]);
            frames[t + k].insertionSend = runs.sends[t + k];
        }
    }
    for (; t < count; ++t) {
        frames[t] = {runs.main[0][t], runs.main[1][t], runs.second[0][t], runs.second[1][t], runs.sends[t]};
    }
}

// Each call hands on the frame held from the call before: the run's frames but the last go to the calls after the
// first, the last is held.
template <typename Runs>
void handOnFrames(const Runs& runs, EffectFrame* out, EffectFrame& held) {
    const int n = runs.length;
    out[0] = held;
    packFrames(runs, n - 1, out + 1);
    held = {runs.main[0][n - 1], runs.main[1][n - 1], runs.second[0][n - 1], runs.second[1][n - 1], runs.sends[n - 1]};
}

}  // namespace

void EffectProcessor::processBlock(EffectFrame* out, const EffectSettings& s, const MixCells* cells,
                                   const uint64_t* insertionReturns, int n, int32_t* shortcutCounts,
                                   const uint64_t* sends) {
    int done = 0;
    RunPlan plan;
    while (done < n) {
        const bool dual = s.dualMode != 0;
        const int run = dual ? dualRunLength(s, cells + done, insertionReturns + done, n - done, plan)
                             : blockRunLength(s, cells + done, insertionReturns + done, n - done, plan);
        if (run == 0) {
            // What kept the kernels out (silence with its shortcuts, a gliding ramp, dual mode) mostly lasts: the
            // next few calls go one by one without asking again.
            for (const int end = std::min(n, done + kCallsBeforeAsking); done < end; ++done) {
                processFrame(out[done], s, cells[done], insertionReturns[done]);
                if (shortcutCounts != nullptr) shortcutCounts[done] = shortcuts_;
            }
            continue;
        }
        int32_t* counts = shortcutCounts != nullptr ? shortcutCounts + done : nullptr;
        if (dual)
            dualRun(out + done, s, cells + done, insertionReturns + done, run, plan, counts);
        else
            singleRun(out + done, s, cells + done, insertionReturns + done, run, plan, counts,
                      sends != nullptr ? std::span<const uint64_t>(sends + done + 1, static_cast<size_t>(n - done - 1))
                                       : std::span<const uint64_t>());
        done += run;
    }
}

void EffectProcessor::insertionSends(uint64_t* sends, const EffectSettings& s, const MixCells* cells, int n) const {
    if (n <= 0) return;
    sends[0] = heldOutput_.insertionSend;
    const size_t at = s.dualMode != 0 ? dualCell::sendLeft : singleCell::sendLeft;
    for (int first = 1; first < n; first += kLongestRun) {
        const int count = std::min(kLongestRun, n - first);
        // Call t's send comes from the cells of call t - 2, the held cells for call 1.
        const int32_t* firstRow = (first == 1 ? heldCells_ : cells[first - 2]).data();
        const MixCells* rows = cells + (first - 1);
        if (blockKernelsAvailable()) {
            insertionSendsBlock(s, firstRow, rows, at, count, sends + first);
        } else {
            sends[first] = insertionSend(s, firstRow[at], firstRow[at + 1]);
            for (int k = 1; k < count; ++k) sends[first + k] = insertionSend(s, rows[k - 1][at], rows[k - 1][at + 1]);
        }
    }
}

int EffectProcessor::blockRunLength(const EffectSettings& s, const MixCells* cells, const uint64_t* insertionReturns,
                                    int remaining, RunPlan& plan) {
    plan.partsSilent = false;
    if (!blockKernelsAvailable() || s.dualMode != 0 || s.delay.clearMode != 0) return 0;
    int length = std::min(remaining, kLongestRun);
    // A reverb whose input ramp is shut is silent whatever its input; one at rest, while its input is 0.
    const bool reverbShut = reverbSilent(s);
    plan.reverbSilent =
        reverbShut || (idleOptimisation_ && reverbSilentWithoutInput(memory0_, reverbState0_, s.reverb0, true));
    plan.chorusSilent =
        idleOptimisation_ && chorusSilentThroughout(memory0_, chorusState0_, s.chorus0, length, plan.positions[0]);
    plan.delaySilent = idleOptimisation_ && delaySilentThroughout(memory0_, delayState_, s.delay);
    if (!fixedRampsSettled(s)) return 0;
    if (idleOptimisation_) {
        // Only a computing reverb can flush: a silent one never asks its tracker, and a computing one flushes once
        // its taps reach no loud word. A silent chorus flushes only a line that changed lately; a silent delay,
        // reading 0, never flushes.
        const int reverbSettles = trackers_[tracker::reverb0].updatesBeforeSettled();
        if (!plan.reverbSilent && reverbSettles < length)
            length = std::min(length, std::max(reverbSettles, reverbLoudRunLength(memory0_, s.reverb0)));
        if (!plan.chorusSilent || chorusLineMayFlush(memory0_))
            length = std::min(length, trackers_[tracker::chorus0].updatesBeforeSettled());
        if (!plan.delaySilent) length = std::min(length, trackers_[tracker::delay].updatesBeforeSettled());
    }
    if (length < kShortestRun) return 0;
    if (!plan.reverbSilent) {
        const ReverbTapPlan& taps = reverbTapPlan(reverbTapPlans_[0], s.reverb0, true);
        length = reverbRunLength(memory0_, taps, idleOptimisation_, length, plan.inPlace[0]);
    }
    if (length < kShortestRun) return 0;
    length = silentSendsRunLength(s, cells, insertionReturns, length, plan, !reverbShut);
    if (length < kShortestRun) return 0;
    if (!plan.delaySilent) length = delayRunLength(memory0_, s.delay, idleOptimisation_, length);
    if (length < kShortestRun) return 0;
    if (!plan.chorusSilent)
        length = chorusRunLength(memory0_, chorusState0_, s.chorus0, idleOptimisation_, length, plan.positions[0]);
    return length < kShortestRun ? 0 : length;
}

namespace {

bool allZero(const std::array<int32_t, kParts>& sends) {
    return std::all_of(sends.begin(), sends.end(), [](int32_t send) { return send == 0; });
}

// What of a call's cells and insertion return can reach the inputs of the silent units: a unit's bus cell, the
// part signals and the return each reach it unless their gain is 0. Room for a cell of each of the most silent units
// a run has, the three of single mode or dual mode's two choruses and two reverbs.
struct SilentInputs {
    std::array<size_t, 4> cells{};
    int cellCount = 0;
    bool parts = false;
    bool insertionReturn = false;

    void add(int32_t busGain, int32_t cellGain, size_t cell, bool partSends, int32_t efxSend) {
        if (busGain != 0 && cellGain != 0) cells[static_cast<size_t>(cellCount++)] = cell;
        parts = parts || (busGain != 0 && partSends);
        insertionReturn = insertionReturn || efxSend != 0;
    }
    // Certainly none of them sounds in the call.
    bool quiet(const int32_t* row, uint64_t ret) const {
        if (insertionReturn && ret != 0) return false;
        for (int k = 0; k < cellCount; ++k) {
            if (row[cells[static_cast<size_t>(k)]] != 0) return false;
        }
        return !parts || partsSilent(row + singleCell::firstPart);
    }
    // Certainly none of them sounds in any of `count` calls: all they take is 0 in every one, as in silence.
    bool quietThroughout(const MixCells* rows, const uint64_t* returns, int count) const {
        uint64_t anyReturn = 0;
        int32_t anyCell = 0;
        for (int t = 0; t < count; ++t) {
            anyReturn |= returns[t];
            for (int k = 0; k < cellCount; ++k) anyCell |= rows[t][cells[static_cast<size_t>(k)]];
        }
        if ((insertionReturn && anyReturn != 0) || anyCell != 0) return false;
        return !parts || partsSilentInRows(rows[0].data() + singleCell::firstPart, kMixCells, count);
    }
};

}  // namespace

bool EffectProcessor::mayOpen(ramp::Index i, const EffectSettings& s) const {
    return ramp0_[i] != 0 || s.ramps0[i] != 0;
}

int EffectProcessor::silentSendsRunLength(const EffectSettings& s, const MixCells* cells,
                                          const uint64_t* insertionReturns, int length, RunPlan& plan,
                                          bool reverbByInput) const {
    const bool reverb = plan.reverbSilent && reverbByInput;
    if (!reverb && !plan.chorusSilent && !plan.delaySilent) return length;
    const ChorusSettings& chorus = s.chorus0;
    const DelaySettings& delay = s.delay;
    const ReverbSettings& reverb0 = s.reverb0;
    // The delay also takes the chorus's send of the same sample, the reverb both sends of the sample before (the
    // first sample's held): nothing from a silent unit or one that sends nothing.
    const bool chorusFeedsDelay = !plan.chorusSilent && mayOpen(ramp::chorusToDelay, s);
    const bool chorusFeedsReverb =
        reverb0.chorusSendGain != 0 &&
        (chorusState0_.toReverb != 0 || (!plan.chorusSilent && mayOpen(ramp::chorusToReverb, s)));
    const bool delayFeedsReverb = reverb0.delaySendGain != 0 &&
                                  (delayState_.toReverb != 0 || (!plan.delaySilent && mayOpen(ramp::delayToReverb, s)));
    if ((plan.delaySilent && chorusFeedsDelay) || (reverb && (chorusFeedsReverb || delayFeedsReverb))) return 0;
    SilentInputs inputs;
    if (plan.chorusSilent)
        inputs.add(chorus.busGain, chorus.busInput, singleCell::chorusBus, !allZero(chorus.partSend), chorus.efxSend);
    if (plan.delaySilent)
        inputs.add(delay.busGain, delay.busInput, singleCell::delayBus, !allZero(delay.partSend), delay.efxSend);
    if (reverb) inputs.add(reverb0.busGain, 1, singleCell::reverbBus, false, reverb0.efxSend);
    // Sample t works on the cells and return of the call before it.
    if (!inputs.quiet(heldCells_.data(), heldReturn_)) return 0;
    int quiet = 1;
    if (inputs.quietThroughout(cells, insertionReturns, length - 1)) {
        quiet = length;
    } else {
        while (quiet < length && inputs.quiet(cells[quiet - 1].data(), insertionReturns[quiet - 1])) ++quiet;
    }
    plan.partsSilent = inputs.parts;
    return quiet;
}

bool EffectProcessor::reverbSilent(const EffectSettings& s) const {
    return idleOptimisation_ &&
           reverbSilentThroughout(memory0_, reverbState0_, s.reverb0, ramp0_[ramp::reverbInput], true);
}

namespace {

constexpr uint32_t rampBit(ramp::Index i) {
    return uint32_t{1} << i;
}

// The ramps a run carries sample by sample as they glide, one bit each: all but the master and the reverb's input.
constexpr uint32_t kGlidingRamps =
    ((uint32_t{1} << ramp::count) - 1) & ~(rampBit(ramp::master) | rampBit(ramp::reverbInput));

bool glides(size_t i) {
    return ((kGlidingRamps >> i) & 1) != 0;
}

}  // namespace

bool EffectProcessor::fixedRampsSettled(const EffectSettings& s) const {
    for (size_t i = 0; i < ramp0_.size(); ++i) {
        if (!glides(i) && !rampSettled(ramp0_[i], s.ramps0[i])) return false;
    }
    return true;
}

namespace {

// Each ramp a run carries sample by sample as it glides, with its values in the run.
constexpr std::pair<ramp::Index, BlockRuns::Gliding BlockRuns::*> kGlidingValues[] = {
    {ramp::reverbGate, &BlockRuns::gate},
    {ramp::reverbFeedback, &BlockRuns::feedback},
    {ramp::reverbLevel, &BlockRuns::level},
    {ramp::chorusInput, &BlockRuns::chorusInputRamp},
    {ramp::chorusLevel, &BlockRuns::chorusLevelRamp},
    {ramp::chorusToReverb, &BlockRuns::chorusToReverbRamp},
    {ramp::chorusToDelay, &BlockRuns::chorusToDelayRamp},
    {ramp::delayInput, &BlockRuns::delayInputRamp},
    {ramp::delayLevel, &BlockRuns::delayLevelRamp},
    {ramp::delayToReverb, &BlockRuns::delayToReverbRamp}};

}  // namespace

void EffectProcessor::moveGlidingRamps(const EffectSettings& s, BlockRuns& runs) {
    const int n = runs.length;
    for (const auto& [i, member] : kGlidingValues) {
        BlockRuns::Gliding& gliding = runs.*member;
        int32_t& value = ramp0_[i];
        const int16_t target = s.ramps0[i];
        gliding.moves = !rampSettled(value, target);
        if (!gliding.moves) continue;
        glideRamp(value, target, n, gliding.value);
        std::fill(gliding.value + n, gliding.value + kRunWords, value);
    }
}

void EffectProcessor::runRows(const int32_t** rows, const MixCells* cells, int n) const {
    static constexpr MixCells kSilentCells{};
    rows[0] = heldCells_.data();
    // Unrolled, the rows' places follow from one pointer by constant offsets.
#pragma GCC unroll 8
    for (int t = 1; t < n; ++t) rows[t] = cells[t - 1].data();
    std::fill(rows + n, rows + kRunWords, kSilentCells.data());
}

bool EffectProcessor::runReturns(const EffectSettings& s, const uint64_t* insertionReturns, int n, int32_t* mono,
                                 int32_t* left, int32_t* right) const {
    // With no insertion effect sounding, the usual case, every return is 0 and so is every product of one.
    uint64_t anyReturn = heldReturn_;
    for (int t = 0; t + 1 < n; ++t) anyReturn |= insertionReturns[t];
    if (anyReturn == 0) return false;
    insertionReturnsBlock(s, heldReturn_, insertionReturns, n, mono, left, right);
    return true;
}

void EffectProcessor::gatherRun(BlockRuns& runs, const EffectSettings& s, const MixCells* cells,
                                const uint64_t* insertionReturns) const {
    const int n = runs.length;
    // Sample t works on the cells and return of the call before it; the rows past the run read as silence.
    const int32_t* rows[kRunWords];
    runRows(rows, cells, n);
    gatherCells(rows, runs);
    std::fill_n(runs.shortcuts, n, 0);
    if (!runReturns(s, insertionReturns, n, runs.mono, runs.insertion[0], runs.insertion[1])) {
        std::fill_n(runs.mono, n, 0);
        std::fill_n(runs.insertion[0], n, 0);
        std::fill_n(runs.insertion[1], n, 0);
    }
    runs.clearTails();
    // The part sums, in their low 32 bits.
    if (runs.plan->partsSilent) {
        std::fill_n(runs.chorusSums, n, 0);
        std::fill_n(runs.delaySums, n, 0);
        return;
    }
    const int32_t* chorusSends = s.chorus0.partSend.data();
    const int32_t* delaySends = s.delay.partSend.data();
    if (partSumsRows(rows, singleCell::firstPart, n, chorusSends, delaySends, runs.chorusSums, runs.delaySums)) return;
    for (int t = 0; t < n; ++t) {
        const PartSums sums = partSumsScalar(rows[t] + singleCell::firstPart, chorusSends, delaySends);
        runs.chorusSums[t] = static_cast<int32_t>(static_cast<uint64_t>(sums.chorus));
        runs.delaySums[t] = static_cast<int32_t>(static_cast<uint64_t>(sums.delay));
    }
}

void EffectProcessor::giveSends(BlockRuns& runs, const EffectSettings& s, std::span<const uint64_t> sendsAfter) const {
    const int n = runs.length;
    const int known = std::min(n, static_cast<int>(sendsAfter.size()));
    std::copy_n(sendsAfter.begin(), known, runs.sends);
    for (int t = known; t < n; ++t) runs.sends[t] = insertionSend(s, runs.sendCell[0][t], runs.sendCell[1][t]);
    runs.sendsGiven = true;
}

void EffectProcessor::singleRun(EffectFrame* out, const EffectSettings& s, const MixCells* cells,
                                const uint64_t* insertionReturns, int n, const RunPlan& plan, int32_t* shortcutCounts,
                                std::span<const uint64_t> sendsAfter) {
    BlockRuns runs;
    runs.length = n;
    runs.plan = &plan;
    gatherRun(runs, s, cells, insertionReturns);
    if (!sendsAfter.empty()) giveSends(runs, s, sendsAfter);
    moveGlidingRamps(s, runs);
    runs.reverbSilent = plan.reverbSilent;
    const std::array<OutputChannel, 2> channels{
        OutputChannel{eqState_[0], eqCache_[0], trackers_[tracker::eqLeft], idleOptimisation_, shortcuts_},
        OutputChannel{eqState_[1], eqCache_[1], trackers_[tracker::eqRight], idleOptimisation_, shortcuts_}};
    prepareOutputsBlock(channels, s.output, runs);
    runBusesBlock(s, runs);
    runEffectsBlock(
        chorusUnit(0),
        {memory0_, delayState_, delayCache_, trackers_[tracker::delay], ramp0_, idleOptimisation_, shortcuts_},
        reverbUnit(0), s, runs);
    const int32_t master = ramp0_[ramp::master];
    runOutputsBlock(channels, s.output, master, runs);
    runSecondsAndSendsBlock(s, master, runs);

    handOnFrames(runs, out, heldOutput_);
    if (shortcutCounts != nullptr) std::copy_n(runs.shortcuts, n, shortcutCounts);
    shortcuts_ = runs.shortcuts[n - 1];
    endRun(s, cells, insertionReturns, n);
}

void EffectProcessor::endRun(const EffectSettings& s, const MixCells* cells, const uint64_t* insertionReturns, int n) {
    // Every ramp but those that may glide in the run is settled, so an update only marks them so.
    const bool rampUpdate = n > 1 || (sampleCount_ & 1) != 0;
    if (rampUpdate) {
        rampSettled_ = s.ramps0;
        for (size_t i = 0; i < ramp0_.size(); ++i) {
            if (glides(i) && !rampSettled(ramp0_[i], s.ramps0[i])) rampSettled_[i] = kNotSettled;
        }
    }
    heldCells_ = cells[n - 1];
    heldReturn_ = insertionReturns[n - 1];
    sampleCount_ += static_cast<uint32_t>(n);
    blockKernelCalls_ += static_cast<uint64_t>(n);
    memory0_.advance(static_cast<uint32_t>(n));
    if (s.dualMode != 0) memory1_.advance(static_cast<uint32_t>(n));
}

int EffectProcessor::dualRunLength(const EffectSettings& s, const MixCells* cells, const uint64_t* insertionReturns,
                                   int remaining, RunPlan& plan) {
    // Dual-mode runs take no silent unit of the single mode's.
    plan.reverbSilent = plan.chorusSilent = plan.delaySilent = false;
    for (int m = 0; m < 2; ++m) plan.dualChorusSilent[m] = plan.dualReverbSilent[m] = plan.dualReverbByInput[m] = false;
    // Every ramp settled: none moves, and the gate is not read without a pre-delay line.
    if (!blockKernelsAvailable() || !rampsSettled(ramp0_, s.ramps0) || !rampsSettled(ramp1_, s.ramps1) ||
        !rampSettled(extraRamp_, s.extraRamp))
        return 0;
    int length = std::min(remaining, kLongestRun);
    for (int m = 0; m < 2 && length >= kShortestRun; ++m) {
        const EffectDelayMemory& memory = m == 0 ? memory0_ : memory1_;
        const ChorusState& chorus = m == 0 ? chorusState0_ : chorusState1_;
        const ChorusSettings& chorusSettings = m == 0 ? s.chorus0 : s.chorus1;
        // A chorus at rest with nothing fed back, whose taps reach only words that have held 0, takes its shortcut
        // in every sample in which it has no input; it flushes only a line that changed lately.
        const bool chorusSilent = idleOptimisation_ && chorus.feedback == 0 &&
                                  chorusSilentThroughout(memory, chorus, chorusSettings, length, plan.positions[m]);
        plan.dualChorusSilent[m] = chorusSilent;
        // A reverb at rest takes its shortcut while nothing comes in: the chorus sends nothing when silent or with
        // its send ramp at 0.
        const bool shut = dualReverbSilent(s, m);
        const bool chorusSendsNothing =
            chorus.toReverb == 0 && (chorusSilent || (m == 0 ? ramp0_ : ramp1_)[ramp::chorusToReverb] == 0);
        plan.dualReverbByInput[m] = !shut && idleOptimisation_ && chorusSendsNothing &&
                                    reverbSilentWithoutInput(memory, m == 0 ? reverbState0_ : reverbState1_,
                                                             m == 0 ? s.reverb0 : s.reverb1, false);
        const bool silent = shut || plan.dualReverbByInput[m];
        plan.dualReverbSilent[m] = silent;
        if (idleOptimisation_) {
            if (!chorusSilent || chorusLineMayFlush(memory))
                length =
                    std::min(length, trackers_[m == 0 ? tracker::chorus0 : tracker::chorus1].updatesBeforeSettled());
            // Only a computing reverb can flush: a silent one never asks its tracker.
            if (!silent)
                length =
                    std::min(length, trackers_[m == 0 ? tracker::reverb0 : tracker::reverb1].updatesBeforeSettled());
        }
        // A settled tracker leaves no room (-1): the run lengths below take only a run's length.
        if (length < kShortestRun) break;
        if (!silent) {
            // The program has no pre-delay line: its tap is not read.
            const ReverbTapPlan& taps =
                reverbTapPlan(reverbTapPlans_[static_cast<size_t>(m)], m == 0 ? s.reverb0 : s.reverb1, false);
            length = dualReverbRunLength(memory, taps, idleOptimisation_, length, plan.inPlace[m]);
        }
        if (length < kShortestRun) break;
        if (!chorusSilent)
            length = chorusRunLength(memory, chorus, chorusSettings, idleOptimisation_, length, plan.positions[m]);
    }
    if (length >= kShortestRun) length = dualSilentInputsRunLength(s, cells, insertionReturns, length, plan);
    return length < kShortestRun ? 0 : length;
}

int EffectProcessor::dualSilentInputsRunLength(const EffectSettings& s, const MixCells* cells,
                                               const uint64_t* insertionReturns, int length,
                                               const RunPlan& plan) const {
    // Module 0's chorus and reverb take their bus cells and the insertion's mono sum, module 1's their bus cells;
    // none takes anything whose gain is 0.
    SilentInputs inputs;
    if (plan.dualChorusSilent[0]) inputs.add(s.chorus0.busGain, 1, dualCell::chorusBus0, false, s.chorus0.efxSend);
    if (plan.dualChorusSilent[1]) inputs.add(s.chorus1.busGain, 1, dualCell::chorusBus1, false, 0);
    if (plan.dualReverbByInput[0]) inputs.add(s.reverb0.busGain, 1, dualCell::reverbBus0, false, s.reverb0.efxSend);
    if (plan.dualReverbByInput[1]) inputs.add(s.reverb1.busGain, 1, dualCell::reverbBus1, false, 0);
    if (inputs.cellCount == 0 && !inputs.insertionReturn) return length;
    // Sample t works on the cells and return of the call before it.
    if (!inputs.quiet(heldCells_.data(), heldReturn_)) return 0;
    for (int t = 1; t < length; ++t) {
        if (!inputs.quiet(cells[t - 1].data(), insertionReturns[t - 1])) return t;
    }
    return length;
}

bool EffectProcessor::dualReverbSilent(const EffectSettings& s, int module) const {
    const bool first = module == 0;
    return idleOptimisation_ &&
           reverbSilentThroughout(first ? memory0_ : memory1_, first ? reverbState0_ : reverbState1_,
                                  first ? s.reverb0 : s.reverb1, (first ? ramp0_ : ramp1_)[ramp::reverbInput], false);
}

void EffectProcessor::gatherDualRun(DualRuns& runs, const EffectSettings& s, const MixCells* cells,
                                    const uint64_t* insertionReturns) const {
    const int n = runs.length;
    const int32_t* rows[kRunWords];
    runRows(rows, cells, n);
    gatherDualCells(rows, runs);
    runs.returns = runReturns(s, insertionReturns, n, runs.mono, runs.insertion[0], runs.insertion[1]);
    if (!runs.returns) return;
    for (int32_t* words : {runs.mono, runs.insertion[0], runs.insertion[1]}) std::fill(words + n, words + kRunWords, 0);
}

void EffectProcessor::dualRun(EffectFrame* out, const EffectSettings& s, const MixCells* cells,
                              const uint64_t* insertionReturns, int n, const RunPlan& plan, int32_t* shortcutCounts) {
    DualRuns runs;
    runs.length = n;
    runs.plan = &plan;
    gatherDualRun(runs, s, cells, insertionReturns);
    for (int m = 0; m < 2; ++m) runs.reverbSilent[m] = plan.dualReverbSilent[m];
    std::fill_n(runs.shortcuts, n, 0);
    runDualBlock({chorusUnit(0), chorusUnit(1)}, {reverbUnit(0), reverbUnit(1)}, s, ramp1_, extraRamp_, runs);
    runDualSendsBlock(s, runs);
    handOnFrames(runs, out, heldOutput_);
    if (shortcutCounts != nullptr) std::copy_n(runs.shortcuts, n, shortcutCounts);
    shortcuts_ = runs.shortcuts[n - 1];
    endRun(s, cells, insertionReturns, n);
}

}  // namespace gs88
