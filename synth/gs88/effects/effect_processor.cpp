#include "synth/gs88/effects/effect_processor.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>

#include "synth/gs88/effects/mix_cells.hpp"
#include "synth/gs88/effects/part_buses.hpp"

namespace gs88 {

namespace {

using fx::mul;
using fx::sat;
using fx::satWrap;

constexpr int kLastReverbLine = 12;

int32_t returnLeft(uint64_t packed) {
    return static_cast<int32_t>(static_cast<uint32_t>(packed));
}
int32_t returnRight(uint64_t packed) {
    return static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
}

uint64_t pack(int32_t left, int32_t right) {
    return uint64_t{static_cast<uint32_t>(left)} | (uint64_t{static_cast<uint32_t>(right)} << 32);
}

// The four-bit values with their bits reversed.
constexpr std::array<uint8_t, 16> kBitReversed4{0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Where the step rule aims a ramp: positive targets one above their value.
int64_t rampAim(int16_t target) {
    const int64_t full = int64_t{target} * 64;
    return target >= 1 && target <= 510 ? (full | 1) : full;
}

// The distance a ramp still has to go, as the step rule sees it.
int64_t rampDistance(int32_t value, int16_t target) {
    const int64_t full = int64_t{target} * 64;
    const int64_t e = rampAim(target) - value;
    return full < value && e == 0 ? -2 : e;
}

struct RampStep {
    int64_t whole;
    int64_t frac;  // sixteenths
};

RampStep rampStep(int64_t e) {
    // |e| can reach twice 32767 x 64; with the factor of 1000 the product needs 64 bits.
    const int64_t a = std::abs(e) * 1000;
    RampStep step{a >> 17, ((a & 0x1F000) + 0x1000) >> 13};
    if (step.frac == 16) {
        ++step.whole;
        step.frac = 0;
    }
    return step;
}

}  // namespace

EffectProcessor::EffectProcessor() {
    rampSettled_.fill(kNotSettled);
}

void EffectProcessor::reset() {
    memory0_.clearAll();
    memory1_.clearAll();
    reverbState0_ = reverbState1_ = ReverbState{};
    chorusState0_ = chorusState1_ = ChorusState{};
    delayState_ = DelayState{};
    eqState_ = {};
    ramp0_ = ramp1_ = Ramps{};
    extraRamp_ = 0;
    heldCells_ = {};
    heldReturn_ = 0;
    heldOutput_ = EffectFrame{};
    sampleCount_ = 0;
    shortcuts_ = 0;
    reverbCache_ = {};
    delayCache_ = DelayCache{};
    eqCache_ = {};
    trackers_ = {};
    rampSettled_.fill(kNotSettled);
}

void EffectProcessor::setIdleOptimisation(bool on) {
    idleOptimisation_ = on;
    rampSettled_.fill(kNotSettled);
    for (ReverbCache& cache : reverbCache_) cache.valid = false;
    delayCache_.valid = false;
    for (EqCache& cache : eqCache_) cache.valid = false;
}

void EffectProcessor::clearModule(int module) {
    EffectDelayMemory& memory = module == 0 ? memory0_ : memory1_;
    for (int line = 0; line <= kLastReverbLine; ++line) memory.clearLine(line);
    (module == 0 ? reverbState0_ : reverbState1_).damp = {0, 0};
    reverbCache_[module == 0 ? 0 : 1].valid = false;
}

[[gnu::flatten]] void EffectProcessor::processFrame(EffectFrame& out, const EffectSettings& settings,
                                                    const MixCells& cells, uint64_t insertionReturn) {
    out = heldOutput_;
    shortcuts_ = 0;
    if ((sampleCount_ & 1) != 0) updateRamps(settings);
    if (settings.dualMode != 0)
        dualFrame(settings);
    else
        singleFrame(settings);
    heldCells_ = cells;
    heldReturn_ = insertionReturn;
    ++sampleCount_;
}

bool EffectProcessor::rampsSettled(const Ramps& values, const RampTargets& targets) const {
    for (size_t i = 0; i < values.size(); ++i) {
        if (!rampSettled(values[i], targets[i])) return false;
    }
    return true;
}

void EffectProcessor::moveRampAt(int32_t& value, int16_t target, uint32_t sampleCount) const {
    const int32_t full = int32_t{target} * 64;
    if (target == ramp::kHold || value == full) return;
    const int64_t e = rampDistance(value, target);
    RampStep step = rampStep(e);
    if (step.whole == 0 && step.frac == 0) {
        // The step rule rounds the last few units to nothing; the ramp lands on its target instead of resting
        // up to four units short of it.
        value = full;
        return;
    }
    // The fraction is spread over 16 updates by a bit-reversed counter.
    const int64_t m = kBitReversed4[(sampleCount >> 1) & 0xF];
    if ((e > 0 && m < step.frac) || (e < 0 && step.frac > 0 && m >= 16 - step.frac)) ++step.whole;
    value = value < full ? static_cast<int32_t>(std::min<int64_t>(value + step.whole, full))
                         : static_cast<int32_t>(std::max<int64_t>(value - step.whole, full));
}

namespace {

// moveRampAt's steps from sample t (at an odd sample count) while the ramp glides, with the side it comes from chosen
// once: a ramp below its target rises to it, one above falls, and neither passes it, so the distance keeps its sign.
// A step of under one unit in all (|e| x 1000 below 2^12, as for a falling ramp at its aim) lands; otherwise the
// bit-reversed counter adds a unit when it lies below the fraction (rising) or at least 16 less it (falling), which
// also gives the step rule's carry of a whole sixteen. Gives where the ramp stopped or the run ended.
template <bool Rising>
int glideSteps(int32_t& value, int16_t target, uint32_t sampleCount, int t, int n, int32_t* values) {
    const int64_t full = int64_t{target} * 64;
    const int64_t aim = rampAim(target);
    int64_t v = value;
    for (; t < n && v != full; t += 2) {
        const int64_t a = (Rising ? aim - v : v - aim) * 1000;
        if (a < 0x1000) {
            v = full;
        } else {
            const int64_t m = kBitReversed4[((sampleCount + static_cast<uint32_t>(t)) >> 1) & 0xF];
            const int64_t frac = ((a & 0x1F000) + 0x1000) >> 13;
            const int64_t step = (a >> 17) + (Rising ? m < frac : m + frac >= 16);
            v = Rising ? std::min(v + step, full) : std::max(v - step, full);
        }
        values[t] = static_cast<int32_t>(v);
        if (t + 1 < n) values[t + 1] = static_cast<int32_t>(v);
    }
    value = static_cast<int32_t>(v);
    return t;
}

}  // namespace

void EffectProcessor::glideRamp(int32_t& value, int16_t target, int n, int32_t* values) const {
    // It moves at odd sample counts only, and no more once it has landed.
    int t = 0;
    if ((sampleCount_ & 1) == 0) values[t++] = value;
    t = value < int32_t{target} * 64 ? glideSteps<true>(value, target, sampleCount_, t, n, values)
                                     : glideSteps<false>(value, target, sampleCount_, t, n, values);
    std::fill(values + std::min(t, n), values + n, value);
}

void EffectProcessor::updateRamps(const EffectSettings& settings) {
    // Every module 0 ramp found settled at its target: the loop below would skip each.
    const bool allSettled =
        idleOptimisation_ && std::memcmp(settings.ramps0.data(), rampSettled_.data(), sizeof(RampTargets)) == 0;
    for (size_t i = 0; i < ramp0_.size() && !allSettled; ++i) {
        const int16_t target = settings.ramps0[i];
        if (idleOptimisation_ && target == rampSettled_[i]) continue;
        moveRamp(ramp0_[i], target);
        rampSettled_[i] = rampSettled(ramp0_[i], target) ? target : kNotSettled;
    }
    if (settings.dualMode == 0) return;
    for (size_t i = 0; i < ramp1_.size(); ++i) moveRamp(ramp1_[i], settings.ramps1[i]);
    moveRamp(extraRamp_, settings.extraRamp);
}

ReverbUnit EffectProcessor::reverbUnit(int module) {
    const int m = module == 0 ? 0 : 1;
    return {m == 0 ? memory0_ : memory1_,
            m == 0 ? reverbState0_ : reverbState1_,
            reverbCache_[m],
            trackers_[m == 0 ? tracker::reverb0 : tracker::reverb1],
            m == 0 ? ramp0_ : ramp1_,
            idleOptimisation_,
            shortcuts_};
}

ChorusUnit EffectProcessor::chorusUnit(int module) {
    const int m = module == 0 ? 0 : 1;
    return {m == 0 ? memory0_ : memory1_, mutableChorus(m),  trackers_[m == 0 ? tracker::chorus0 : tracker::chorus1],
            m == 0 ? ramp0_ : ramp1_,     idleOptimisation_, shortcuts_};
}

EffectProcessor::PartBuses EffectProcessor::partBuses(const EffectSettings& s, const MixCells& c) const {
    int64_t chorus = mul(c[singleCell::chorusBus], s.chorus0.busInput);
    int64_t delay = mul(c[singleCell::delayBus], s.delay.busInput);
    if (!(idleOptimisation_ && partsSilent(&c[singleCell::firstPart]))) {
        const PartSums sums = partSums(&c[singleCell::firstPart], s.chorus0.partSend.data(), s.delay.partSend.data());
        chorus += sums.chorus;
        delay += sums.delay;
    }
    return {satWrap(chorus), satWrap(delay)};
}

EffectProcessor::InsertionReturn EffectProcessor::insertionReturn(const EffectSettings& s, uint64_t packed) const {
    // No insertion effect sounding, the usual case: every product is 0.
    if (packed == 0) return {0, 0, 0};
    const int32_t left = sat(mul(returnLeft(packed), s.insReturnGain[0]));
    const int32_t right = sat(mul(returnRight(packed), s.insReturnGain[1]));
    return {left, right, satWrap(mul(left, s.insMonoGain[0]) + mul(right, s.insMonoGain[1]))};
}

uint64_t EffectProcessor::insertionSend(const EffectSettings& s, int32_t leftCell, int32_t rightCell) const {
    auto half = [&](int32_t c, int k) {
        return satWrap(mul(sat(mul(c, s.insSendGain[k])), s.insSendScale[k]) + s.insSendOffset);
    };
    return pack(half(leftCell, 0), half(rightCell, 1));
}

void EffectProcessor::singleFrame(const EffectSettings& s) {
    const MixCells& c = heldCells_;
    const PartBuses buses = partBuses(s, c);
    const InsertionReturn ret = insertionReturn(s, heldReturn_);
    const int32_t mono = ret.mono;

    runReverbSingle(reverbUnit(0), s.reverb0, c[singleCell::reverbBus], mono, chorusState0_.toReverb,
                    delayState_.toReverb);
    runChorusSingle(chorusUnit(0), s.chorus0, buses.chorus, mono);
    runDelay({memory0_, delayState_, delayCache_, trackers_[tracker::delay], ramp0_, idleOptimisation_, shortcuts_},
             s.delay, buses.delay, mono, chorusState0_.toDelay);

    EffectFrame frame;
    frame.insertionSend = insertionSend(s, c[singleCell::sendLeft], c[singleCell::sendLeft + 1]);
    singleOutputs(frame, s, c, {ret.left, ret.right},
                  {EffectReturns{reverbState0_.out[0], chorusState0_.out[0], delayState_.out[0]},
                   EffectReturns{reverbState0_.out[1], chorusState0_.out[1], delayState_.out[1]}});
    heldOutput_ = frame;
    memory0_.advance();
}

}  // namespace gs88
