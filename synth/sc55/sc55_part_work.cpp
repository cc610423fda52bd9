/*
 * Carries the controller's per-tick work on the event ring, the voice control and a pending reset.
 * sc55_part_work takes due events one by one, and a flag set by dispatch is acted on in the same
 * pass. The predicates on the voice control gate other steps: effects control, for example, does
 * not run during a voice start or with a voice request open. sc55_reset_step rebuilds the parts
 * from the system image, and no part work runs until it has cleared reset_pending.
 */
#include "synth/sc55/sc55_part_work.hpp"

#include <algorithm>

#include "synth/sc55/sc55_event_dispatch.hpp"
#include "synth/sc55/sc55_voice_part_values.hpp"

namespace {

// Caps one call at 63 dispatched events; further due ones stay in the ring for the next call.
constexpr int kPartWorkPasses = 63;

// The count is tested first because the head slot of an empty ring holds no valid event.
bool eventDue(const Sc55Controller& c) {
    return c.ring.event_count > 0 && c.ring.events[c.ring.event_head & (kSc55EventRingSize - 1)].time <= c.clock;
}

// Dispatches the head event from the tick; true when it was consumed.
bool dispatchFromTick(Sc55Controller& c) {
    const Sc55Event event = sc55_ring_event(c.ring, 0);
    const uint32_t result = sc55_controller_dispatch(c, event, 1);
    if (result == kSc55DispatchConsumed) {
        c.ring.event_head = (c.ring.event_head + 1) & (kSc55EventRingSize - 1);
        --c.ring.event_count;
        return true;
    }
    // An event left for later stays at the head and reports no progress, which ends the caller's
    // loop instead of retrying it. Results other than later and consumed count as failures.
    if (result != kSc55DispatchLater) {
        c.ring.event_ring_failed = 1;
        c.voice_control.voice_failed = 1;
    }
    return false;
}

// The voices are refreshed after the controllers are reset, so the refresh works from the reset
// values. Clearing the flag keeps the next pass from resetting again.
void handleSensingTimeout(Sc55Controller& c) {
    sc55_reset_part_controllers(c);
    sc55_refresh_voices(c);
    c.sensing_timeout_seen = 0;
    ++c.sensing_resets;
}

}  // namespace

bool sc55_voice_start_in_progress(const Sc55VoiceControl& v) {
    return v.start_pending == 1 || v.job_active == 1 || v.voice_write_batch.batch_state == 1 ||
           v.voice_write_batch.batch_state == 2;
}

// Differs from sc55_voice_start_in_progress in one case: a batch in state 1 is in progress but
// does not yet hold voices.
bool sc55_voice_start_holds_voices(const Sc55VoiceControl& v) {
    return v.start_pending == 1 || v.job_active == 1 || v.voice_write_batch.batch_state == 2;
}

bool sc55_voice_requests_pending(const Sc55VoiceControl& v) {
    return std::any_of(v.voice_requests.begin(), v.voice_requests.end(),
                       [](const Sc55VoiceRequest& r) { return r.request != 0; });
}

uint32_t sc55_voice_write_step(Sc55Controller& c) {
    // No voice start writes voices yet: a batch found in progress is finished at once.
    Sc55VoiceControl& v = c.voice_control;
    v.start_pending = 0;
    v.job_active = 0;
    v.voice_write_batch.batch_state = 0;
    return 0;
}

bool sc55_damp_step(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    if (v.damp_parts != 0 && !sc55_voice_start_in_progress(v)) v.damp_parts = 0;
    return true;
}

void sc55_reset_part_controllers(Sc55Controller& c) {
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        Sc55PartNoteState& notes = c.voice_control.part_notes[p];
        notes.control_key = kSc55None;
        notes.portamento = 0;
        // Clears bit 0 and keeps the others: 0x03 becomes 0x02.
        c.voice_control.note_table.part_hold[p] &= uint8_t(~1u);
        c.voice_control.sostenuto[p].on = 0;
        sc55_reset_controllers(c, p);
    }
}

uint64_t sc55_command_room(const Sc55VoiceControl& v) {
    return kSc55CommandQueueSize - v.command_count;
}

// Needs sc55_command_room above zero: on a full queue the index wraps onto the head entry.
void sc55_command_append(Sc55VoiceControl& v, const Sc55PartCommand& command) {
    v.commands[(v.command_head + v.command_count) % kSc55CommandQueueSize] = command;
    ++v.command_count;
}

void sc55_part_work(Sc55Controller& c) {
    if (c.reset_pending != 0 || sc55_controller_stopped(c)) return;
    for (int pass = 0; pass < kPartWorkPasses; ++pass) {
        bool progress = false;
        // Queued part commands hold events back, so an event is not dispatched ahead of commands
        // still waiting.
        if (c.voice_control.command_count == 0 && eventDue(c)) progress = dispatchFromTick(c);
        if (sc55_controller_stopped(c)) return;
        if (c.sensing_timeout_seen != 0) {
            handleSensingTimeout(c);
            progress = true;
        }
        if (!progress) return;
    }
}

bool sc55_reported_voices(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    // While note or voice work is open the finished bits stay set, and a later call picks them up.
    if (v.command_count != 0 || v.pending_note_active != 0 || sc55_voice_start_in_progress(v) ||
        sc55_voice_requests_pending(v)) {
        return true;
    }
    for (uint32_t voice = 128; voice-- > 0;) {
        // One bit per voice in 32-bit words: voice 70 is bit 6 of word 2.
        uint32_t& word = v.finished_voices[voice >> 5];
        const uint32_t bit = uint32_t(1) << (voice & 31);
        if ((word & bit) == 0) continue;
        word &= ~bit;
        v.voice_requests[voice].loop_reported = 0;
    }
    return true;
}

uint32_t sc55_effects_and_voices(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    if (v.update_due == 0) return 0;
    // One effects-control step per tick at which update periods have passed.
    v.update_periods = 0;
    v.update_due = 0;
    // The due flag is already cleared, so a step skipped here is not caught up; the next chance
    // comes with the next due update.
    if (c.effects_valid != 1 || sc55_voice_start_in_progress(v) || sc55_voice_requests_pending(v)) return 0;
    if (!sc55_effects_control(c)) return 4;
    return 0;
}

void sc55_reset_step(Sc55Controller& c) {
    if (c.reset_pending == 0) return;
    // Order matters: the image is laid over the defaults, and the instrument lookup below needs
    // the bank and program that result.
    sc55_default_parts(c.parts, c.part_routing);
    sc55_parts_from_image(c.system_image, c.parts, c.part_routing);
    sc55_controls_from_image(c.system_image, c.part_controls);
    sc55_reset_part_controllers(c);
    for (uint32_t p = 0; p < kSc55Parts; ++p) {
        c.part_instrument[p] = sc55_lookup_instrument(c, c.parts[p].bank, c.parts[p].program);
        if (const Sc55Instrument* instrument = sc55_part_instrument(c, c.part_instrument[p])) {
            // Bit 0 of the common byte selects mode 0 or 2. A part without an instrument keeps its
            // former mode.
            c.system.voice_reserve.steal_mode[p] = uint8_t(2 * (instrument->common[1] & 1));
        }
        sc55_update_fixed_keys(c, p);
    }
    if (c.rhythm_bank_valid == 1) {
        const size_t set = c.rhythm_bank[0];
        // The set number comes from stored data, so it is checked before use; a bad one marks the
        // controller failed and leaves reset_pending set.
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
