/*
 * Creates and resets the controller, changes its partial count and queues incoming MIDI in two
 * rings, one of bytes and one of records giving each message's time and length. A reset brings the
 * generator and the part memory to their starting state and then applies the queued commands
 * directly. A new partial count rebuilds both free lists and purges the generator's pending
 * partial items.
 */
#include "synth/cm64/la/la_controller.hpp"

#include <cstring>

#include "synth/cm64/la/la_command_schedule.hpp"
#include "synth/cm64/la/la_partial_envelopes.hpp"
#include "synth/cm64/la/la_registers.hpp"
#include "synth/cm64/la/la_synth_reset.hpp"

namespace {

// Zero counts make the old ring contents unreachable, so the buffers are not wiped. The dropped,
// reset and forced-wait counters and the running status compression setting are left alone and
// survive a reset.
void clearInput(LaController& c) {
    c.time = 0;
    c.input_block = 0;
    c.input_read = 0;
    c.input_pending = 0;
    c.record_read = 0;
    c.records_pending = 0;
    c.byte_phase = 0;
    c.last_byte_time = 0;
    c.byte_taken = 0;
    c.record_bytes_taken = 0;
    c.input_running_status = 0;
    c.newest_time = 0;
    c.message_read = c.message_count = c.message_write = 0;
    c.parser_status = c.parser_data_count = 0;
    c.parser_data[0] = c.parser_data[1] = 0;
    c.in_sysex = 0;
    c.sysex_start = c.sysex_length = 0;
    c.sensing = 0;
    c.ready_read = c.ready_count = 0;
    c.sysex_size = 0;
    c.service_cursor = 0;
}

// Applies the reset's commands at once, in order; the master gain jumps to its value instead of ramping.
void applyResetCommands(LaController& c) {
    LaSynth& synth = *c.synth;
    LaCommandQueue& queue = *c.memory->queue;
    for (uint64_t k = 0; k < queue.count; ++k) {
        const LaSynthCommand& command = queue.commands[k];
        if (synth.observer) synth.observer->command(synth.observer, 0, kLaFromMessage, &command);
        if (command.alternative == kLaCommandMasterGain) {
            // Payload 0 gives full gain 1.0, 51 gives 0.8 and 255 gives 0.
            synth.master_gain = synth.master_gain_now = 1.0f - float(command.payload[0]) / 255.0f;
        } else {
            la_synth_apply_command(synth, command);
        }
    }
    queue.count = 0;
}

bool inNoteList(const LaControllerState& s, int slot) {
    for (int part = 0; part < kLaPartCount; ++part) {
        for (uint8_t n = s.part[part].note_head; n != kLaListEnd; n = s.notes.next[n]) {
            if (n == slot) return true;
        }
    }
    return false;
}

uint8_t freeLink(int position, bool pair) {
    return uint8_t(position | (pair ? kLaPairFlag : 0));
}

// Free singles (a free partial whose partner is taken) first, then the free pairs.
void rebuildFreePartials(LaControllerState& s) {
    LaPartialLinks& links = s.links;
    const int n = s.partial_count;
    // The pointer names the place where the next link is to be written, starting at the list head,
    // so an empty list gets its end marker in the head without a special case.
    uint8_t* link = &links.free_head;
    int count = 0;
    for (int p = 0; p < n; ++p) {
        // Links are indexed by twice the partial number, so flipping bit 1 finds the partner:
        // partial 5 is at 10 and its partner, partial 4, at 8.
        const int x = 2 * p;
        const int partner = x ^ 2;
        if (links.state[x] == kLaLinkFree && links.state[partner] != kLaLinkFree) {
            *link = freeLink(x, false);
            link = &links.next[x];
            ++count;
        }
    }
    for (int p = 0; p + 1 < n; p += 2) {
        const int x = 2 * p;
        if (links.state[x] != kLaLinkFree || links.state[x + 2] != kLaLinkFree) continue;
        *link = freeLink(x, true);
        // Only the link that enters a pair carries the pair flag; inside the pair the first half
        // points plainly to the second, and the list goes on from there.
        links.next[x] = uint8_t(x + 2);
        link = &links.next[x + 2];
        count += 2;
    }
    *link = kLaListEnd;
    links.free_count = uint8_t(count);
}

void rebuildFreeNoteSlots(LaControllerState& s) {
    uint8_t* link = &s.notes.free_head;
    uint8_t previous = kLaListEnd;
    for (int slot = 0; slot < s.partial_count; ++slot) {
        // A slot still in some part's note list must stay out of the free list, or it could be
        // handed out twice.
        if (inNoteList(s, slot)) continue;
        *link = uint8_t(slot);
        s.notes.previous[slot] = previous;
        previous = uint8_t(slot);
        link = &s.notes.next[slot];
    }
    *link = kLaListEnd;
}

// Compacts the items in place, so the kept ones stay in their order. The test relies on the enum
// numbering partial commands below kLaCommandGroupWrite.
void purgePartialItems(LaSynth& synth) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < synth.item_count; ++i) {
        if (synth.items[i].alternative >= kLaCommandGroupWrite) synth.items[kept++] = synth.items[i];
    }
    synth.item_count = kept;
    std::memset(synth.earliest, 0, sizeof synth.earliest);
    std::memset(synth.last_due, 0, sizeof synth.last_due);
    std::memset(synth.ramp_issue, 0, sizeof synth.ramp_issue);
    synth.deferred_mask = 0;
    for (LaPartialBank& bank : synth.bank) {
        for (int p = 0; p < kLaPartialsPerBank; ++p) la_pitch_write(bank, p, 0xFFFF);
    }
}

}  // namespace

