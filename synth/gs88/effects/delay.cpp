/*
 * Computes one sample of the delay: it reads the three taps, filters the input, writes input plus
 * center feedback to the line and mixes the outputs and the reverb send. The taps are read before
 * the write, so the feedback uses words already in the line. Shortcuts handle a settled tail, a
 * steady state that would repeat itself and empty taps, yet each path still writes one word to the
 * line per sample.
 */
#include "synth/gs88/effects/delay.hpp"

namespace gs88 {

namespace {

using fx::mul;
using fx::sat;
using fx::satWrap;

constexpr std::array<int32_t, 9> kClearingPoints{3200, 6400, 9600, 12800, 16000, 19200, 22400, 25600, 28800};

struct TapValues {
    int32_t left;
    int32_t center;
    int32_t right;
    // Set when all three taps lie in unchanged stretches, so the last written values replace the
    // reads. Empty also needs those values to be zero; zeros found by ordinary reads do not set
    // it.
    bool stale;
    bool empty;
};

TapValues tapValues(const DelayUnit& unit, const DelaySettings& s) {
    const EffectDelayMemory& m = unit.memory;
    const bool stale =
        unit.idleOptimisation && m.unchangedFor(s.leftTap) && m.unchangedFor(s.centerTap) && m.unchangedFor(s.rightTap);
    if (stale) {
        const int32_t l = m.lastValue(s.leftTap.line);
        const int32_t c = m.lastValue(s.centerTap.line);
        const int32_t r = m.lastValue(s.rightTap.line);
        return {l, c, r, true, l == 0 && c == 0 && r == 0};
    }
    return {m.read(s.leftTap), m.read(s.centerTap), m.read(s.rightTap), false, false};
}

std::array<int32_t, 3> rampValues(const DelayUnit& unit) {
    return {unit.ramps[ramp::delayInput], unit.ramps[ramp::delayLevel], unit.ramps[ramp::delayToReverb]};
}

// Leaves the filter states alone, so a caller that drops the tail has to clear those itself.
void silence(const DelayUnit& unit) {
    unit.state.toReverb = 0;
    unit.state.out = {0, 0};
    ++unit.shortcuts;
}

}  // namespace

bool delayTapsQuiet(const EffectDelayMemory& m, const DelaySettings& s) {
    return m.quietFor(s.leftTap) && m.quietFor(s.centerTap) && m.quietFor(s.rightTap);
}

bool delayStateAtRest(const DelayState& st) {
    return st.dc == 0 && st.lpf == 0 && st.toReverb == 0 && st.out == std::array<int32_t, 2>{};
}

[[gnu::flatten]] void runDelay(const DelayUnit& unit, const DelaySettings& s, int32_t bus, int32_t mono,
                               int32_t chorusToDelay) {
    EffectDelayMemory& m = unit.memory;
    DelayState& st = unit.state;
    const TapValues taps = tapValues(unit, s);
    const int64_t in = fx::wrap(mul(s.busGain, bus) + mul(s.efxSend, mono) + chorusToDelay);
    const bool settled = unit.tracker.update(in == 0, st.out[0], st.out[1]);
    // Once settled, with only soft content at the taps, the whole tail is dropped. Empty taps are
    // excluded because they have their own path below, which keeps the filters running.
    if (settled && unit.idleOptimisation && !taps.empty && m.softFor(s.leftTap) && m.softFor(s.centerTap) &&
        m.softFor(s.rightTap)) {
        m.clearLine(kDelayLine);
        // The cached sum and output belong to the line as it was before clearing.
        unit.cache.valid = false;
        st.dc = st.lpf = 0;
        m.write(kDelayLine, 0);
        silence(unit);
        return;
    }
    const int32_t x = sat(in);
    const int32_t t = satWrap(mul(x, s.dcGain) + st.dc);
    // The state is updated from the new t and its own old value, so this must follow the line that
    // forms t.
    st.dc = satWrap(mul(t, s.dcFeedback) + st.dc);
    const int64_t sum = mul(t, s.lpfInput) + mul(st.lpf, s.lpfFeedback);
    st.lpf = satWrap(sum);
    const int64_t wrapped = fx::wrap(sum);
    DelayCache& cache = unit.cache;
    // With constant taps and an identical filter sum, ramps and settings, the last word is
    // repeated and the stored outputs stand. The filters have already advanced above, so their
    // states stay current. Clearing mode is excluded because this path would skip the zeroing.
    if (taps.stale && !taps.empty && cache.valid && cache.preLpfSum == wrapped && cache.ramps == rampValues(unit) &&
        cache.settings == s && s.clearMode == 0) {
        m.write(kDelayLine, m.lastValue(kDelayLine));
        ++unit.shortcuts;
        return;
    }
    // Empty taps leave nothing worth repeating. With the idle optimisation off the cache is not
    // filled, and stale is then false, so it is not consulted either.
    if (taps.empty) {
        cache.valid = false;
    } else if (unit.idleOptimisation) {
        cache.valid = true;
        fx::keepCopy(cache.settings, s);
        cache.ramps = rampValues(unit);
        cache.preLpfSum = wrapped;
    }
    m.write(kDelayLine, sat(fx::ramp(satWrap(sum + mul(s.feedback, taps.center)), unit.ramps[ramp::delayInput])));
    if (s.clearMode == 1) {
        for (const int32_t point : kClearingPoints) m.writeZeroAt(kDelayLine, point);
    }
    // Tested only after the write, so new input still enters the line while the outputs are
    // silent.
    if (taps.empty) {
        silence(unit);
        return;
    }
    const int32_t levelRamp = unit.ramps[ramp::delayLevel];
    const int32_t q = satWrap(mul(taps.center, s.centerToLeft) + mul(taps.left, s.leftLevel));
    st.out[0] = sat(fx::ramp(q, levelRamp));
    // The right mix is kept unsaturated for the reverb sum; only the right output takes the
    // saturated value. The center tap reaches the reverb through both mixes.
    const int64_t u = fx::wrap(mul(taps.center, s.centerToRight) + mul(taps.right, s.rightLevel));
    st.out[1] = sat(fx::ramp(sat(u), levelRamp));
    st.toReverb = sat(fx::ramp(satWrap(u + q), unit.ramps[ramp::delayToReverb]));
}

}  // namespace gs88
