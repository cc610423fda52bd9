/*
 * Turns key-up, pedal and channel-off events into changes on note slots and their voices. A key-up
 * clears the key flags and copies the part's pedal state into the slot and its voices. If neither
 * pedal holds the note, its key-off partials start at once; otherwise keyOffPending leaves them to
 * whichever pedal lets go last. The pedal releases walk a copy of the part's slot list, because
 * starting partials can steal voices and empty slots on the way.
 */
#include "synth/gs88/control/control_layer.hpp"

namespace gs88 {

void ControlLayer::stopNote(int part, int key) {
    ControlPart& p = parts_[static_cast<size_t>(part)];
    if (p.monoMode == 1) {
        p.heldKeys.set(key, false);
        // Mono playing carries the sounding note over to the highest key still down.
        if (key == p.lastKey && p.heldKeys.any()) {
            triggerNote(part, p.heldKeys.highest(), p.lastVelocity, kNone);
            return;
        }
    }
    // One key-up releases one slot, the oldest still held for this key, so a key struck twice
    // needs two key-ups.
    for (uint8_t s : p.noteSlots) {
        if (slots_[s].key == key && slots_[s].keyHeld != 0) {
            releaseSlotKey(s);
            return;
        }
    }
}

void ControlLayer::releaseSlotKey(int s) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    const ControlPart& p = parts_[slot.part];
    const uint8_t hold = p.damperOn;
    const uint8_t sost = p.sostenutoOn == 1 && p.sostenutoKeys.has(slot.key) ? 1 : 0;
    slot.keyHeld = 0;
    slot.heldByDamper = hold;
    slot.heldBySostenuto = sost;
    for (uint8_t v : slot.voices) {
        if (v == kNone) continue;
        voices_[v].keyHeld = 0;
        voices_[v].heldByDamper = hold;
        voices_[v].heldBySostenuto = sost;
        voices_[v].released = 1;
    }
    if (hold != 0 || sost != 0) {
        slot.keyOffPending = 1;
    } else {
        startKeyOffPartials(s);
    }
}

void ControlLayer::startKeyOffPartials(int s) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    for (int partial = 0; partial < 2; ++partial) {
        if (slot.keyOffPartials[static_cast<size_t>(partial)] == 0) continue;
        // Cleared before a voice is sought, so a partial gets a single attempt per note even when
        // no voice is found.
        slot.keyOffPartials[static_cast<size_t>(partial)] = 0;
        if (freeVoices_.empty()) stealVoices(1);
        // Stealing may have taken this slot's own last voice; linking to the emptied slot would
        // attach a voice to no note.
        if (slot.inUse == 0) return;
        const uint8_t v = takeFreeVoice();
        if (v == kNone) continue;
        linkVoice(v, s, partial);
        voices_[v].keyHeld = 0;  // released from the start
    }
    beginPendingStarts(s);
}

void ControlLayer::pressDamper(int part) {
    parts_[static_cast<size_t>(part)].damperOn = 1;
}

void ControlLayer::releaseDamper(int part) {
    ControlPart& p = parts_[static_cast<size_t>(part)];
    if (p.damperOn != 1) return;
    p.damperOn = 0;
    const ByteList list = p.noteSlots;
    for (uint8_t s : list) {
        NoteSlot& slot = slots_[s];
        if (slot.inUse == 0 || slot.heldByDamper == 0) continue;
        slot.heldByDamper = 0;
        for (uint8_t v : slot.voices) {
            if (v != kNone) voices_[v].heldByDamper = 0;
        }
        // While sostenuto still holds the note, keyOffPending stays set and releaseSostenuto
        // starts the partials.
        if (slot.heldBySostenuto == 0 && slot.keyOffPending != 0) {
            slot.keyOffPending = 0;
            startKeyOffPartials(s);
        }
    }
}

void ControlLayer::pressSostenuto(int part) {
    ControlPart& p = parts_[static_cast<size_t>(part)];
    p.sostenutoOn = 1;
    // Captures the keys down at this moment and replaces any earlier set. Keys struck later, or
    // already up and kept by the damper, are not added.
    p.sostenutoKeys.clear();
    for (uint8_t s : p.noteSlots) {
        if (slots_[s].keyHeld != 0) p.sostenutoKeys.set(slots_[s].key, true);
    }
}

void ControlLayer::releaseSostenuto(int part) {
    ControlPart& p = parts_[static_cast<size_t>(part)];
    if (p.sostenutoOn != 1) return;
    p.sostenutoOn = 0;
    const ByteList list = p.noteSlots;
    for (uint8_t s : list) {
        NoteSlot& slot = slots_[s];
        if (slot.inUse == 0 || slot.heldBySostenuto == 0) continue;
        slot.heldBySostenuto = 0;
        for (uint8_t v : slot.voices) {
            if (v != kNone) voices_[v].heldBySostenuto = 0;
        }
        if (slot.heldByDamper == 0 && slot.keyOffPending != 0) {
            slot.keyOffPending = 0;
            startKeyOffPartials(s);
        }
    }
}

void ControlLayer::allNotesOff(int part) {
    const ByteList list = parts_[static_cast<size_t>(part)].noteSlots;
    for (uint8_t s : list) {
        // Takes the normal key-up path, so a pressed pedal goes on holding these notes.
        if (slots_[s].inUse != 0 && slots_[s].keyHeld != 0) releaseSlotKey(s);
    }
}

void ControlLayer::allSoundOff(int part) {
    const ByteList list = parts_[static_cast<size_t>(part)].noteSlots;
    for (uint8_t s : list) {
        if (slots_[s].inUse == 0) continue;
        for (uint8_t v : slots_[s].voices) {
            if (v == kNone) continue;
            releaseVoice(v);
            freeVoice(v);
        }
    }
    releaseSostenuto(part);
    // Without this, a later mono key-up could carry the sound to a key from before the cut.
    parts_[static_cast<size_t>(part)].heldKeys.clear();
}

}  // namespace gs88
