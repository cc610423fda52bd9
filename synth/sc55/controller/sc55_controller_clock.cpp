/*
 * Drives the controller in step with the rendered audio. sc55_controller_run alternates between
 * doing the work due now, rendering up to the next moment that matters, and advancing the clock by
 * 625 ticks per sample. work_pending is the link: while it is 1 only single samples are rendered,
 * so unfinished work is retried one sample later; at 0 the render reaches to the next update
 * period, sensing period or voice step deadline. Advancing raises the flag or update_due again
 * when such a moment passes.
 */
#include "synth/sc55/controller/sc55_controller_clock.hpp"

#include <algorithm>

#include "synth/sc55/controller/sc55_event_dispatch.hpp"
#include "synth/sc55/controller/sc55_part_work.hpp"
#include "synth/sc55/controller/sc55_voice_control_queries.hpp"

namespace {

// A deadline equal to the clock counts as reached, so the voice step runs on that very tick.
bool deadlineAhead(const Sc55Controller& c) {
    const Sc55VoiceControl& v = c.voice_control;
    return v.voice_step_deadline_armed == 1 && v.voice_step_deadline > c.clock;
}

bool anyFinished(const Sc55VoiceControl& v) {
    return std::any_of(v.finished_voices.begin(), v.finished_voices.end(), [](uint32_t w) { return w != 0; });
}

// The generator's loop report, if any, becomes a finished voice for the per-tick work; a report of no voice
// fails the controller. While a voice start holds the voices (its ramp writes take a few samples) the report
// waits in the generator, which meanwhile renders one sample at a time.
bool takeReport(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    const int32_t voice = c.generator->reported_voice;
    // A number above 127 is not held back by a voice start; it falls through to the failure below.
    if (voice < 0 || (voice <= 127 && sc55_voice_start_holds_voices(v))) return true;
    c.generator->reported_voice = -1;
    if (voice > 127 || sc55_controller_stopped(c)) return false;
    // One bit per voice: voice 37 is bit 5 of word 1.
    v.finished_voices[size_t(voice) >> 5] |= uint32_t(1) << (voice & 31);
    v.voice_requests[size_t(voice)].loop_reported = 0xFF;
    c.work_pending = 1;
    return true;
}

// Anything listed here that is left after a tick keeps work_pending at 1; otherwise it would wait
// until the next update period or deadline.
bool moreWorkWaits(const Sc55Controller& c) {
    const Sc55VoiceControl& v = c.voice_control;
    return sc55_voice_start_in_progress(v) || sc55_voice_requests_pending(v) || v.effects_snapshot_valid != 0 ||
           c.reset_pending != 0 || c.ring.event_count != 0 || v.command_count != 0 || v.pending_note.active != 0 ||
           anyFinished(v);
}

// Input since the last check restarts the phase count, which gives the sender four more sensing
// periods. Without input, sensing is switched off before the timeout event is queued, so one
// silence yields one event.
void checkSensing(Sc55Controller& c) {
    if (c.sensing_active == 0) {
        c.sensing_phase = 0;
        return;
    }
    const uint8_t seen = c.input_seen;
    c.input_seen = 0;
    if (seen != 0) {
        c.sensing_phase = 0;
        return;
    }
    c.sensing_active = 0;
    if (c.ring.event_ring_failed != 0 || !sc55_ring_push(c.ring, {kSc55SensingTimeout, 0, 0, 0, 0, c.clock})) {
        c.failed = 1;
        return;
    }
    c.work_pending = 1;
}

// Stops as soon as a voice is reported, so the controller can react before more audio is rendered.
// The result may therefore be below `samples`, and the caller advances the clock by the result.
uint32_t renderPass(Sc55Controller& c, uint32_t samples, Sc55RunTarget& target) {
    uint32_t done = 0;
    while (done < samples) {
        done += sc55_generator_render(*c.generator, target.output + target.written + done,
                                      std::min<uint32_t>(samples - done, kSc55MaxBlock));
        if (c.generator->reported_voice >= 0) break;
    }
    return done;
}

}  // namespace

void sc55_controller_run(Sc55Controller& c, uint64_t n, Sc55RunTarget& target) {
    while (n > 0) {
        if (sc55_controller_stopped(c)) return;
        sc55_controller_step(c);
        if (sc55_controller_stopped(c)) return;
        const Sc55VoiceControl& v = c.voice_control;
        uint64_t budget = std::min<uint64_t>(kSc55SensingPeriod - c.sensing_ticks, v.update_period - v.update_phase);
        uint64_t samples = 1;
        if (c.work_pending != 1) {
            if (deadlineAhead(c)) budget = std::min<uint64_t>(budget, uint32_t(v.voice_step_deadline - c.clock));
            // Rounds up to whole samples so the boundary is really crossed. A full update period
            // of 160256 ticks takes 257 samples, or 160625 ticks; the 369 left over stay in
            // update_phase.
            samples = std::min<uint64_t>((budget + kSc55TicksPerSample - 1) / kSc55TicksPerSample, n);
        }
        const uint32_t done = renderPass(c, uint32_t(samples), target);
        target.written += done;
        if (done == 0 || done > samples) {
            c.failed = 1;
            return;
        }
        sc55_controller_advance(c, uint64_t(done) * kSc55TicksPerSample);
        // Work that fell due with the last sample is done before the run returns, not at the next
        // call.
        sc55_controller_step(c);
        n -= done;
    }
}

