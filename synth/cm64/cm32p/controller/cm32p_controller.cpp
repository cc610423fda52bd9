/*
 * Models the firmware's main loop on a clock counted in cost units. cm32p_run_until takes steps
 * that parse one input byte or make an idle pass, and cm32p_spend charges their cost, stopping at
 * block boundaries so that cm32p_tick can service MIDI, the timer and voice events there. With
 * nothing due, cm32p_fast_forward_idle skips whole idle passes. Servicing voice events renders the
 * sound up to the current block, and the end of the run renders the rest.
 */
#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"

#include <algorithm>
#include <bit>

#include "synth/cm64/cm32p/controller/cm32p_effect_control.hpp"
#include "synth/cm64/cm32p/controller/cm32p_midi_parser.hpp"
#include "synth/cm64/cm32p/controller/cm32p_voice_control.hpp"

namespace {

// The cost of a step whose idle pass finds no ticks, releases or active voices. It must match what
// cm32p_run_until and cm32p_idle_pass charge, or skipped time would differ from stepped time.
constexpr uint32_t kIdlePassUnits = cm32p_cost::kStep + cm32p_cost::kIdleBase + cm32p_cost::kIdleTail;

uint64_t block_start_units(uint64_t time) {
    return time / kCm32pUnitsPerBlock * kCm32pUnitsPerBlock;
}

// A time already on a boundary stays there; one unit later gives the next boundary.
uint64_t boundary_at_or_after(uint64_t units) {
    return (units + kCm32pUnitsPerBlock - 1) / kCm32pUnitsPerBlock * kCm32pUnitsPerBlock;
}

// The receive interrupt: one byte into the input buffer.
void push_input(Cm32pController& c, uint8_t b) {
    Cm32pPartState& s = *c.state;
    // One place stays unused so that equal read and write positions mean empty. The positions wrap
    // as 16-bit numbers.
    if (uint16_t(s.input_write + 1) == s.input_read) {
        s.input_overflow = 1;
        ++c.sound->input_bytes_dropped;
    } else if (b <= 0xF7) {
        s.input_buffer[s.input_write] = b;
        s.input_write = uint16_t(s.input_write + 1);
    } else if (b == 0xFE) {
        // Active sensing is noted here and not buffered; the other bytes above 0xF7 are ignored.
        s.sensing_enabled = 1;
    }
    // Any byte restarts the countdown, even one that was dropped or ignored.
    s.sensing_countdown = kCm32pSensingRestart;
}

void service_midi(Cm32pController& c, Cm32pClock& clock, uint64_t block) {
    uint64_t due = 0;
    uint8_t b = 0;
    while (cm32p_midi_ring_next_byte(*c.midi_ring, block + 1, due, b)) {
        // A byte is late when it was due before the last block already serviced.
        if (c.last_block > due) ++c.late_bytes;
        // The cost is added directly; cm32p_spend would call back into this servicing.
        clock.time += cm32p_cost::kByteReceive;
        push_input(c, b);
    }
    c.last_block = std::max(c.last_block, block);
}

void service_timer(Cm32pController& c, Cm32pClock& clock, uint64_t block_units) {
    Cm32pPartState& s = *c.state;
    // Several ticks may be due after a long step. next_tick moves by whole periods from its old
    // value, so lateness does not add up.
    while (c.next_tick <= block_units) {
        s.pending_ticks = uint8_t(s.pending_ticks + 1);
        const bool odd = s.dsp_control[0].tick_count & 1;
        for (Cm32pDspControl& control : s.dsp_control) control.tick_count = uint8_t(control.tick_count + 1);
        // Active sensing counts every second tick.
        if (odd) {
            if (s.sensing_countdown != 0) {
                --s.sensing_countdown;
            } else if (s.sensing_enabled) {
                // The timeout is raised once and sensing stays off until another 0xFE arrives; the
                // next idle pass acts on it.
                s.sensing_enabled = 0;
                s.sensing_timeout = 1;
            }
        }
        c.next_tick += kCm32pTickPeriod;
        clock.time += cm32p_cost::kTimerTick;
    }
}

void service_voice_events(Cm32pController& c, Cm32pClock& clock, uint64_t block) {
    Cm32pSound& sound = *c.sound;
    while (sound.sample_clock < block) cm32p_render_block(sound);
    uint64_t e = sound.pending_event_mask | sound.event_mask;
    sound.event_mask = 0;
    if (sound.second_event_due <= clock.time / kCm32pUnitsPerSample) {
        e |= sound.second_event_mask;
        sound.second_event_mask = 0;
    }
    // An event on a watched voice is handled now and again at the next service. With bit 3 in both
    // e and watch_mask, pending_event_mask becomes 8 and the watch bit is cleared, so the repeat
    // is not kept again unless the voice is watched anew.
    sound.pending_event_mask = e & sound.watch_mask;
    sound.watch_mask &= ~e;
    // Clearing the lowest set bit each turn handles the voices in ascending order.
    for (uint64_t m = e; m != 0; m &= m - 1) cm32p_voice_event(*c.state, clock, std::countr_zero(m));
}

// Something in the sound could still raise an event: an envelope on its way or an event waiting.
bool sound_busy(const Cm32pSound& sound) {
    for (const Cm32pPcmGenerator& g : sound.generators) {
        for (uint32_t m = g.key_on; m != 0; m &= m - 1) {
            if (g.step_count[size_t(std::countr_zero(m))] != kCm32pNever) return true;
        }
    }
    return sound.event_mask || sound.second_event_mask || sound.pending_event_mask;
}

// Lets time pass block by block until the listed voices are free. Numbers from kCm32pAllVoices up
// count as free, and an empty list gets a single tick.
void wait_free(Cm32pClock& clock, uint32_t sources, std::span<const uint8_t> voices) {
    Cm32pController& c = *clock.owner;
    const auto all_free = [&] {
        return std::all_of(voices.begin(), voices.end(), [&](uint8_t v) {
            return v >= kCm32pAllVoices || c.state->voice_state[v] == kCm32pVoiceFree;
        });
    };
    for (int advances = 0;; ++advances) {
        cm32p_tick(c, clock, sources);
        if (voices.empty() || all_free()) return;
        // When the sound can raise no further event, waiting would not free a voice; the block
        // limit ends the wait in the other cases. Callers can therefore return with voices still
        // busy, and wait_giveups counts it.
        if (!sound_busy(*c.sound) || advances >= kCm32pMaxWaitBlocks) {
            ++c.wait_giveups;
            return;
        }
        // Servicing works on block starts, so time jumps straight to the next one.
        clock.time = block_start_units(clock.time) + kCm32pUnitsPerBlock;
    }
}

void release_pending_voices(Cm32pPartState& s, Cm32pClock& clock) {
    for (int v = kCm32pAllVoices - 1; v >= 0; --v) {
        if (!(s.release_mask >> v & 1)) continue;
        // A countdown of 3 takes three passes: 3 to 2, 2 to 1, then the release. Values 0 and 1
        // release at once.
        if (s.release_countdown[size_t(v)] >= 2) {
            --s.release_countdown[size_t(v)];
            continue;
        }
        s.release_mask &= ~(uint64_t(1) << v);
        s.release_pending[size_t(v)] = 0;
        const uint8_t state = s.voice_state[size_t(v)];
        // A voice in another state just loses its release request.
        if (state >= kCm32pVoiceAttack && state <= kCm32pVoiceSustain) {
            s.voice_state[size_t(v)] = kCm32pVoiceRelease;
            s.active_mask |= uint64_t(1) << v;
            cm32p_voice_release(s, clock, v);
        }
    }
}

void run_sequencers(Cm32pPartState& s, Cm32pClock& clock) {
    for (int u = 0; u < 2; ++u) {
        // Both DSPs share the sequencer_writes buffer, so the first one's writes are sent before
        // the second step refills it.
        Cm32pWriteList list{s.sequencer_writes, 0, &s.dsp_control[size_t(u)].write_overflow};
        const uint32_t n = cm32p_dsp_sequencer_step(s.dsp_control[size_t(u)], list);
        for (uint32_t k = 0; k < n && k < list.count; ++k) {
            // Only the first DSP's writes cost the firmware time.
            if (u == 0)
                cm32p_spend(clock, n < 5 ? cm32p_cost::kDspWriteFew : cm32p_cost::kDspWriteMany, kCm32pAllSources);
            cm32p_sound_write(*s.sound, clock.time, 0, s.sequencer_writes[k], u);
        }
    }
}

// Voices outside active_mask are not looked at, so their ramps do not keep the firmware from being
// idle.
bool ramps_settled(const Cm32pPartState& s) {
    for (uint64_t m = s.active_mask; m != 0; m &= m - 1) {
        const size_t v = size_t(std::countr_zero(m));
        if (s.ramp_a[v] != s.ramp_a_target[v] || s.ramp_b[v] != s.ramp_b_target[v]) return false;
    }
    return true;
}

}  // namespace

