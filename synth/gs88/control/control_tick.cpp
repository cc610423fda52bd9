/*
 * Runs the control tick, which moves the modulation of sounding voices on and hands the results to
 * the voice generator. pollControlTick counts samples and calls controlTick, which first brings
 * the parts' controller matrix up to date and then walks the note slots. For each slot, voiceTick
 * works out the new values of both partials before pushVoiceTargets sends any. The slot's
 * tickFlags keep shared work to once a tick, and pushed_ remembers what the generator already
 * holds, so unchanged ramps and effect sends are not sent again.
 */
#include <algorithm>
#include <cstring>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

// These index the rows of controllerSetup, so their order is part of the data layout.
// matrixSourceTerms reads four of them, matrixBendTerms reads kBend and polyPressureAmount reads
// kPaf.
enum Source : int { kMod = 0, kBend = 1, kCaf = 2, kPaf = 3, kCc1 = 4, kCc2 = 5 };

// True for the destinations whose set-up byte is signed around 64; the others count up from 0.
bool isControl(int d) {
    return d == 0 || d == 1 || d == 2 || d == 3 || d == 7;
}

RampRate rateOf(uint16_t word) {
    return makeRampRate(word);
}

// The fixed ramps the tick sets on every sounding voice, decoded once.
const RampRate& cutoffRamp() {
    static const RampRate rate = makeRampRate(0x4100);
    return rate;
}
const RampRate& dampingRamp() {
    static const RampRate rate = makeRampRate(0x0260);
    return rate;
}
const RampRate& levelRamp() {
    static const RampRate rate = makeRampRate(0x02A7);
    return rate;
}

// Whether two controller set-ups hold the same bytes, compared a word at a time (a call to memcmp costs more than
// the comparison).
bool sameBytes(const void* a, const void* b) {
    using Setup = std::array<std::array<uint8_t, kControllerEntries>, kControllerSources>;
    // The set-up is 6 * 11 = 66 bytes: 8 words and a tail of 2.
    constexpr size_t kWords = sizeof(Setup) / 8;
    constexpr size_t kTail = sizeof(Setup) - kWords * 8;
    static_assert(kTail <= 8);
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    uint64_t differ = 0;
    for (size_t i = 0; i < kWords; ++i) {
        uint64_t u = 0, w = 0;
        // Copying into a word avoids an aligned read, which byte arrays do not promise.
        std::memcpy(&u, x + i * 8, 8);
        std::memcpy(&w, y + i * 8, 8);
        differ |= u ^ w;
    }
    uint64_t u = 0, w = 0;
    std::memcpy(&u, x + kWords * 8, kTail);
    std::memcpy(&w, y + kWords * 8, kTail);
    return (differ | (u ^ w)) == 0;
}

uint32_t sendWord(uint16_t x) {
    // The low six bits go to bits 16..21 and the rest to the bottom: 0x1234 becomes 0x340048.
    return ((uint32_t{x} & 0x3F) << 16) | (uint32_t{x} >> 6);
}

// The matrix's outputs: each is, in 16 bits, the sum of a term from the four sources and one from the bend.
std::array<int16_t, kControllerEntries> matrixSourceTerms(const ControlPart& p) {
    const int32_t values[4] = {p.modulation, p.channelPressure, p.cc1Value, p.cc2Value};
    // Goes in step with values: entry i of one belongs to entry i of the other.
    const int sources[4] = {kMod, kCaf, kCc1, kCc2};
    std::array<int16_t, kControllerEntries> terms{};
    for (int k = 0; k < kControllerEntries; ++k) {
        const int32_t centre = isControl(k) ? 64 : 0;
        int32_t sum = 0;
        for (int i = 0; i < 4; ++i) {
            // A set-up byte of 66 at a signed destination with modulation at 100 adds (66 - 64) *
            // 100 = 200.
            sum += (int32_t{p.controllerSetup[static_cast<size_t>(sources[i])][static_cast<size_t>(k)]} - centre) *
                   values[i];
        }
        int32_t term = 0;
        if (k == 0) {
            term = sum;
        } else if (isControl(k)) {
            // The sum is wrapped to 16 bits before it is halved with its sign; four large terms
            // together can exceed that range.
            term = static_cast<int16_t>(sum) >> 1;
        } else {
            // Halved twice as an unsigned 16-bit value: a set-up byte of 127 with a controller at
            // 127 gives 16129 >> 2 = 4032.
            term = (sum >> 2) & 0x3FFF;
        }
        terms[static_cast<size_t>(k)] = static_cast<int16_t>(term);
    }
    return terms;
}

