#include "synth/gs88/effects/block_kernels.hpp"

#include <algorithm>
#include <cstring>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/effects/block_recursions.hpp"
#include "synth/gs88/effects/effect_lanes.hpp"

namespace gs88 {

namespace {

using fx::mul;
using namespace lanes;

constexpr int kReverbLines = kReverbProgramLines;
constexpr int kLastReverbLine = kReverbLines - 1;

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
void visitReverbTaps(const ReverbSettings& s, bool withPreDelay, Visit visit) {
    if (withPreDelay) visit(s.preDelay);
    for (const AllpassStage& stage : s.diffuser) visit(stage.tap);
    for (const ReverbTank& tank : s.tank) {
        for (const EffectTap* tap : {&tank.apTap, &tank.lineTap, &tank.ap2Tap, &tank.crossTap}) visit(*tap);
    }
    for (const EffectTap& tap : s.outputTaps) visit(tap);
}

// A silent kernel's shortcut, taken in each of the n samples.
void countShortcuts(int n, int32_t* shortcuts) {
    for (int t = 0; t < n; ++t) ++shortcuts[t];
}

// ---- ramps ----

constexpr int32_t kUnityRamp = 1 << 14;

// A ramp's value in each sample of a run: fixed, or gliding with a value a sample.
struct RampValues {
    int32_t fixed;
    const int32_t* gliding = nullptr;
};

RampValues rampValues(int32_t fixed, const BlockRuns::Gliding& ramp) {
    return {fixed, ramp.moves ? ramp.value : nullptr};
}

// A ramp's products in a loop over a run, in one form chosen before the loop (withRamp) so that no vector asks which:
// gliding, or fixed at unity (x 2^14 / 2^14, which leaves every word as it is), at 0 (which gives 0) or elsewhere.
// The usual send and input ramps sit at 0 or unity.
struct GlidingRamp {
    const int32_t* values;
    GS88_AVX2 Lanes operator()(Lanes x, int t) const { return mulShift<14>(x, load(values + t)); }
};
struct UnityRamp {
    GS88_AVX2 Lanes operator()(Lanes x, int) const { return x; }
};
struct ShutRamp {
    GS88_AVX2 Lanes operator()(Lanes, int) const { return _mm256_setzero_si256(); }
};
struct FixedRamp {
    int32_t value;
    GS88_AVX2 Lanes operator()(Lanes x, int) const { return rampQ14(x, value); }
};

template <typename Loop>
GS88_AVX2 inline void withRamp(const RampValues& r, Loop loop) {
    if (r.gliding != nullptr) {
        loop(GlidingRamp{r.gliding});
    } else if (r.fixed == kUnityRamp) {
        loop(UnityRamp{});
    } else if (r.fixed == 0) {
        loop(ShutRamp{});
    } else {
        loop(FixedRamp{r.fixed});
    }
}

// ---- chorus ----

// The LFO's tap positions (Q12 samples) for the n samples after `phase`.
[[gnu::always_inline]] GS88_AVX2 inline void chorusPositions(const ChorusSettings& s, int32_t phase, int n,
                                                             int32_t* positionA, int32_t* positionB) {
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

[[gnu::always_inline]] GS88_AVX2 inline Lanes tapDelays(Lanes position) {
    return _mm256_and_si256(_mm256_srli_epi32(position, 12), splat(0xFFFF));
}

// Both taps' interpolated reads of the line after sample t's write, for a run whose reads all lie before it.
[[gnu::always_inline]] GS88_AVX2 inline Lanes interpolatedReads(const int32_t* line, uint32_t position, int t,
                                                                Lanes pos) {
    const Lanes d = tapDelays(pos);
    const Lanes f = _mm256_slli_epi32(_mm256_and_si256(pos, splat(0xFFF)), 3);
    const Lanes at = add(splat(static_cast<int32_t>(position + static_cast<uint32_t>(t))),
                         _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const Lanes mask = splat(0xFFFF);
    const Lanes i0 = _mm256_and_si256(_mm256_sub_epi32(at, d), mask);
    const Lanes i1 = _mm256_and_si256(_mm256_sub_epi32(_mm256_sub_epi32(at, d), splat(1)), mask);
    const Lanes r0 = _mm256_i32gather_epi32(line, i0, 4);
    const Lanes r1 = _mm256_i32gather_epi32(line, i1, 4);
    return satWrap(add(mulShiftUnsigned<15>(r0, _mm256_sub_epi32(splat(32767), f)), mulShiftUnsigned<15>(r1, f)));
}

// The nearest and farthest delays the taps read in a run's samples (each tap delay in 16 bits, 0 as read).
struct TapSpan {
    int32_t nearest;
    int32_t farthest;
};

// Leaves the run's positions in `positions` and gives the span of their delays.
GS88_AVX2 TapSpan chorusTapSpan(const ChorusState& st, const ChorusSettings& s, int length,
                                ChorusPositions& positions) {
    int32_t* positionA = positions.a;
    int32_t* positionB = positions.b;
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
    return {*std::min_element(lows, lows + kLanes), *std::max_element(highs, highs + kLanes)};
}

GS88_AVX2 int chorusLimit(const EffectDelayMemory& m, const ChorusState& st, const ChorusSettings& s, bool idle,
                          int length, ChorusPositions& positions) {
    const TapSpan span = chorusTapSpan(st, s, length, positions);
    // Both interpolation neighbours must lie before the run: d + 1 at most a line-length back.
    if (span.farthest + 1 >= static_cast<int32_t>(EffectDelayMemory::kLineWords)) return 0;
    int limit = std::min(length, span.nearest);
    if (idle) {
        // The quiet-taps test fails while the line's last change lies within the nearest tap's reach.
        const int64_t room = int64_t{span.nearest} - m.sinceChange(kChorusLine) + 1;
        limit = static_cast<int>(std::clamp<int64_t>(room, 0, limit));
    }
    return limit;
}

struct ChorusRuns {
    const int32_t* positionA;  // from the run plan
    const int32_t* positionB;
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
    withQ13(s.busGain, [&](auto busGain) GS88_AVX2 {
        withQ13(s.efxSend, [&](auto efxSend) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                put(in + t, wrap29(add(busGain(load(r.chorusBus + t)), efxSend(load(r.mono + t)))));
            }
        });
    });
    c.positionA = r.plan->positions[0].a;
    c.positionB = r.plan->positions[0].b;
    tapB[0] = st.tapB;
    if (r.plan->chorusSilent) {
        // Every word the taps reach is 0.
        std::fill_n(tapA, nv, 0);
        std::fill_n(tapB + 1, nv, 0);
    } else {
        const int32_t* line = m.lineWords(kChorusLine);
        const uint32_t position = m.position();
        for (int t = 0; t < nv; t += kLanes) {
            put(tapA + t, interpolatedReads(line, position, t, load(c.positionA + t)));
            put(tapB + t + 1, interpolatedReads(line, position, t, load(c.positionB + t)));
        }
    }
    r.chorusToReverb[0] = st.toReverb;
    r.chorusToDelay[0] = st.toDelay;
    r.chorusOut[0][0] = st.out[0];
    r.chorusOut[1][0] = st.out[1];
    // The sends from both taps' mix, the outputs from each tap.
    const RampValues toDelayRamp = rampValues(unit.ramps[ramp::chorusToDelay], r.chorusToDelayRamp);
    withRamp(rampValues(unit.ramps[ramp::chorusToReverb], r.chorusToReverbRamp), [&](auto toReverb) GS88_AVX2 {
        withRamp(toDelayRamp, [&](auto toDelay) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes mix = satWrap(add(load(tapA + t), load(tapB + t + 1)));
                put(r.chorusToReverb + t + 1, clamp24(toReverb(mix, t)));
                put(r.chorusToDelay + t + 1, clamp24(toDelay(mix, t)));
            }
        });
    });
    withRamp(rampValues(unit.ramps[ramp::chorusLevel], r.chorusLevelRamp), [&](auto level) GS88_AVX2 {
        for (int t = 0; t < nv; t += kLanes) {
            put(r.chorusOut[1] + t + 1, clamp24(level(load(tapA + t), t)));
            put(r.chorusOut[0] + t + 1, clamp24(level(load(tapB + t + 1), t)));
        }
    });
}