void cm32p_controller_reset(Cm32pController& c) {
    c.max_overshoot = 0;
    c.wait_giveups = 0;
    c.late_bytes = 0;
    c.steps = 0;
    c.idle_skipped = 0;
    c.clock.owner = &c;
    c.clock.time = 0;
    c.last_block = 0;
    // The tick schedule restarts with the clock; an old next_tick would lie far ahead of time 0.
    c.next_tick = kCm32pFirstTick;
}

void cm32p_tick(Cm32pController& c, Cm32pClock& clock, uint32_t sources) {
    if (!(sources & kCm32pServicing)) return;
    // The block is fixed before servicing adds its costs to the clock, so the three services work
    // on the same block.
    const uint64_t block_units = block_start_units(clock.time);
    const uint64_t block = block_units / kCm32pUnitsPerBlock * kCm32pBlock;
    if (sources & kCm32pSourceMidi) service_midi(c, clock, block);
    if (sources & kCm32pSourceTimer) service_timer(c, clock, block_units);
    if (sources & kCm32pSourceVoiceEvents) service_voice_events(c, clock, block);
}

// Cost is paid in pieces that end at the block boundary, each followed by a service. The remainder
// is measured afresh each turn because servicing moves the clock too. A cost of 0 still services
// once.
void cm32p_spend(Cm32pClock& clock, uint32_t units, uint32_t sources) {
    do {
        const uint32_t piece =
            uint32_t(std::min<uint64_t>(units, kCm32pUnitsPerBlock - clock.time % kCm32pUnitsPerBlock));
        clock.time += piece;
        cm32p_tick(*clock.owner, clock, sources);
        units -= piece;
    } while (units > 0);
}

