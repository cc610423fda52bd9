/*
 * Produces each voice's samples by stepping wave interpolation, a state-variable filter and an
 * amplitude, with the state split between a voice slot and one lane of a shared group. A started
 * voice passes through three start stages; after that each sample advances the wave and serves one
 * of eight control slots. The setters change the lane's state and wake the voice first, mostly
 * skipping values that change nothing. stepVoice hands out the output of the previous step,
 * advances the voice, and puts it to sleep when mayRest finds that further steps would repeat
 * themselves until a known time.
 */
#include "synth/gs88/voice/voice_generator.hpp"

#include <algorithm>
#include <cmath>

#include "synth/gs88/voice/control_steps.hpp"
#include "synth/gs88/voice/svf_step.hpp"
#include "synth/gs88/voice/wave_fetch.hpp"

namespace gs88 {

using namespace control_steps;

namespace {

// Moves about an eighth of the remaining distance: target 1600 is 100 on the amplitude's scale, so
// from 0 the step is 207 >> 4 = 12. Distances from -3 to 4 give a step of 0, so the amplitude can
// settle slightly off its target.
int32_t amplitudeStep(int32_t amplitudeTarget, int32_t amplitude) {
    return (((amplitudeTarget >> 4) - amplitude) * 2 + 7) >> 4;
}

// t with its two lowest bits exchanged.
uint32_t ditherOrder(uint32_t t) {
    return (t & ~3u) | ((t & 1u) << 1) | ((t >> 1) & 1u);
}

// Whether setting `rate` on a lane's control leaves its ramp as it is; an envelope segment sent again restarts.
bool rampStands(const GroupState& g, int j, int control, const RampRate& rate) {
    // The mantissa and shift are compared masked because setRamp stores them masked; otherwise
    // stray high bits would make an unchanged rate look new.
    if (g.rate[control][j] != (rate.mantissa & 0xFFF) || g.rateShift[control][j] != (rate.rateShift & 3) ||
        g.rampMode[control][j] != rate.mode || g.hold[control][j] != rate.hold) {
        return false;
    }
    // An envelope rate counts as unchanged only while segmentStarted is still set, that is, before
    // an envelope step has taken the segment up. After that the same rate begins a new segment.
    return control != kEnvelope || (g.notifyAtEnd[j] == rate.notifyAtEnd && g.segmentStarted[j] != 0);
}

}  // namespace

// Both forms give an even result. With level and envelope both 0x10000, the product form gives
// (4096 * 8192) >> 8 = 131072 and the additive form 0x20000 * 4 = 524288, which is capped at
// 0xFFFFE.
int32_t amplitudeTargetOf(const GroupState& g, int lane) {
    const int32_t level = g.value[kLevel][lane];
    const int32_t envelope = g.value[kEnvelope][lane];
    if (g.additiveLevel[lane] == 1) return std::min<int32_t>(0xFFFFE, (level + envelope) * 4);
    return (((level >> 4) * (envelope >> 3)) >> 8) & ~1;
}

int32_t pitchIncrement(int32_t x) {
    return control_steps::incrementOf(x);
}

const std::array<int32_t, 257>& exp2Table() {
    return kExp2;
}

int32_t cutoffCoefficient(int32_t x) {
    return control_steps::coefficientOf(x);
}

void makeRampRate(RampRate& rate, uint16_t word) {
    // Twelve bits of mantissa, two of shift and two of mode, with mode 3 folded into 2: 0xD123
    // gives mantissa 0x123, shift 1 and mode 2. notifyAtEnd is not written, so a caller's rate
    // keeps its own.
    rate.mantissa = word & 0xFFF;
    rate.rateShift = (word >> 12) & 3;
    rate.mode = std::min(word >> 14, 2);
    rate.hold = 0;
}

RampRate makeRampRate(uint16_t word) {
    RampRate rate{};
    makeRampRate(rate, word);
    return rate;
}

VoiceGenerator::VoiceGenerator(int voices) {
    for (int v = 0; v < kVoiceCount; ++v) {
        // The pointer leads into groups_, so it holds only while that storage stays where it is.
        voices_[v].group = &groups_[v / kLanes];
        voices_[v].lane = static_cast<uint8_t>(v % kLanes);
    }
    for (CombinedHistory& rows : combinedRows_.lane) std::fill_n(rows.begin(), 4, 0);
    setVoiceCount(voices);
}

// The image is kept by pointer and must stay alive while voices play. What was prepared from the
// previous image is dropped here, as it would otherwise be used with the new one.
void VoiceGenerator::setWaveRom(const uint8_t* image, uint64_t size) {
    waveRom_ = image;
    waveRomSize_ = size;
    for (loop_rows::LoopRows& loop : loopRows_) loop.length = 0;
    recordSources_.fill({});
    recordedLanes_.fill(0);
    for (loop_lanes::KnownPlacing& known : knownPlacings_) known.lanes = 0;
}

void VoiceGenerator::setVoiceCount(int voices) {
    // Rounds up to whole groups, so with eight lanes 13 voices become 16; negative counts end at
    // 0.
    voiceCount_ = std::clamp((voices + kLanes - 1) / kLanes * kLanes, 0, kVoiceCount);
}

// Rebuilds one lane's bit from the slot as it stands and leaves its neighbours' bits alone. A
// voice still in its start stages does not count as running.
void VoiceGenerator::noteRunning(int v) {
    const VoiceSlot& voice = voices_[v];
    const uint8_t bit = static_cast<uint8_t>(1u << (v % kLanes));
    const bool running = voice.active && !voice.asleep && voice.startStage >= 3;
    uint8_t& lanes = runningSlots_[v / kLanes];
    lanes = running ? lanes | bit : lanes & static_cast<uint8_t>(~bit);
}

void VoiceGenerator::startVoice(int v, const VoiceStartParameters& p) {
    wake(v, sampleTime_);
    VoiceSlot& voice = voices_[v];
    GroupState& g = groupOf(v);
    const int j = voice.lane;
    // Widened to 64 bits before multiplying: bankHigh 1 and bankLow 2 give 6 * 1048576 = 6291456.
    voice.waveBase = uint64_t{p.bankHigh} * 4 * 1048576 + uint64_t{p.bankLow} * 1048576;
    voice.position = p.startPosition & kMax20;
    voice.loopStart = p.loopStart & kMax20;
    voice.loopEnd = p.loopEnd & kMax20;
    // The prepared loop, the recorded lane and the placing belong to the old positions, so they
    // are dropped once the new ones are in.
    loopRows_[v].length = 0;
    recordedLanes_[v / kLanes] &= static_cast<uint8_t>(~(1u << j));
    forgetPlacing(v);
    voice.direction = p.reverse == 1 ? -1 : 1;
    voice.alternateLoop = p.alternateLoop != 0;
    g.phase[j] = 0;
    g.increment[j] = 0;
    g.accumulator[j] = static_cast<int32_t>(p.initialAccumulator & kMax18);
    g.waveShift[j] = p.waveShift & 3;
    g.waveSample[j] = 0;
    const RampedStart* controls[kControlCount] = {&p.level, &p.damping, &p.cutoff, &p.pitch, &p.envelope};
    for (int i = 0; i < kControlCount; ++i) {
        // The value goes in before setTarget, which compares the target with it. Damping is held
        // with two more bits than the other controls, hence its wider mask.
        g.value[i][j] = static_cast<int32_t>(controls[i]->value & (i == kDamping ? kMax20 : kMax18));
        g.linearStep[i][j] = 0;
        setRamp(v, i, controls[i]->rate);
        setTarget(v, i, controls[i]->target);
    }
    g.segmentDone[j] = 0;
    g.decayKnee[j] = 0;
    g.decaySpeed[j] = 0;
    g.slot[j] = 0;
    g.cutoffCoefficient[j] = 0;
    g.lowPass[j] = 0;
    g.bandPass[j] = 0;
    g.filterMode[j] = p.filterMode;
    g.filterOutput[j] = 0;
    g.additiveLevel[j] = p.additiveLevel;
    g.amplitudeTarget[j] = static_cast<int32_t>(p.amplitudeTarget & kMax20);
    g.amplitude[j] = p.initialAmplitude;
    g.output[j] = 0;
    for (int k = 0; k < 4; ++k) setSend(v, k, p.send[k]);
    voice.waveEnded = false;
    voice.waveEndIsEvent = p.waveEndIsEvent != 0;
    voice.active = true;
    voice.startStage = 0;
    // Comes after active and startStage are set, so the lane's running bit is cleared until the
    // start stages are over.
    noteRunning(v);
    waveEndLanes_[v / kLanes] |= static_cast<uint8_t>(1u << j);
}

void VoiceGenerator::setRamp(int v, int control, const RampRate& rate) {
    GroupState& g = groupOf(v);
    const int j = voices_[v].lane;
    if (rampStands(g, j, control, rate)) return;
    wake(v, sampleTime_);
    // Reached only when something differs, so sending the same rate again neither wakes a sleeping
    // voice nor restarts its envelope segment.
    g.rate[control][j] = rate.mantissa & 0xFFF;
    g.rateShift[control][j] = rate.rateShift & 3;
    g.rampMode[control][j] = rate.mode;
    g.hold[control][j] = rate.hold;
    if (control == kEnvelope) {
        g.notifyAtEnd[j] = rate.notifyAtEnd;
        g.segmentStarted[j] = 1;
    }
}

void VoiceGenerator::setTarget(int v, int control, uint32_t target) {
    GroupState& g = groupOf(v);
    const int j = voices_[v].lane;
    // The lowest bit is dropped, and damping is scaled by 4 to match its wider value: 0x3FFFF
    // becomes 0x3FFFE, or 0xFFFF8 for damping. The comparisons below use this held form, not the
    // caller's word.
    const auto t = static_cast<int32_t>(target & 0x3FFFE);
    const int32_t held = control == kDamping ? t * 4 : t;
    // The same target again changes nothing while the last send is still pending, or once a ramp has reached it:
    // from there no mode moves the value, and a linear ramp's step is derived afresh from the next new target.
    // Otherwise a linear ramp takes a fresh step from where it stands, and a linear envelope segment that reached
    // its target reports its end one step later.
    const bool reached = control != kEnvelope && g.value[control][j] == held;
    if (held == g.target[control][j] && (g.targetChanged[control][j] != 0 || reached)) return;
    wake(v, sampleTime_);
    g.target[control][j] = held;
    g.targetChanged[control][j] = 1;
}

void VoiceGenerator::setSend(int v, int send, uint32_t word) {
    VoiceSlot& voice = voices_[v];
    const auto level = static_cast<int32_t>(word & 0x3FF);
    const auto row = static_cast<uint8_t>((word >> 16) & 0x3F);
    // The control layer sends every voice's sends again each tick; the mixing's list stands while they do.
    if (voice.sendLevel[send] == level && voice.sendRow[send] == row) return;
    voice.sendLevel[send] = level;
    voice.sendRow[send] = row;
    // The list is rebuilt from all four sends, since one change can add, remove or shift the
    // entries of the others.
    MixSends& mix = mixSends_[v];
    mix = {};
    // Each used row is shifted in as a byte: rows 5 and 9 give 0xFFFF0509. Rows stay below 64, so
    // an unused 0xFF byte cannot be mistaken for one.
    mix.rowKey = 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) {
        const int32_t level = voice.sendLevel[k];
        // When sends 2 and 3 name the same row, send 2 is left out whatever send 3's level is, so
        // the row is not fed by both.
        if (level == 0 || (k == 2 && voice.sendRow[2] == voice.sendRow[3])) continue;
        int32_t* const mixRow = mixRows_[voice.sendRow[k]].data();
        mix.send[mix.count] = {mixRow, mixRow, level};
        mix.row[mix.count++] = voice.sendRow[k];
        mix.loudest = std::max(mix.loudest, level);
        mix.levelSum += level;
        mix.rows |= uint64_t{1} << voice.sendRow[k];
        mix.rowKey = (mix.rowKey << 8) | voice.sendRow[k];
    }
    // These levels follow the packed list, not the send numbers: with send 0 silent, send 1's
    // level comes first.
    for (int k = 0; k < 4; ++k) sendLevels_[v][k] = mix.send[k].level;
}