// The chorus's writes, from its conditioned send and tap B's feedback.
GS88_AVX2 void chorusWrites(const ChorusUnit& unit, const ChorusSettings& s, BlockRuns& r, const ChorusRuns& c) {
    ChorusState& st = unit.state;
    EffectDelayMemory& m = unit.memory;
    const int n = r.length;
    const int nv = vectorLength(n);
    const int32_t* in = r.sendInput[send::chorus];
    if (r.plan->chorusSilent) {
        // No input and nothing fed back: the line takes a 0 each sample.
        m.storeZeros(kChorusLine, n);
        countShortcuts(n, r.shortcuts);
    } else {
        const int32_t* sums = r.preLpfSums[send::chorus];
        alignas(32) Run written;
        const int32_t feedback = s.feedback;
        const int32_t* tapB = c.tapB;
        withRamp(rampValues(unit.ramps[ramp::chorusInput], r.chorusInputRamp), [&](auto input) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes q = satWrap(add(load(sums + t), mulQ13(load(tapB + t), feedback)));
                put(written + t, clamp24(input(q, t)));
            }
        });
        m.storeRun(kChorusLine, written, n);
    }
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
    int32_t* in = r.sendInput[send::delay];
    withQ13(s.busGain, [&](auto busGain) GS88_AVX2 {
        withQ13(s.efxSend, [&](auto efxSend) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes sends = add(busGain(load(r.delayBus + t)), efxSend(load(r.mono + t)));
                put(in + t, wrap29(add(sends, load(r.chorusToDelay + t + 1))));
            }
        });
    });
    r.delayToReverb[0] = st.toReverb;
    r.delayOut[0][0] = st.out[0];
    r.delayOut[1][0] = st.out[1];
    if (r.plan->delaySilent) {
        for (int32_t* history : {r.delayOut[0], r.delayOut[1], r.delayToReverb}) std::fill_n(history + 1, nv, 0);
        return;
    }
    alignas(32) Run scratch[3];
    const int32_t* left = m.run(kDelayLine, s.leftTap.delay, n, scratch[0]);
    const int32_t* center = m.run(kDelayLine, s.centerTap.delay, n, scratch[1]);
    const int32_t* right = m.run(kDelayLine, s.rightTap.delay, n, scratch[2]);
    const int32_t centerToLeft = s.centerToLeft;
    const int32_t leftLevel = s.leftLevel;
    const int32_t centerToRight = s.centerToRight;
    const int32_t rightLevel = s.rightLevel;
    const RampValues levelRamp = rampValues(unit.ramps[ramp::delayLevel], r.delayLevelRamp);
    withRamp(rampValues(unit.ramps[ramp::delayToReverb], r.delayToReverbRamp), [&](auto toReverb) GS88_AVX2 {
        withRamp(levelRamp, [&](auto level) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes c = load(center + t);
                const Lanes q = satWrap(add(mulQ13(c, centerToLeft), mulQ13(load(left + t), leftLevel)));
                put(r.delayOut[0] + t + 1, clamp24(level(q, t)));
                const Lanes u = wrap29(add(mulQ13(c, centerToRight), mulQ13(load(right + t), rightLevel)));
                put(r.delayOut[1] + t + 1, clamp24(level(clamp24(u), t)));
                put(r.delayToReverb + t + 1, clamp24(toReverb(satWrap(add(u, q)), t)));
            }
        });
    });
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
    const int32_t feedback = s.feedback;
    withRamp(rampValues(ramps[ramp::delayInput], r.delayInputRamp), [&](auto input) GS88_AVX2 {
        for (int t = 0; t < nv; t += kLanes) {
            const Lanes q = satWrap(add(load(sums + t), mulQ13(load(center + t), feedback)));
            put(written + t, clamp24(input(q, t)));
        }
    });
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

