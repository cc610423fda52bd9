/*
 * Turns a key-on into sounding voices. The velocity is scaled, a NoteRequest picks the partials
 * that start now and those that wait for key-off, and the part's mode decides whether the note
 * gets a new slot or takes over a sounding one. Slots and voices refer to each other, and three
 * shared lists must agree with those links: the part's slots, the active voices and the free
 * voices. New entries in the slot and active lists go to the back, so walking from the front meets
 * the oldest first. Voices are linked first and started afterwards through beginPendingStarts.
 */
#include <algorithm>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

constexpr uint8_t kKeyRelease = 0x80;

// Drum classes are masked to seven bits in buildRequest, so bit 7 is left to mark slots that carry
// kNone, the class given to non-rhythm notes.
bool melodic(const NoteSlot& slot) {
    return (slot.exclusiveClass & 0x80) != 0;
}

}  // namespace

void ControlLayer::startNote(int part, int key, int velocity, int portamentoKey) {
    const ControlPart& p = parts_[static_cast<size_t>(part)];
    // Depth 64 with offset 64 leaves velocity unchanged: 0 + (100 * 64 * 4 >> 8) = 100. Depth 32
    // halves it to 50, and offset 40 at depth 64 shifts 100 down to 52. The result is held to
    // 1..127, so even velocity 0 triggers a note here.
    const int v = (2 * p.velocitySenseOffset - 128) + ((velocity * p.velocitySenseDepth * 4) >> 8);
    triggerNote(part, key, std::clamp(v < 2 ? 1 : v, 1, 127), portamentoKey);
}

std::optional<NoteRequest> ControlLayer::buildRequest(int part, int key, int velocity) {
    const ControlPart& p = parts_[static_cast<size_t>(part)];
    NoteRequest request;
    if (p.isRhythm != 0) {
        if (p.drumSet == nullptr) return std::nullopt;
        // A key tone that cannot be read counts as none.
        std::optional<ToneRecord> tone = drumKeyTone(atRunTime, rom_, *p.drumSet, key);
        if (!tone) return std::nullopt;
        const uint32_t entry = p.drumSet->toneEntries[static_cast<size_t>(key & 0x7F)];
        request.tone = *tone;
        request.toneAddress = romAddress(entry, entry >> 16);
        request.pitchKey = p.drumSet->keyArrays[kDrumPlayKey][static_cast<size_t>(key & 0x7F)];
        request.exclusiveClass = p.drumSet->keyArrays[kDrumExclusiveClass][static_cast<size_t>(key & 0x7F)] & 0x7F;
    } else {
        if (p.toneValid != 1) return std::nullopt;
        request.tone = p.tone;
        request.toneAddress = p.toneAddress;
        request.pitchKey = static_cast<uint8_t>(key);
        request.exclusiveClass = kNone;
    }
    request.part = part;
    request.key = static_cast<uint32_t>(key);
    request.velocity = static_cast<uint8_t>(velocity);
    request.glideEnabled = 1;

    const uint8_t switches = request.tone.header.u8(toneField::partialSwitches);
    std::array<bool, 2> sounds{};
    for (int i = 0; i < 2; ++i) {
        const TonePartial& partial = request.tone.partials[static_cast<size_t>(i)];
        sounds[static_cast<size_t>(i)] = ((switches >> i) & 1) != 0 &&
                                         partial.u8(partialField::velocityLow) <= velocity &&
                                         velocity <= partial.u8(partialField::velocityHigh);
    }
    // When both partials pass their velocity range and bit 7 is set, one of them is dropped at
    // random: a drawn bit of 0 silences partial 0, a 1 silences partial 1. The random step is
    // taken only in that case.
    if (sounds[0] && sounds[1] && (switches & 0x80) != 0) sounds[(stepRandom() >> 9) & 1] = false;
    for (int i = 0; i < 2; ++i) {
        if (!sounds[static_cast<size_t>(i)]) continue;
        const bool atRelease =
            (request.tone.partials[static_cast<size_t>(i)].u8(partialField::triggerByte) & kKeyRelease) != 0;
        (atRelease ? request.keyOffPartials : request.startPartials)[static_cast<size_t>(i)] = 1;
    }
    return request;
}

