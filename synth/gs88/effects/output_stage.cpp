/*
 * Builds the main and second output pairs of a frame from the mix cells, the insertion return and
 * the effect outputs. In single mode singleOutputs runs each channel through runOutputStage, where
 * runEq filters the dry and insertion mix, and secondOutputs then fills the second pair. In dual
 * mode dualFrame runs both chorus and reverb modules itself, mixes them without the EQ and leaves
 * the result in heldOutput_. EQ history, chorus feedback and reverb outputs carry over between
 * frames, so the order of reads and updates matters.
 */
#include "synth/gs88/effects/output_stage.hpp"

#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/effects/mix_cells.hpp"

namespace gs88 {

namespace {

using fx::mul;
using fx::sat;
using fx::satWrap;

// The line of module 1's memory that dualFrame writes itself, with the value runReverbDual hands
// back.
constexpr int kReverbLastLine = 12;

// Reads the delay memory at the moment of the call, so its place relative to the reverb run and
// advance() decides which sample it gets.
int64_t tapProduct(const EffectDelayMemory& m, const ReverbSettings& s, int k) {
    return mul(s.outputGains[static_cast<size_t>(k)], m.read(s.outputTaps[static_cast<size_t>(k)]));
}

// The same product for a tap whose value was read earlier.
int64_t gainTimes(const ReverbSettings& s, int k, int32_t value) {
    return mul(s.outputGains[static_cast<size_t>(k)], value);
}

}  // namespace

int64_t runEq(const OutputChannel& channel, const OutputStageSettings& s, int64_t raw) {
    EqState& eq = channel.eq;
    EqCache& cache = channel.cache;
    const int32_t x = sat(raw);
    const bool settled = channel.tracker.update(raw == 0, eq.y2, eq.y2);
    // The cache must go with the history: at zero input x equals the cleared x1, so a cache left
    // valid would keep returning the old output.
    if (settled && channel.idleOptimisation && !eq.atRest()) {
        eq = EqState{};
        cache = EqCache{};
    }
    // All six are compared because a command can change the coefficients while the input stays
    // constant.
    const auto coefficients = [&] { return std::array<int32_t, 6>{s.low0, s.low1, s.low2, s.high0, s.high1, s.high2}; };
    if (channel.idleOptimisation && cache.valid && eq.x1 == x && cache.coefficients == coefficients()) {
        ++channel.shortcuts;
        return cache.output;
    }
    // Two sections in series: eq.y1 is both the low shelf's own feedback and the high shelf's
    // previous input. With the default coefficients (8192, 0, 0 twice) the input passes through.
    const int32_t y1 = satWrap(mul(s.low0, x) + mul(s.low1, eq.x1) + mul(s.low2, eq.y1));
    const int64_t e = fx::wrap(mul(s.high0, y1) + mul(s.high1, eq.y1) + mul(s.high2, eq.y2));
    const int32_t y2 = sat(e);
    // Valid only at a fixed point, where this sample left the whole history unchanged, so it must
    // be tested before eq is overwritten. With default coefficients and a steady input of 100, the
    // first sample changes the history, the second repeats it and fills the cache, and the third
    // takes the shortcut.
    cache.valid = y2 == eq.y2 && y1 == eq.y1 && x == eq.x1 && channel.idleOptimisation;
    // What an invalid cache holds is never looked at.
    if (cache.valid) {
        cache.coefficients = coefficients();
        cache.output = e;
    }
    eq = {x, y1, y2};
    return e;
}

int32_t runOutputStage(const OutputChannel& channel, const OutputStageSettings& s, int32_t dry, int32_t bypass,
                       int32_t ret, const EffectReturns& returns, int32_t masterRamp) {
    const int64_t e = runEq(channel, s, fx::wrap(mul(s.insertionToEq, ret) + mul(s.dryGain, dry)));
    const int32_t sum = satWrap(mul(s.bypassGain, bypass) + mul(s.reverbReturn, returns.reverb) +
                                mul(s.insertionBypass, ret) + e + returns.chorus + returns.delay);
    return satWrap(mul(sum, masterRamp) + s.offset);
}

[[gnu::flatten]] void EffectProcessor::singleOutputs(EffectFrame& frame, const EffectSettings& s, const MixCells& c,
                                                     const std::array<int32_t, 2>& insertion,
                                                     const std::array<EffectReturns, 2>& effects) {
    int32_t* mains[2] = {&frame.left, &frame.right};
#pragma GCC unroll 2
    for (size_t k = 0; k < 2; ++k) {
        *mains[k] = runOutputStage(
            {eqState_[k], eqCache_[k], trackers_[tracker::eqLeft + k], idleOptimisation_, shortcuts_}, s.output[k],
            c[singleCell::dryLeft + k], c[singleCell::bypassLeft + k], insertion[k], effects[k], ramp0_[ramp::master]);
    }
    secondOutputs(frame, s, c);
}

void EffectProcessor::secondOutputs(EffectFrame& frame, const EffectSettings& s, const MixCells& c) const {
    int32_t* seconds[2] = {&frame.left2, &frame.right2};
#pragma GCC unroll 2
    for (size_t k = 0; k < 2; ++k) {
        // The offset is added in 64 bits after the master ramp, so it is not scaled and the sum
        // cannot overflow an int32.
        const int32_t second =
            sat(mul(satWrap(mul(c[singleCell::secondLeft + k], s.secondGain[k])), ramp0_[ramp::master]));
        *seconds[k] = satWrap(int64_t{second} + s.secondOffset[k]);
    }
}

[[gnu::flatten]] void EffectProcessor::dualFrame(const EffectSettings& s) {
    const MixCells& c = heldCells_;
    const InsertionReturn ret = insertionReturn(s, heldReturn_);
    const int32_t mono = ret.mono;
    const ReverbSettings& r0 = s.reverb0;
    const ReverbSettings& r1 = s.reverb1;

    // Module 1's output taps that its program may overwrite are read first.
    std::array<int32_t, 8> early{};
    for (const int k : {2, 3, 4, 6, 7})
        early[static_cast<size_t>(k)] = memory1_.read(r1.outputTaps[static_cast<size_t>(k)]);

    ChorusState& ch0 = chorusState0_;
    // ch0.feedback and ch0.toReverb still hold the previous frame's values here; both are renewed
    // only after the reverb has run.
    runChorusDual(
        chorusUnit(0), s.chorus0,
        fx::wrap(mul(s.chorus0.busGain, c[dualCell::chorusBus0]) + ch0.feedback + sat(mul(mono, s.chorus0.efxSend))));
    const KernelResult reverb0 = runReverbDual(
        reverbUnit(0), r0,
        fx::wrap(mul(r0.busGain, c[dualCell::reverbBus0]) + satWrap(mul(mono, r0.efxSend) + ch0.toReverb)), nullptr);

    EffectFrame frame;
    frame.insertionSend = insertionSend(s, c[dualCell::sendLeft], c[dualCell::sendLeft + 1]);

    if (reverb0 == KernelResult::compute) {
        int64_t left = 0;
        int64_t right = 0;
        for (int k = 0; k < 4; ++k) left += tapProduct(memory0_, r0, k);
        for (int k = 4; k < 8; ++k) right += tapProduct(memory0_, r0, k);
        reverbState0_.out = {satWrap(left), satWrap(right)};
    } else if (reverb0 == KernelResult::silent) {
        // Any result other than compute or silent leaves the previous output pair standing.
        reverbState0_.out = {0, 0};
    }
    ch0.toReverb = sat(fx::ramp(ch0.tapB, ramp0_[ramp::chorusToReverb]));
    ch0.feedback = sat(mul(ch0.tapB, s.chorus0.feedback));

    ChorusState& ch1 = chorusState1_;
    runChorusDual(chorusUnit(1), s.chorus1,
                  fx::wrap(int64_t{ch1.feedback} + mul(s.chorus1.busGain, c[dualCell::chorusBus1])));
    int64_t lastLine = 0;
    const KernelResult reverb1 = runReverbDual(
        reverbUnit(1), r1, fx::wrap(int64_t{ch1.toReverb} + mul(r1.busGain, c[dualCell::reverbBus1])), &lastLine);
    if (reverb1 == KernelResult::compute) {
        // Taps 0, 1 and 5 are read after the reverb has run, the other five come from early;
        // moving a tap between the groups changes what it reads.
        const int32_t left = satWrap(tapProduct(memory1_, r1, 0) + tapProduct(memory1_, r1, 1) +
                                     gainTimes(r1, 2, early[2]) + gainTimes(r1, 3, early[3]));
        const int32_t right = satWrap(gainTimes(r1, 7, early[7]) + gainTimes(r1, 6, early[6]) +
                                      tapProduct(memory1_, r1, 5) + gainTimes(r1, 4, early[4]));
        reverbState1_.out = {left, right};
    } else if (reverb1 == KernelResult::silent) {
        reverbState1_.out = {0, 0};
    }
    ch1.toReverb = sat(fx::ramp(ch1.tapB, ramp1_[ramp::chorusToReverb]));
    ch1.feedback = sat(mul(ch1.tapB, s.chorus1.feedback));

    const std::array<int32_t, 2> returns{ret.left, ret.right};
    int32_t* mains[2] = {&frame.left, &frame.right};
    int32_t* seconds[2] = {&frame.left2, &frame.right2};
    for (size_t k = 0; k < 2; ++k) {
        const int32_t b1 = k == 0 ? ch1.tapB : ch1.tapA;
        const int32_t b0 = k == 0 ? ch0.tapB : ch0.tapA;
        // Module 1's mix is formed once, then split: with the default gains of 8192 and 0, a value
        // of 1000 goes whole to the main output and not to the second.
        const int32_t modB =
            satWrap(fx::ramp(reverbState1_.out[k], ramp1_[ramp::reverbLevel]) +
                    mul(s.moduleBDryGain[k], c[dualCell::dryLeft1 + k]) + fx::ramp(b1, ramp1_[ramp::chorusLevel]));
        // Scaled by extraRamp_, whereas secondOutputs uses the master ramp.
        const int32_t toSecond =
            satWrap(mul(s.secondGain[k], c[dualCell::secondLeft + k]) + mul(modB, s.moduleBToSecond[k]));
        *seconds[k] = satWrap(s.secondOffset[k] + mul(toSecond, extraRamp_));
        const int32_t sum =
            satWrap(mul(s.output[k].bypassGain, c[dualCell::mainLeft + k]) + mul(s.dualInsReturn[k], returns[k]) +
                    fx::ramp(reverbState0_.out[k], ramp0_[ramp::reverbLevel]) +
                    fx::ramp(b0, ramp0_[ramp::chorusLevel]) + mul(modB, s.moduleBToMain[k]));
        *mains[k] = satWrap(s.output[k].offset + mul(sum, ramp0_[ramp::master]));
        // Done once per frame, after the output taps have been read and before advance() moves the
        // memory on.
        if (k == 0 && reverb1 == KernelResult::compute) memory1_.write(kReverbLastLine, lastLine);
    }
    heldOutput_ = frame;
    memory0_.advance();
    memory1_.advance();
}

}  // namespace gs88