// The silent shortcut of every sample: a 0 written, the outputs at 0 (delayReads leaves them so), the cache dropped.
void delaySilence(const DelayUnit& unit, BlockRuns& r) {
    const int n = r.length;
    unit.memory.storeZeros(kDelayLine, n);
    unit.tracker.updateRun(r.sendInput[send::delay], n, r.delayOut[0], r.delayOut[1]);
    unit.cache.valid = false;
    unit.state.toReverb = 0;
    unit.state.out = {0, 0};
    countShortcuts(n, r.shortcuts);
}

// ---- reverb ----

// The words of one run's program, line by line, and where each tap's run comes from. The lines from firstLine on
// (dual mode's program leaves line 0 alone) are computed in the memory itself where the run's vectors lie there
// without wrapping and the run plan allows it; else in rows stored once the program is done. The words past the run
// that the vectors overwrite are put back.
struct ReverbRuns {
    ReverbRuns(EffectDelayMemory& m, bool clear, int first, int n) : memory(m), length(n), firstLine(first) {
        const int nv = vectorLength(n);
        inPlace = clear && memory.runInPlace(first, nv) != nullptr;
        for (int line = first; line < kReverbLines; ++line) {
            lines[line] = inPlace ? memory.runInPlace(line, nv) : rows[line];
            if (inPlace && nv != n) std::copy(lines[line] + n, lines[line] + nv, past[line]);
        }
    }

    // The trackers of the words computed in place, or the rows stored.
    void finish() {
        const int nv = vectorLength(length);
        for (int line = firstLine; line < kReverbLines; ++line) {
            if (inPlace) {
                if (nv != length) std::copy(past[line], past[line] + (nv - length), lines[line] + length);
                memory.noteRun(line, length);
            } else {
                memory.storeRun(line, rows[line], length);
            }
        }
    }

    EffectDelayMemory& memory;
    int length;
    int firstLine;
    bool inPlace = false;
    int32_t* lines[kReverbLines] = {};
    alignas(32) Run rows[kReverbLines];
    int32_t past[kReverbLines][kLanes];
    alignas(32) Run scratch[kProgramTaps + 1];
    int scratchUsed = 0;

    // The run a tap reads when the program has written lines firstLine..written-1 of each sample before it: distance
    // 0 on such a line is this sample's word, anything else lies before the run.
    const int32_t* tap(const EffectTap& t, int written) {
        if (readsRun(t, written) && t.line >= firstLine) return lines[t.line];
        // Distance 0 ahead of its line's store reads the words a line-length back, which a run computed in place
        // overwrites: copied while they are still there.
        const bool overwritten = inPlace && t.line >= firstLine && (static_cast<uint32_t>(t.delay) & 0xFFFF) == 0;
        if (overwritten) return memory.copiedRun(t.line, t.delay, length, scratch[scratchUsed++]);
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
    const int32_t gain = d.tank.dampInput;
    const int32_t* cross = d.cross;
    for (int t = 0; t < vectorLength(n); t += kLanes) put(input + t, mulQ13(load(cross + t), gain));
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
                       const RampValues& feedbackRamp) {
    const int n = w.length;
    const int32_t* r1 = w.tap(tank.apTap, first);
    const int32_t* r2 = w.tap(tank.lineTap, first);
    const int32_t* r3 = w.tap(tank.ap2Tap, first);
    const int32_t apFeedback = tank.apFeedback;
    const int32_t apForward = tank.apForward;
    const int32_t ap2Feedback = tank.ap2Feedback;
    const int32_t ap2Forward = tank.ap2Forward;
    int32_t* const lines[4] = {w.lines[first], w.lines[first + 1], w.lines[first + 2], w.lines[first + 3]};
    const int nv = vectorLength(n);
    withQ13(tank.ap2DelayedGain, [&](auto ap2DelayedGain) GS88_AVX2 {
        withRamp(feedbackRamp, [&](auto feedback) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes a = load(r1 + t);
                const Lanes c = load(r3 + t);
                const Lanes u = satWrap(add(add(mulQ13(a, apFeedback), feedback(load(damped + t), t)), load(y + t)));
                put(lines[0] + t, u);
                put(lines[1] + t, satWrap(add(a, mulQ13(u, apForward))));
                const Lanes p = satWrap(add(load(r2 + t), mulQ13(c, ap2Feedback)));
                put(lines[2] + t, p);
                put(lines[3] + t, satWrap(add(ap2DelayedGain(c), mulQ13(p, ap2Forward))));
            }
        });
    });
}