std::array<int16_t, kControllerEntries> matrixBendTerms(const ControlPart& p) {
    const int32_t b = (int32_t{p.pitchBend} - 8192) * 4;
    // With a 14-bit bend the product with a set-up byte of 255 still fits in 32 bits; a larger
    // factor would overflow.
    const int32_t bigB = (int32_t{p.pitchBend} - 8192) * 1024;
    std::array<int16_t, kControllerEntries> terms{};
    for (int k = 0; k < kControllerEntries; ++k) {
        const int32_t setup = p.controllerSetup[kBend][static_cast<size_t>(k)];
        int32_t term = 0;
        if (k == 0 || isControl(k)) {
            const int32_t bend = ((setup - 64) * b) >> 8;
            // For a set-up byte of 66 and the bend at 16383, bend is 65528 >> 8 = 255, giving 253
            // for entry 0 and 126 for the others. A controller at 127 gives 254 and 127 with the
            // same byte, so both kinds of source reach nearly the same depth.
            term = k == 0 ? (bend * 0xFE16) >> 16 : (bend * 0x7F00) >> 16;
        } else {
            // A set-up byte of 127 and the bend at 16383 give 16254 and then 4032, the same as a
            // controller at 127 in matrixSourceTerms. A downward bend makes the term negative.
            term = (((setup * bigB) >> 16) * 0x3F81) >> 16;
        }
        terms[static_cast<size_t>(k)] = static_cast<int16_t>(term);
    }
    return terms;
}

}  // namespace

bool ControlLayer::pollControlTick() {
    const int32_t before = tickCountdown_--;
    // From 256, the 256th poll finds 1 and runs the tick. A countdown moved to 0 or below runs it
    // at the next poll.
    if (before > 1) return false;
    tickCountdown_ = 256;
    controlTick(1);
    return true;
}

void ControlLayer::controlTick(int ticks) {
    // Comes first, as the slot walk below takes its bound from the count this may shrink.
    trimVoiceCount();
    tickTerms_.tuningKnown = {};
    tickTerms_.attenuationKnown = {};
    ticking_ = true;
    for (int p = kPartCount - 1; p >= 0; --p) {
        // Must precede the slot walk, whose voices read the outputs. With no active voice nothing
        // reads them there, so the work is skipped.
        if (!activeVoices_.empty()) controllerMatrix(p);
        if (dualModule_ == 0 && (parts_[static_cast<size_t>(p)].modeFlags & 0x10) == 0) smoothPartSends(p);
    }
    for (int s = generator_.voiceCount() - 1; s >= 0; --s) {
        NoteSlot& slot = slots_[static_cast<size_t>(s)];
        if (slot.inUse == 0) continue;
        // A copy, because voiceTick can free a voice and so clear its entry in the slot.
        const std::array<uint8_t, 2> voices = slot.voices;
        slot.tickFlags = {};
        std::array<bool, 2> push{};
        for (int partial = 0; partial < 2; ++partial) {
            const uint8_t v = voices[static_cast<size_t>(partial)];
            // The voice must still name this slot; otherwise it would be ticked on behalf of
            // another slot.
            if (v != kNone && voices_[v].slot == s) push[static_cast<size_t>(partial)] = voiceTick(v, ticks);
        }
        for (int partial = 0; partial < 2; ++partial) {
            if (push[static_cast<size_t>(partial)]) pushVoiceTargets(voices[static_cast<size_t>(partial)]);
        }
    }
    ticking_ = false;
}

void ControlLayer::endVoice(int v) {
    VoiceControl& voice = voices_[static_cast<size_t>(v)];
    generator_.setTarget(v, kPitch, 0);
    voiceStates_[static_cast<size_t>(v)] = kVoiceIdle;
    level_[static_cast<size_t>(v)].meterLevel = 0;
    voice.oneShot = 0;
    voice.startDelayed = 0;
    voice.isDrumVoice = 0;
    voice.readyToStart = 0;
    // A voice with a start pending stays allocated for the note that waits for it.
    if (voice.startPending == 0) freeVoice(v);
}

