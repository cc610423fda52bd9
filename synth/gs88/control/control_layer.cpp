/*
 * Keeps the books on voices and note slots: which voices are free, which slot each belongs to, and
 * when a damped voice may be used again. A sounding voice is not cut off: releaseVoice starts a
 * fast envelope ramp, and processVoiceEvents, run after a rendered block, sees the ramp end and
 * either prepares the waiting note or frees a one-shot voice. Freeing a slot's last voice also
 * drops the slot. eventsSeen_ lets the event scan be skipped, so code that could raise a new event
 * has to clear it.
 */
#include "synth/gs88/control/control_layer.hpp"

#include <algorithm>

namespace gs88 {

namespace {

// The envelope ramp of a voice damped for reuse: a fast decay that reports its end.
RampRate fastRelease() {
    RampRate rate{};
    rate.mantissa = 64;
    rate.rateShift = 0;
    rate.mode = 2;
    rate.hold = 0;
    rate.notifyAtEnd = 1;
    return rate;
}

int roundedToGroups(int n) {
    // Rounds up to a whole multiple of kLanes; a multiple stays as it is, and so does 0.
    return (n + kLanes - 1) / kLanes * kLanes;
}

}  // namespace

bool ByteList::contains(uint8_t v) const {
    return std::find(begin(), end(), v) != end();
}

void ByteList::pushBack(uint8_t v) {
    // A full list drops the value silently.
    if (count_ < static_cast<int>(items_.size())) items_[static_cast<size_t>(count_++)] = v;
}

void ByteList::pushFront(uint8_t v) {
    if (count_ >= static_cast<int>(items_.size())) return;
    // The ranges overlap and move up, so the copy runs from the back; from the front it would
    // overwrite items not yet moved.
    std::copy_backward(items_.begin(), items_.begin() + count_, items_.begin() + count_ + 1);
    items_[0] = v;
    ++count_;
}

// Takes out the first match only; a value not in the list changes nothing.
void ByteList::remove(uint8_t v) {
    const uint8_t* at = std::find(begin(), end(), v);
    if (at != end()) removeAt(static_cast<int>(at - begin()));
}

// There is no range check: i must be within 0..size() - 1.
void ByteList::removeAt(int i) {
    std::copy(items_.begin() + i + 1, items_.begin() + count_, items_.begin() + i);
    --count_;
}

void KeySet::set(int key, bool on) {
    if (key < 0 || key > 127) return;
    // Key 70, for example, is bit 6 of word 1.
    const uint64_t bit = uint64_t{1} << (key & 63);
    bits_[static_cast<size_t>(key >> 6)] =
        on ? (bits_[static_cast<size_t>(key >> 6)] | bit) : (bits_[static_cast<size_t>(key >> 6)] & ~bit);
}

int KeySet::highest() const {
    for (int key = 127; key >= 0; --key) {
        if (has(key)) return key;
    }
    return -1;
}

ControlLayer::ControlLayer(const ControlRom& rom, VoiceGenerator& generator, int voiceLimit)
    : rom_(rom), generator_(generator), voiceLimit_(std::clamp(voiceLimit, 0, kVoiceCount)) {
    for (ControlPart& p : parts_) {
        // 64 stands at entries 0 to 3 and 7, where the matrix subtracts 64, and 0 elsewhere, so an
        // untouched set-up contributes nothing to any output.
        for (auto& source : p.controllerSetup) source = {64, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0};
    }
    for (int v = voiceLimit_ - 1; v >= 0; --v) freeVoices_.pushBack(static_cast<uint8_t>(v));
    generator_.setVoiceCount(roundedToGroups(voiceLimit_));
}

// A xorshift step: a nonzero state never becomes 0, but a state of 0 would stay 0 for good, so the
// seed must not be 0.
uint32_t ControlLayer::stepRandom() {
    uint32_t x = randomState_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState_ = x;
    return x;
}

uint16_t ControlLayer::nextRandom() {
    return static_cast<uint16_t>((stepRandom() >> 8) & 0xFFFF);
}

void ControlLayer::setVoiceLimit(int n) {
    n = std::clamp(n, 0, kVoiceCount);
    if (n == voiceLimit_) return;
    if (n < voiceLimit_) {
        // Runs from the back, since removeAt shifts the later entries down. Voices in use above
        // the new limit play on; freeVoice keeps them off the free list.
        for (int i = freeVoices_.size() - 1; i >= 0; --i) {
            if (freeVoices_[i] >= n) freeVoices_.removeAt(i);
        }
    } else {
        for (int i = n - 1; i >= voiceLimit_; --i) {
            // A voice still in use is left out here: freeVoice will list it, and twice in the list
            // would give it to two notes.
            if (voices_[static_cast<size_t>(i)].allocated == 0) freeVoices_.pushBack(static_cast<uint8_t>(i));
        }
    }
    voiceLimit_ = n;
    // A lower limit does not shrink the count yet, as voices above it may still sound;
    // trimVoiceCount does that later.
    generator_.setVoiceCount(roundedToGroups(std::max(n, generator_.voiceCount())));
    eventsSeen_ = false;
}

void ControlLayer::trimVoiceCount() {
    const int count = generator_.voiceCount();
    if (count <= voiceLimit_) return;
    for (int v = voiceLimit_; v < count; ++v) {
        const uint8_t state = voiceStates_[static_cast<size_t>(v)];
        if (voices_[static_cast<size_t>(v)].allocated != 0 || state == kVoicePrepared || state == kVoiceDamping) return;
    }
    // A slot at or above the new count may still hold a voice below it; the control tick walks only the slots
    // below the count, so such a slot would never be ended.
    const int trimmed = roundedToGroups(voiceLimit_);
    for (int s = trimmed; s < kSlotCount; ++s) {
        if (slots_[static_cast<size_t>(s)].inUse != 0) return;
    }
    generator_.setVoiceCount(trimmed);
    eventsSeen_ = false;
}

void ControlLayer::releaseVoice(int v) {
    VoiceControl& voice = voices_[static_cast<size_t>(v)];
    uint8_t& state = voiceStates_[static_cast<size_t>(v)];
    // A prepared voice has not started, so it goes idle at once with no ramp.
    if (state == kVoicePrepared) {
        state = kVoiceIdle;
        voice.readyToStart = 0;
    } else if (state == kVoiceSounding) {
        VoiceSetup& setup = setups_[static_cast<size_t>(v)];
        // Envelope targets are set as twice the level word (see pushVoiceTargets), so half the
        // reading is kept.
        setup.savedEnvelope = static_cast<uint16_t>(generator_.controlValue(v, kEnvelope) >> 1);
        setup.savedCutoff = static_cast<uint16_t>(generator_.controlValue(v, kCutoff) >> 3);
        setup.savedDamping = static_cast<uint16_t>(generator_.controlValue(v, kDamping) >> 4);
        generator_.setRamp(v, kEnvelope, fastRelease());
        state = kVoiceDamping;
        voice.readyToStart = 0;
        eventsSeen_ = false;
    }
}

void ControlLayer::unlinkVoice(int v) {
    VoiceControl& voice = voices_[static_cast<size_t>(v)];
    if (voice.slot == kNone) return;
    handOverVoiceLfo(v);
    NoteSlot& slot = slots_[voice.slot];
    // The slot may have given this partial to another voice by now; then its entry and count are
    // not this voice's to change.
    if (slot.voices[voice.partial] == v) {
        slot.voices[voice.partial] = kNone;
        --slot.voiceCount;
    }
    slot.slotRandom = -1;
    voice.slot = kNone;
}

void ControlLayer::dropSlot(int s) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    parts_[slot.part].noteSlots.remove(static_cast<uint8_t>(s));
    slot.inUse = 0;
}