// The tank halves when their damping could not join the sends' recursions: a cross tap reads the words of this run's
// lines 0..3, or the second reads the first half's.
GS88_AVX2 void tanksDampedHere(ReverbRuns& w, const ReverbSettings& s, ReverbState& st, std::array<int32_t, 2>& before,
                               const int32_t* y, const RampValues& feedbackRamp) {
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

GS88_AVX2 void outputRun(const ReverbSettings& s, const int32_t* const taps[8], int n, const RampValues& levelRamp,
                         int32_t* left, int32_t* right) {
    const int32_t* const tap[8] = {taps[0], taps[1], taps[2], taps[3], taps[4], taps[5], taps[6], taps[7]};
    withQ13s(s.outputGains, [&](const auto& gains) GS88_AVX2 {
        withRamp(levelRamp, [&](auto level) GS88_AVX2 {
            for (int t = 0; t < vectorLength(n); t += kLanes) {
                Lanes sum[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
                for (int k = 0; k < 8; ++k) {
                    sum[k / 4] = add(sum[k / 4], gains[static_cast<size_t>(k)](load(tap[k] + t)));
                }
                put(left + t, clamp24(level(satWrap(sum[0]), t)));
                put(right + t, clamp24(level(satWrap(sum[1]), t)));
            }
        });
    });
}

// The reverb's send: the chorus's and the delay's sends of the sample before.
GS88_AVX2 void reverbInput(const ReverbSettings& s, BlockRuns& r) {
    int32_t* in = r.sendInput[send::reverb];
    const int nv = vectorLength(r.length);
    const auto loop = [&](auto busGain, auto chorusSendGain, auto efxSend, auto delaySendGain) GS88_AVX2 {
        for (int t = 0; t < nv; t += kLanes) {
            const Lanes a = add(busGain(load(r.reverbBus + t)), chorusSendGain(load(r.chorusToReverb + t)));
            const Lanes b = add(efxSend(load(r.mono + t)), delaySendGain(load(r.delayToReverb + t)));
            put(in + t, wrap29(add(a, b)));
        }
    };
    withQ13(s.busGain, [&](auto busGain) GS88_AVX2 {
        withQ13(s.chorusSendGain, [&](auto chorusSendGain) GS88_AVX2 {
            withQ13(s.efxSend, [&](auto efxSend) GS88_AVX2 {
                withQ13(s.delaySendGain,
                        [&](auto delaySendGain) GS88_AVX2 { loop(busGain, chorusSendGain, efxSend, delaySendGain); });
            });
        });
    });
}

// The diffuser and the tank halves, lines 1..12 of the run, from the words entering the diffuser; dampBefore gets
// each half's damping state ahead of the run's last sample.
GS88_AVX2 void diffuseAndDamp(ReverbRuns& w, const ReverbSettings& s, ReverbState& st, const TankDamping& damping,
                              const int32_t* r0, const int32_t* gated, const RampValues& feedbackRamp,
                              std::array<int32_t, 2>& dampBefore) {
    const int nv = vectorLength(w.length);
    const auto& d = s.diffuser;
    const int32_t feedback[4] = {d[0].feedback, d[1].feedback, d[2].feedback, d[3].feedback};
    const int32_t forward[4] = {d[0].forward, d[1].forward, d[2].forward, d[3].forward};
    const int32_t* r1 = w.tap(d[1].tap, 1);
    int32_t* const line1 = w.lines[1];
    for (int t = 0; t < nv; t += kLanes) {
        put(line1 + t, satWrap(add(load(gated + t), mulQ13(load(r0 + t), feedback[0]))));
    }
    const int32_t* r2 = w.tap(d[2].tap, 2);
    int32_t* const line2 = w.lines[2];
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes sum = add(mulQ13(load(line1 + t), forward[0]), mulQ13(load(r1 + t), feedback[1]));
        put(line2 + t, satWrap(add(load(r0 + t), sum)));
    }
    const int32_t* r3 = w.tap(d[3].tap, 3);
    int32_t* const line3 = w.lines[3];
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes sum = add(mulQ13(load(line2 + t), forward[1]), mulQ13(load(r2 + t), feedback[2]));
        put(line3 + t, satWrap(add(load(r1 + t), sum)));
    }
    alignas(32) Run y;
    int32_t* const line4 = w.lines[4];
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes sum = add(mulQ13(load(line3 + t), forward[2]), mulQ13(load(r3 + t), feedback[3]));
        const Lanes w4 = satWrap(add(load(r2 + t), sum));
        put(line4 + t, w4);
        put(y + t, satWrap(add(load(r3 + t), mulQ13(w4, forward[3]))));
    }
    dampBefore = st.damp;
    if (damping.joins) {
        dampBefore = damping.before;
        tankRun(w, s.tank[0], 5, damping.damped[0], y, feedbackRamp);
        tankRun(w, s.tank[1], 9, damping.damped[1], y, feedbackRamp);
    } else {
        tanksDampedHere(w, s, st, dampBefore, y, feedbackRamp);
    }
}

// What the shortcut decision leaves in the cache when the program computes, for the run's last sample.
void keepReverbCache(const ReverbUnit& unit, const ReverbSettings& s, int32_t input,
                     const std::array<int32_t, 2>& dampBefore) {
    if (!unit.idleOptimisation) return;
    const auto& ramps = unit.ramps;
    ReverbCache& c = unit.cache;
    c.valid = true;
    fx::keepCopy(c.settings, s);
    c.ramps = {ramps[ramp::reverbGate], ramps[ramp::reverbFeedback], ramps[ramp::reverbLevel]};
    c.input = input;
    c.damp = dampBefore;
}

GS88_AVX2 void reverbProgram(const ReverbUnit& unit, const ReverbSettings& s, BlockRuns& r) {
    ReverbState& st = unit.state;
    const int n = r.length;
    const int nv = vectorLength(n);
    const auto& ramps = unit.ramps;
    const int32_t* in = r.sendInput[send::reverb];
    const int32_t* sums = r.preLpfSums[send::reverb];

    ReverbRuns w(unit.memory, r.plan->inPlace[0], 0, n);
    const int32_t* taps[8];
    taps[0] = w.tap(s.outputTaps[0], 0);
    const int32_t* r0 = w.tap(s.diffuser[0].tap, 0);
    alignas(32) Run entering;
    const int32_t input = ramps[ramp::reverbInput];
    int32_t* const line0 = w.lines[0];
    for (int t = 0; t < nv; t += kLanes) {
        const Lanes v = rampQ14(satWrap(load(sums + t)), input);
        put(entering + t, v);
        put(line0 + t, clamp24(v));
    }
    const int32_t* preDelay = w.tap(s.preDelay, 1);
    alignas(32) Run gated;
    withRamp(rampValues(ramps[ramp::reverbGate], r.gate), [&](auto gate) GS88_AVX2 {
        for (int t = 0; t < nv; t += kLanes) put(gated + t, gate(load(preDelay + t), t));
    });
    std::array<int32_t, 2> dampBefore{};
    diffuseAndDamp(w, s, st, r.damping, r0, gated, rampValues(ramps[ramp::reverbFeedback], r.feedback), dampBefore);
    for (int k = 1; k < 8; ++k) taps[k] = w.tap(s.outputTaps[static_cast<size_t>(k)], kReverbLines);

    r.reverbOut[0][0] = st.out[0];
    r.reverbOut[1][0] = st.out[1];
    outputRun(s, taps, n, rampValues(ramps[ramp::reverbLevel], r.level), r.reverbOut[0] + 1, r.reverbOut[1] + 1);
    w.finish();
    unit.tracker.updateRun(in, n, r.reverbOut[0], r.reverbOut[1]);
    keepReverbCache(unit, s, entering[n - 1], dampBefore);
    st.out = {r.reverbOut[0][n], r.reverbOut[1][n]};
}

