#include "synth/gs88/effects/block_kernels.hpp"

#include <algorithm>

#include "synth/gs88/effects/block_recursions.hpp"
#include "synth/gs88/effects/effect_lanes.hpp"

namespace gs88 {

namespace {

using fx::mul;
using namespace lanes;

constexpr int kLastReverbLine = 12;
constexpr int kReverbLines = kLastReverbLine + 1;

// How far the run may go for a tap: to its distance when that is shorter than the run (distance 0 reads this
// sample's word or one a line-length back, both fine).
int tapLimit(const EffectTap& tap, int length) {
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(tap.delay) & 0xFFFF);
    return d == 0 ? length : std::min(length, d);
}

// With idle shortcuts on, whether some tap's line is certain to have changed within its reach in every sample of
// the run: the shortcut tests then fail throughout. Cuts the run to where that still holds; 0 when it never does.
int changedWithinReach(const EffectDelayMemory& m, const EffectTap& tap, int length) {
    const int64_t room = int64_t{EffectDelayMemory::reach(tap.delay)} - m.sinceChange(tap.line) + 1;
    return static_cast<int>(std::clamp<int64_t>(room, 0, length));
}

template <typename Visit>
void visitReverbTaps(const ReverbSettings& s, Visit visit) {
    visit(s.preDelay);
    for (const AllpassStage& stage : s.diffuser) visit(stage.tap);
    for (const ReverbTank& tank : s.tank) {
        for (const EffectTap* tap : {&tank.apTap, &tank.lineTap, &tank.ap2Tap, &tank.crossTap}) visit(*tap);
    }
    for (const EffectTap& tap : s.outputTaps) visit(tap);
}

// ---- chorus ----

// The LFO's tap positions (Q12 samples) for the n samples after `phase`.
GS88_AVX2 void chorusPositions(const ChorusSettings& s, int32_t phase, int n, int32_t* positionA, int32_t* positionB) {
    const Lanes rate = splat(s.rate);
    Lanes offset = _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8), rate);
    const Lanes step = _mm256_mullo_epi32(splat(kLanes), rate);
    for (int t = 0; t < n; t += kLanes) {
        const Lanes p = sext24(add(splat(phase), offset));
        const Lanes pB = sext24(add(p, splat(s.phaseOffsetB)));
        const Lanes triA = _mm256_xor_si256(p, _mm256_srai_epi32(p, 31));
        const Lanes triB = _mm256_xor_si256(pB, _mm256_srai_epi32(pB, 31));
        put(positionA + t, wrap29(add(mulQ13(triA, s.depthA), splat(s.centerA))));
        put(positionB + t, wrap29(add(mulQ13(triB, s.depthB), splat(s.centerB))));
        offset = add(offset, step);
    }
}

GS88_AVX2 Lanes tapDelays(Lanes position) {
    return _mm256_and_si256(_mm256_srli_epi32(position, 12), splat(0xFFFF));
}

