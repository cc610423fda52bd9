/*
 * Takes a voice from its assigned note slot to sounding. prepareVoice copies the tone and
 * velocity, then either sets the voice up at once or leaves advanceStartDelay to do so later.
 * setupVoice works out glide, wave, pitch, filter, level and sends in dependency order, gathers
 * the generator's start parameters and marks the voice ready. startSlotVoices then starts the
 * slot's ready voices together, and is called again after each set-up because the voices of one
 * slot may become ready at different times.
 */
#include <algorithm>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

constexpr size_t kHalfDamperByte = 21;
constexpr size_t kHalfDamperLatchByte = 20;
constexpr size_t kStartDelayByte = 2;
constexpr size_t kStartDelayVelocityByte = 3;
constexpr uint8_t kNoLoop = 0x80;

}  // namespace

// Turns a time index into a phase step per tick. A factor of 256 leaves the table value as it is,
// and 512 doubles 1000 to 2000. Results past 16 bits return 0xFFFF with the overflow flag, on
// which callers fill their phase so the wait ends on the first tick.
TimeStep ControlLayer::timeStep(int index, uint32_t factor) const {
    uint32_t c = static_cast<uint32_t>(convert(atRunTime, rom_, tables::convU16C, std::clamp(index, 0, 127)));
    // Table values under 16 count as the fastest step, not as very slow ones.
    if (c < 16) c = 0xFFFF;
    const uint64_t d = uint64_t{factor & 0xFFFF} * c;
    if (d >= 0x1000000) return {0xFFFF, true};
    return {static_cast<uint16_t>(d >> 8), false};
}

void ControlLayer::prepareVoice(int v) {
    VoiceControl& voice = voices_[static_cast<size_t>(v)];
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const int s = voice.slot;
    const NoteSlot& slot = slots_[static_cast<size_t>(s)];
    const ControlPart& p = parts_[slot.part];
    setup.toneHeader = slot.tone.header;
    setup.partial = slot.tone.partials[voice.partial];
    // The tick reads the pedal mode of a released voice still waiting for its start delay.
    setup.halfDamper = setup.toneHeader.u8(kHalfDamperByte) & 1;
    setup.halfDamperLatch = setup.toneHeader.u8(kHalfDamperLatchByte) & 1;
    setup.key = slot.key & 0x7F;
    setup.velocity = slot.velocity;
    setup.velocityValid = slot.velocityValid;
    setup.glideEnabled = slot.glideEnabled;
    // Bit 7 of the exclusive class marks a melodic note; with it clear, the voice skips key shifts
    // and scale tuning.
    voice.isDrumVoice = (slot.exclusiveClass & 0x80) == 0 ? 1 : 0;
    if (setup.velocityValid == 0) {
        // A note without a valid velocity takes the last valid one this voice played.
        setup.velocity = setup.previousVelocity;
    } else {
        setup.previousVelocity = setup.velocity;
    }
    voice.startPending = 0;
    voice.startDelayed = 0;

    const int delayByte = setup.partial.s8(kStartDelayByte);
    // The two part settings are neutral when they add up to 128, leaving the partial's own delay.
    const int d = delayByte + p.startDelayOffset + p.toneParameters[8] - 128;
    // A negative delay byte rules out any delay, whatever the part settings add. A negative total
    // with a non-negative byte still waits, using table index 0.
    if (delayByte < 0 || d == 0) {
        setupVoice(v);
    } else {
        const int64_t factor = centredScale(atRunTime, rom_, setup.partial.s8(kStartDelayVelocityByte), setup.velocity);
        const TimeStep step = timeStep(std::clamp(d, 0, 127), static_cast<uint32_t>(factor));
        setup.startDelayAccumulator = step.overflow ? 0xFFFF : 0;
        setup.startDelayStep = step.step;
        voice.startDelayed = 1;
    }
    // The slot is tested after setupVoice, which frees the voice when it finds no wave.
    if (slots_[static_cast<size_t>(s)].inUse != 0) startSlotVoices(s);
}

void ControlLayer::advanceStartDelay(int v, int ticks) {
    VoiceControl& voice = voices_[static_cast<size_t>(v)];
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    if (voice.startDelayed == 0 || voice.allocated == 0 || voice.slot == kNone) return;
    const uint32_t a = static_cast<uint32_t>(std::max(ticks, 0)) * setup.startDelayStep;
    // The delay ends once the sum reaches 0x10000: with a step of 0x4000 that is the fourth tick.
    // An advance above 0xFFFF ends it whatever has accumulated.
    if (a <= 0xFFFF && setup.startDelayAccumulator + a < 0x10000) {
        setup.startDelayAccumulator = static_cast<uint16_t>(setup.startDelayAccumulator + a);
        return;
    }
    voice.startDelayed = 0;
    // Taken before the set-up, which may free the voice and with it the link to its slot.
    const int s = voice.slot;
    setupVoice(v);
    if (s != kNone && slots_[static_cast<size_t>(s)].inUse != 0) startSlotVoices(s);
}

// The order matters: the glide key selects the wave, the wave gives the root key and tuning that
// computePitch uses, and both write into the start parameters cleared at the top. The voice is
// marked ready only at the end, once the generator has stopped its old note.
void ControlLayer::setupVoice(int v) {
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    setup.startParameters = VoiceStartParameters{};
    setup.halfDamper = setup.toneHeader.u8(kHalfDamperByte) & 1;
    setup.halfDamperLatch = setup.toneHeader.u8(kHalfDamperLatchByte) & 1;
    setup.damperRelease = 0;
    // The new note's wave has not reached its loop yet, whatever the voice's last note did.
    setup.loopTuningOn = 0;
    computeGlideKey(v);
    setupSlotLfoDelay(voices_[static_cast<size_t>(v)].slot);
    if (!chooseWave(v)) {
        // No wave for the key, or one the ROM cannot give: the voice does not sound.
        voiceStates_[static_cast<size_t>(v)] = kVoiceIdle;
        freeVoice(v);
        return;
    }
    controllerMatrix(voices_[static_cast<size_t>(v)].part);
    setupVoiceLfoDelay(v);
    computePitch(v);
    setupFilter(v);
    setupLevel(v);
    setupEnvelope(v);
    setupPanAndSends(v);
    generator_.stopVoice(v);
    voiceStates_[static_cast<size_t>(v)] = kVoicePrepared;
    voices_[static_cast<size_t>(v)].readyToStart = 1;
}