// The silent shortcut of every sample: zeros stored on the program's lines, the output at 0, the cache dropped.
// The program's lines from firstLine on; the outputs as histories.
void reverbSilence(const ReverbUnit& unit, int firstLine, const int32_t* input, int n, int32_t* left, int32_t* right,
                   int32_t* shortcuts) {
    for (int line = firstLine; line < kReverbLines; ++line) unit.memory.storeZeros(line, n);
    int32_t* outputs[2] = {left, right};
    for (size_t k = 0; k < 2; ++k) {
        outputs[k][0] = unit.state.out[k];
        std::fill(outputs[k] + 1, outputs[k] + kRunWords, 0);
    }
    unit.tracker.updateRun(input, n, left, right);
    unit.cache.valid = false;
    countShortcuts(n, shortcuts);
    unit.state.out = {0, 0};
}

// The damping joins the sends' recursions when both cross taps read the memory before the run, as they mostly do.
[[gnu::always_inline]] GS88_AVX2 inline std::array<DampRecursion, 2> joiningDamping(const ReverbUnit& unit,
                                                                                    const ReverbSettings& s,
                                                                                    bool silent, int n,
                                                                                    TankDamping& joined, Run* input) {
    joined.joins =
        !silent && !ReverbRuns::readsRun(s.tank[0].crossTap, 4) && !ReverbRuns::readsRun(s.tank[1].crossTap, 9);
    if (!joined.joins) return {};
    std::array<DampRecursion, 2> damping{};
    for (size_t k = 0; k < 2; ++k) {
        const ReverbTank& tank = s.tank[k];
        alignas(32) Run scratch;
        const int32_t* cross = unit.memory.run(tank.crossTap.line, tank.crossTap.delay, n, scratch);
        const int32_t gain = tank.dampInput;
        int32_t* const words = input[k];
        for (int t = 0; t < vectorLength(n); t += kLanes) put(words + t, mulQ13(load(cross + t), gain));
        joined.before[k] = unit.state.damp[k];
        damping[k] = {input[k], tank.dampFeedback, &unit.state.damp[k], joined.damped[k]};
    }
    return damping;
}

// After the pass: each half's state ahead of the run's last sample.
void dampingBeforeLast(TankDamping& joined, int n) {
    if (joined.joins && n >= 2) joined.before = {joined.damped[0][n - 2], joined.damped[1][n - 2]};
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
            r.sendInput[k], settings.dcGain, settings.dcFeedback, settings.lpfInput, settings.lpfFeedback, &dc,
            &lpf,           r.preLpfSums[k]};
    };
    alignas(32) Run dampInput[2];
    const std::array<DampRecursion, 2> damping =
        joiningDamping(reverb, s.reverb0, r.reverbSilent, r.length, r.damping, dampInput);
    std::array<EqRecursion, 2> eq{};
    if (r.eqJoins) {
        for (size_t k = 0; k < 2; ++k) {
            if (r.eqFeedForward[k]) continue;
            const OutputStageSettings& o = s.output[k];
            eq[k] = {r.eqSum[k], o.low2, o.high0, o.high1, o.high2, r.eqY1[k], r.eqY2[k], r.eqOut[k]};
        }
    }
    runRecursions({chain(send::chorus, s.chorus0, chorus.state.dc, chorus.state.lpf),
                   chain(send::delay, s.delay, delay.state.dc, delay.state.lpf),
                   chain(send::reverb, s.reverb0, reverb.state.dc, reverb.state.lpf), SendRecursion{}},
                  {DampRecursion{}, DampRecursion{}, damping[0], damping[1]}, eq, r.length);
    dampingBeforeLast(r.damping, r.length);
    chorusWrites(chorus, s.chorus0, r, c);
    if (r.plan->delaySilent)
        delaySilence(delay, r);
    else
        delayWrites(delay, s.delay, r);
    if (r.reverbSilent)
        reverbSilence(reverb, 0, r.sendInput[send::reverb], r.length, r.reverbOut[0], r.reverbOut[1], r.shortcuts);
    else
        reverbProgram(reverb, s.reverb0, r);
}

// ---- dual mode ----

// A dual-mode chorus's run: its taps, tap B's feedback and send to the reverb as histories, its input and how the
// input differs from the feedback (0 meaning no input, for the tracker).
struct DualChorus {
    const int32_t* positionA;
    const int32_t* positionB;
    alignas(32) Run feedback;  // history
    alignas(32) Run toReverb;  // history
    alignas(32) Run change;
};

// The taps come from the line before the run; the input takes the feedback of the sample before.
GS88_AVX2 void dualChorusReads(const ChorusUnit& unit, const ChorusSettings& s, const int32_t* bus, const int32_t* mono,
                               DualRuns& r, int m, DualChorus& c) {
    const ChorusState& st = unit.state;
    const int n = r.length;
    const int nv = vectorLength(n);
    c.positionA = r.plan->positions[m].a;
    c.positionB = r.plan->positions[m].b;
    const int32_t* line = unit.memory.lineWords(kChorusLine);
    const uint32_t position = unit.memory.position();
    int32_t* tapA = r.tapA[m];
    int32_t* tapB = r.tapB[m];
    tapA[0] = st.tapA;
    tapB[0] = st.tapB;
    c.feedback[0] = st.feedback;
    c.toReverb[0] = st.toReverb;
    const int32_t toReverbRamp = unit.ramps[ramp::chorusToReverb];
    const int32_t feedbackGain = s.feedback;
    const int32_t* positionA = c.positionA;
    const int32_t* positionB = c.positionB;
    if (r.plan->dualChorusSilent[m]) {
        // Every word the taps reach is 0, and so is all that comes of them.
        for (int32_t* history : {tapA, tapB, c.feedback, c.toReverb}) std::fill_n(history + 1, nv, 0);
    } else {
        for (int t = 0; t < nv; t += kLanes) {
            const Lanes b = interpolatedReads(line, position, t, load(positionB + t));
            put(tapA + t + 1, interpolatedReads(line, position, t, load(positionA + t)));
            put(tapB + t + 1, b);
            put(c.feedback + t + 1, clamp24(mulQ13(b, feedbackGain)));
            put(c.toReverb + t + 1, clamp24(rampQ14(b, toReverbRamp)));
        }
    }
    int32_t* in = r.chorusIn[m];
    withQ13(s.busGain, [&](auto busGain) GS88_AVX2 {
        withQ13(s.efxSend, [&](auto efxSend) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes feedback = load(c.feedback + t);
                Lanes sum = add(busGain(load(bus + t)), feedback);
                if (mono != nullptr) sum = add(sum, clamp24(efxSend(load(mono + t))));
                const Lanes input = wrap29(sum);
                put(in + t, input);
                put(c.change + t, _mm256_sub_epi32(input, feedback));
            }
        });
    });
}