// Both taps' interpolated reads of the line after sample t's write, for a run whose reads all lie before it.
GS88_AVX2 Lanes interpolatedReads(const int32_t* line, uint32_t position, int t, Lanes pos) {
    const Lanes d = tapDelays(pos);
    const Lanes f = _mm256_slli_epi32(_mm256_and_si256(pos, splat(0xFFF)), 3);
    const Lanes at = add(splat(static_cast<int32_t>(position + static_cast<uint32_t>(t))),
                         _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const Lanes mask = splat(0xFFFF);
    const Lanes i0 = _mm256_and_si256(_mm256_sub_epi32(at, d), mask);
    const Lanes i1 = _mm256_and_si256(_mm256_sub_epi32(_mm256_sub_epi32(at, d), splat(1)), mask);
    const Lanes r0 = _mm256_i32gather_epi32(line, i0, 4);
    const Lanes r1 = _mm256_i32gather_epi32(line, i1, 4);
    return satWrap(add(mulShift<15>(r0, _mm256_sub_epi32(splat(32767), f)), mulShift<15>(r1, f)));
}

GS88_AVX2 int chorusLimit(const EffectDelayMemory& m, const ChorusState& st, const ChorusSettings& s, bool idle,
                          int length) {
    alignas(32) Run positionA;
    alignas(32) Run positionB;
    chorusPositions(s, st.phase, length, positionA, positionB);
    // The lanes past the run repeat its last sample's delays, so that they change neither bound.
    for (int t = length; t < vectorLength(length); ++t) {
        positionA[t] = positionA[length - 1];
        positionB[t] = positionB[length - 1];
    }
    Lanes low = splat(static_cast<int32_t>(EffectDelayMemory::kLineWords));
    Lanes high = _mm256_setzero_si256();
    for (int t = 0; t < length; t += kLanes) {
        const Lanes a = tapDelays(load(positionA + t));
        const Lanes b = tapDelays(load(positionB + t));
        low = _mm256_min_epi32(low, _mm256_min_epi32(a, b));
        high = _mm256_max_epi32(high, _mm256_max_epi32(a, b));
    }
    alignas(32) int32_t lows[kLanes];
    alignas(32) int32_t highs[kLanes];
    put(lows, low);
    put(highs, high);
    const int32_t nearest = *std::min_element(lows, lows + kLanes);
    const int32_t farthest = *std::max_element(highs, highs + kLanes);
    // Both interpolation neighbours must lie before the run: d + 1 at most a line-length back.
    if (farthest + 1 >= static_cast<int32_t>(EffectDelayMemory::kLineWords)) return 0;
    int limit = std::min(length, nearest);
    if (idle) {
        // The quiet-taps test fails while the line's last change lies within the nearest tap's reach.
        const int64_t room = int64_t{nearest} - m.sinceChange(kChorusLine) + 1;
        limit = static_cast<int>(std::clamp<int64_t>(room, 0, limit));
    }
    return limit;
}

struct ChorusRuns {
    alignas(32) Run positionA;
    alignas(32) Run positionB;
    alignas(32) Run tapA;
    alignas(32) Run tapB;  // history
};

// The chorus's reads and outputs, which come from the line before the run, and its send's input.
GS88_AVX2 void chorusReads(const ChorusUnit& unit, const ChorusSettings& s, BlockRuns& r, ChorusRuns& c) {
    const ChorusState& st = unit.state;
    const EffectDelayMemory& m = unit.memory;
    const int n = r.length;
    const int nv = vectorLength(n);
    int32_t* in = r.sendInput[send::chorus];
    int32_t* tapA = c.tapA;
    int32_t* tapB = c.tapB;
    for (int t = 0; t < nv; t += kLanes) {
        put(in + t, wrap29(add(mulQ13(load(r.chorusBus + t), s.busGain), mulQ13(load(r.mono + t), s.efxSend))));
    }
    chorusPositions(s, st.phase, n, c.positionA, c.positionB);
    const int32_t* line = m.lineWords(kChorusLine);
    const uint32_t position = m.position();
    tapB[0] = st.tapB;
    for (int t = 0; t < nv; t += kLanes) {
        put(tapA + t, interpolatedReads(line, position, t, load(c.positionA + t)));
        put(tapB + t + 1, interpolatedReads(line, position, t, load(c.positionB + t)));
    }
    r.chorusToReverb[0] = st.toReverb;
    r.chorusToDelay[0] = st.toDelay;
    r.chorusOut[0][0] = st.out[0];
    r.chorusOut[1][0] = st.out[1];
    const auto& ramps = unit.ramps;
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes a = load(tapA + t);
        const Lanes b = load(tapB + t + 1);
        const Lanes mix = satWrap(add(a, b));
        put(r.chorusToReverb + t + 1, clamp24(rampQ14(mix, ramps[ramp::chorusToReverb])));
        put(r.chorusToDelay + t + 1, clamp24(rampQ14(mix, ramps[ramp::chorusToDelay])));
        put(r.chorusOut[1] + t + 1, clamp24(rampQ14(a, ramps[ramp::chorusLevel])));
        put(r.chorusOut[0] + t + 1, clamp24(rampQ14(b, ramps[ramp::chorusLevel])));
    }
}

