#include "synth/gs88/effects/reverb.hpp"

namespace gs88 {

namespace {

using fx::mul;
using fx::sat;
using fx::satWrap;

constexpr int kFirstTankLine = 5;
constexpr int kLastLine = 12;

// Whether test holds for every tap of the program (the pre-delay tap too when withPreDelay); stops at the first
// that fails.
template <typename Test>
bool allTaps(const ReverbSettings& s, bool withPreDelay, Test test) {
    if (withPreDelay && !test(s.preDelay)) return false;
    for (const AllpassStage& stage : s.diffuser) {
        if (!test(stage.tap)) return false;
    }
    for (const ReverbTank& tank : s.tank) {
        if (!test(tank.apTap) || !test(tank.lineTap) || !test(tank.ap2Tap) || !test(tank.crossTap)) return false;
    }
    for (const EffectTap& tap : s.outputTaps) {
        if (!test(tap)) return false;
    }
    return true;
}

// DC blocker, pre-LPF and input ramp; returns the value that enters the pre-delay line.
int64_t conditionInput(const ReverbUnit& unit, const ReverbSettings& s, int64_t input) {
    ReverbState& st = unit.state;
    const int32_t x = sat(input);
    // t is taken with the old dc, which is then updated from t, so swapping these two lines would
    // change the filter. Both filters advance on each call, before any shortcut is considered.
    const int32_t t = satWrap(mul(x, s.dcGain) + st.dc);
    st.dc = satWrap(mul(t, s.dcFeedback) + st.dc);
    const int32_t u = satWrap(mul(t, s.lpfInput) + mul(st.lpf, s.lpfFeedback));
    st.lpf = u;
    return fx::ramp(u, unit.ramps[ramp::reverbInput]);
}

// The words a program run writes to lines 0..12, stored as it goes and tracked together at its end.
using LineWords = std::array<int32_t, kLastLine + 1>;

void storeLine(EffectDelayMemory& m, LineWords& words, int line, int32_t saturated) {
    m.store(line, saturated);
    words[static_cast<size_t>(line)] = saturated;
}

// One tank half on lines n..n+3; returns the unsaturated value of its last line.
int64_t runTank(EffectDelayMemory& m, LineWords& words, const ReverbTank& tank, int n, int32_t cross, int32_t& damp,
                int32_t y, int32_t feedbackRamp) {
    damp = satWrap(mul(tank.dampInput, cross) + mul(tank.dampFeedback, damp));
    // The three taps are read before this half stores anything, so they see the lines as the
    // earlier steps left them.
    const int32_t r1 = m.read(tank.apTap);
    const int32_t r2 = m.read(tank.lineTap);
    const int32_t r3 = m.read(tank.ap2Tap);
    const int32_t u = satWrap(mul(tank.apFeedback, r1) + fx::ramp(damp, feedbackRamp) + y);
    storeLine(m, words, n, u);
    const int32_t v = satWrap(r1 + mul(tank.apForward, u));
    storeLine(m, words, n + 1, v);
    const int32_t p = satWrap(r2 + mul(tank.ap2Feedback, r3));
    storeLine(m, words, n + 2, p);
    return fx::wrap(mul(tank.ap2DelayedGain, r3) + mul(tank.ap2Forward, p));
}

// The program from the diffuser on. With a pre-delay line, v enters line 0 and the gate reads it back; without,
// v enters the diffuser directly. Returns the unsaturated value of the last line, written unless lastLine.
void runProgram(const ReverbUnit& unit, const ReverbSettings& s, int64_t v, bool preDelayLine, int64_t* lastLine) {
    EffectDelayMemory& m = unit.memory;
    // Left uninitialised: entry 0 stays unset without a pre-delay line, and the last entry when
    // lastLine takes the value, so the range given to noteStores below must leave those out.
    LineWords words;
    const auto& d = s.diffuser;
    const int32_t r0 = m.read(d[0].tap);
    if (preDelayLine) storeLine(m, words, 0, sat(v));
    // Tap reads and line stores interleave in a fixed order. Taps come from the settings and can
    // name a line stored earlier in this sample, so moving a read across a store can change what
    // it returns.
    const int32_t r1 = m.read(d[1].tap);
    const int64_t gated = preDelayLine ? fx::ramp(m.read(s.preDelay), unit.ramps[ramp::reverbGate]) : v;
    const int32_t w1 = satWrap(gated + mul(d[0].feedback, r0));
    storeLine(m, words, 1, w1);
    const int32_t r2 = m.read(d[2].tap);
    const int32_t w2 = satWrap(r0 + mul(d[0].forward, w1) + mul(d[1].feedback, r1));
    storeLine(m, words, 2, w2);
    const int32_t r3 = m.read(d[3].tap);
    const int32_t w3 = satWrap(r1 + mul(d[1].forward, w2) + mul(d[2].feedback, r2));
    storeLine(m, words, 3, w3);
    const int32_t c0 = m.read(s.tank[0].crossTap);
    const int32_t w4 = satWrap(r2 + mul(d[2].forward, w3) + mul(d[3].feedback, r3));
    storeLine(m, words, 4, w4);
    const int32_t y = satWrap(r3 + mul(d[3].forward, w4));
    const int32_t feedbackRamp = unit.ramps[ramp::reverbFeedback];
    storeLine(m, words, kFirstTankLine + 3,
              sat(runTank(m, words, s.tank[0], kFirstTankLine, c0, unit.state.damp[0], y, feedbackRamp)));
    const int32_t c1 = m.read(s.tank[1].crossTap);
    const int64_t last = runTank(m, words, s.tank[1], kFirstTankLine + 4, c1, unit.state.damp[1], y, feedbackRamp);
    const int first = preDelayLine ? 0 : 1;
    if (lastLine != nullptr) {
        *lastLine = last;
        m.noteStores(first, kLastLine - first, &words[static_cast<size_t>(first)]);
    } else {
        storeLine(m, words, kLastLine, sat(last));
        m.noteStores(first, kLastLine + 1 - first, &words[static_cast<size_t>(first)]);
    }
}

// Sums four consecutive taps, first to first + 3. The first tap's word is a parameter because
// single mode reads tap 0 before the program stores its lines.
int32_t outputSum(const EffectDelayMemory& m, const ReverbSettings& s, int first, int32_t firstValue) {
    int64_t sum = mul(s.outputGains[static_cast<size_t>(first)], firstValue);
    for (int k = first + 1; k < first + 4; ++k) {
        sum += mul(s.outputGains[static_cast<size_t>(k)], m.read(s.outputTaps[static_cast<size_t>(k)]));
    }
    return satWrap(sum);
}

KernelResult shortcutDecision(const ReverbUnit& unit, const ReverbSettings& s, int64_t v, bool withPreDelay) {
    const EffectDelayMemory& m = unit.memory;
    // This test comes first because the later ones look at one word per line or at the cache,
    // which speak for the taps' whole reach only while the lines are unchanged.
    if (!allTaps(s, withPreDelay, [&](const EffectTap& tap) { return m.unchangedFor(tap); })) {
        return KernelResult::compute;
    }
    const bool allZero = allTaps(s, withPreDelay, [&](const EffectTap& tap) { return m.lastValue(tap.line) == 0; });
    // Zero lines alone are not enough: damping or an input that is not 0 would put new words into
    // them.
    if (allZero && unit.state.damp[0] == 0 && unit.state.damp[1] == 0 && v == 0) {
        unit.cache.valid = false;
        return KernelResult::silent;
    }
    const ReverbCache& c = unit.cache;
    const std::array<int32_t, 3> ramps{unit.ramps[ramp::reverbGate], unit.ramps[ramp::reverbFeedback],
                                       unit.ramps[ramp::reverbLevel]};
    // A replay needs everything that feeds the program to repeat. The level ramp counts too, since
    // in single mode the outputs kept from the last run already include it.
    if (c.valid && c.input == v && c.damp == unit.state.damp && c.ramps == ramps && c.settings == s) {
        return KernelResult::steady;
    }
    return KernelResult::compute;
}

bool tapsSoft(const EffectDelayMemory& m, const ReverbSettings& s, bool withPreDelay) {
    return allTaps(s, withPreDelay, [&](const EffectTap& tap) { return m.softFor(tap); });
}

int firstProgramLine(bool single) {
    return single ? 0 : 1;
}

// Clears the program's lines and the whole state, filters and outputs included, and drops the
// cache, so the next sample starts from rest.
void flush(const ReverbUnit& unit, bool single) {
    for (int l = firstProgramLine(single); l <= kLastLine; ++l) unit.memory.clearLine(l);
    unit.state = ReverbState{};
    unit.cache.valid = false;
    ++unit.shortcuts;
}

void takeCache(const ReverbUnit& unit, const ReverbSettings& s, int64_t v) {
    ReverbCache& c = unit.cache;
    c.valid = true;
    fx::keepCopy(c.settings, s);
    c.ramps = {unit.ramps[ramp::reverbGate], unit.ramps[ramp::reverbFeedback], unit.ramps[ramp::reverbLevel]};
    c.input = v;
    // Taken before the program runs, so this is the damping that went into it. A match on the next
    // sample shows that the run left the damping unchanged.
    c.damp = unit.state.damp;
}

// The shortcut handling; returns what the kernel did, compute meaning the full program is still to run.
KernelResult shortcut(const ReverbUnit& unit, const ReverbSettings& s, int64_t v, bool single, bool settled) {
    const KernelResult decision = shortcutDecision(unit, s, v, single);
    EffectDelayMemory& m = unit.memory;
    switch (decision) {
        case KernelResult::compute:
            if (settled && tapsSoft(m, s, single)) {
                flush(unit, single);
                return KernelResult::silent;
            }
            takeCache(unit, s, v);
            return KernelResult::compute;
        case KernelResult::silent:
            // The skipped program still owes its lines a word for this sample: 13 lines from 0 in
            // single mode, 12 from 1 in dual.
            m.zeroAtPosition(firstProgramLine(single), kLastLine + 1 - firstProgramLine(single));
            unit.state.out = {0, 0};
            ++unit.shortcuts;
            return KernelResult::silent;
        case KernelResult::steady:
            m.repeatLast(firstProgramLine(single), kLastLine + 1 - firstProgramLine(single));
            ++unit.shortcuts;
            return KernelResult::steady;
    }
    return KernelResult::compute;
}

}  // namespace

[[gnu::flatten]] void runReverbSingle(const ReverbUnit& unit, const ReverbSettings& s, int32_t bus, int32_t mono,
                                      int32_t chorusToReverb, int32_t delayToReverb) {
    const int64_t in = fx::wrap(mul(s.busGain, bus) + mul(s.chorusSendGain, chorusToReverb) + mul(s.efxSend, mono) +
                                mul(s.delaySendGain, delayToReverb));
    // Judged on the raw input and the outputs of the previous sample, and called before any early
    // return, so that the tracker misses no sample.
    const bool settled = unit.tracker.update(in == 0, unit.state.out[0], unit.state.out[1]);
    const int64_t v = conditionInput(unit, s, in);
    // After an early return the outputs stand as they are: shortcut zeroes them for silence, and a
    // steady repeat keeps the last ones.
    if (unit.idleOptimisation && shortcut(unit, s, v, true, settled) != KernelResult::compute) return;
    EffectDelayMemory& m = unit.memory;
    // Tap 0 is read before the program stores this sample's words, the other seven after it.
    const int32_t o0 = m.read(s.outputTaps[0]);
    runProgram(unit, s, v, true, nullptr);
    const int32_t levelRamp = unit.ramps[ramp::reverbLevel];
    unit.state.out[0] = sat(fx::ramp(outputSum(m, s, 0, o0), levelRamp));
    unit.state.out[1] = sat(fx::ramp(outputSum(m, s, 4, m.read(s.outputTaps[4])), levelRamp));
}

[[gnu::flatten]] KernelResult runReverbDual(const ReverbUnit& unit, const ReverbSettings& s, int64_t input,
                                            int64_t* lastLine) {
    const bool settled = unit.tracker.update(input == 0, unit.state.out[0], unit.state.out[1]);
    const int64_t v = conditionInput(unit, s, input);
    if (unit.idleOptimisation) {
        const KernelResult result = shortcut(unit, s, v, false, settled);
        if (result != KernelResult::compute) return result;
    }
    runProgram(unit, s, v, false, lastLine);
    return KernelResult::compute;
}

bool reverbTapsQuiet(const EffectDelayMemory& memory, const ReverbSettings& settings, bool withPreDelay) {
    return allTaps(settings, withPreDelay, [&](const EffectTap& tap) { return memory.quietFor(tap); });
}

bool reverbQuiet(const EffectDelayMemory& memory, const ReverbState& state, const ReverbSettings& settings,
                 bool withPreDelay) {
    const bool atRest = state.dc == 0 && state.lpf == 0 && state.damp == std::array<int32_t, 2>{} &&
                        state.out == std::array<int32_t, 2>{};
    return atRest && reverbTapsQuiet(memory, settings, withPreDelay);
}

}  // namespace gs88