void ControlLayer::freeVoice(int v) {
    VoiceControl& voice = voices_[static_cast<size_t>(v)];
    // Keeps a second call from listing the voice as free twice.
    if (voice.allocated == 0) return;
    // Read first, because unlinkVoice resets voice.slot to kNone.
    const uint8_t s = voice.slot;
    unlinkVoice(v);
    activeVoices_.remove(static_cast<uint8_t>(v));
    if (v < voiceLimit_) freeVoices_.pushBack(static_cast<uint8_t>(v));
    voice.allocated = 0;
    voice.startPending = 0;
    voice.keyHeld = 0;
    // A freed voice waits for nothing: its start delay must not set it up later.
    voice.startDelayed = 0;
    // With two partials the first voice freed takes the count from 2 to 1 and the slot stays; the
    // second takes it to 0 and the slot goes.
    if (s != kNone && slots_[s].voiceCount == 0 && slots_[s].inUse != 0) {
        handOverSlotLfo(s);
        dropSlot(s);
    }
}

// Tests the same two conditions that processVoiceEvents acts on; the two must be changed together.
bool ControlLayer::hasVoiceEvents() const {
    if (eventsSeen_ && generator_.sampleTime() == eventsSeenAt_) return false;
    const int count = generator_.voiceCount();
    for (int v = 0; v < count; ++v) {
        const uint8_t state = voiceStates_[static_cast<size_t>(v)];
        if (state == kVoiceSounding && voices_[static_cast<size_t>(v)].endSeen == 0 && generator_.hasWaveEnded(v)) {
            return true;
        }
        if (state == kVoiceDamping && generator_.isSegmentDone(v)) return true;
    }
    return false;
}

void ControlLayer::processVoiceEvents() {
    const int count = generator_.voiceCount();
    eventsSeenAt_ = generator_.sampleTime();
    // Set before the loop, so that a voice put into damping below can clear it again and be
    // scanned at the next call.
    eventsSeen_ = true;
    if (std::none_of(voiceStates_.begin(), voiceStates_.begin() + count,
                     [](uint8_t s) { return s == kVoiceSounding || s == kVoiceDamping; })) {
        return;
    }
    for (int v = 0; v < count; ++v) {
        VoiceControl& voice = voices_[static_cast<size_t>(v)];
        uint8_t& state = voiceStates_[static_cast<size_t>(v)];
        if (state == kVoiceSounding && voice.endSeen == 0 && generator_.hasWaveEnded(v)) {
            // Marks the wave end as handled; it would otherwise count as a new event after every
            // block.
            voice.endSeen = 1;
            if (voice.oneShot != 0) {
                generator_.setRamp(v, kEnvelope, fastRelease());
                voice.readyToStart = 0;
                state = kVoiceDamping;
                eventsSeen_ = false;
            } else {
                setups_[static_cast<size_t>(v)].loopTuningOn = 1;
            }
        } else if (state == kVoiceDamping && generator_.isSegmentDone(v)) {
            generator_.setTarget(v, kPitch, 0);
            // Idle comes before prepareVoice, so that a state set in there is not overwritten.
            state = kVoiceIdle;
            if (voice.startPending != 0) {
                prepareVoice(v);
            } else if (voice.oneShot != 0) {
                freeVoice(v);
            }
        }
    }
}

}  // namespace gs88