// The chorus's writes, from its conditioned send and tap B's feedback.
GS88_AVX2 void chorusWrites(const ChorusUnit& unit, const ChorusSettings& s, BlockRuns& r, const ChorusRuns& c) {
    ChorusState& st = unit.state;
    EffectDelayMemory& m = unit.memory;
    const int n = r.length;
    const int nv = vectorLength(n);
    const int32_t* in = r.sendInput[send::chorus];
    const int32_t* sums = r.preLpfSums[send::chorus];
    alignas(32) Run written;
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes q = satWrap(add(load(sums + t), mulQ13(load(c.tapB + t), s.feedback)));
        put(written + t, clamp24(rampQ14(q, unit.ramps[ramp::chorusInput])));
    }
    m.storeRun(kChorusLine, written, n);
    unit.tracker.updateRun(in, n, r.chorusOut[0], r.chorusOut[1]);
    st.phase = static_cast<int32_t>(static_cast<uint32_t>(st.phase) +
                                    static_cast<uint32_t>(s.rate) * static_cast<uint32_t>(n));
    st.phase = static_cast<int32_t>(static_cast<uint32_t>(st.phase) << 8) >> 8;
    st.positionA = c.positionA[n - 1];
    st.positionB = c.positionB[n - 1];
    st.tapB = c.tapB[n];
    st.toReverb = r.chorusToReverb[n];
    st.toDelay = r.chorusToDelay[n];
    st.out = {r.chorusOut[0][n], r.chorusOut[1][n]};
}

// ---- delay ----

// The delay's outputs, which come from its taps before the run, and its send's input.
GS88_AVX2 void delayReads(const DelayUnit& unit, const DelaySettings& s, BlockRuns& r) {
    const DelayState& st = unit.state;
    const EffectDelayMemory& m = unit.memory;
    const int n = r.length;
    const int nv = vectorLength(n);
    alignas(32) Run scratch[3];
    const int32_t* left = m.run(kDelayLine, s.leftTap.delay, n, scratch[0]);
    const int32_t* center = m.run(kDelayLine, s.centerTap.delay, n, scratch[1]);
    const int32_t* right = m.run(kDelayLine, s.rightTap.delay, n, scratch[2]);
    int32_t* in = r.sendInput[send::delay];
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes sends = add(mulQ13(load(r.delayBus + t), s.busGain), mulQ13(load(r.mono + t), s.efxSend));
        put(in + t, wrap29(add(sends, load(r.chorusToDelay + t + 1))));
    }
    r.delayToReverb[0] = st.toReverb;
    r.delayOut[0][0] = st.out[0];
    r.delayOut[1][0] = st.out[1];
    const auto& ramps = unit.ramps;
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes c = load(center + t);
        const Lanes q = satWrap(add(mulQ13(c, s.centerToLeft), mulQ13(load(left + t), s.leftLevel)));
        put(r.delayOut[0] + t + 1, clamp24(rampQ14(q, ramps[ramp::delayLevel])));
        const Lanes u = wrap29(add(mulQ13(c, s.centerToRight), mulQ13(load(right + t), s.rightLevel)));
        put(r.delayOut[1] + t + 1, clamp24(rampQ14(clamp24(u), ramps[ramp::delayLevel])));
        put(r.delayToReverb + t + 1, clamp24(rampQ14(satWrap(add(u, q)), ramps[ramp::delayToReverb])));
    }
}

// The delay's writes, from its conditioned send and the center tap's feedback.
GS88_AVX2 void delayWrites(const DelayUnit& unit, const DelaySettings& s, BlockRuns& r) {
    DelayState& st = unit.state;
    EffectDelayMemory& m = unit.memory;
    const int n = r.length;
    const int nv = vectorLength(n);
    alignas(32) Run scratch;
    const int32_t* center = m.run(kDelayLine, s.centerTap.delay, n, scratch);
    const int32_t* in = r.sendInput[send::delay];
    const int32_t* sums = r.preLpfSums[send::delay];
    const auto& ramps = unit.ramps;
    alignas(32) Run written;
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes q = satWrap(add(load(sums + t), mulQ13(load(center + t), s.feedback)));
        put(written + t, clamp24(rampQ14(q, ramps[ramp::delayInput])));
    }
    m.storeRun(kDelayLine, written, n);
    unit.tracker.updateRun(in, n, r.delayOut[0], r.delayOut[1]);
    if (unit.idleOptimisation) {
        DelayCache& cache = unit.cache;
        cache.valid = true;
        fx::keepCopy(cache.settings, s);
        cache.ramps = {ramps[ramp::delayInput], ramps[ramp::delayLevel], ramps[ramp::delayToReverb]};
        cache.preLpfSum = fx::wrap(sums[n - 1]);
    }
    st.toReverb = r.delayToReverb[n];
    st.out = {r.delayOut[0][n], r.delayOut[1][n]};
}

