/*
 * Takes part commands off the queue, at most one a step, and turns them into changes of the note
 * table, the part's note state and the pending note. Handlers that release notes work on copies
 * through onTable, and sc55_apply_release_flags then hands the release flags to the voices. A step
 * ends in sc55_note_on unless it is held back or its command is refused, and a refused command
 * marks the controller as failed.
 */
#include "synth/sc55/controller/sc55_part_commands.hpp"

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/controller/sc55_voice_control_queries.hpp"
#include "synth/sc55/voices/sc55_note_off.hpp"
#include "synth/sc55/voices/sc55_note_on.hpp"
#include "synth/sc55/voices/sc55_note_release.hpp"
#include "synth/sc55/voices/sc55_voice_update.hpp"

namespace {

constexpr uint8_t kRhythmBit = 0x10;
constexpr uint8_t kPolyBit = 0x80;

bool isRhythm(const Sc55Controller& c, uint32_t part) {
    return (c.part_routing[part].mode & kRhythmBit) != 0;
}

// Runs `change` on copies of the note table and the part's sostenuto record, writes them back and passes
// the release requests on.
template <typename Change>
bool onTable(Sc55Controller& c, uint32_t part, Change change) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55NoteTable table = v.note_table;
    Sc55SostenutoRecord sostenuto = v.sostenuto[part];
    if (!change(table, sostenuto)) return false;
    v.note_table = table;
    v.sostenuto[part] = sostenuto;
    return sc55_apply_release_flags(c);
}

void becomePending(Sc55VoiceControl& v, uint32_t sub, uint8_t part, uint8_t key, uint8_t velocity, uint32_t word,
                   uint32_t returning) {
    // The one pending note is not overwritten here, because the step takes a command only while
    // none is active. returning is 1 for a note that a mono note-off calls for.
    v.pending_note = {sub, part, key, velocity, word, returning, 0, 0, kSc55None, 1, 0xFFFF};
}

bool noteOff(Sc55Controller& c, const Sc55PartCommand& command) {
    const uint8_t part = command.part;
    const uint8_t key = command.data1;
    if (command.sub != 1 || key >= 128) return false;
    Sc55VoiceControl& v = c.voice_control;
    const bool rhythm = isRhythm(c, part);
    // Rhythm and poly parts release the key itself; a mono part has to weigh the keys still down
    // and the last key.
    if (rhythm || (c.part_routing[part].mode & kPolyBit) != 0) {
        const uint8_t noteClass = sc55_note_off_class(rhythm, key);
        return onTable(c, part, [&](Sc55NoteTable& t, Sc55SostenutoRecord& s) {
            return sc55_release_key(t, s, part, key, noteClass);
        });
    }
    Sc55PartNoteState& notes = v.part_notes[part];
    Sc55MonoNoteOff result{};
    const bool ok = onTable(c, part, [&](Sc55NoteTable& t, Sc55SostenutoRecord& s) {
        result = sc55_mono_note_off(t, s, notes.keys_down, notes.last_key, part, key);
        // The lambda accepts every result, so ok tells only whether the release flags went
        // through.
        return true;
    });
    // State 2 asks for another note: its key comes from the result and its velocity from the
    // part's last_velocity.
    if (ok && result.state == 2 && notes.last_velocity != 0) {
        becomePending(v, 0, part, result.key, notes.last_velocity, command.value, 1);
    }
    return ok;
}

bool pedal(Sc55Controller& c, const Sc55PartCommand& command) {
    Sc55PartNoteState& notes = c.voice_control.part_notes[command.part];
    if (command.sub == 2) {
        notes.portamento = command.data1;
        if (command.data1 == 1) notes.control_key = kSc55None;
        sc55_refresh_voices(c);
        return true;
    }
    if (command.sub > 1) return false;
    // Sub 0 is the hold pedal and sub 1 the sostenuto pedal, by their MIDI controller numbers.
    const uint8_t cc = command.sub == 0 ? 64 : 66;
    const uint8_t value = command.data1 != 0 ? 127 : 0;
    return onTable(c, command.part, [&](Sc55NoteTable& t, Sc55SostenutoRecord& s) {
        return sc55_hold_sostenuto(t, s, command.part, cc, value);
    });
}

// All sounds off: every sounding voice of the part falls silent at once; its note goes when it is quiet.
void silenceSoundingVoices(Sc55Controller& c, uint32_t part) {
    Sc55VoiceControl& v = c.voice_control;
    for (uint32_t voice = 0; voice < 128; ++voice) {
        const Sc55VoiceState& s = v.voice_slots[voice];
        if (s.active == 0 || s.part != part || s.state_code > kSc55CodeSounding) continue;
        if (v.note_table.voices[voice].state == kSc55FreeSlot) continue;
        sc55_damp_voice_state(c, voice);
    }
}

bool notesOff(Sc55Controller& c, const Sc55PartCommand& command) {
    const uint8_t part = command.part;
    // Any sub but 0 cuts the sounding voices; 0 releases the notes through the table instead.
    if (command.sub != 0) {
        silenceSoundingVoices(c, part);
        return true;
    }
    const bool rhythm = isRhythm(c, part);
    return onTable(
        c, part, [&](Sc55NoteTable& t, Sc55SostenutoRecord& s) { return sc55_release_all_notes(t, s, part, rhythm); });
}

