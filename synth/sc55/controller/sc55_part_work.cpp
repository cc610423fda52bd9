/*
 * Takes a voice start from its posted batch to sounding voices, settles open voice requests, and
 * drains queued commands and due ring events. The batch advances through batch_state: its voices
 * must fall silent, are loaded into the generator, get their level ramps, and only then reach
 * voice_slots. The posted batch, the open requests and the pending note gate one another, so
 * several steps return early and try again on a later call. Failures end up in voice_failed or
 * failed, or go back to the caller. A reset keeps reset_pending set until its last phase has
 * rebuilt the parts.
 */
#include "synth/sc55/controller/sc55_part_work.hpp"

#include "synth/sc55/controller/sc55_event_dispatch.hpp"
#include "synth/sc55/controller/sc55_part_commands.hpp"
#include "synth/sc55/controller/sc55_voice_control_queries.hpp"
#include "synth/sc55/voices/sc55_note_off.hpp"
#include "synth/sc55/voices/sc55_voice_part_values.hpp"
#include "synth/sc55/voices/sc55_voice_pitch_or_damp.hpp"
#include "synth/sc55/voices/sc55_voice_reset.hpp"
#include "synth/sc55/voices/sc55_voice_start.hpp"
#include "synth/sc55/voices/sc55_voice_update.hpp"