// The controller keeps plain pointers to the memory and the generator, so both must outlive it.
// The counters are set here because the reset at the end does not touch them.
void la_controller_create(LaController& c, LaPartMemory& memory, LaSynth& synth) {
    c.memory = &memory;
    c.synth = &synth;
    c.input_bytes.assign(kLaInputBytes, 0);
    c.input_records.assign(kLaInputRecords, LaInputRecord{});
    c.messages.assign(kLaMessageRecords, LaMessage{});
    c.message_bytes.assign(kLaMessageBytes + kLaSysexMax, 0);
    c.ready.assign(kLaMessageRecords, 0);
    c.running_status_compression = 1;
    c.dropped_messages = 0;
    c.reset_count = 0;
    c.forced_waits = 0;
    c.observer = nullptr;
    la_controller_reset(c);
}

void la_controller_reset(LaController& c) {
    clearInput(c);
    // The generator is reset before the queued commands are applied, so that its reset cannot undo
    // them. The attenuation is read last, from the state the memory reset has left.
    la_synth_reset(*c.synth);
    la_part_memory_reset(*c.memory);
    applyResetCommands(c);
    c.last_attenuation = la_master_attenuation(*c.memory->map, *c.memory->state);
}

void la_controller_free(LaController& c) {
    c.input_bytes = {};
    c.input_records = {};
    c.messages = {};
    c.message_bytes = {};
    c.ready = {};
}

// Requests are held to 32..64: 20 becomes 32 and 100 becomes 64. The notes are cut while the old
// count still stands, and the purge follows the hand-over so that partial commands just handed
// over are dropped too.
void la_set_partial_count(LaController& c, int n) {
    n = n <= 32 ? 32 : (n > 64 ? 64 : n);
    LaControllerState& s = *c.memory->state;
    if (n == s.partial_count) return;
    la_kill_all_partials(c);
    s.partial_count = n;
    rebuildFreePartials(s);
    rebuildFreeNoteSlots(s);
    la_hand_over_queue(c, c.time, kLaFromMessage);
    purgePartialItems(*c.synth);
    if (c.service_cursor >= n) c.service_cursor = 0;
}

bool la_controller_input(LaController& c, uint64_t time, const uint8_t* bytes, uint32_t length) {
    if (length == 0) return true;
    // Both rings are checked before anything is written, so a message is taken whole or not at
    // all.
    if (c.records_pending >= kLaInputRecords || c.input_pending + length > kLaInputBytes) {
        ++c.dropped_messages;
        return false;
    }
    // The uint16_t cast wraps the index at the ring's 65536 bytes: 65535 is followed by 0.
    for (uint32_t i = 0; i < length; ++i) c.input_bytes[uint16_t(c.input_read + c.input_pending + i)] = bytes[i];
    c.input_pending += length;
    c.input_records[(c.record_read + c.records_pending) % kLaInputRecords] = {time, length};
    ++c.records_pending;
    c.newest_time = time;
    return true;
}