// Clearing the wave sample and the filter state makes the output zero at once, with no ringing
// out. It also leaves the filter at a fixed point, which lets mayRest accept the stopped voice.
void VoiceGenerator::stopVoice(int v) {
    wake(v, sampleTime_);
    GroupState& g = groupOf(v);
    const int j = voices_[v].lane;
    voices_[v].active = false;
    noteRunning(v);
    g.lowPass[j] = 0;
    g.bandPass[j] = 0;
    g.filterOutput[j] = 0;
    g.waveSample[j] = 0;
    g.output[j] = 0;
}

void VoiceGenerator::setHold(int v, int control, bool hold) {
    wake(v, sampleTime_);
    groupOf(v).hold[control][voices_[v].lane] = hold ? 1 : 0;
}

int32_t VoiceGenerator::controlValue(int v, int control) const {
    return groupOf(v).value[control][voices_[v].lane];
}

bool VoiceGenerator::isSegmentDone(int v) const {
    return groupOf(v).segmentDone[voices_[v].lane] != 0;
}

bool VoiceGenerator::hasWaveEnded(int v) const {
    return voices_[v].waveEnded;
}

// Gives pitch and cutoff one ramp step during the start stages, without the rate gate that the
// envelope step applies. A held linear ramp still derives its step and uses up the change flag, so
// that it can move once released; a held exponential one keeps the flag pending.
void VoiceGenerator::startUpRamp(GroupState& g, int j, int i, uint32_t t) {
    int32_t& value = g.value[i][j];
    const int32_t target = g.target[i][j];
    if (value == target) return;
    const int32_t u = ((t >> 3) & 1) ? 0 : 1;
    const int32_t rate = g.rate[i][j];
    const bool linear = g.rampMode[i][j] == 1;
    if (g.hold[i][j] != 0) {
        if (linear && g.targetChanged[i][j] != 0) {
            g.linearStep[i][j] = linearStepOf(target - value, rate);
            g.targetChanged[i][j] = 0;
        }
        return;
    }
    if (linear) {
        // The first step is computed and taken in the same call.
        g.linearStep[i][j] = linearStepOf(target - value, rate);
        value = linearMove(value, target, g.linearStep[i][j], u);
    } else {
        value = exponentialStep(value, target, rate, u);
    }
    g.targetChanged[i][j] = 0;
}