GS88_AVX2 void dualChorusWrites(const ChorusUnit& unit, const ChorusSettings& s, DualRuns& r, int m,
                                const DualChorus& c) {
    ChorusState& st = unit.state;
    const int n = r.length;
    const int nv = vectorLength(n);
    if (r.plan->dualChorusSilent[m]) {
        // No input and nothing fed back: the line takes a 0 each sample.
        unit.memory.storeZeros(kChorusLine, n);
        countShortcuts(n, r.shortcuts);
    } else {
        const int32_t* sums = r.chorusSums[m];
        alignas(32) Run written;
        const int32_t input = unit.ramps[ramp::chorusInput];
        for (int t = 0; t < nv; t += kLanes) put(written + t, clamp24(rampQ14(satWrap(load(sums + t)), input)));
        unit.memory.storeRun(kChorusLine, written, n);
    }
    unit.tracker.updateRun(c.change, n, r.tapA[m], r.tapB[m]);
    st.phase = static_cast<int32_t>(static_cast<uint32_t>(st.phase) +
                                    static_cast<uint32_t>(s.rate) * static_cast<uint32_t>(n));
    st.phase = static_cast<int32_t>(static_cast<uint32_t>(st.phase) << 8) >> 8;
    st.positionA = c.positionA[n - 1];
    st.positionB = c.positionB[n - 1];
    st.tapA = r.tapA[m][n];
    st.tapB = r.tapB[m][n];
    st.feedback = c.feedback[n];
    st.toReverb = c.toReverb[n];
}

// The reverbs' sends: each takes its chorus's send of the sample before, module 0 the insertion's mono sum too.
GS88_AVX2 void dualReverbInputs(const EffectSettings& s, DualRuns& r, const DualChorus (&c)[2]) {
    const int32_t efxSend = s.reverb0.efxSend;
    const bool returns = r.returns;
    const int nv = vectorLength(r.length);
    withQ13(s.reverb0.busGain, [&](auto busGain0) GS88_AVX2 {
        withQ13(s.reverb1.busGain, [&](auto busGain1) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes mono = returns ? mulQ13(load(r.mono + t), efxSend) : _mm256_setzero_si256();
                const Lanes send0 = satWrap(add(mono, load(c[0].toReverb + t)));
                put(r.reverbIn[0] + t, wrap29(add(busGain0(load(r.reverbBus[0] + t)), send0)));
                put(r.reverbIn[1] + t, wrap29(add(load(c[1].toReverb + t), busGain1(load(r.reverbBus[1] + t)))));
            }
        });
    });
}

// Left (taps 0..3) and right (4..7) sums of the output taps, without the level, which the output stage applies.
GS88_AVX2 void dualOutputSums(const ReverbSettings& s, const int32_t* const taps[8], int n, int32_t* left,
                              int32_t* right) {
    const int32_t* const tap[8] = {taps[0], taps[1], taps[2], taps[3], taps[4], taps[5], taps[6], taps[7]};
    withQ13s(s.outputGains, [&](const auto& gains) GS88_AVX2 {
        for (int t = 0; t < vectorLength(n); t += kLanes) {
            Lanes sum[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
            for (int k = 0; k < 8; ++k) sum[k / 4] = add(sum[k / 4], gains[static_cast<size_t>(k)](load(tap[k] + t)));
            put(left + t, satWrap(sum[0]));
            put(right + t, satWrap(sum[1]));
        }
    });
}

// A dual-mode program: the input enters the diffuser directly. Module 1 reads its output taps 2, 3, 4, 6 and 7
// before its program and the others before its last line is written.
GS88_AVX2 void dualReverbProgram(const ReverbUnit& unit, const ReverbSettings& s, DualRuns& r, int m) {
    ReverbState& st = unit.state;
    const int n = r.length;
    const int nv = vectorLength(n);
    const auto& ramps = unit.ramps;
    ReverbRuns w(unit.memory, r.plan->inPlace[m], 1, n);
    // Where each output tap reads is known before the program runs, and a word a line-length back must be taken
    // before the program overwrites it.
    const int32_t* taps[8];
    if (m == 1) {
        for (const int k : {2, 3, 4, 6, 7}) taps[k] = w.tap(s.outputTaps[static_cast<size_t>(k)], 0);
        for (const int k : {0, 1, 5}) taps[k] = w.tap(s.outputTaps[static_cast<size_t>(k)], kLastReverbLine);
    } else {
        for (int k = 0; k < 8; ++k) taps[k] = w.tap(s.outputTaps[static_cast<size_t>(k)], kReverbLines);
    }
    const int32_t* r0 = w.tap(s.diffuser[0].tap, 0);
    alignas(32) Run entering;
    const int32_t input = ramps[ramp::reverbInput];
    const int32_t* sums = r.reverbSums[m];
    for (int t = 0; t < nv; t += kLanes) put(entering + t, rampQ14(satWrap(load(sums + t)), input));
    std::array<int32_t, 2> dampBefore{};
    diffuseAndDamp(w, s, st, r.damping[m], r0, entering, {ramps[ramp::reverbFeedback]}, dampBefore);
    int32_t* left = r.reverbOut[m][0];
    int32_t* right = r.reverbOut[m][1];
    left[0] = st.out[0];
    right[0] = st.out[1];
    dualOutputSums(s, taps, n, left + 1, right + 1);
    w.finish();
    unit.tracker.updateRun(r.reverbIn[m], n, left, right);
    keepReverbCache(unit, s, entering[n - 1], dampBefore);
    st.out = {left[n], right[n]};
}

// The main and second outputs of each sample, from the cells, the insertion return (left out while every return is
// 0), both choruses' taps and both reverbs' outputs after the sample.
template <bool Returns>
GS88_AVX2 void dualOutputs(const EffectSettings& s, const std::array<int32_t, ramp::count>& ramps0,
                           const std::array<int32_t, ramp::count>& ramps1, int32_t extraRamp, DualRuns& r) {
    const int nv = vectorLength(r.length);
    const int32_t levelB = ramps1[ramp::reverbLevel];
    const int32_t chorusLevelB = ramps1[ramp::chorusLevel];
    const int32_t level = ramps0[ramp::reverbLevel];
    const int32_t chorusLevel = ramps0[ramp::chorusLevel];
    const int32_t master = ramps0[ramp::master];
    for (size_t k = 0; k < 2; ++k) {
        const int32_t* b1 = k == 0 ? r.tapB[1] : r.tapA[1];
        const int32_t* b0 = k == 0 ? r.tapB[0] : r.tapA[0];
        const Lanes secondOffset = splat(s.secondOffset[k]);
        const Lanes offset = splat(s.output[k].offset);
        // Dry gain, second gain, to second, bypass, insertion return, to main.
        const std::array<int32_t, 6> gains{s.moduleBDryGain[k],    s.secondGain[k],    s.moduleBToSecond[k],
                                           s.output[k].bypassGain, s.dualInsReturn[k], s.moduleBToMain[k]};
        withQ13s(gains, [&](const auto& g) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes modB =
                    satWrap(add(add(rampQ14(load(r.reverbOut[1][k] + t + 1), levelB), g[0](load(r.dry1[k] + t))),
                                rampQ14(load(b1 + t + 1), chorusLevelB)));
                const Lanes toSecond = satWrap(add(g[1](load(r.secondCell[k] + t)), g[2](modB)));
                put(r.second[k] + t, satWrap(add(secondOffset, mulQ13(toSecond, extraRamp))));
                Lanes mainSum = g[3](load(r.mainCell[k] + t));
                if constexpr (Returns) mainSum = add(mainSum, g[4](load(r.insertion[k] + t)));
                const Lanes effects =
                    add(rampQ14(load(r.reverbOut[0][k] + t + 1), level), rampQ14(load(b0 + t + 1), chorusLevel));
                const Lanes sum = satWrap(add(add(mainSum, effects), g[5](modB)));
                put(r.main[k] + t, satWrap(add(offset, mulQ13(sum, master))));
            }
        });
    }
}