namespace {

// These bounds end a call even when its passes keep reporting progress. A request round settles
// one voice, so 127 rounds can leave one of 128 open requests for the next call.
constexpr int kPartWorkPasses = 63;
constexpr int kCommandRounds = 64;
constexpr int kRequestRounds = 127;
constexpr uint8_t kRequestRelease = 2;
constexpr uint8_t kRequestDamp = 4;

// A voice is heard only while both its amplitude ramps carry level; a quick damp pulls one of them down.
bool generatorSilent(const Sc55Generator& g, uint32_t voice) {
    // The limit is tested first: a voice at or above it counts as silent and can't hold up a
    // batch.
    if (voice >= g.voice_limit || !sc55_voice_active(g, voice)) return true;
    const Sc55Voice& v = g.voices[voice];
    // The mask drops the low four bits, so a ramp at 15 counts as silent and one at 16 as audible.
    constexpr int32_t kAudibleBits = 0x7FFF0;
    return v.running == 0 || (v.amp.current & kAudibleBits) == 0 || (v.level.current & kAudibleBits) == 0;
}

// The mask is an array of 32-bit words: voice 37 is bit 5 of word 1.
void setActive(Sc55Generator& g, uint32_t voice, bool on) {
    const uint32_t bit = uint32_t(1) << (voice & 31);
    if (on) {
        g.active_mask[voice >> 5] |= bit;
    } else {
        g.active_mask[voice >> 5] &= ~bit;
    }
}

// The queries for a voice start compare batch_state with the literal values 1 and 2, so these
// numbers must stay as they are. 0 means that no batch is open.
constexpr uint32_t kBatchPosted = 1;
constexpr uint32_t kBatchRampWrites = 2;
constexpr uint32_t kBatchDone = 3;
constexpr uint32_t kBatchFailed = 4;

// The posted voices are loaded once every one of them is silent.
uint32_t loadBatch(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55VoiceWriteBatch& batch = v.voice_write_batch;
    Sc55Generator& g = *c.generator;
    // This pass only reads, so a return from it leaves the whole batch untouched and the check can
    // simply run again on the next call.
    for (uint32_t i = batch.entry_index; i < batch.entry_count; ++i) {
        const uint8_t voice = batch.entries[i].voice;
        // A request still open here would act on the slot after the new note had taken it, so the
        // batch fails instead.
        if (v.voice_requests[voice].request != 0) return kBatchFailed;
        if (batch.entries[i].continuing == 0 && !generatorSilent(g, voice)) return kBatchPosted;
    }
    for (uint32_t i = 0; i < batch.entry_count; ++i) {
        Sc55VoiceLoad& load = batch.entries[i];
        v.pending_voices[load.voice >> 5] &= ~(uint32_t(1) << (load.voice & 31));
        if (load.continuing != 0) {
            sc55_continue_voice(g, load);
            // A continuing voice keeps its running ramp: marked as written, it is passed over by
            // writeRamps.
            load.ramp_written = 1;
            continue;
        }
        // The voice is out of the active mask while its state is replaced, and comes back only
        // when it lies below the limit.
        setActive(g, load.voice, false);
        sc55_load_voice(g, load);
        setActive(g, load.voice, load.voice < g.voice_limit);
        // A voice the generator does not play has no ramp to write.
        load.ramp_written = load.voice < g.voice_limit ? 0 : 1;
    }
    batch.entry_index = 0;
    return kBatchRampWrites;
}

// Every fresh voice's level ramp starts at its envelope's level; a voice too young waits for the next tick.
uint32_t writeRamps(Sc55Controller& c) {
    Sc55VoiceWriteBatch& batch = c.voice_control.voice_write_batch;
    bool all = true;
    for (uint32_t i = 0; i < batch.entry_count; ++i) {
        Sc55VoiceLoad& load = batch.entries[i];
        if (load.ramp_written == 0) {
            load.ramp_written = sc55_generator_write_ramp(*c.generator, load.voice, load.ramp_level, load.ramp_control);
        }
        all = all && load.ramp_written != 0;
    }
    // No slot is committed until the last ramp is written, so voice_slots changes for the whole
    // batch at once. Ramps already written are not written again on a retry.
    if (!all) return kBatchRampWrites;
    for (uint32_t i = 0; i < batch.entry_count; ++i) {
        c.voice_control.voice_slots[batch.entries[i].voice] = batch.committed[i];
    }
    return kBatchDone;
}

// The first voice with a request, from the top: a release loses its pair links, a damp turns the voice's
// state into its damp code. 0 when none is left, 3 handled, 4 an unknown request.
uint32_t processRequest(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    for (uint32_t voice = 128; voice-- > 0;) {
        Sc55VoiceRequest& r = v.voice_requests[voice];
        if (r.request == 0) continue;
        if (r.request == kRequestRelease) {
            v.note_table.voice_partner[voice] = kSc55None;
        } else if (r.request == kRequestDamp) {
            v.note_table.voice_loudness[voice] = 0;
            Sc55VoiceState& s = v.voice_slots[voice];
            // A code above kSc55CodeSounding stays as it is, so a voice that has already left the
            // sounding states is not moved back into a damp.
            if (s.active != 0 && s.state_code <= kSc55CodeSounding) {
                s.state_code = r.envelope[0] == 18 ? kSc55CodeDampAmp : kSc55CodeDampLevel;
            }
        } else {
            // The unknown request is not cleared; sc55_damp_step turns this answer into false.
            return 4;
        }
        r.request = 0;
        return 3;
    }
    return 0;
}

bool eventDue(const Sc55Controller& c) {
    return c.ring.event_count > 0 && c.ring.events[c.ring.event_head & (kSc55EventRingSize - 1)].time <= c.clock;
}

// Dispatches the head event from the tick; true when it was consumed.
bool dispatchFromTick(Sc55Controller& c) {
    const Sc55Event event = sc55_ring_event(c.ring, 0);
    const uint32_t result = sc55_controller_dispatch(c, event, 1);
    // Only a consumed event leaves the ring. One answered with "later" stays at the head and is
    // offered again, which keeps the events in order; other answers fail both the ring and the
    // voice control.
    if (result == kSc55DispatchConsumed) {
        c.ring.event_head = (c.ring.event_head + 1) & (kSc55EventRingSize - 1);
        --c.ring.event_count;
        return true;
    }
    if (result != kSc55DispatchLater) {
        c.ring.event_ring_failed = 1;
        c.voice_control.voice_failed = 1;
    }
    return false;
}

// Notes are killed before the controllers go back. The flag is cleared only after success, so a
// failed kill leaves it set along with c.failed.
void handleSensingTimeout(Sc55Controller& c) {
    if (!sc55_kill_all_notes(c)) {
        c.failed = 1;
        return;
    }
    sc55_reset_part_controllers(c);
    sc55_refresh_voices(c);
    c.sensing_timeout_seen = 0;
    ++c.sensing_resets;
}

}  // namespace

