/*
 * Runs the controller in step with the generator, one block at a time: due input bytes go to the
 * parser, and generator events become commands that are applied or deferred. Each step takes the
 * time t, adds what its work costs and returns the result, so a caller must carry that value into
 * the next step. The wait for a slot's partials renders a block, services its events, then takes
 * its input, in that order. Event servicing leaves the shared command queue empty.
 */
#include "synth/cm64/la/la_block_service.hpp"

#include <algorithm>

#include "synth/cm64/la/la_block_render.hpp"
#include "synth/cm64/la/la_command_schedule.hpp"
#include "synth/cm64/la/la_midi_input.hpp"
#include "synth/cm64/la/la_partial_envelopes.hpp"
#include "synth/cm64/la/la_partial_events.hpp"

namespace {

constexpr uint64_t kStatusByteCost = 193;
constexpr uint64_t kDataByteCost = 218;
constexpr int kMaxEventPasses = 8;

// Costs of a generator-event service by its result and the commands it queued.
uint64_t eventCost(uint32_t result, uint8_t commands) {
    switch (result) {
        case 0:
            return 147;
        case 1:
            return 62;
        case 2:
            return 382;
        case 4:
            return 603;
        case 28:
            return commands <= 3 ? 634 : (commands == 4 ? 970 : 673);
        default:
            // The order of these tests decides mixed results: 6 has bits 4 and 2 and costs 603, 10
            // has bits 8 and 2 and costs 382. 28 also has bit 4, so it needs its own case above.
            if (result & 4) return 603;
            if (result & 2) return 382;
            if (result & 8) return 634;
            return 603;
    }
}

// Appends the ready time of every message the parser stored since the ring was last in step.
void noteReadyTimes(LaController& c, uint64_t ready, bool reset) {
    // After a reset the loop below stamps afresh whatever messages are still stored, which keeps
    // both counts equal.
    if (reset) c.ready_read = c.ready_count = 0;
    while (c.ready_count < c.message_count) {
        c.ready[(c.ready_read + c.ready_count) % kLaMessageRecords] = ready;
        ++c.ready_count;
    }
}

}  // namespace

uint64_t la_take_input(LaController& c, uint64_t t) {
    const uint64_t block = c.synth->sample_clock;
    // The block number is stored plus one, so 0 stands for no block. A second call within the same
    // block changes nothing.
    if (c.input_block == block + 1) return t;
    c.input_block = block + 1;
    const uint64_t begin = block * kLaUnitsPerSample;
    const uint64_t end = begin + kLaUnitsPerBlock;
    while (c.records_pending > 0) {
        if (la_peek_input_time(c) * kLaUnitsPerSample >= end) break;
        const LaInputByte in = la_next_input_byte(c);
        const uint64_t at = in.time * kLaUnitsPerSample;
        if (c.observer) c.observer->byte_taken(c.observer, at, in.byte);
        const uint64_t cost = (in.byte & 0x80) ? kStatusByteCost : kDataByteCost;
        bool reset = false;
        la_parse_byte(c, in.byte, reset);
        // Ready time counts from the byte's arrival, not from t, which may already run later.
        noteReadyTimes(c, at + cost, reset);
        t += cost;
    }
    // Adds the cost of each period boundary the block crosses. A block from 12000 to 13000 would
    // cross 12494 once and add 92.
    t += ((end >> 19) - (begin >> 19)) * 73 + (end / 12494 - begin / 12494) * 92 + (end / 39998 - begin / 39998) * 184;
    return t;
}

uint64_t la_service_event(LaController& c, uint64_t t, const LaSynthEvent& first) {
    LaSynth& synth = *c.synth;
    LaCommandQueue& queue = *c.memory->queue;
    LaSynthEvent event = first;
    for (int pass = 0; pass < kMaxEventPasses; ++pass) {
        if (c.observer) c.observer->event(c.observer, t, event.key, event.code, synth.sample_clock * kLaUnitsPerSample);
        const int bank = event.partial >> 5;
        const uint64_t before = queue.count;
        const uint32_t result = la_service_generator_event(c, event.code, bank);
        const uint8_t produced = uint8_t(queue.count - before);
        t += eventCost(result, produced);
        for (uint64_t k = 0; k < queue.count; ++k) la_apply_or_defer(synth, t, queue.commands[k]);
        queue.count = 0;
        // A deferred command has not reached the partial yet, so its next event cannot be worked
        // out now.
        if (produced == 0 || (synth.deferred_mask >> event.partial & 1)) break;
        const LaNextEvent next = la_partial_next_event(synth.bank[bank], event.partial & 31);
        // Keys count 32 per sample: at clock 100 only a key below 3232 is serviced in this call.
        if (next.key >= synth.sample_clock * 32 + 32) break;
        event = {next.key, next.code, event.partial};
    }
    return t;
}

uint64_t la_wait_partials(LaController& c, uint64_t t, int slot) {
    LaControllerState& s = *c.memory->state;
    LaSynth& synth = *c.synth;
    const uint64_t entry = t;
    auto slotBusy = [&] { return s.notes.first_partial[slot] != kLaListEnd; };
    while (slotBusy() && t - entry <= 4000000) {
        // The rings hold 8192 samples: rendering further ahead would drop the sound before the wait.
        if (synth.ring_fill + kLaBlockSamples > kLaRingSamples - kLaBlockSamples) break;
        const LaBlockEvents events = la_synth_render_block(synth);
        t = std::max(t, synth.sample_clock * kLaUnitsPerSample);
        for (int i = 0; i < events.count; ++i) t = la_service_event(c, t, events.events[i]);
        t = la_take_input(c, t);
        if (!slotBusy()) return t;
    }
    if (!slotBusy()) return t;
    int guard = 0;
    for (uint8_t x = s.notes.first_partial[slot]; x < 2 * kLaMaxPartials && guard < kLaMaxPartials; ++guard) {
        // The link is read before the kill, which may change the list.
        const uint8_t next = s.links.next[x];
        la_kill_partial(c, x / 2);
        x = slotBusy() ? next : kLaListEnd;
    }
    LaCommandQueue& q = *c.memory->queue;
    for (uint64_t k = 0; k < q.count; ++k) la_apply_or_defer(synth, t, q.commands[k]);
    q.count = 0;
    ++c.forced_waits;
    return t;
}