// Both choruses' reads, the reverbs' sends, the four sends' recursions with the dampings that join them, the
// choruses' writes, the programs, then the outputs.
GS88_AVX2 void dualBlock(const std::array<ChorusUnit, 2>& chorus, const std::array<ReverbUnit, 2>& reverb,
                         const EffectSettings& s, const std::array<int32_t, ramp::count>& ramps1, int32_t extraRamp,
                         DualRuns& r) {
    const int n = r.length;
    DualChorus c[2];
    dualChorusReads(chorus[0], s.chorus0, r.chorusBus[0], r.returns ? r.mono : nullptr, r, 0, c[0]);
    dualChorusReads(chorus[1], s.chorus1, r.chorusBus[1], nullptr, r, 1, c[1]);
    dualReverbInputs(s, r, c);
    const auto chain = [](const int32_t* in, const auto& settings, int32_t& dc, int32_t& lpf, int32_t* sums) {
        return SendRecursion{
            in, settings.dcGain, settings.dcFeedback, settings.lpfInput, settings.lpfFeedback, &dc, &lpf, sums};
    };
    const ReverbSettings* settings[2] = {&s.reverb0, &s.reverb1};
    alignas(32) Run dampInput[2][2];
    std::array<DampRecursion, 2> damping[2];
    for (int m = 0; m < 2; ++m) {
        damping[m] = joiningDamping(reverb[m], *settings[m], r.reverbSilent[m], n, r.damping[m], dampInput[m]);
    }
    ChorusState& ch0 = chorus[0].state;
    ChorusState& ch1 = chorus[1].state;
    ReverbState& rv0 = reverb[0].state;
    ReverbState& rv1 = reverb[1].state;
    runRecursions({chain(r.chorusIn[0], s.chorus0, ch0.dc, ch0.lpf, r.chorusSums[0]),
                   chain(r.reverbIn[0], s.reverb0, rv0.dc, rv0.lpf, r.reverbSums[0]),
                   chain(r.chorusIn[1], s.chorus1, ch1.dc, ch1.lpf, r.chorusSums[1]),
                   chain(r.reverbIn[1], s.reverb1, rv1.dc, rv1.lpf, r.reverbSums[1])},
                  {damping[0][0], damping[0][1], damping[1][0], damping[1][1]}, {}, n);
    for (int m = 0; m < 2; ++m) dampingBeforeLast(r.damping[m], n);
    dualChorusWrites(chorus[0], s.chorus0, r, 0, c[0]);
    dualChorusWrites(chorus[1], s.chorus1, r, 1, c[1]);
    for (int m = 0; m < 2; ++m) {
        if (r.reverbSilent[m])
            reverbSilence(reverb[m], 1, r.reverbIn[m], n, r.reverbOut[m][0], r.reverbOut[m][1], r.shortcuts);
        else
            dualReverbProgram(reverb[m], *settings[m], r, m);
    }
    if (r.returns)
        dualOutputs<true>(s, reverb[0].ramps, ramps1, extraRamp, r);
    else
        dualOutputs<false>(s, reverb[0].ramps, ramps1, extraRamp, r);
}

}  // namespace

bool blockKernelsAvailable() {
    return synth::hasAvx2();
}

