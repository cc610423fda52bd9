// The processor's idle side: whether its output is provably constant, advancing it over silent stretches without
// computing them, and naming what keeps it from skipping.

#include "synth/gs88/effects/effect_idle.hpp"

#include <cstdio>
#include <cstring>

#include "synth/gs88/effects/effect_processor.hpp"

namespace gs88 {

// Cheap tests come first, and one failure is enough to refuse. A true result is what lets
// skipSilent stand in for the computation: the held frame already equals the silent one, so
// repeating it for any number of samples changes nothing.
bool EffectProcessor::canSkip(const EffectSettings& s, uint64_t lastInsertionOutput) const {
    if (!idleOptimisation_ || lastInsertionOutput != 0 || heldReturn_ != 0) return false;
    if (!(heldOutput_ == silentOutput(s))) return false;
    for (const int32_t c : heldCells_) {
        if (c != 0) return false;
    }
    if (!rampsSettled(ramp0_, s.ramps0)) return false;
    // With dualMode 0 the delay and both EQ states must be at rest too. Otherwise they are not
    // consulted, and the second memory's reverb and chorus, the second ramp set and the extra ramp
    // must have settled instead.
    if (s.dualMode == 0) {
        return reverbQuiet(memory0_, reverbState0_, s.reverb0, true) &&
               chorusQuiet(memory0_, chorusState0_, s.chorus0) && delayStateAtRest(delayState_) &&
               delayTapsQuiet(memory0_, s.delay) && eqState_[0].atRest() && eqState_[1].atRest();
    }
    return rampsSettled(ramp1_, s.ramps1) && rampSettled(extraRamp_, s.extraRamp) &&
           reverbQuiet(memory0_, reverbState0_, s.reverb0, false) &&
           reverbQuiet(memory1_, reverbState1_, s.reverb1, false) && chorusQuiet(memory0_, chorusState0_, s.chorus0) &&
           chorusQuiet(memory1_, chorusState1_, s.chorus1);
}

// What remains when all signals are zero: the offsets alone, wrapped to 29 bits and saturated, so
// an offset of 9000000 gives 8388607.
EffectFrame EffectProcessor::silentOutput(const EffectSettings& s) const {
    EffectFrame frame;
    frame.left = fx::satWrap(s.output[0].offset);
    frame.right = fx::satWrap(s.output[1].offset);
    frame.left2 = fx::satWrap(s.secondOffset[0]);
    frame.right2 = fx::satWrap(s.secondOffset[1]);
    // Made unsigned before widening, so a negative send cannot spread its sign into the upper
    // half: -2 packs as 0xFFFFFFFEFFFFFFFE.
    const uint32_t send = static_cast<uint32_t>(fx::satWrap(s.insSendOffset));
    frame.insertionSend = uint64_t{send} | (uint64_t{send} << 32);
    return frame;
}

// Call only after canSkip has returned true for the same settings.
void EffectProcessor::skipSilent(EffectFrame& out, const EffectSettings& s, uint32_t n) {
    // A lazy clear: the flushes left the memory silent within reach of every tap, not necessarily all zero.
    if (!memory0_.allZero()) memory0_.clearAll();
    // Advancing writes nothing, so the clear has to come first. After a skip of 4000, a tap at
    // delay 3000 reads the slot 1000 past the old position, which could still hold a word from
    // 64536 samples before it.
    memory0_.advance(n);
    advanceChorusLfo(chorusState0_, s.chorus0, n);
    if (s.dualMode != 0) {
        if (!memory1_.allZero()) memory1_.clearAll();
        memory1_.advance(n);
        advanceChorusLfo(chorusState1_, s.chorus1, n);
    }
    // SilenceTracker::skip needs n >= 1; with 0 it would still alter the window and could lower
    // the count.
    if (n > 0) {
        for (SilenceTracker& t : trackers_) t.skip(n);
    }
    sampleCount_ += n;
    out = heldOutput_;
}

// Returns null when no reason was found. The text lives in a per-thread buffer that the next call
// on that thread overwrites.
const char* EffectProcessor::idleBlockers(const EffectSettings& s, bool insertionActive) const {
    thread_local char text[512];
    size_t used = 0;
    text[0] = '\0';
    auto add = [&](const char* reason) {
        const int written = std::snprintf(text + used, sizeof text - used, "%s; ", reason);
        // snprintf returns the length it wanted, not what fitted. At 505 used, a 14-character
        // reason would give 519; capping at 511 keeps the remaining size at 1, so later calls
        // write only the terminator.
        if (written > 0) used = std::min(sizeof text - 1, used + static_cast<size_t>(written));
    };
    if (!idleOptimisation_) add("idle skipping off");
    if (insertionActive || heldReturn_ != 0) add("insertion return");
    if (!(heldOutput_ == silentOutput(s))) {
        char held[96];
        std::snprintf(held, sizeof held, "held out1 %d %d", heldOutput_.left, heldOutput_.right);
        add(held);
    }
    bool cells = false;
    for (const int32_t c : heldCells_) cells = cells || c != 0;
    if (cells) add("mix cells");
    if (!rampsSettled(ramp0_, s.ramps0)) add("level ramp");
    const ReverbState& r = reverbState0_;
    if (r.dc != 0 || r.lpf != 0 || r.damp[0] != 0 || r.damp[1] != 0 || r.out[0] != 0 || r.out[1] != 0) {
        add("reverb state");
    }
    if (!reverbTapsQuiet(memory0_, s.reverb0, true)) add("reverb taps");
    if (!chorusQuiet(memory0_, chorusState0_, s.chorus0)) add("chorus");
    if (!delayStateAtRest(delayState_)) add("delay state");
    if (!delayTapsQuiet(memory0_, s.delay)) add("delay taps");
    if (!eqState_[0].atRest() || !eqState_[1].atRest()) add("eq state");
    return used == 0 ? nullptr : text;
}

}  // namespace gs88
