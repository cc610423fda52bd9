/*
 * Decides when a command reaches the generator: at once, or as a stored item due at a sample time.
 * Messages go through the scheduling path, which places a command no earlier than the next block;
 * event commands are applied directly unless their partial must wait. Both paths share the
 * per-partial earliest and last_due times, which keep the commands of one partial in order.
 */
#include "synth/cm64/la/la_command_schedule.hpp"

#include <algorithm>
#include <cstring>

#include "synth/cm64/la/la_registers.hpp"

namespace {

bool isPartialCommand(const LaSynthCommand& c) {
    return c.alternative < kLaCommandGroupWrite;
}

void tell(LaSynth& synth, uint64_t time, uint8_t kind, const LaSynthCommand& command) {
    if (synth.observer) synth.observer->command(synth.observer, time, kind, &command);
}

void appendItem(LaSynth& synth, uint64_t time, uint64_t due, const LaSynthCommand& command, uint8_t deferred) {
    LaSynthItem& item = synth.items[synth.item_count++];
    item.time = time;
    item.due = due;
    std::memcpy(item.payload, command.payload, sizeof item.payload);
    item.alternative = command.alternative;
    item.spare = command.spare;
    item.deferred = deferred;
}

}  // namespace

void la_schedule_command(LaSynth& synth, uint64_t time, uint8_t kind, const LaSynthCommand& command) {
    tell(synth, time, kind, command);
    // The observer has been told already, so it also sees commands that are dropped here.
    if (synth.item_count >= kLaSynthItemCapacity) {
        ++synth.dropped_items;
        return;
    }
    // Rounds up to the start of the next block: any time within block 3 gives sample 128. The
    // clock is the lower bound for times that lie behind it.
    uint64_t due = std::max(synth.sample_clock, time / kLaUnitsPerBlock * kLaBlockSamples + kLaBlockSamples);
    uint8_t deferred = 0;
    if (isPartialCommand(command)) {
        const int p = command.payload[0] & 63;
        due = std::max({due, synth.earliest[p], synth.last_due[p]});
        synth.last_due[p] = due;
        if (command.alternative <= kLaCommandRamp1) synth.ramp_issue[command.alternative][p] = time;
        // Set after due is fixed, so the hold delays only the commands that follow.
        if (kind == kLaHoldPartial) synth.earliest[p] = due + kLaBlockSamples;
        if (kind == kLaFromEvent) {
            synth.deferred_mask |= uint64_t(1) << p;
            deferred = 1;
        }
    }
    appendItem(synth, time, due, command, deferred);
}

void la_hand_over_queue(LaController& controller, uint64_t time, uint8_t kind) {
    LaCommandQueue& queue = *controller.memory->queue;
    for (uint64_t k = 0; k < queue.count; ++k) la_schedule_command(*controller.synth, time, kind, queue.commands[k]);
    queue.count = 0;
}

uint64_t la_hand_over(LaController& controller, uint64_t time, uint32_t released) {
    LaCommandQueue& queue = *controller.memory->queue;
    const uint64_t cost = uint64_t(released) * 413;
    const uint64_t q = queue.count;
    if (q == 0) return time + cost;
    for (uint64_t k = 0; k < q; ++k) {
        // Spreads the cost without losing the remainder. Two released partials cost 826; three
        // commands then advance by 275, 275 and 276.
        time += (k + 1) * cost / q - k * cost / q;
        la_schedule_command(*controller.synth, time, kLaFromMessage, queue.commands[k]);
    }
    queue.count = 0;
    return time;
}

void la_apply_or_defer(LaSynth& synth, uint64_t time, const LaSynthCommand& command) {
    tell(synth, time, kLaFromEvent, command);
    if (isPartialCommand(command)) {
        const int p = command.payload[0] & 63;
        const uint64_t waitUntil = std::max(synth.earliest[p], synth.last_due[p]);
        // An earlier command still pending, or a hold, makes this one wait too; applying it now
        // would overtake them.
        if (waitUntil > synth.sample_clock) {
            if (synth.item_count >= kLaSynthItemCapacity) {
                ++synth.dropped_items;
                return;
            }
            const uint64_t due = std::max(synth.sample_clock, waitUntil);
            synth.last_due[p] = due;
            // This bit tells la_service_event to stop looking for further events of the partial.
            synth.deferred_mask |= uint64_t(1) << p;
            appendItem(synth, time, due, command, 1);
            return;
        }
    }
    la_synth_apply_command(synth, command);
}