// True when an idle pass would find no input, ticks, releases, sensing timeout, sequencer work or
// moving ramps. cm32p_run_until relies on this before skipping passes.
bool cm32p_firmware_idle(const Cm32pController& c) {
    const Cm32pPartState& s = *c.state;
    if (s.input_read != s.input_write || s.pending_ticks || s.accumulated_ticks || s.release_mask) return false;
    if (s.sensing_timeout) return false;
    for (const Cm32pDspControl& control : s.dsp_control) {
        if (control.seq_state != 0 || (control.seq_flags & 3) != 0) return false;
    }
    return ramps_settled(s);
}

void cm32p_idle_pass(Cm32pPartState& s, Cm32pClock& clock) {
    // Both counts are taken before any time is spent, since cm32p_spend can run the timer and add
    // ticks; the cost and the branch below then agree.
    const uint8_t new_ticks = s.pending_ticks;
    const uint8_t accumulated = s.accumulated_ticks;
    cm32p_spend(clock, cm32p_cost::kReleasePending * uint32_t(std::popcount(s.release_mask)), kCm32pAllSources);
    release_pending_voices(s, clock);
    cm32p_spend(clock,
                new_ticks     ? cm32p_cost::kIdleNewTicks
                : accumulated ? cm32p_cost::kIdleAccumulated
                              : cm32p_cost::kIdleBase,
                kCm32pAllSources);
    if (s.sensing_timeout) {
        s.sensing_timeout = 0;
        cm32p_release_all(s);
    }
    if (new_ticks) {
        // The live count is added rather than new_ticks, so ticks that arrived during the spending
        // above are not lost when it is cleared.
        s.accumulated_ticks = uint8_t(s.accumulated_ticks + s.pending_ticks);
        s.pending_ticks = 0;
    } else if (accumulated) {
        // Modulation waits for a pass that began without new ticks, so ticks are gathered in one
        // pass and worked off in a later one.
        cm32p_modulation_pass(s, clock);
    }
    cm32p_ramp_pass(s, clock);
    cm32p_spend(clock, cm32p_cost::kIdleTail, kCm32pAllSources);
    run_sequencers(s, clock);
}