void ControlLayer::triggerNote(int part, int key, int velocity, int portamentoKey) {
    const std::optional<NoteRequest> request = buildRequest(part, key, velocity);
    // A note whose partials all wait for key-off gets no slot, so those partials do not sound
    // later either. Returning here also leaves lastKey and heldKeys as they were.
    if (!request || (request->startPartials[0] == 0 && request->startPartials[1] == 0)) return;
    if (parts_[static_cast<size_t>(part)].isRhythm != 0) {
        // Class 0 means no exclusive group. The cut comes before allocation so that the voices it
        // frees are there for the new note.
        if (request->exclusiveClass != 0) exclusiveCut(part, key, request->exclusiveClass);
        applyAssignMode(*request);
        // Gliding from the note's own pitch key means no glide for drums.
        allocateNote(*request, request->pitchKey);
    } else if (parts_[static_cast<size_t>(part)].monoMode == 1) {
        monoNoteOn(*request, portamentoKey);
    } else {
        polyNoteOn(*request, portamentoKey);
    }
}

void ControlLayer::exclusiveCut(int part, int key, uint8_t exclusiveClass) {
    const ByteList list = parts_[static_cast<size_t>(part)].noteSlots;
    for (uint8_t s : list) {
        const NoteSlot& slot = slots_[s];
        // Slots of the same key are left to applyAssignMode, which decides how repeated strikes of
        // one key overlap.
        if (slot.inUse == 0 || slot.exclusiveClass != exclusiveClass || slot.key == key) continue;
        for (uint8_t v : slot.voices) {
            if (v == kNone) continue;
            releaseVoice(v);
            freeVoice(v);
        }
    }
}

// Makes room for a repeat of the same key, tone and class before allocateNote runs. Single mode
// removes the first matching slot, limited multi removes slots already struck over once, and other
// modes let the notes pile up.
void ControlLayer::applyAssignMode(const NoteRequest& request) {
    ControlPart& p = parts_[static_cast<size_t>(request.part)];
    const auto matches = [&](const NoteSlot& slot) {
        return slot.inUse != 0 && slot.key == request.key && slot.toneAddress == request.toneAddress &&
               slot.exclusiveClass == request.exclusiveClass;
    };
    switch (p.modeFlags & 3) {
        case kAssignSingle: {
            for (uint8_t s : p.noteSlots) {
                NoteSlot& slot = slots_[s];
                if (!matches(slot)) continue;
                // The new note takes these voices first, each once its damping has finished.
                for (uint8_t v : slot.voices) {
                    if (v == kNone) continue;
                    releaseVoice(v);
                    unlinkVoice(v);
                    activeVoices_.remove(v);
                    // Partial 0's voice is pushed first and partial 1's second, so partial 1's
                    // ends up in front. allocateNote takes partial 1 first, so each partial gets
                    // its old voice back. Voices at or above voiceLimit_ stay out of the free
                    // list, which is how a lowered limit takes effect.
                    if (v < voiceLimit_) freeVoices_.pushFront(v);
                    voices_[v].allocated = 0;
                    voices_[v].startPending = 0;
                    voices_[v].keyHeld = 0;
                }
                dropSlot(s);
                // The slot list may have changed in dropSlot, so the loop over it must not go on.
                return;
            }
            return;
        }
        case kAssignLimitedMulti: {
            const int wanted = request.startPartials[0] + request.startPartials[1];
            int freed = 0;
            const ByteList list = p.noteSlots;
            for (uint8_t s : list) {
                NoteSlot& slot = slots_[s];
                if (!matches(slot)) continue;
                // A matching slot survives the first repeat and is only marked. With one-voice
                // notes, strike 2 marks note 1, and strike 3 frees note 1 and stops there, leaving
                // note 2 unmarked.
                if (slot.restruck == 0) {
                    slot.restruck = 1;
                    continue;
                }
                // Counted before the voices are freed, since freeing them changes the slot.
                freed += slot.voiceCount;
                for (uint8_t v : slot.voices) {
                    if (v == kNone) continue;
                    releaseVoice(v);
                    freeVoice(v);
                }
                if (freed >= wanted) return;
            }
            return;
        }
        default:
            return;
    }
}

// Ties a voice to one partial of a slot and queues it for starting. The voice must be unlinked and
// out of activeVoices beforehand, or it would be listed and counted twice, and slot.part must
// already be set because it is copied here. The voice joins the back of activeVoices, so a reused
// voice counts as the newest for stealing.
void ControlLayer::linkVoice(int v, int s, int partial) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    VoiceControl& voice = voices_[static_cast<size_t>(v)];
    activeVoices_.pushBack(static_cast<uint8_t>(v));
    slot.voices[static_cast<size_t>(partial)] = static_cast<uint8_t>(v);
    ++slot.voiceCount;
    voice.part = slot.part;
    voice.slot = static_cast<uint8_t>(s);
    voice.partial = static_cast<uint8_t>(partial);
    voice.allocated = 1;
    voice.startPending = 1;
    voice.released = 0;
    // 255 marks a voice that has not started yet; legatoTakeOver and monoRetrigger test for it.
    voice.envelopeLevel = 255;
    voice.keyHeld = 1;
    voice.heldBySostenuto = 0;
    voice.heldByDamper = 0;
    setupVoiceLfo(v);
}