// Takes a voice through one tick: a due release, the end check, the start delay, then modulation.
// Returns true only if there are new targets to push.
bool ControlLayer::voiceTick(int v, int ticks) {
    VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const uint8_t s = voice.slot;
    // Sostenuto holds back the release whatever the damper does; released stays set, so a later
    // tick tries again.
    if (voice.released != 0 && voice.heldBySostenuto == 0) {
        const bool halfDamper = setups_[static_cast<size_t>(v)].halfDamper != 0;
        bool release = false;
        bool freeDelayed = false;
        if (!halfDamper) {
            // Without half damper, the pedal simply holds the voice.
            freeDelayed = release = voice.heldByDamper == 0;
        } else if (parts_[voice.part].hold1Value >= 64) {
            freeDelayed = release = true;
        } else {
            release = true;
        }
        // A voice still in its start delay has made no sound, so it is freed outright and needs no
        // release phase.
        if (freeDelayed && voice.startDelayed != 0) {
            voice.startDelayed = 0;
            voice.released = 0;
            freeVoice(v);
            return false;
        }
        if (release && voiceStates_[static_cast<size_t>(v)] == kVoiceSounding) {
            // Cleared so that startRelease runs once and not at every tick.
            voice.released = 0;
            startRelease(v);
        }
    }
    if (voiceStates_[static_cast<size_t>(v)] == kVoiceSounding) {
        const int32_t envelope = generator_.controlValue(v, kEnvelope);
        voice.envelopeLevel = static_cast<uint8_t>(envelope >> 10);
        const LevelState& level = level_[static_cast<size_t>(v)];
        // An envelope at 0 ends the voice only from stage 4 on; in an earlier stage it may yet
        // rise.
        if (level.releaseLevel == 0 || (envelope == 0 && level.envStage >= 4)) endVoice(v);
    }
    // endVoice may have freed the voice. The test also protects the slots_[s] reads below, since
    // kNone is 255 and there are only 128 slots.
    if (voice.slot != s || s == kNone) return false;
    if (voice.startDelayed != 0) {
        advanceStartDelay(v, ticks);
        return false;
    }
    if (voiceStates_[static_cast<size_t>(v)] != kVoiceSounding) return false;
    updateDamperFactor(v);
    // Both partials share the slot's LFO. The first voice to get here moves it on; without the
    // flag a note of two voices would run it at double speed.
    if (slots_[s].tickFlags[0] == 0) {
        slots_[s].tickFlags[0] = 1;
        tickSlotLfo(s, v, ticks);
    }
    // The LFOs move before pitch, filter and level, which read their values.
    tickVoiceLfo(v, ticks);
    tickPitch(v, ticks);
    if (filter_[static_cast<size_t>(v)].filterOff == 0) tickFilter(v, ticks);
    tickLevel(v, ticks);
    tickPan(v);
    tickSends(v);
    return true;
}

void ControlLayer::pushVoiceTargets(int v) {
    // The state is checked again because the voice may have stopped sounding since its own tick,
    // while the slot's other voice was ticked.
    if (voiceStates_[static_cast<size_t>(v)] != kVoiceSounding) return;
    PushedWords& pushed = pushed_[static_cast<size_t>(v)];
    const PitchState& pitch = pitch_[static_cast<size_t>(v)];
    if ((pushed.known & PushedWords::kPitchRate) == 0 || pushed.pitchRateWord != pitch.rateWord) {
        generator_.setRamp(v, kPitch, rateOf(pitch.rateWord));
        pushed.pitchRateWord = pitch.rateWord;
        pushed.known |= PushedWords::kPitchRate;
    }
    generator_.setTarget(v, kPitch, static_cast<uint32_t>(pitch.target));
    const FilterState& filter = filter_[static_cast<size_t>(v)];
    if (filter.filterOff == 0) {
        if ((pushed.known & PushedWords::kFilterRamps) == 0) {
            generator_.setRamp(v, kCutoff, cutoffRamp());
            generator_.setRamp(v, kDamping, dampingRamp());
            pushed.known |= PushedWords::kFilterRamps;
        }
        generator_.setTarget(v, kCutoff, static_cast<uint32_t>(filter.cutoffTarget));
        generator_.setTarget(v, kDamping, static_cast<uint32_t>(filter.dampingTarget));
    }
    const LevelState& level = level_[static_cast<size_t>(v)];
    if ((pushed.known & PushedWords::kLevelRamp) == 0) {
        generator_.setRamp(v, kLevel, levelRamp());
        pushed.known |= PushedWords::kLevelRamp;
    }
    generator_.setTarget(v, kLevel, static_cast<uint32_t>(level.levelTarget));
    // The envelope ramp is not tracked in pushed_, as releaseVoice and processVoiceEvents set it
    // too; the segment flag alone decides here.
    if (level.envSegmentChanged != 0) {
        generator_.setRamp(v, kEnvelope, rateOf(level.envRateWord));
        generator_.setTarget(v, kEnvelope, uint32_t{level.envTargetLevel} * 2);
    }
    const PanSends& pan = pan_[static_cast<size_t>(v)];
    if (pan.panChanged != 0) {
        generator_.setSend(v, 0, sendWord(pan.sendWords[0]));
        generator_.setSend(v, 1, sendWord(pan.sendWords[1]));
    }
    const bool sendsKnown = (pushed.known & PushedWords::kEffectSends) != 0;
    for (int k = 2; k < 4; ++k) {
        const uint16_t word = pan.sendWords[static_cast<size_t>(k)];
        uint16_t& last = pushed.effectSendWords[static_cast<size_t>(k - 2)];
        // Until the known bit is set, both words go out even if they equal the stored ones, which
        // may be left from before the voice started.
        if (sendsKnown && last == word) continue;
        generator_.setSend(v, k, sendWord(word));
        last = word;
    }
    pushed.known |= PushedWords::kEffectSends;
}