// ---- reverb ----

// The words of one run's program, line by line, and where each tap's run comes from.
struct ReverbRuns {
    ReverbRuns(const EffectDelayMemory& m, int n) : memory(m), length(n) {}

    const EffectDelayMemory& memory;
    int length;
    alignas(32) Run lines[kReverbLines];
    alignas(32) Run scratch[kProgramTaps + 1];
    int scratchUsed = 0;

    // The run a tap reads when the program has written lines 0..written-1 of each sample before it: distance 0 on
    // such a line is this sample's word, anything else lies before the run.
    const int32_t* tap(const EffectTap& t, int written) {
        if (readsRun(t, written)) return lines[t.line];
        return memory.run(t.line, t.delay, length, scratch[scratchUsed++]);
    }
    static bool readsRun(const EffectTap& t, int written) {
        return (static_cast<uint32_t>(t.delay) & 0xFFFF) == 0 && t.line < written;
    }
};

// The damping recursions of the tank halves, sample by sample: each from its cross tap's run, into damped, with
// before given the state ahead of the run's last sample. Side by side, so that the chains overlap, when both cross
// runs are known; the second's may read the first half's lines.
struct Damping {
    const ReverbTank& tank;
    const int32_t* cross;
    int32_t& damp;
    int32_t& before;
    int32_t* damped;
};

GS88_AVX2 void dampInputs(const Damping& d, int n, int32_t* input) {
    for (int t = 0; t < vectorLength(n); t += kLanes) put(input + t, mulQ13(load(d.cross + t), d.tank.dampInput));
}

GS88_AVX2 void dampRun(const Damping& d, int n) {
    alignas(32) Run input;
    dampInputs(d, n, input);
    int32_t damp = d.damp;
    for (int t = 0; t < n; ++t) {
        d.before = damp;
        damp = fx::satWrap(int64_t{input[t]} + mul(d.tank.dampFeedback, damp));
        d.damped[t] = damp;
    }
    d.damp = damp;
    std::fill(d.damped + n, d.damped + vectorLength(n), 0);
}

GS88_AVX2 void dampPair(const Damping& a, const Damping& b, int n) {
    alignas(32) Run inputA;
    alignas(32) Run inputB;
    dampInputs(a, n, inputA);
    dampInputs(b, n, inputB);
    int32_t dampA = a.damp;
    int32_t dampB = b.damp;
    for (int t = 0; t < n; ++t) {
        a.before = dampA;
        b.before = dampB;
        dampA = fx::satWrap(int64_t{inputA[t]} + mul(a.tank.dampFeedback, dampA));
        dampB = fx::satWrap(int64_t{inputB[t]} + mul(b.tank.dampFeedback, dampB));
        a.damped[t] = dampA;
        b.damped[t] = dampB;
    }
    a.damp = dampA;
    b.damp = dampB;
    std::fill(a.damped + n, a.damped + vectorLength(n), 0);
    std::fill(b.damped + n, b.damped + vectorLength(n), 0);
}

GS88_AVX2 void tankRun(ReverbRuns& w, const ReverbTank& tank, int first, const int32_t* damped, const int32_t* y,
                       int32_t feedbackRamp) {
    const int n = w.length;
    const int32_t* r1 = w.tap(tank.apTap, first);
    const int32_t* r2 = w.tap(tank.lineTap, first);
    const int32_t* r3 = w.tap(tank.ap2Tap, first);
    for (int t = 0; t < vectorLength(n); t += kLanes) {
        const Lanes a = load(r1 + t);
        const Lanes c = load(r3 + t);
        const Lanes u =
            satWrap(add(add(mulQ13(a, tank.apFeedback), rampQ14(load(damped + t), feedbackRamp)), load(y + t)));
        put(w.lines[first] + t, u);
        put(w.lines[first + 1] + t, satWrap(add(a, mulQ13(u, tank.apForward))));
        const Lanes p = satWrap(add(load(r2 + t), mulQ13(c, tank.ap2Feedback)));
        put(w.lines[first + 2] + t, p);
        put(w.lines[first + 3] + t, satWrap(add(mulQ13(c, tank.ap2DelayedGain), mulQ13(p, tank.ap2Forward))));
    }
}

