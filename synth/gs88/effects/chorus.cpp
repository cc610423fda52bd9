/*
 * Runs one sample of chorus at a time: the input is conditioned and written to the line, the LFO
 * moves both taps, and the taps are then read with interpolation. The single-mode run adds the
 * feedback and forms the sends and outputs itself, while the dual-mode run leaves that to its
 * caller. Both can empty the line once the output has settled, and both skip the reads when the
 * taps would find only zeros. The state must persist between samples, since tap B feeds the next
 * one.
 */
#include "synth/gs88/effects/chorus.hpp"

#include <algorithm>
#include <cstdlib>

namespace gs88 {

namespace {

using fx::mul;
using fx::sat;
using fx::satWrap;

constexpr uint32_t kFlushReach = 4096;
constexpr uint32_t kRecentChange = EffectDelayMemory::kLineWords + 1;

// Keeps the low 24 bits with bit 23 as the sign, so sums wrap around: 8388607 + 1 becomes
// -8388608.
int32_t signExtend24(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8;
}

// The triangle: p for p >= 0, -1 - p below.
int32_t triangle(int32_t p) {
    // The result stays within 0 to 8388607 and has no step at the wrap: 8388607 and -8388608 both
    // give 8388607, and -1 gives 0 like 0 does.
    return p ^ (p >> 31);
}

// Whole samples of a Q12 position, so 0x3800 gives 3. A distance of 0 counts as a full line, which
// makes the quiet test demand the longest unchanged run.
uint32_t tapDelay(int32_t position) {
    const uint32_t d = (static_cast<uint32_t>(position) >> 12) & 0xFFFF;
    return d == 0 ? EffectDelayMemory::kLineWords : d;
}

void lfoStep(ChorusState& st, const ChorusSettings& s) {
    st.phase = signExtend24(int64_t{st.phase} + s.rate);
    placeChorusTaps(st, s);
}

// True when both taps and their interpolation neighbours fall inside the current run of unchanged
// words and that run is zero. It looks at the present positions only, so it must follow the LFO
// step.
bool lineQuietForTaps(const EffectDelayMemory& m, const ChorusState& st) {
    const uint32_t since = m.sinceChange(kChorusLine);
    const uint32_t a = tapDelay(st.positionA);
    const uint32_t b = tapDelay(st.positionB);
    return a < since && a + 1 < since && b < since && b + 1 < since && m.lastValue(kChorusLine) == 0;
}

int32_t interpolatedRead(const EffectDelayMemory& m, int32_t position) {
    const int32_t d = (position >> 12) & 0xFFFF;
    // The 12-bit fraction becomes a weight of 0 to 32760. At position 0x1800 the distance is 1 and
    // the weight 16384, so the words at 1 and 2 count 16383 and 16384 parts of 32768.
    const int64_t f = int64_t{position & 0xFFF} << 3;
    return satWrap(int64_t{m.read(kChorusLine, d)} * (32767 - f) / 32768 +
                   int64_t{m.read(kChorusLine, d + 1)} * f / 32768);
}

// After the output has settled with no input: the line is emptied once nothing loud lies within the taps' reach.
bool flushDue(const ChorusUnit& unit, const ChorusSettings& s, bool settled) {
    const EffectDelayMemory& m = unit.memory;
    if (!settled || !unit.idleOptimisation || !chorusLineMayFlush(m)) return false;
    const uint32_t reachA = chorusReach(s.depthA, s.centerA);
    const uint32_t reachB = chorusReach(s.depthB, s.centerB);
    const uint32_t sinceLoud = m.sinceLoud(kChorusLine);
    // When both taps stay within 4096 samples the line is flushed without looking at loudness;
    // longer reaches must each end before the last loud word.
    return std::max(reachA, reachB) < kFlushReach || (reachA < sinceLoud && reachB < sinceLoud);
}

// The LFO phase is left running, so the sweep does not jump. Tap A and the dual-mode feedback are
// left to the dual-mode run.
void flushLine(const ChorusUnit& unit) {
    unit.memory.clearLine(kChorusLine);
    ChorusState& st = unit.state;
    st.dc = st.lpf = st.tapB = st.toReverb = st.toDelay = 0;
    st.out = {0, 0};
}

// DC blocker and pre-LPF; returns the unsaturated pre-LPF sum.
int64_t condition(ChorusState& st, const ChorusSettings& s, int64_t input) {
    const int32_t x = sat(input);
    const int32_t t = fx::dcBlock(x, s.dcGain, s.dcFeedback, st.dc);
    const int64_t sum = mul(t, s.lpfInput) + mul(st.lpf, s.lpfFeedback);
    st.lpf = satWrap(sum);
    // The sum goes back before saturation so that single mode can add its feedback first and
    // saturate once; the filter state keeps the saturated value.
    return sum;
}

}  // namespace

void placeChorusTaps(ChorusState& st, const ChorusSettings& s) {
    st.positionA = static_cast<int32_t>(fx::wrap(mul(s.depthA, triangle(st.phase)) + s.centerA));
    const int32_t phaseB = signExtend24(int64_t{st.phase} + s.phaseOffsetB);
    st.positionB = static_cast<int32_t>(fx::wrap(mul(s.depthB, triangle(phaseB)) + s.centerB));
}

void advanceChorusLfo(ChorusState& st, const ChorusSettings& s, uint64_t n) {
    // n can reach 2^31 - 1 and the rate 8128: the step count times the rate needs 64 bits before the wrap.
    const uint64_t steps = n * static_cast<uint64_t>(static_cast<int64_t>(s.rate));
    // Unsigned arithmetic wraps modulo 2^64, which leaves the low 24 bits exact even for a
    // negative rate. The phase therefore equals that of n single steps.
    st.phase = signExtend24(static_cast<int64_t>(steps + static_cast<uint64_t>(static_cast<int64_t>(st.phase))));
    placeChorusTaps(st, s);
}

uint32_t chorusReach(int32_t depth, int32_t center) {
    // The triangle's peak contributes about 1024 times the depth. With depth 4096 and center 40960
    // the span is 1034 samples and the reach 1036; the result is capped at 65535.
    const int64_t span = (std::abs(int64_t{depth}) * 1024 + std::abs(int64_t{center})) >> 12;
    return static_cast<uint32_t>(std::min<int64_t>(span, 65533)) + 2;
}

bool chorusLineMayFlush(const EffectDelayMemory& m) {
    // A line stuck on a nonzero value stays eligible however long it has been constant.
    return m.sinceChange(kChorusLine) < kRecentChange || m.lastValue(kChorusLine) != 0;
}

bool chorusQuiet(const EffectDelayMemory& m, const ChorusState& st, const ChorusSettings& s) {
    const bool atRest = st.dc == 0 && st.lpf == 0 && st.tapA == 0 && st.tapB == 0 && st.feedback == 0 &&
                        st.toReverb == 0 && st.toDelay == 0 && st.out == std::array<int32_t, 2>{};
    // Uses the reach of the whole sweep rather than the present positions, so the answer holds for
    // every later LFO phase with these settings.
    const uint32_t reach = std::max(chorusReach(s.depthA, s.centerA), chorusReach(s.depthB, s.centerB));
    return atRest && m.lastValue(kChorusLine) == 0 && m.sinceChange(kChorusLine) > reach;
}

[[gnu::flatten]] void runChorusSingle(const ChorusUnit& unit, const ChorusSettings& s, int32_t bus, int32_t mono) {
    ChorusState& st = unit.state;
    EffectDelayMemory& m = unit.memory;
    const int64_t in = fx::wrap(mul(s.busGain, bus) + mul(s.efxSend, mono));
    const bool settled = unit.tracker.update(in == 0, st.out[0], st.out[1]);
    // Flushing comes before the conditioning, so this sample already starts from cleared filters
    // and no feedback.
    if (flushDue(unit, s, settled)) flushLine(unit);
    const int64_t sum = condition(st, s, in);
    const int32_t q = satWrap(sum + mul(s.feedback, st.tapB));
    m.write(kChorusLine, sat(fx::ramp(q, unit.ramps[ramp::chorusInput])));
    lfoStep(st, s);
    if (unit.idleOptimisation && lineQuietForTaps(m, st)) {
        st.tapB = st.toReverb = st.toDelay = 0;
        st.out = {0, 0};
        ++unit.shortcuts;
        return;
    }
    const int32_t a = interpolatedRead(m, st.positionA);
    const int32_t b = interpolatedRead(m, st.positionB);
    // Only tap B is kept: it feeds back. Tap A's value is state of the dual-mode chorus alone.
    st.tapB = b;
    const int32_t mix = satWrap(int64_t{a} + b);
    st.toReverb = sat(fx::ramp(mix, unit.ramps[ramp::chorusToReverb]));
    st.toDelay = sat(fx::ramp(mix, unit.ramps[ramp::chorusToDelay]));
    st.out[1] = sat(fx::ramp(a, unit.ramps[ramp::chorusLevel]));
    st.out[0] = sat(fx::ramp(b, unit.ramps[ramp::chorusLevel]));
}

[[gnu::flatten]] void runChorusDual(const ChorusUnit& unit, const ChorusSettings& s, int64_t input) {
    ChorusState& st = unit.state;
    EffectDelayMemory& m = unit.memory;
    // The input includes the feedback, so equality with the stored feedback means that nothing new
    // was sent.
    const bool settled = unit.tracker.update(input == st.feedback, st.tapA, st.tapB);
    if (flushDue(unit, s, settled)) {
        flushLine(unit);
        st.tapA = st.tapB = st.feedback = 0;
        // The input still carries the feedback from before the flush; keeping it would put the old
        // tail back into the cleared line.
        input = 0;
    }
    const int64_t sum = condition(st, s, input);
    m.write(kChorusLine, sat(fx::ramp(satWrap(sum), unit.ramps[ramp::chorusInput])));
    lfoStep(st, s);
    if (unit.idleOptimisation && lineQuietForTaps(m, st)) {
        st.tapA = st.tapB = 0;
        ++unit.shortcuts;
        return;
    }
    st.tapA = interpolatedRead(m, st.positionA);
    st.tapB = interpolatedRead(m, st.positionB);
}

}  // namespace gs88