// Sets the ramp's level at once, as the envelope's level (value / 2 * 16), and its control word; only for a
// voice below the limit that has run at least two samples since it was loaded.
bool sc55_generator_write_ramp(Sc55Generator& g, uint32_t voice, uint32_t level, uint16_t control) {
    if (voice >= g.voice_limit || g.sample_count < g.voices[voice].start_time + 2) return false;
    Sc55Ramp& ramp = g.voices[voice].level;
    sc55_ramp_set_control(ramp, control);
    // Halving drops the lowest bit: levels 1000 and 1001 both give 500 * 16 = 8000. The mask keeps
    // the result within 19 bits.
    ramp.current = int32_t((level / 2) * 16) & 0x7FFFF;
    return true;
}

// The tests run in sequence on the updated state, so one call can pass through several states: a
// batch of continuing voices alone is loaded, committed and closed at once. The answer is 0 while
// ramps are still to be written, although the start is then still in progress.
uint32_t sc55_voice_write_step(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55VoiceWriteBatch& batch = v.voice_write_batch;
    if (batch.batch_state == kBatchPosted) batch.batch_state = loadBatch(c);
    if (batch.batch_state == kBatchPosted) return 1;
    if (batch.batch_state == kBatchRampWrites) batch.batch_state = writeRamps(c);
    if (batch.batch_state == kBatchFailed) {
        // batch_state stays at failed, so a later call reports the failure again.
        v.voice_failed = 1;
        return 0;
    }
    if (batch.batch_state == kBatchDone) {
        batch.batch_state = 0;
        batch.entry_count = 0;
    }
    return 0;
}

bool sc55_damp_step(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    // damp_parts lasts only as long as the voice start does.
    if (v.damp_parts != 0 && !sc55_voice_start_in_progress(v)) v.damp_parts = 0;
    for (int round = 0; round < kRequestRounds; ++round) {
        const uint32_t answer = processRequest(c);
        if (answer == 4) return false;
        if (answer == 0) return true;
    }
    return true;
}

void sc55_reset_part_controllers(Sc55Controller& c) {
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        Sc55PartNoteState& notes = c.voice_control.part_notes[p];
        notes.control_key = kSc55None;
        notes.portamento = 0;
        // Only bit 0 of the hold byte is cleared; the other bits survive the reset.
        c.voice_control.note_table.part_hold[p] &= uint8_t(~1u);
        c.voice_control.sostenuto[p].on = 0;
        sc55_reset_controllers(c, p);
    }
}

// Runs command steps while commands or the pending note can move; true when any step ran.
bool commandRounds(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    bool ran = false;
    for (int round = 0; round < kCommandRounds && !sc55_controller_stopped(c); ++round) {
        if (v.command_count == 0 && v.pending_note.active == 0) break;
        // An open start or request must be settled by the other steps before another command may
        // touch the voices.
        if (sc55_voice_start_in_progress(v) || sc55_voice_requests_pending(v)) break;
        const uint64_t before = v.command_count;
        sc55_part_command_step(c);
        // Progress is judged by command_count alone: a step that only gave the pending note a pass
        // does not keep sc55_part_work looping.
        ran = ran || v.command_count != before;
        if (v.pending_note.active != 0 || sc55_voice_requests_pending(v) || sc55_voice_start_in_progress(v)) break;
    }
    return ran;
}

void sc55_part_work(Sc55Controller& c) {
    if (c.reset_pending != 0 || sc55_controller_stopped(c)) return;
    for (int pass = 0; pass < kPartWorkPasses; ++pass) {
        bool progress = commandRounds(c);
        if (sc55_controller_stopped(c)) return;
        // An event is dispatched only once the command queue is empty, so commands from earlier
        // events go first. The call stands left of the || so that it runs even when progress is
        // already true.
        if (c.voice_control.command_count == 0 && eventDue(c)) progress = dispatchFromTick(c) || progress;
        // What follows a GS reset waits for it: a note let through now would die in the reset.
        if (sc55_controller_stopped(c) || c.reset_pending != 0) return;
        // Killing voices that a posted start is loading would break the start: the reset waits for it.
        if (c.sensing_timeout_seen != 0 && !sc55_voice_start_in_progress(c.voice_control)) {
            handleSensingTimeout(c);
            progress = true;
        }
        if (!progress) return;
    }
}