// The tank halves when their damping could not join the sends' recursions: a cross tap reads the words of this run's
// lines 0..3, or the second reads the first half's.
GS88_AVX2 void tanksDampedHere(ReverbRuns& w, const ReverbSettings& s, ReverbState& st, std::array<int32_t, 2>& before,
                               const int32_t* y, int32_t feedbackRamp) {
    const int n = w.length;
    alignas(32) Run damped[2];
    const EffectTap& secondCross = s.tank[1].crossTap;
    const bool secondReadsFirst =
        (static_cast<uint32_t>(secondCross.delay) & 0xFFFF) == 0 && secondCross.line >= 5 && secondCross.line < 9;
    const Damping first{s.tank[0], w.tap(s.tank[0].crossTap, 4), st.damp[0], before[0], damped[0]};
    if (secondReadsFirst) {
        dampRun(first, n);
        tankRun(w, s.tank[0], 5, damped[0], y, feedbackRamp);
        dampRun({s.tank[1], w.tap(secondCross, 9), st.damp[1], before[1], damped[1]}, n);
    } else {
        dampPair(first, {s.tank[1], w.tap(secondCross, 9), st.damp[1], before[1], damped[1]}, n);
        tankRun(w, s.tank[0], 5, damped[0], y, feedbackRamp);
    }
    tankRun(w, s.tank[1], 9, damped[1], y, feedbackRamp);
}

GS88_AVX2 void outputRun(const ReverbSettings& s, const int32_t* const taps[8], int n, int32_t levelRamp, int32_t* left,
                         int32_t* right) {
    for (int t = 0; t < vectorLength(n); t += kLanes) {
        Lanes sum[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int k = 0; k < 8; ++k) {
            sum[k / 4] = add(sum[k / 4], mulQ13(load(taps[k] + t), s.outputGains[static_cast<size_t>(k)]));
        }
        put(left + t, clamp24(rampQ14(satWrap(sum[0]), levelRamp)));
        put(right + t, clamp24(rampQ14(satWrap(sum[1]), levelRamp)));
    }
}

// The reverb's send: the chorus's and the delay's sends of the sample before.
GS88_AVX2 void reverbInput(const ReverbSettings& s, BlockRuns& r) {
    int32_t* in = r.sendInput[send::reverb];
    for (int t = 0; t < vectorLength(r.length); t += kLanes) {
        const Lanes a =
            add(mulQ13(load(r.reverbBus + t), s.busGain), mulQ13(load(r.chorusToReverb + t), s.chorusSendGain));
        const Lanes b = add(mulQ13(load(r.mono + t), s.efxSend), mulQ13(load(r.delayToReverb + t), s.delaySendGain));
        put(in + t, wrap29(add(a, b)));
    }
}