void VoiceGenerator::envelopeStep(GroupState& g, int j, uint32_t t) {
    const int32_t s = g.rateShift[kEnvelope][j];
    // Envelope steps come every second sample, so t >> 1 counts them. The gate opens when the
    // masked bits of that count are zero; a mask of 3 would let one step in four through.
    const bool open = (kRateMasks[s] & static_cast<int32_t>(t >> 1)) == 0;
    const int32_t u = ((t >> 1) >> kDitherBits[s]) & 1 ? 0 : 1;
    // Taken before the envelope moves, so the amplitude target follows the envelope one step
    // behind. It is refreshed even while the envelope is held or its gate is closed.
    g.amplitudeTarget[j] = amplitudeTargetOf(g, j);
    int32_t& value = g.value[kEnvelope][j];
    const int32_t target = g.target[kEnvelope][j];
    const int32_t rate = g.rate[kEnvelope][j];
    const int32_t mode = g.rampMode[kEnvelope][j];
    int32_t& changed = g.targetChanged[kEnvelope][j];
    if (g.hold[kEnvelope][j] != 0) {
        if (open && mode == 1 && changed != 0) {
            g.linearStep[kEnvelope][j] = linearStepOf(target - value, rate);
            changed = 0;
        }
        return;
    }
    // Setting the hold along with the flag freezes the value and keeps later steps from reaching
    // the end again.
    const auto finish = [&] {
        g.segmentDone[j] = 1;
        g.hold[kEnvelope][j] = 1;
    };
    const bool notify = g.notifyAtEnd[j] != 0;
    if (mode == 0) {
        // The end is tested before moving, so a segment that arrives at its target finishes on the
        // following envelope step, even if the gate is closed then.
        if (notify && value == target) {
            finish();
        } else if (open) {
            value = exponentialStep(value, target, rate, u);
            changed = 0;
        }
    } else if (mode == 1) {
        if (open) {
            // The first open step after a new target only derives the slope; movement begins with
            // the next open one. startUpRamp, by contrast, does both in one call.
            if (changed != 0) {
                g.linearStep[kEnvelope][j] = linearStepOf(target - value, rate);
                changed = 0;
            } else {
                if (value != target) value = linearMove(value, target, g.linearStep[kEnvelope][j], u);
                if (value == target && notify) finish();
            }
        }
    } else if (mode == 2) {
        if (g.segmentStarted[j] != 0) {
            // The knee is half the starting value, rounded down to a multiple of 4: 1003 gives
            // 500. Above it the fall speeds up, and at or below it the fall slows down.
            g.decayKnee[j] = (value >> 1) & ~3;
            if (open) g.decaySpeed[j] = 0;
        }
        if (notify && value <= 1) {
            finish();
        } else if (open) {
            const int32_t w = g.decaySpeed[j];
            const bool slow = value < 2 || value <= g.decayKnee[j];
            // The speed is never weaker than -1, so the value keeps falling to the end. The move
            // below uses the speed from before this update: from 1000 with rate 6 and speed 0, the
            // value goes 1000, 997, 991 while the speed goes -6, -12, -18.
            g.decaySpeed[j] = std::min(slow ? w + rate : w - rate, -1);
            const int32_t n = value + ((w + u) >> 1);
            // A move past zero lands on 0 instead of going negative.
            value = (n < 0 || n > kMax18) ? 0 : n;
        }
    }
    g.segmentStarted[j] = 0;
}