// Writes what each kind of note-on replaces. Glide source, glide switch, velocityValid and
// keyOffPartials are left to the callers, because legatoTakeOver sometimes keeps the earlier
// values.
void ControlLayer::fillSlot(int s, const NoteRequest& request) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    slot.part = static_cast<uint8_t>(request.part);
    slot.key = static_cast<uint8_t>(request.key);
    slot.velocity = request.velocity;
    slot.pitchKey = request.pitchKey;
    slot.tone = request.tone;
    slot.toneAddress = request.toneAddress;
    slot.exclusiveClass = request.exclusiveClass;
    slot.keyOffPending = 0;
    slot.keyHeld = 1;
    slot.heldBySostenuto = 0;
    slot.heldByDamper = 0;
}

void ControlLayer::allocateNote(const NoteRequest& request, uint8_t glideFromKey) {
    const int n = request.startPartials[0] + request.startPartials[1];
    // Only the shortfall is stolen: a note needing two voices with one free steals one. This runs
    // before the slot search because stealing can also empty a slot.
    if (freeVoices_.size() < n) stealVoices(n - freeVoices_.size());
    int s = 0;
    while (s < kSlotCount && slots_[static_cast<size_t>(s)].inUse != 0) ++s;
    // With all slots in use the note is dropped without a sound.
    if (s == kSlotCount) return;
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    slot.inUse = 1;
    slot.restruck = 0;
    slot.voices = {kNone, kNone};
    slot.voiceCount = 0;
    slot.slotRandom = -1;
    slot.part = static_cast<uint8_t>(request.part);
    parts_[static_cast<size_t>(request.part)].noteSlots.pushBack(static_cast<uint8_t>(s));
    fillSlot(s, request);
    slot.glideFromKey = glideFromKey;
    slot.velocityValid = 1;
    slot.glideEnabled = request.glideEnabled;
    slot.keyOffPartials = request.keyOffPartials;
    setupSlotLfo(s);
    for (int partial : {1, 0}) {
        if (request.startPartials[static_cast<size_t>(partial)] == 0) continue;
        // With a lowered limit stealing may free nothing usable: that partial does not sound.
        const uint8_t v = takeFreeVoice();
        if (v != kNone) linkVoice(v, s, partial);
    }
    if (slot.voiceCount == 0) {
        dropSlot(s);
        return;
    }
    beginPendingStarts(s);
}

void ControlLayer::beginPendingStarts(int s) {
    for (int partial : {1, 0}) {
        const NoteSlot& slot = slots_[static_cast<size_t>(s)];
        // Preparing partial 1 may have emptied the slot, so it is checked again before partial 0.
        if (partial == 0 && slot.inUse == 0) return;
        const uint8_t v = slot.voices[static_cast<size_t>(partial)];
        // A voice still busy with its previous sound is passed over and keeps startPending set.
        if (v != kNone && voices_[v].startPending != 0 && voiceStates_[v] == kVoiceIdle) prepareVoice(v);
    }
}

// Takes the front of the free list, unless that voice is asleep and silent. Then all such sleepers
// are equally usable, and the one whose group has the most busy voices wins, which packs notes
// into groups already at work. A front voice that is still fading is taken as it is, so the order
// set by applyAssignMode holds.
uint8_t ControlLayer::takeFreeVoice() {
    if (freeVoices_.empty()) return kNone;
    const auto silentSleeper = [&](uint8_t v) {
        const GroupState& g = generator_.group(v / kLanes);
        return voiceStates_[v] == kVoiceIdle && generator_.voice(v).asleep && g.amplitude[v % kLanes] == 0 &&
               g.output[v % kLanes] == 0;
    };
    uint8_t chosen = freeVoices_.front();
    if (silentSleeper(chosen)) {
        std::array<int, kGroupCount> busy{};
        for (int v = 0; v < kVoiceCount; ++v) {
            if (voiceStates_[static_cast<size_t>(v)] != kVoiceIdle || voices_[static_cast<size_t>(v)].allocated != 0) {
                ++busy[static_cast<size_t>(v / kLanes)];
            }
        }
        int best = -1;
        for (uint8_t v : freeVoices_) {
            // The strict comparison keeps the earlier voice in the free list on a tie.
            if (silentSleeper(v) && busy[v / kLanes] > best) {
                best = busy[v / kLanes];
                chosen = v;
            }
        }
    }
    freeVoices_.remove(chosen);
    return chosen;
}