bool cm32p_fast_forward_idle(Cm32pController& c, uint64_t target) {
    Cm32pClock& clock = c.clock;
    // Servicing sees time rounded down to a block, so a tick takes effect at the first boundary at
    // or after it. MIDI times are rounded up the same way.
    uint64_t next_event = boundary_at_or_after(c.next_tick);
    uint64_t due = 0;
    if (cm32p_midi_ring_next_time(*c.midi_ring, due)) {
        next_event = std::min(next_event, boundary_at_or_after(due * kCm32pUnitsPerSample));
    }
    // A busy sound can raise an event in the next block, so the jump aims no further than that
    // boundary.
    if (sound_busy(*c.sound)) next_event = std::min(next_event, block_start_units(clock.time) + kCm32pUnitsPerBlock);
    if (next_event <= clock.time) return false;
    const uint64_t pass =
        kIdlePassUnits + uint64_t(cm32p_cost::kRampVoice) * uint64_t(std::popcount(c.state->active_mask));
    // Rounds up to whole passes: 250 units ahead with a pass of 100 gives 3. The clock lands at or
    // just past the time, where stepping would have put it.
    const auto passes_to = [&](uint64_t t) { return t > clock.time ? (t - clock.time + pass - 1) / pass : 0; };
    const uint64_t n = std::min(passes_to(target), passes_to(next_event));
    // False sends the caller on to an ordinary step; true without moving the clock would loop for
    // ever.
    if (n == 0) return false;
    clock.time += n * pass;
    c.idle_skipped += n;
    return true;
}

void cm32p_wait_voices_free(Cm32pClock& clock, uint32_t sources, std::span<const uint8_t> voices) {
    wait_free(clock, sources, voices);
}

void cm32p_wait_pair_free(Cm32pClock& clock, uint32_t sources, std::span<const uint8_t> voices) {
    wait_free(clock, sources, voices);
}

void cm32p_run_until(Cm32pController& c, uint64_t t) {
    const uint64_t target = t * kCm32pUnitsPerSample;
    Cm32pClock& clock = c.clock;
    Cm32pPartState& s = *c.state;
    while (clock.time < target) {
        ++c.steps;
        // Due input and ticks are taken in before the idle test, which would otherwise skip past
        // them.
        cm32p_tick(c, clock, kCm32pAllSources);
        if (cm32p_firmware_idle(c) && cm32p_fast_forward_idle(c, target)) continue;
        cm32p_spend(clock, cm32p_cost::kStep, kCm32pAllSources);
        // Tested after the step's cost is spent, because bytes can arrive during it.
        if (s.input_read == s.input_write) {
            cm32p_idle_pass(s, clock);
        } else {
            cm32p_parse_byte(s, clock);
        }
    }
    // A step is not cut short, so the clock may end past the target; the next call carries on from
    // there.
    c.max_overshoot = std::max(c.max_overshoot, clock.time - target);
    while (c.sound->sample_clock < t) cm32p_render_block(*c.sound);
}