// The even slots serve one control each, once in eight samples, and the odd ones all go to the
// envelope. mayRest computes its wake times from this same layout, so the two must change
// together.
void VoiceGenerator::controlStep(GroupState& g, int j, int slot, uint32_t t) {
    switch (slot) {
        case 0:
            levelStep(g, j, t);
            break;
        case 2:
            rampStep(g, j, kDamping, t);
            break;
        case 4:
            // The coefficient is taken before the ramp moves, so it trails the cutoff by one visit
            // to this slot.
            g.cutoffCoefficient[j] = cutoffCoefficient(g.value[kCutoff][j]);
            rampStep(g, j, kCutoff, t);
            break;
        case 6:
            pitchStep(g, j, t);
            break;
        default:
            envelopeStep(g, j, t);
            break;
    }
}

void VoiceGenerator::advanceVoice(int v, uint32_t t) {
    VoiceSlot& voice = voices_[v];
    GroupState& g = groupOf(v);
    const int j = voice.lane;
    const auto& weights = interpolationWeights();
    // The amplitude starts moving one stage before the wave is heard. It uses the target left by
    // earlier envelope steps, since this sample's control slot runs further down.
    if (voice.active && voice.startStage >= 2) g.amplitude[j] += amplitudeStep(g.amplitudeTarget[j], g.amplitude[j]);
    if (voice.active && voice.startStage >= 3) {
        // Uses the weights and deltas left by the previous call, because the wave is advanced only
        // afterwards.
        g.waveSample[j] = interpolateWave(g.accumulator[j], g.delta[0][j], g.delta[1][j], g.delta[2][j],
                                          g.exponent[0][j], g.exponent[1][j], g.exponent[2][j], g.weight[0][j],
                                          g.weight[1][j], g.weight[2][j], g.waveShift[j]);
    } else {
        g.waveSample[j] = 0;
    }
    if (voice.active) {
        if (voice.startStage < 3) {
            if (voice.startStage == 0) {
                // The three fetches fill the interpolation's history, which must be complete
                // before the first wave sample on the fourth call.
                for (int k = 0; k < 3; ++k) singleFetch(voice, g.delta[k][j], g.exponent[k][j]);
                for (int k = 0; k < 3; ++k) g.weight[k][j] = weights[g.phase[j] >> 7][k];
            } else if (voice.startStage == 1) {
                g.increment[j] = pitchIncrement(g.value[kPitch][j]);
                g.cutoffCoefficient[j] = cutoffCoefficient(g.value[kCutoff][j]);
                startUpRamp(g, j, kPitch, t);
            } else {
                startUpRamp(g, j, kCutoff, t);
            }
            ++voice.startStage;
        } else {
            const int32_t increment = g.increment[j];
            // The increment's two lowest bits are spread over four samples: increment 6 adds 1
            // each time and one more on two samples in four, 6 in all.
            const int32_t p =
                g.phase[j] + (increment >> 2) + (static_cast<int32_t>(ditherOrder(t) & 3) < (increment & 3) ? 1 : 0);
            // 16384 units of phase are one wave position, so an increment of 65536 moves one
            // position a sample and larger ones move several.
            for (int32_t a = p >> 14; a > 0; --a) advanceWave(v);
            g.phase[j] = p & 0x3FFF;
            for (int k = 0; k < 3; ++k) g.weight[k][j] = weights[g.phase[j] >> 7][k];
            g.slot[j] = (g.slot[j] + 1) & 7;
            controlStep(g, j, g.slot[j], t);
        }
    }
    // The filter runs for inactive voices too, with zero input. The low four bits are cleared
    // because svf::step expects them so.
    const svf::Step f = svf::step(g.waveSample[j], g.lowPass[j], g.bandPass[j], g.filterMode[j],
                                  g.cutoffCoefficient[j] & ~0xF, g.value[kDamping][j] & ~0xF);
    g.lowPass[j] = f.lowPass;
    g.bandPass[j] = f.bandPass;
    g.filterOutput[j] = f.output;
    g.output[j] = svf::amplified(g.amplitude[j], f.output);
}