const ReverbTapPlan& reverbTapPlan(ReverbTapPlan& kept, const ReverbSettings& s, bool withPreDelay) {
    // Compared and copied byte for byte, as the caches keep their settings.
    if (kept.valid && kept.withPreDelay == withPreDelay && std::memcmp(&kept.settings, &s, sizeof s) == 0) return kept;
    std::memcpy(&kept.settings, &s, sizeof s);
    kept.withPreDelay = withPreDelay;
    kept.valid = true;
    kept.inside = true;
    kept.far = false;
    kept.nearest = EffectDelayMemory::kLineWords;
    kept.farthest.fill(0);
    visitReverbTaps(s, withPreDelay, [&](const EffectTap& tap) {
        const uint32_t reach = EffectDelayMemory::reach(tap.delay);
        kept.far =
            kept.far || (reach > EffectDelayMemory::kLineWords - kRunWords && reach != EffectDelayMemory::kLineWords);
        kept.nearest = std::min(kept.nearest, reach);
        if (tap.line > kLastReverbLine) {
            kept.inside = false;
            return;
        }
        uint32_t& farthest = kept.farthest[tap.line];
        farthest = std::max(farthest, reach);
    });
    return kept;
}

namespace {

int programRunLength(const EffectDelayMemory& m, const ReverbTapPlan& p, bool idle, int length, bool& inPlace) {
    inPlace = !p.far;
    // A length of 0 or less, read as unsigned below, would let a run reach as far as the nearest tap.
    if (!p.inside || length <= 0) return 0;
    // Distance 0 reads this sample's word or one a line-length back, both fine: its reach never cuts the run.
    const int limit = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(length), p.nearest));
    if (!idle) return limit;
    // With idle shortcuts on: the most any tap's reach exceeds the time since its line last changed (0 when none
    // does), which bounds the samples in which the shortcut tests are certain to fail. A line's farthest tap
    // exceeds it most.
    uint32_t room = 0;
    for (int line = 0; line < kReverbLines; ++line) {
        const uint32_t reach = p.farthest[static_cast<size_t>(line)];
        if (reach == 0) continue;
        const uint32_t since = m.sinceChange(line);
        room = std::max(room, reach >= since ? reach - since + 1 : 0);
    }
    return std::min(limit, static_cast<int>(std::min<uint32_t>(room, static_cast<uint32_t>(length))));
}

}  // namespace

int reverbRunLength(const EffectDelayMemory& m, const ReverbTapPlan& p, bool idle, int length, bool& inPlace) {
    return programRunLength(m, p, idle, length, inPlace);
}

namespace {

// Nothing damped, and every word the program's taps reach 0.
bool reverbProgramQuiet(const EffectDelayMemory& m, const ReverbState& st, const ReverbSettings& s, bool withPreDelay) {
    if (st.damp[0] != 0 || st.damp[1] != 0) return false;
    bool quiet = true;
    visitReverbTaps(s, withPreDelay,
                    [&](const EffectTap& tap) { quiet = quiet && tap.line <= kLastReverbLine && m.quietFor(tap); });
    return quiet;
}

}  // namespace

bool reverbSilentThroughout(const EffectDelayMemory& m, const ReverbState& st, const ReverbSettings& s,
                            int32_t inputRamp, bool withPreDelay) {
    // A ramp at 0 lets nothing in, and the shortcut stores zeros on lines that read 0 already: nothing changes.
    return inputRamp == 0 && reverbProgramQuiet(m, st, s, withPreDelay);
}

int reverbLoudRunLength(const EffectDelayMemory& m, const ReverbSettings& s) {
    // A tap keeps a loud word within reach for at least as many samples as are left of its reach since the line's
    // last loud word: a later one only moves that on.
    int64_t loud = 0;
    visitReverbTaps(s, true, [&](const EffectTap& tap) {
        loud = std::max(loud, int64_t{EffectDelayMemory::reach(tap.delay)} - m.sinceLoud(tap.line) + 1);
    });
    return static_cast<int>(std::min<int64_t>(loud, kLongestRun));
}

bool reverbSilentWithoutInput(const EffectDelayMemory& m, const ReverbState& st, const ReverbSettings& s,
                              bool withPreDelay) {
    // With no input the DC blocker and pre-LPF at rest stay there and let nothing in either.
    return st.dc == 0 && st.lpf == 0 && reverbProgramQuiet(m, st, s, withPreDelay);
}

int dualReverbRunLength(const EffectDelayMemory& m, const ReverbTapPlan& p, bool idle, int length, bool& inPlace) {
    return programRunLength(m, p, idle, length, inPlace);
}

int chorusRunLength(const EffectDelayMemory& m, const ChorusState& st, const ChorusSettings& s, bool idle, int length,
                    ChorusPositions& positions) {
    return chorusLimit(m, st, s, idle, length, positions);
}

bool chorusSilentThroughout(const EffectDelayMemory& m, const ChorusState& st, const ChorusSettings& s, int length,
                            ChorusPositions& positions) {
    // With no input and nothing fed back the line takes a 0 each sample, which leaves its trackers alone: the taps
    // then stay within the words that have held 0, and with them the time since the line changed grows.
    if (st.dc != 0 || st.lpf != 0 || st.tapB != 0 || m.lastValue(kChorusLine) != 0) return false;
    const TapSpan span = chorusTapSpan(st, s, length, positions);
    // A delay of 0 reaches back a whole line; each tap's interpolation neighbour one word further.
    const int64_t farthest = span.nearest == 0 ? int64_t{EffectDelayMemory::kLineWords} : int64_t{span.farthest};
    return farthest + 1 < int64_t{m.sinceChange(kChorusLine)};
}

bool delaySilentThroughout(const EffectDelayMemory& m, const DelayState& st, const DelaySettings& s) {
    // As for the chorus: the line takes a 0 each sample, and the taps stay within the words that have held 0.
    if (st.dc != 0 || st.lpf != 0) return false;
    for (const EffectTap* tap : {&s.leftTap, &s.centerTap, &s.rightTap}) {
        if (tap->line != kDelayLine) return false;
    }
    return delayTapsQuiet(m, s);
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

void runDualBlock(const std::array<ChorusUnit, 2>& chorus, const std::array<ReverbUnit, 2>& reverb,
                  const EffectSettings& settings, const std::array<int32_t, ramp::count>& ramps1, int32_t extraRamp,
                  DualRuns& runs) {
    dualBlock(chorus, reverb, settings, ramps1, extraRamp, runs);
}

}  // namespace gs88