// While a command, the pending note, a start or a request is open, the reports stay in
// finished_voices for a later call. False means that the pitch or damp step was refused.
bool sc55_reported_voices(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    if (v.command_count != 0 || v.pending_note.active != 0 || sc55_voice_start_in_progress(v) ||
        sc55_voice_requests_pending(v)) {
        return true;
    }
    for (uint32_t voice = 128; voice-- > 0;) {
        uint32_t& word = v.finished_voices[voice >> 5];
        const uint32_t bit = uint32_t(1) << (voice & 31);
        if ((word & bit) == 0) continue;
        // The bit is cleared before the checks below, so a report that turns out stale is dropped
        // and not looked at again.
        word &= ~bit;
        Sc55VoiceRequest& request = v.voice_requests[voice];
        if (request.loop_reported == 0) continue;
        request.loop_reported = 0;
        Sc55VoiceState& s = v.voice_slots[voice];
        if (s.active == 0) continue;
        s.loop_byte &= uint8_t(~1u);
        if (!sc55_voice_pitch_or_damp(voice, s, v.note_table, {c.pitch_coarse, c.pitch_fine}, *c.generator)) {
            return false;
        }
        // The LFO stages and the envelope entries take the state code as it stands after the call
        // above, which keeps them in step with the slot.
        v.lfo1[voice].stage = v.lfo2[voice].stage = s.state_code;
        request.envelope.fill(int16_t(s.state_code));
    }
    return true;
}

uint32_t sc55_effects_and_voices(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    // The narrower query is used here: a batch that is only posted doesn't stop the update, so
    // voices can go on fading while the batch waits for their silence.
    if (sc55_voice_start_holds_voices(v) || sc55_voice_requests_pending(v)) return 0;
    // An update already running skips this block, so the effects step is not repeated in the
    // middle of a cycle.
    if (v.update_active == 0) {
        if (v.update_due == 0) return 0;
        // One effects-control step for each cycle of the voice update.
        if (c.effects_valid == 1 && !sc55_effects_control(c)) return 4;
    }
    return sc55_update_voices(c).code == kSc55UpdateFailed ? 4 : 0;
}

void sc55_reset_step(Sc55Controller& c) {
    if (c.reset_pending == 0) return;
    const uint32_t answer = sc55_reset_all_voices(c, c.reset_phase);
    if (answer == kSc55VoiceResetWait) return;
    if (answer == kSc55VoiceResetFailed) {
        c.failed = 1;
        return;
    }
    // The damping phase already puts the controllers back but leaves reset_pending set, so the
    // step is entered again for the rest.
    if (answer == kSc55VoiceResetDamping) {
        sc55_reset_part_controllers(c);
        return;
    }
    // The defaults come before the image, which is applied to the same parts. The loop below looks
    // instruments up by bank and program and so has to follow both.
    sc55_default_parts(c.parts, c.part_routing);
    sc55_parts_from_image(c.system_image, c.parts, c.part_routing);
    sc55_controls_from_image(c.system_image, c.part_controls);
    sc55_reset_part_controllers(c);
    for (uint32_t p = 0; p < kSc55Parts; ++p) {
        c.part_instrument[p] = sc55_lookup_instrument(c, c.parts[p].bank, c.parts[p].program);
        if (const Sc55Instrument* instrument = sc55_part_instrument(c, c.part_instrument[p])) {
            c.system.voice_reserve.steal_mode[p] = uint8_t(2 * (instrument->common[1] & 1));
        }
        sc55_update_fixed_keys(c, p);
    }
    if (c.rhythm_bank_valid == 1) {
        // The first byte of the bank is the set of program 0. A number out of range fails the
        // controller and leaves reset_pending set.
        const size_t set = c.rhythm_bank[0];
        if (set >= kSc55RhythmSets) {
            c.failed = 1;
            return;
        }
        sc55_load_rhythm_set(c, set);
    }
    if (c.effects_valid == 1) sc55_effects_from_image(c);
    sc55_display_log_cleared(c.display_log, c.clock);
    c.reset_pending = 0;
}