bool resetPedals(Sc55Controller& c, uint32_t part) {
    Sc55PartNoteState& notes = c.voice_control.part_notes[part];
    const bool ok = onTable(
        c, part, [&](Sc55NoteTable& t, Sc55SostenutoRecord& s) { return sc55_release_hold(t, s, uint8_t(part)); });
    notes.control_key = kSc55None;
    notes.portamento = 0;
    return ok;
}

void program(Sc55Controller& c, uint32_t part, uint32_t instrument) {
    Sc55VoiceControl& v = c.voice_control;
    // One bit per part, part 3 being 0008; monoPoly clears it again.
    v.program_changed = uint16_t(v.program_changed | (1u << part));
    v.portamento_from[part] = v.fixed_keys[part];
    // Without sound data the change still counts, but the steal mode stays as it was.
    if (c.sound_data == nullptr || *c.sound_data == nullptr) return;
    if (const Sc55Instrument* i = sc55_instrument(**c.sound_data, instrument)) {
        c.system.voice_reserve.steal_mode[part] = uint8_t((i->common[1] & 1) << 1);
    }
}

bool monoPoly(Sc55Controller& c, uint32_t part, bool poly) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55NoteTable table = v.note_table;
    Sc55VoiceRequests requests = v.voice_requests;
    // Table and requests are stored together or not at all, so a refusal cannot leave them out of
    // step.
    if (!sc55_kill_part_notes(table, requests, uint8_t(part), *c.generator)) return false;
    v.note_table = table;
    v.voice_requests = requests;
    Sc55PartNoteState& notes = v.part_notes[part];
    // Going to mono starts with no keys down; going to poly keeps the record.
    if (!poly) notes.keys_down.fill(0);
    notes.last_key = 60;
    notes.portamento_time = 0;
    v.program_changed = uint16_t(v.program_changed & ~(1u << part));
    return true;
}

uint32_t partOf(const Sc55PartCommand& command) {
    // These four kinds pack the part into the low byte of sub, below any value of their own:
    // 00120003 is instrument 12 hex for part 3.
    const bool inSub = command.kind == kSc55CommandPortamentoControl || command.kind == kSc55CommandResetPedals ||
                       command.kind == kSc55CommandProgram || command.kind == kSc55CommandMonoPoly;
    return inSub ? command.sub & 0xFF : command.part;
}

// False when the command is refused; an unknown kind is refused like any inconsistency.
bool carryOut(Sc55Controller& c, const Sc55PartCommand& command) {
    const uint32_t part = partOf(command);
    // Must come before the switch, as the part indexes the per-part arrays.
    if (part >= kSc55Parts) return false;
    Sc55VoiceControl& v = c.voice_control;
    switch (command.kind) {
        case kSc55CommandNote:
            if (command.sub != 0) return noteOff(c, command);
            becomePending(v, 0, command.part, command.data1, command.data2, command.value, 0);
            return true;
        case kSc55CommandPedal:
            return pedal(c, command);
        case kSc55CommandPortamentoControl:
            // The key sits above the part: sub 3C02 sets key 60 on part 2.
            v.part_notes[part].control_key = uint8_t(command.sub >> 8);
            return true;
        case kSc55CommandNotesOff:
            return notesOff(c, command);
        case kSc55CommandResetPedals:
            return resetPedals(c, part);
        case kSc55CommandProgram:
            program(c, part, command.sub >> 16);
            return true;
        case kSc55CommandMonoPoly:
            return monoPoly(c, part, ((command.sub >> 8) & 0xFF) != 0);
        default:
            return false;
    }
}

}  // namespace

bool sc55_apply_release_flags(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    for (uint32_t voice = 0; voice < 128; ++voice) {
        Sc55VoiceSlot& slot = v.note_table.voices[voice];
        if (slot.release == 0) continue;
        // A flag on a voice that is not active means the note table and the voice slots disagree,
        // which is reported as a failure.
        if (v.voice_slots[voice].active == 0) return false;
        v.voice_slots[voice].release_pending = 1;
        // The request now belongs to the voice slot, so the flag is cleared to keep it from being
        // passed on twice.
        slot.release = 0;
        slot.release_tag = 0;
    }
    return true;
}

void sc55_part_command_step(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    if (sc55_controller_stopped(c)) return;
    // While a voice start or voice requests are open, commands wait in the queue.
    if (sc55_voice_start_in_progress(v) || sc55_voice_requests_pending(v)) return;
    if (v.pending_note.active == 0 && v.command_count > 0) {
        const Sc55PartCommand command = v.commands[v.command_head % kSc55CommandQueueSize];
        // Removed before it is carried out, so a refused command is not met again.
        v.command_head = (v.command_head + 1) % kSc55CommandQueueSize;
        --v.command_count;
        if (!carryOut(c, command)) {
            c.failed = 1;
            return;
        }
    }
    // Runs even when no command was taken, so that a note already pending can go on.
    sc55_note_on(c);
}