GS88_AVX2 void reverbProgram(const ReverbUnit& unit, const ReverbSettings& s, BlockRuns& r) {
    ReverbState& st = unit.state;
    const int n = r.length;
    const int nv = vectorLength(n);
    const auto& ramps = unit.ramps;
    const int32_t* in = r.sendInput[send::reverb];
    const int32_t* sums = r.preLpfSums[send::reverb];

    ReverbRuns w(unit.memory, n);
    const auto& d = s.diffuser;
    const int32_t* taps[8];
    taps[0] = w.tap(s.outputTaps[0], 0);
    const int32_t* r0 = w.tap(d[0].tap, 0);
    alignas(32) Run entering;
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes v = rampQ14(satWrap(load(sums + t)), ramps[ramp::reverbInput]);
        put(entering + t, v);
        put(w.lines[0] + t, clamp24(v));
    }
    const int32_t* r1 = w.tap(d[1].tap, 1);
    const int32_t* preDelay = w.tap(s.preDelay, 1);
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes gated = r.gateMoves ? mulShift<14>(load(preDelay + t), load(r.gate + t))
                                        : rampQ14(load(preDelay + t), ramps[ramp::reverbGate]);
        put(w.lines[1] + t, satWrap(add(gated, mulQ13(load(r0 + t), d[0].feedback))));
    }
    const int32_t* r2 = w.tap(d[2].tap, 2);
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes sum = add(mulQ13(load(w.lines[1] + t), d[0].forward), mulQ13(load(r1 + t), d[1].feedback));
        put(w.lines[2] + t, satWrap(add(load(r0 + t), sum)));
    }
    const int32_t* r3 = w.tap(d[3].tap, 3);
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes sum = add(mulQ13(load(w.lines[2] + t), d[1].forward), mulQ13(load(r2 + t), d[2].feedback));
        put(w.lines[3] + t, satWrap(add(load(r1 + t), sum)));
    }
    alignas(32) Run y;
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes sum = add(mulQ13(load(w.lines[3] + t), d[2].forward), mulQ13(load(r3 + t), d[3].feedback));
        const Lanes w4 = satWrap(add(load(r2 + t), sum));
        put(w.lines[4] + t, w4);
        put(y + t, satWrap(add(load(r3 + t), mulQ13(w4, d[3].forward))));
    }
    std::array<int32_t, 2> dampBefore = st.damp;
    const int32_t feedbackRamp = ramps[ramp::reverbFeedback];
    if (r.dampingJoins) {
        dampBefore = r.dampBefore;
        tankRun(w, s.tank[0], 5, r.damped[0], y, feedbackRamp);
        tankRun(w, s.tank[1], 9, r.damped[1], y, feedbackRamp);
    } else {
        tanksDampedHere(w, s, st, dampBefore, y, feedbackRamp);
    }
    for (int k = 1; k < 8; ++k) taps[k] = w.tap(s.outputTaps[static_cast<size_t>(k)], kReverbLines);

    r.reverbOut[0][0] = st.out[0];
    r.reverbOut[1][0] = st.out[1];
    outputRun(s, taps, n, ramps[ramp::reverbLevel], r.reverbOut[0] + 1, r.reverbOut[1] + 1);
    for (int line = 0; line < kReverbLines; ++line) unit.memory.storeRun(line, w.lines[line], n);
    unit.tracker.updateRun(in, n, r.reverbOut[0], r.reverbOut[1]);
    if (unit.idleOptimisation) {
        ReverbCache& c = unit.cache;
        c.valid = true;
        fx::keepCopy(c.settings, s);
        c.ramps = {ramps[ramp::reverbGate], ramps[ramp::reverbFeedback], ramps[ramp::reverbLevel]};
        c.input = entering[n - 1];
        c.damp = dampBefore;
    }
    st.out = {r.reverbOut[0][n], r.reverbOut[1][n]};
}

// The silent shortcut of every sample: zeros stored on the program's lines, the output at 0, the cache dropped.
void reverbSilence(const ReverbUnit& unit, BlockRuns& r) {
    const int n = r.length;
    static constexpr Run kZeros{};
    for (int line = 0; line < kReverbLines; ++line) unit.memory.storeRun(line, kZeros, n);
    for (size_t k = 0; k < 2; ++k) {
        r.reverbOut[k][0] = unit.state.out[k];
        std::fill(r.reverbOut[k] + 1, r.reverbOut[k] + kRunWords, 0);
    }
    unit.tracker.updateRun(r.sendInput[send::reverb], n, r.reverbOut[0], r.reverbOut[1]);
    unit.cache.valid = false;
    for (int t = 0; t < n; ++t) ++r.shortcuts[t];
    unit.state.out = {0, 0};
}

// The damping joins the sends' recursions when both cross taps read the memory before the run, as they mostly do.
GS88_AVX2 std::array<DampRecursion, 2> joiningDamping(const ReverbUnit& unit, const ReverbSettings& s, BlockRuns& r,
                                                      Run* input) {
    r.dampingJoins =
        !r.reverbSilent && !ReverbRuns::readsRun(s.tank[0].crossTap, 4) && !ReverbRuns::readsRun(s.tank[1].crossTap, 9);
    if (!r.dampingJoins) return {};
    std::array<DampRecursion, 2> damping{};
    for (size_t k = 0; k < 2; ++k) {
        const ReverbTank& tank = s.tank[k];
        alignas(32) Run scratch;
        const int32_t* cross = unit.memory.run(tank.crossTap.line, tank.crossTap.delay, r.length, scratch);
        for (int t = 0; t < vectorLength(r.length); t += kLanes) {
            put(input[k] + t, mulQ13(load(cross + t), tank.dampInput));
        }
        r.dampBefore[k] = unit.state.damp[k];
        damping[k] = {input[k], tank.dampFeedback, &unit.state.damp[k], r.damped[k]};
    }
    return damping;
}