// A change of the controllers works out again only the terms it moves.
void ControlLayer::controllerMatrix(int part) {
    ControlPart& p = parts_[static_cast<size_t>(part)];
    MatrixCache& cache = matrixCache_[static_cast<size_t>(part)];
    const std::array<uint8_t, 4> inputs{p.modulation, p.channelPressure, p.cc1Value, p.cc2Value};
    // Both kinds of term depend on the set-up, so a changed set-up byte discards both, while a
    // moved controller or bend discards only its own.
    const bool setupKept = cache.valid != 0 && sameBytes(cache.setup.data(), p.controllerSetup.data());
    const bool sourcesKept = setupKept && cache.values == inputs;
    const bool bendKept = setupKept && cache.pitchBend == p.pitchBend;
    if (!sourcesKept || !bendKept) {
        if (!sourcesKept) {
            cache.sourceTerms = matrixSourceTerms(p);
            cache.values = inputs;
        }
        if (!bendKept) {
            cache.bendTerms = matrixBendTerms(p);
            cache.pitchBend = p.pitchBend;
        }
        for (size_t k = 0; k < kControllerEntries; ++k) {
            // The sum wraps at 16 bits instead of saturating: 30000 + 10000 becomes -25536.
            cache.outputs[k] = static_cast<int16_t>(static_cast<uint16_t>(cache.sourceTerms[k]) +
                                                    static_cast<uint16_t>(cache.bendTerms[k]));
        }
        cache.setup = p.controllerSetup;
        cache.valid = 1;
    }
    p.controlOutputs = cache.outputs;
}

int32_t ControlLayer::controllerAmount(int v, int destination) const {
    const ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
    // A destination outside 1..10 reads entry 0, as in matrixSum.
    const int d = destination >= 1 && destination <= 10 ? destination : 0;
    return p.controlOutputs[static_cast<size_t>(d)];
}

int32_t ControlLayer::polyPressureAmount(int v, int d) {
    if (d < 0 || d >= kControllerEntries) return 0;
    ControlPart& p = parts_[voices_[static_cast<size_t>(v)].part];
    if (p.polyPressureActive[static_cast<size_t>(d)] != 1) return 0;
    int32_t a = p.controllerSetup[kPaf][static_cast<size_t>(d)];
    if (isControl(d)) a -= 64;
    if (a == 0) {
        // Nothing is assigned, so matrixSum skips this call for every voice of the part until the
        // flag is 1 again.
        p.polyPressureActive[static_cast<size_t>(d)] = 0;
        return 0;
    }
    // Scaled like the matrix's source terms: a set-up byte of 66 and a pressure of 100 give 200 at
    // destination 0 and 100 at destination 1.
    const int32_t x = int32_t{p.polyPressure[setups_[static_cast<size_t>(v)].key & 0x7F]} * a;
    if (d == 0) return x;
    if (isControl(d)) return x >> 1;
    return (x & 0xFFFF) >> 2;
}

std::optional<RomCurve> ControlLayer::partialCurve(int v, const RomTable& family, size_t field) const {
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    return curve(atRunTime, rom_, family, setup.toneHeader, setup.partial.u16(field));
}

int64_t ControlLayer::keyScale(int v, const RomTable& family, size_t curveField, size_t depthField) {
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const std::optional<RomCurve> c = partialCurve(v, family, curveField);
    // Without a curve the result is a fixed 256, so the caller gets a usable number either way.
    if (!c) return 256;
    // The voice must still be linked: a slot of kNone would index past the end of slots_.
    const NoteSlot& slot = slots_[voices_[static_cast<size_t>(v)].slot];
    return scaledCurve(atRunTime, rom_, *c, setup.partial.s8(depthField), slot.glideKey);
}

}  // namespace gs88