// Frees n usable voices, oldest first: those whose key is up, even if a pedal holds them, then any
// others. Voices at or above voiceLimit_ are freed on the way but do not count, as they never
// reach the free list. The second loop may therefore empty activeVoices and still fall short of n.
void ControlLayer::stealVoices(int n) {
    const ByteList active = activeVoices_;
    for (uint8_t v : active) {
        // The walk uses a copy, so a voice may have lost its allocation since the copy was made.
        if (voices_[v].keyHeld != 0 || voices_[v].allocated == 0) continue;
        releaseVoice(v);
        freeVoice(v);
        if (v < voiceLimit_) {
            if (n < 2) return;
            --n;
        }
    }
    while (n > 0 && !activeVoices_.empty()) {
        const uint8_t v = activeVoices_.front();
        releaseVoice(v);
        freeVoice(v);
        if (v < voiceLimit_) --n;
    }
}

// Starts a note beside the others, unless an explicit portamento key names a held note of the same
// tone, whose voices are then taken over. An explicit key also sets the glide source regardless of
// portamentoOn. A glide source equal to the note's own key means no glide.
void ControlLayer::polyNoteOn(const NoteRequest& request, int portamentoKey) {
    ControlPart& p = parts_[static_cast<size_t>(request.part)];
    uint8_t glideFromKey = static_cast<uint8_t>(request.key);
    bool tookOver = false;
    if (portamentoKey == kNone) {
        if (p.portamentoOn == 1 && p.lastKey != kNone) glideFromKey = p.lastKey;
    } else {
        // Searches from the newest slot back, so the latest strike of that key is the one taken
        // over.
        for (int i = p.noteSlots.size() - 1; i >= 0; --i) {
            const int s = p.noteSlots[i];
            const NoteSlot& slot = slots_[static_cast<size_t>(s)];
            if (slot.key == portamentoKey && slot.keyHeld != 0 && melodic(slot) &&
                slot.toneAddress == request.toneAddress) {
                legatoTakeOver(s, request, static_cast<uint8_t>(portamentoKey));
                tookOver = true;
                break;
            }
        }
        glideFromKey = static_cast<uint8_t>(portamentoKey);
    }
    if (!tookOver) {
        applyAssignMode(request);
        allocateNote(request, glideFromKey);
    }
    p.lastKey = static_cast<uint8_t>(request.key);
    p.lastVelocity = request.velocity;
}

// Keeps a mono part on one melodic slot, reusing the oldest if there is one. Portamento on, with
// the same tone still held by key or pedal, gives a legato takeover; other cases retrigger. For
// example, with portamento on and key 60 held, key 64 of the same tone takes over with 60 as the
// glide source. stopNote also comes through here when it returns to a key still down.
void ControlLayer::monoNoteOn(const NoteRequest& given, int portamentoKey) {
    NoteRequest request = given;
    ControlPart& p = parts_[static_cast<size_t>(request.part)];
    p.heldKeys.set(static_cast<int>(request.key), true);
    int oldest = -1;
    for (uint8_t s : p.noteSlots) {
        if (melodic(slots_[s])) {
            oldest = s;
            break;
        }
    }
    if (oldest < 0) {
        uint8_t glideFromKey = static_cast<uint8_t>(portamentoKey);
        if (portamentoKey == kNone) {
            glideFromKey = p.portamentoOn == 1 && p.lastKey != kNone ? p.lastKey : static_cast<uint8_t>(request.key);
            if (p.portamentoOn == 0) request.glideEnabled = 0;
        }
        allocateNote(request, glideFromKey);
    } else {
        const NoteSlot& slot = slots_[static_cast<size_t>(oldest)];
        const bool sustained = slot.keyHeld != 0 || slot.heldByDamper != 0 || slot.heldBySostenuto != 0;
        const uint8_t from = p.lastKey == kNone ? static_cast<uint8_t>(request.key) : p.lastKey;
        const bool sameTone = slot.toneAddress == request.toneAddress;
        if (portamentoKey == kNone && p.portamentoOn == 0) {
            request.glideEnabled = 0;
            monoRetrigger(oldest, request, from);
        } else if (portamentoKey == kNone) {
            if (sameTone && sustained) {
                legatoTakeOver(oldest, request, from);
            } else {
                // The same tone, no longer held, passes kNone, while a changed tone glides from
                // the last key.
                monoRetrigger(oldest, request, sameTone ? kNone : from);
            }
        } else if (slot.key == portamentoKey && sameTone && sustained) {
            legatoTakeOver(oldest, request, static_cast<uint8_t>(portamentoKey));
        } else {
            monoRetrigger(oldest, request, static_cast<uint8_t>(portamentoKey));
        }
    }
    // Updated last, because the glide source above is read from the previous key.
    p.lastKey = static_cast<uint8_t>(request.key);
    p.lastVelocity = request.velocity;
}