// The three sends' reads first (all from before the run), then their conditioning, then the writes.
GS88_AVX2 void effectsBlock(const ChorusUnit& chorus, const DelayUnit& delay, const ReverbUnit& reverb,
                            const EffectSettings& s, BlockRuns& r) {
    ChorusRuns c;
    chorusReads(chorus, s.chorus0, r, c);
    delayReads(delay, s.delay, r);
    reverbInput(s.reverb0, r);
    // The sends' DC blockers and pre-LPFs, in one pass with the damping and the EQs that join them.
    const auto chain = [&](send::Index k, const auto& settings, int32_t& dc, int32_t& lpf) {
        return SendRecursion{
            r.sendInput[k], settings.dcGain, settings.dcFeedback, settings.lpfInput, settings.lpfFeedback, dc, lpf,
            r.preLpfSums[k]};
    };
    alignas(32) Run dampInput[2];
    const std::array<DampRecursion, 2> damping = joiningDamping(reverb, s.reverb0, r, dampInput);
    std::array<EqRecursion, 2> eq{};
    if (r.eqJoins) {
        for (size_t k = 0; k < 2; ++k) {
            const OutputStageSettings& o = s.output[k];
            eq[k] = {r.eqSum[k], o.low2, o.high0, o.high1, o.high2, r.eqY1[k], r.eqY2[k], r.eqOut[k]};
        }
    }
    runRecursions({chain(send::chorus, s.chorus0, chorus.state.dc, chorus.state.lpf),
                   chain(send::delay, s.delay, delay.state.dc, delay.state.lpf),
                   chain(send::reverb, s.reverb0, reverb.state.dc, reverb.state.lpf)},
                  damping, eq, r.length);
    if (r.dampingJoins && r.length >= 2) r.dampBefore = {r.damped[0][r.length - 2], r.damped[1][r.length - 2]};
    chorusWrites(chorus, s.chorus0, r, c);
    delayWrites(delay, s.delay, r);
    if (r.reverbSilent)
        reverbSilence(reverb, r);
    else
        reverbProgram(reverb, s.reverb0, r);
}

}  // namespace

bool blockKernelsAvailable() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

int reverbRunLength(const EffectDelayMemory& m, const ReverbSettings& s, bool idle, int length) {
    bool inside = true;
    int limit = length;
    int changing = 0;
    visitReverbTaps(s, [&](const EffectTap& tap) {
        inside = inside && tap.line <= kLastReverbLine;
        limit = tapLimit(tap, limit);
        if (idle) changing = std::max(changing, changedWithinReach(m, tap, length));
    });
    if (!inside) return 0;
    return idle ? std::min(limit, changing) : limit;
}

bool reverbSilentThroughout(const EffectDelayMemory& m, const ReverbState& st, const ReverbSettings& s,
                            int32_t inputRamp) {
    // A ramp at 0 lets nothing in, and the shortcut stores zeros on lines that read 0 already: nothing changes.
    if (inputRamp != 0 || st.damp[0] != 0 || st.damp[1] != 0) return false;
    bool quiet = true;
    visitReverbTaps(s, [&](const EffectTap& tap) { quiet = quiet && tap.line <= kLastReverbLine && m.quietFor(tap); });
    return quiet;
}

int chorusRunLength(const EffectDelayMemory& m, const ChorusState& st, const ChorusSettings& s, bool idle, int length) {
    return chorusLimit(m, st, s, idle, length);
}

int delayRunLength(const EffectDelayMemory& m, const DelaySettings& s, bool idle, int length) {
    int limit = length;
    int changing = 0;
    for (const EffectTap* tap : {&s.leftTap, &s.centerTap, &s.rightTap}) {
        if (tap->line != kDelayLine) return 0;
        limit = tapLimit(*tap, limit);
        changing = std::max(changing, changedWithinReach(m, *tap, length));
    }
    return idle ? std::min(limit, changing) : limit;
}

void runEffectsBlock(const ChorusUnit& chorus, const DelayUnit& delay, const ReverbUnit& reverb,
                     const EffectSettings& settings, BlockRuns& runs) {
    effectsBlock(chorus, delay, reverb, settings, runs);
}

}  // namespace gs88