// Silences a voice whose wave stands still and whose amplitude has all but faded, so that mayRest
// can take its short path. The limit of 80 keeps it silent: a target of 79 gives (4 * 2 + 7) >> 4
// = 0 from amplitude 0, while 80 would give 1 and start it rising again.
void VoiceGenerator::squelch(int v) {
    const VoiceSlot& voice = voices_[v];
    GroupState& g = groupOf(v);
    const int j = voice.lane;
    if (!voice.active || voice.startStage < 3 || g.increment[j] != 0) return;
    if (g.amplitudeTarget[j] >= 80 || g.amplitude[j] > 3) return;
    g.amplitude[j] = 0;
    g.output[j] = 0;
    g.filterOutput[j] = 0;
    g.lowPass[j] = 0;
    g.bandPass[j] = 0;
}

// Returns true if the coming steps would leave the output as it is. wakeTime is then the first
// sample at which a control has work to do, or 0 if none has.
bool VoiceGenerator::mayRest(int v, uint32_t t, uint32_t& wakeTime) const {
    const VoiceSlot& voice = voices_[v];
    const GroupState& g = groupOf(v);
    const int j = voice.lane;
    wakeTime = 0;
    int32_t input = 0;
    bool checkFilter = true;
    if (!voice.active) {
        if (g.waveSample[j] != 0) return false;
    } else {
        if (voice.startStage < 3 || g.increment[j] != 0) return false;
        // The numerator of amplitudeStep: values from 0 to 15 shift down to 0, so the amplitude
        // stands still.
        const int32_t settle = ((g.amplitudeTarget[j] >> 4) - g.amplitude[j]) * 2 + 7;
        if (settle < 0 || settle > 15) return false;
        // With amplitude 0 the output stays 0 whatever the filter holds, so its state need not
        // have settled.
        if (g.amplitude[j] == 0 && g.output[j] == 0) {
            checkFilter = false;
        } else {
            const auto& row = interpolationWeights()[g.phase[j] >> 7];
            // The stored weights must be those of the current phase and must give the stored
            // sample again; otherwise the next step would feed the filter a different input.
            for (int k = 0; k < 3; ++k) {
                if (g.weight[k][j] != row[k]) return false;
            }
            if (interpolateWave(g.accumulator[j], g.delta[0][j], g.delta[1][j], g.delta[2][j], g.exponent[0][j],
                                g.exponent[1][j], g.exponent[2][j], row[0], row[1], row[2],
                                g.waveShift[j]) != g.waveSample[j]) {
                return false;
            }
            input = g.waveSample[j];
        }
    }
    if (checkFilter) {
        // One trial step is enough: if the same input returns the same state, every later step
        // with unchanged coefficients does too.
        const svf::Step f = svf::step(input, g.lowPass[j], g.bandPass[j], g.filterMode[j],
                                      g.cutoffCoefficient[j] & ~0xF, g.value[kDamping][j] & ~0xF);
        if (f.lowPass != g.lowPass[j] || f.bandPass != g.bandPass[j] || f.output != g.filterOutput[j]) return false;
        if (svf::amplified(g.amplitude[j], f.output) != g.output[j]) return false;
    }
    if (!voice.active) return true;

    const uint32_t u = t + 1;
    const uint32_t slot = static_cast<uint32_t>(g.slot[j]);
    bool any = false;
    uint32_t earliest = 0;
    const auto candidate = [&](uint32_t c) {
        // Candidates are compared by their distance from u, so the order survives the wrap of the
        // sample time: with u at 0xFFFFFFFE, time 3 is 5 samples away.
        if (!any || c - u < earliest - u) earliest = c;
        any = true;
    };
    for (int i = 0; i < 4; ++i) {
        if (g.targetChanged[i][j] != 0 || (g.hold[i][j] == 0 && g.value[i][j] != g.target[i][j])) {
            // The first time from u at which slot 2 * i is served, as the slot is raised before
            // use: with slot 3, the control of slot 4 comes at u itself.
            uint32_t c = u + ((15 + 2 * i - slot) & 7);
            const uint32_t mask = static_cast<uint32_t>(kRateMasks[g.rateShift[i][j]]);
            // If the rate gate is closed then, moves on to the next open round in the same slot:
            // time 45 with mask 3 is round 5, so it becomes round 8, time 69.
            if (((c >> 3) & mask) != 0) c = ((((c >> 3) | mask) + 1) << 3) | (c & 7);
            candidate(c);
        }
    }
    if (g.cutoffCoefficient[j] != cutoffCoefficient(g.value[kCutoff][j])) candidate(u + ((19 - slot) & 7));
    // The increment is 0 here, so a pitch that yields another one would set the wave moving when
    // slot 6 is served.
    if (pitchIncrement(g.value[kPitch][j]) != 0) candidate(u + ((21 - slot) & 7));
    const uint32_t e = ((slot + 1) & 1) == 0 ? 1 : 0;
    const bool envelopeHeld = g.hold[kEnvelope][j] != 0;
    // These take effect at the next envelope step whether its gate is open or not, so no mask is
    // applied.
    if (amplitudeTargetOf(g, j) != g.amplitudeTarget[j] || g.segmentStarted[j] != 0 ||
        (g.notifyAtEnd[j] != 0 && !envelopeHeld)) {
        candidate(u + e);
    }
    const int32_t mode = g.rampMode[kEnvelope][j];
    // A decay is at rest only at value 0 and speed -1. A held envelope has work left only when a
    // linear ramp's new target still needs its slope.
    const bool moving =
        !envelopeHeld
            ? (mode == 2 ? (g.value[kEnvelope][j] != 0 || g.decaySpeed[j] != -1)
                         : (g.targetChanged[kEnvelope][j] != 0 || g.value[kEnvelope][j] != g.target[kEnvelope][j]))
            : (mode == 1 && g.targetChanged[kEnvelope][j] != 0);
    if (moving) {
        uint32_t c = u + e;
        const uint32_t mask = static_cast<uint32_t>(kRateMasks[g.rateShift[kEnvelope][j]]);
        // The same rounding as above, but in rounds of two samples, the envelope's pace.
        if (((c >> 1) & mask) != 0) c = ((((c >> 1) | mask) + 1) << 1) | (c & 1);
        candidate(c);
    }
    if (!any) return true;
    // With work due at the very next sample there is nothing to skip.
    if (earliest == u) return false;
    wakeTime = earliest;
    return true;
}