// Moves a sounding slot to a new key on the voices it already has. A wanted partial without a
// voice in the slot is not added. If no voice carries over, the note is allocated afresh, and only
// then is glideFromKey used.
void ControlLayer::legatoTakeOver(int s, const NoteRequest& request, uint8_t glideFromKey) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    bool notStarted = false;
    for (int partial : {1, 0}) {
        const uint8_t v = slot.voices[static_cast<size_t>(partial)];
        if (v == kNone) continue;
        releaseVoice(v);
        if (request.startPartials[static_cast<size_t>(partial)] != 0) {
            // Must be read before linkVoice, which sets the level back to 255.
            notStarted = notStarted || voices_[v].envelopeLevel == 255;
            unlinkVoice(v);
            activeVoices_.remove(v);
            linkVoice(v, s, partial);
        } else {
            freeVoice(v);
        }
    }
    if (slot.inUse != 0 && slot.voiceCount > 0) {
        fillSlot(s, request);
        // If a carried voice had not started, the slot keeps the glide source, velocity flag,
        // glide switch and key-off partials of the note it never got to play.
        if (!notStarted) {
            slot.glideFromKey = kNone;
            slot.velocityValid = 0;
            slot.glideEnabled = request.glideEnabled;
            slot.keyOffPartials = request.keyOffPartials;
        }
        beginPendingStarts(s);
        return;
    }
    applyAssignMode(request);
    allocateNote(request, glideFromKey);
}

// Restarts the slot for a new note. Unlike legatoTakeOver it also fetches voices for wanted
// partials that had none, and hands back those no longer wanted.
void ControlLayer::monoRetrigger(int s, const NoteRequest& request, uint8_t glideFromKey) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    const uint8_t part = static_cast<uint8_t>(request.part);
    bool allNotStarted = true;
    bool carried = false;
    for (int partial : {1, 0}) {
        const uint8_t v = slot.voices[static_cast<size_t>(partial)];
        const bool wanted = request.startPartials[static_cast<size_t>(partial)] != 0;
        if (v != kNone) {
            const bool notStarted = voices_[v].envelopeLevel == 255;
            releaseVoice(v);
            unlinkVoice(v);
            activeVoices_.remove(v);
            if (!wanted) {
                if (v < voiceLimit_) freeVoices_.pushBack(v);
                voices_[v].keyHeld = 0;
                voices_[v].startPending = 0;
                voices_[v].allocated = 0;
            } else {
                slot.part = part;
                linkVoice(v, s, partial);
                carried = true;
                allNotStarted = allNotStarted && notStarted;
            }
        } else if (wanted) {
            if (freeVoices_.empty()) stealVoices(1);
            // Unlinking or stealing may have emptied the slot and taken it off the part's list, so
            // it is claimed again before a voice is linked.
            if (slot.inUse == 0) {
                slot.inUse = 1;
                slot.part = part;
                parts_[part].noteSlots.pushBack(static_cast<uint8_t>(s));
            }
            const uint8_t fresh = takeFreeVoice();
            if (fresh != kNone) linkVoice(fresh, s, partial);
        }
    }
    // With kNone given and every carried voice still unstarted, the earlier glide source stays,
    // since that glide has not been heard. The carried test is needed because allNotStarted is
    // also true when no voice was carried.
    if (!(glideFromKey == kNone && carried && allNotStarted)) slot.glideFromKey = glideFromKey;
    if (slot.voiceCount == 0) {
        if (slot.inUse != 0) dropSlot(s);
        return;
    }
    fillSlot(s, request);
    slot.glideEnabled = request.glideEnabled;
    slot.keyOffPartials = request.keyOffPartials;
    slot.velocityValid = 1;
    beginPendingStarts(s);
}

}  // namespace gs88
