/*
 * Silences every note and then rebuilds the voice control from empty, spread over repeated calls.
 * The caller keeps `phase` between them: 0 means the notes are still to be killed, 1 that the
 * damped voices are fading. Only when no request is pending, all voices are free and none is
 * audible does the rebuild run.
 */
#include "synth/sc55/voices/sc55_voice_reset.hpp"

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/controller/sc55_voice_control_queries.hpp"
#include "synth/sc55/voices/sc55_note_off.hpp"

namespace {

// Ignores the low four bits, so a ramp at 15 counts as silent and one at 16 as audible.
constexpr int32_t kAudibleBits = 0x7FFF0;
constexpr uint16_t kEndedCode = 22;

bool audible(const Sc55Generator& g, uint32_t voice) {
    if (voice >= g.voice_limit || !sc55_voice_active(g, voice)) return false;
    const Sc55Voice& v = g.voices[voice];
    // Both ramps must be up; either one at zero is enough to silence the voice.
    return v.running == 1 && (v.amp.current & kAudibleBits) != 0 && (v.level.current & kAudibleBits) != 0;
}

bool voicesSettled(const Sc55Controller& c) {
    const Sc55VoiceControl& v = c.voice_control;
    // A voice returns to the free list as soon as its note is killed, while it may still be
    // fading, hence the audible test below as well.
    if (sc55_voice_requests_pending(v) || v.note_table.free_voice_count != v.note_table.voice_count) return false;
    for (uint32_t voice = 0; voice < 128; ++voice) {
        if (v.voice_slots[voice].active != 0 && audible(*c.generator, voice)) return false;
    }
    return true;
}

// What the rebuild keeps of the voice control.
struct KeptState {
    uint32_t update_period;
    uint32_t update_phase;
    uint8_t update_periods;
    uint8_t update_due;
    std::array<Sc55PartCommand, kSc55CommandQueueSize> commands;
    uint64_t command_head;
    uint64_t command_count;
    Sc55PendingNote pending_note;
    std::array<std::array<uint8_t, 2>, kSc55Parts> fixed_keys;
    uint8_t last_pitch_key;
    Sc55LfoSet lfo1;
    Sc55LfoSet lfo2;
    uint8_t effects_snapshot_valid;
};

void keep(KeptState& k, const Sc55VoiceControl& v) {
    // Filled by position, so the order must match the fields of KeptState; a newly kept value has
    // to be added there, here and in `restore`.
    k = {v.update_period, v.update_phase,  v.update_periods,        v.update_due, v.commands,
         v.command_head,  v.command_count, v.pending_note,          v.fixed_keys, v.last_pitch_key,
         v.lfo1,          v.lfo2,          v.effects_snapshot_valid};
}

void restore(Sc55VoiceControl& v, const KeptState& k) {
    v.update_period = k.update_period;
    v.update_phase = k.update_phase;
    v.update_periods = k.update_periods;
    v.update_due = k.update_due;
    v.commands = k.commands;
    v.command_head = k.command_head;
    v.command_count = k.command_count;
    v.pending_note = k.pending_note;
    v.fixed_keys = k.fixed_keys;
    v.last_pitch_key = k.last_pitch_key;
    v.lfo1 = k.lfo1;
    v.lfo2 = k.lfo2;
    v.effects_snapshot_valid = k.effects_snapshot_valid;
}

bool rebuild(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    KeptState kept;
    keep(kept, v);
    // Wipes the kept values too, so they must be saved before it and put back after it.
    sc55_voice_control_reset(v);
    restore(v, kept);
    // The generator's voice limit serves as both the voice and the note count, and the table
    // refuses it outside 1..128.
    if (!sc55_note_table_init(v.note_table, c.generator->voice_limit, c.generator->voice_limit)) return false;
    for (uint32_t voice = 0; voice < 128; ++voice) {
        v.voice_slots[voice].state_code = kEndedCode;
        v.voice_requests[voice].envelope.fill(int16_t(kEndedCode));
        // Has to follow `restore`, which brings back the old LFO stages; the rest of the kept LFO
        // state survives.
        v.lfo1[voice].stage = v.lfo2[voice].stage = kEndedCode;
    }
    return true;
}

}  // namespace

bool sc55_kill_all_notes(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    // Table and requests are stored back only once all parts have succeeded.
    Sc55NoteTable table = v.note_table;
    Sc55VoiceRequests requests = v.voice_requests;
    // Counts from part 15 down to 0; testing before the decrement ends the loop without using a
    // wrapped index.
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        if (!sc55_kill_part_notes(table, requests, uint8_t(p), *c.generator)) return false;
    }
    v.note_table = table;
    v.voice_requests = requests;
    return true;
}

uint32_t sc55_reset_all_voices(Sc55Controller& c, uint8_t& phase) {
    Sc55VoiceControl& v = c.voice_control;
    if (phase == 0) {
        // Waits with `phase` still 0, so the next call tries again from here.
        if (sc55_voice_start_in_progress(v) || sc55_voice_requests_pending(v)) return kSc55VoiceResetWait;
        if (!sc55_kill_all_notes(c)) return kSc55VoiceResetFailed;
        phase = 1;
        return kSc55VoiceResetDamping;
    }
    if (!voicesSettled(c)) return kSc55VoiceResetWait;
    // Cleared before the rebuild, so a later reset starts with the kill whether or not the rebuild
    // succeeds.
    phase = 0;
    return rebuild(c) ? kSc55VoiceResetDone : kSc55VoiceResetFailed;
}