// Sets the slot's target key and where the pitch starts. A glide needs the slot's glide flag, a
// portamento time other than 0 and differing keys; otherwise the pitch stands on the target at
// once.
void ControlLayer::computeGlideKey(int v) {
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    NoteSlot& slot = slots_[voice.slot];
    ControlPart& p = parts_[slot.part];
    const int pk = slot.pitchKey;
    const int gk = slot.glideFromKey;
    slot.glideActive = 0;
    slot.glideRising = 0;
    int key = pk;
    int start = -1;  // the glide's start key; -1 from where the pitch stands
    bool glide = true;
    if (voice.isDrumVoice == 0) {
        // The three shifts together are neutral at 128. Drum voices keep their key as it is.
        const int shift = p.keyShift + moduleState(slot.part).masterKeyShift + p.coarseTune - 128;
        key = std::clamp(pk + shift, 0, 127);
        if (gk != kNone) {
            if (gk == pk) {
                glide = false;
            } else {
                start = std::clamp(gk + shift, 0, 127);
                // Clamping can make the ends meet: keys 125 and 120 shifted up by 12 both become
                // 127, leaving nothing to glide over.
                glide = start != key;
            }
        }
    } else if (gk == pk) {
        glide = false;
    } else if (gk != kNone) {
        start = gk;
    }
    slot.glideTargetKey = static_cast<uint16_t>(key);
    if (glide && setup.glideEnabled != 0 && p.portamentoTime != 0) {
        slot.glideActive = 1;
        // Without a start key the slot's present key and fraction stay, so the new glide carries
        // on from the current pitch.
        if (start >= 0) {
            slot.glideKey = static_cast<uint16_t>(start);
            slot.glideFraction = 0;
        }
        slot.glideRising = key >= slot.glideKey ? 1 : 0;
        return;
    }
    slot.glideKey = static_cast<uint16_t>(key);
    slot.glideFraction = 0;
}

// Finds the wave for the current glide position and copies its data into the set-up and start
// parameters. Returns false when there is none, and setupVoice then frees the voice.
bool ControlLayer::chooseWave(int v) {
    VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const NoteSlot& slot = slots_[voices_[static_cast<size_t>(v)].slot];
    const LookupKey lookup = keyRangeKey(setup.partial, slot.glideKey, slot.glideFraction);
    setup.lookupKey = lookup.key;
    setup.lookupFraction = lookup.fraction;
    // During a glide the search is also given the target key, because the pitch will move on to it
    // while the same wave plays.
    const uint64_t second = slot.glideActive != 0 ? secondKey(slot.glideTargetKey) : kNoSecondKey;
    const std::optional<WaveRange> range =
        findWaveRange(atRunTime, rom_, setup.toneHeader, setup.partial, slot.glideKey, slot.glideFraction, second);
    if (!range) return false;
    setup.sampleInfo = range->sample;
    setup.rootKey = static_cast<int8_t>(range->sample.rootKey);
    setup.rangeWord = range->rangeWord;
    voices_[static_cast<size_t>(v)].oneShot = (range->sample.sampleFlags & kNoLoop) != 0 ? 1 : 0;
    const SampleWave wave = decodeSample(range->sample, setup.velocityValid != 0);
    VoiceStartParameters& start = setup.startParameters;
    start.bankHigh = wave.bankHigh;
    start.bankLow = wave.bankLow;
    start.startPosition = wave.startPosition;
    start.loopStart = wave.loopStart;
    start.loopEnd = wave.loopEnd;
    start.reverse = wave.reverse;
    start.alternateLoop = wave.alternateLoop;
    start.initialAccumulator = wave.initialAccumulator;
    start.waveShift = 3;
    // A looped wave's end only sets the loop tuning, which the next control tick reads.
    start.waveEndIsEvent = voices_[static_cast<size_t>(v)].oneShot;
    return true;
}

// Starts the slot's voices in one go so that the partials of a note begin together.
void ControlLayer::startSlotVoices(int s) {
    const NoteSlot& slot = slots_[static_cast<size_t>(s)];
    for (uint8_t v : slot.voices) {
        // One voice still being prepared holds back the whole slot. A voice in its start delay
        // does not, and starts through a later call once its delay has run out.
        if (v != kNone && voices_[v].readyToStart == 0 && voices_[v].startDelayed == 0) return;
    }
    for (int partial = 0; partial < 2; ++partial) {
        const uint8_t v = slots_[static_cast<size_t>(s)].voices[static_cast<size_t>(partial)];
        if (v == kNone) continue;
        VoiceControl& voice = voices_[v];
        // Repeated calls for a slot are harmless to voices already sounding, which are passed over
        // and not restarted.
        if (voice.readyToStart == 0 || voice.startPending != 0 || voiceStates_[v] == kVoiceSounding) continue;
        generator_.startVoice(v, setups_[v].startParameters);
        pushed_[v].known = 0;
        voiceStates_[v] = kVoiceSounding;
        voice.envelopeLevel = 0x7F;
        voice.endSeen = 0;
    }
}

}  // namespace gs88