bool VoiceGenerator::stepVoice(int v, int s, int32_t* out) {
    VoiceSlot& voice = voices_[v];
    const uint32_t t = sampleTime_ + static_cast<uint32_t>(s);
    if (voice.asleep && voice.hasWakeTime && static_cast<uint32_t>(voice.wakeTime) == t) wake(v, t);
    GroupState& g = groupOf(v);
    // Read before advancing, so the output lags the computation by one sample. A sleeping voice
    // repeats its held output.
    out[s] = g.output[voice.lane];
    if (voice.asleep) return false;
    const bool segmentWas = g.segmentDone[voice.lane] != 0;
    const bool waveWas = voice.waveEnded;
    advanceVoice(v, t);
    // Only a change from unset to set counts, so a flag that stays up reports a single event.
    const bool event = (!segmentWas && g.segmentDone[voice.lane] != 0) || (!waveWas && voice.waveEnded && voice.waveEndIsEvent);
    // Each voice is tested on its own sample out of eight, which spreads the cost of mayRest;
    // resync asks for the test at once.
    if (eventStepping_ && (voice.resync || (t & 7) == static_cast<uint32_t>(v & 7))) {
        voice.resync = false;
        squelch(v);
        uint32_t wakeTime = 0;
        if (mayRest(v, t, wakeTime)) {
            voice.asleep = true;
            // The step at t has already been taken, so the sleep begins with the sample after it.
            voice.sleepStart = static_cast<int32_t>(t + 1);
            voice.hasWakeTime = wakeTime != 0;
            voice.wakeTime = static_cast<int32_t>(wakeTime);
        }
    }
    return event;
}

}  // namespace gs88