void sc55_controller_step(Sc55Controller& c) {
    if (sc55_controller_stopped(c)) return;
    if (!takeReport(c)) {
        c.failed = 1;
        return;
    }
    Sc55VoiceControl& v = c.voice_control;
    if (c.work_pending == 1) sc55_controller_drain_events(c);
    // While a voice start waits for its deadline and no update is due, clearing work_pending lets
    // the run render straight up to the deadline; sc55_controller_advance sets it again on
    // crossing.
    if (deadlineAhead(c) && v.update_due == 0 && v.update_active == 0 && v.effects_snapshot_valid == 0) {
        c.work_pending = 0;
        return;
    }
    if (c.work_pending == 0 && v.update_due == 0 && v.update_active == 0 && c.generator->reported_voice < 0 &&
        !anyFinished(v)) {
        return;
    }
    sc55_controller_tick(c);
    // The tick may have armed a new deadline. moreWorkWaits would count the running start as work
    // and force single samples until then.
    if (deadlineAhead(c)) {
        c.work_pending = 0;
        return;
    }
    c.work_pending = moreWorkWaits(c) ? 1 : 0;
}

void sc55_controller_advance(Sc55Controller& c, uint64_t t) {
    Sc55VoiceControl& v = c.voice_control;
    const uint64_t old = c.clock;
    c.clock += t;
    // True only for the advance that crosses the deadline, so the wake-up happens once.
    if (v.voice_step_deadline_armed == 1 && old < v.voice_step_deadline && v.voice_step_deadline <= c.clock) {
        c.work_pending = 1;
    }
    // From phase 160000, 625 ticks reach 160625: one period has passed and 369 remain. Periods are
    // added to update_periods, so several that pass before the update runs are not lost.
    uint64_t periods = t / v.update_period;
    v.update_phase += uint32_t(t % v.update_period);
    periods += v.update_phase / v.update_period;
    v.update_phase %= v.update_period;
    if (periods > 0) {
        v.update_periods = uint8_t(v.update_periods + periods);
        v.update_due = 1;
    }
    uint64_t sensing = uint64_t(c.sensing_ticks) + t;
    while (sensing >= kSc55SensingPeriod) {
        sensing -= kSc55SensingPeriod;
        ++c.sensing_phase;
        // Matches at phase 4, the fourth period after a restart from 0.
        if ((c.sensing_phase & 5) == 4) checkSensing(c);
    }
    c.sensing_ticks = uint32_t(sensing);
}

// An event leaves the ring only once consumed, so one put off stays at the head and keeps its
// order. A future event or a sensing timeout at the head also stops the drain.
void sc55_controller_drain_events(Sc55Controller& c) {
    if (c.reset_pending != 0) return;
    for (uint32_t i = 0; i < kSc55EventsPerDrain; ++i) {
        if (c.ring.event_ring_failed != 0) {
            c.failed = 1;
            return;
        }
        if (c.ring.event_count == 0) return;
        const Sc55Event event = sc55_ring_event(c.ring, 0);
        if (event.time > c.clock || event.kind == kSc55SensingTimeout) return;
        const uint32_t result = sc55_controller_dispatch(c, event, 0);
        if (result == kSc55DispatchLater) return;
        if (result != kSc55DispatchConsumed) {
            c.ring.event_ring_failed = 1;
            c.failed = 1;
            return;
        }
        // The mask wraps the index correctly only for a power-of-two ring size.
        c.ring.event_head = (c.ring.event_head + 1) & (kSc55EventRingSize - 1);
        --c.ring.event_count;
    }
}

void sc55_controller_tick(Sc55Controller& c) {
    if (sc55_controller_stopped(c)) return;
    Sc55VoiceControl& v = c.voice_control;
    if (sc55_voice_start_in_progress(v) && !deadlineAhead(c)) {
        v.voice_step_deadline_armed = 0;
        if (sc55_voice_write_step(c) == 1) {
            // The next grid point counted from the start of the update period. On a grid point it
            // is a full grid away, so the deadline is always ahead of the clock.
            v.voice_step_deadline = c.clock + kSc55VoiceStepGrid - (v.update_phase % kSc55VoiceStepGrid);
            v.voice_step_deadline_armed = 1;
        }
    }
    if (!sc55_damp_step(c)) {
        c.failed = 1;
        return;
    }
    sc55_part_work(c);
    if (sc55_controller_stopped(c)) return;
    if (!sc55_reported_voices(c)) {
        c.failed = 1;
        return;
    }
    // With commands queued and nothing in progress the tick ends here; moreWorkWaits sees the
    // queue, so the next tick comes one sample later.
    if (v.command_count != 0 && v.pending_note.active == 0 && !sc55_voice_requests_pending(v) &&
        !sc55_voice_start_in_progress(v) && c.reset_pending == 0) {
        return;
    }
    if (sc55_effects_and_voices(c) == 4) {
        c.failed = 1;
        return;
    }
    if (c.reset_pending != 0) sc55_reset_step(c);
}
