/*
 * Carries MIDI messages from the host to the LA part with their timing. Incoming bytes go into a
 * shared store while a queue keeps their offsets; scheduling turns queue entries into events
 * sorted by engine time, and the hand-over at each block start passes on those that are due. Queue
 * and events both refer to the store by offset, so compacting has to update both lists, and the
 * store is rewound only when both are empty.
 */
#include "synth/cm64/cm64_midi_queue.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "synth/cm64/cm64_module.hpp"
#include "synth/cm64/cm64_panel.hpp"
#include "synth/cm64/la/la_controller.hpp"

namespace {

// A Roland set to the LA part sent with command 42h is passed on as a data set (12h) when it is of this size.
constexpr uint32_t kRewriteMin = 10;
// Also the size of the copy buffer in cm64_midi_in, so a message that passes the check fits.
constexpr uint32_t kRewriteMax = 300;

// The length test comes first and guarantees that bytes 0 to 4 exist. Byte 2 is not compared.
bool is_command_42_to_la(const uint8_t* bytes, uint32_t length) {
    return length >= kRewriteMin && length <= kRewriteMax && bytes[0] == 0xF0 && bytes[1] == 0x41 && bytes[3] == 0x16 &&
           bytes[4] == 0x42;
}

uint32_t pending_messages(const Cm64Module& module) {
    return uint32_t(module.queue.size() + module.events.size());
}

// Stable insertion by position; the host's messages all carry 0, so this is usually a pass.
void sort_queue_by_position(std::vector<Cm64QueuedMessage>& queue) {
    for (size_t i = 1; i < queue.size(); ++i) {
        const Cm64QueuedMessage moving = queue[i];
        size_t j = i;
        for (; j > 0 && queue[j - 1].position > moving.position; --j) queue[j] = queue[j - 1];
        queue[j] = moving;
    }
}

// New events usually belong at the back; they move forward past later times only, so equal times keep their
// order of arrival.
void insert_event(std::vector<Cm64Event>& events, const Cm64Event& event) {
    events.push_back(event);
    size_t j = events.size() - 1;
    for (; j > 0 && events[j - 1].time > event.time; --j) events[j] = events[j - 1];
    events[j] = event;
}

void hand_to_la(LaPart& la, const uint8_t* bytes, uint32_t length, uint32_t offset_in_block) {
    // Times given to the controller never go backwards: with a last time of 1010, an event at
    // clock 1000 and offset 5 is passed on at 1010.
    const uint64_t t = std::max(la.last_event_time, la.sample_clock + offset_in_block);
    la.last_event_time = t;
    la_controller_input(*la.controller, t, bytes, length);
}

}  // namespace

void cm64_midi_in(const unsigned char* bytes, int length) {
    Cm64Module* module = cm64_active_module();
    if (length <= 0 || !bytes || !module) return;
    const uint32_t n = uint32_t(length);
    const uint8_t* message = bytes;
    std::array<uint8_t, kRewriteMax> rewritten;
    if (is_command_42_to_la(bytes, n)) {
        std::memcpy(rewritten.data(), bytes, n);
        // Changed in a copy, leaving the caller's bytes alone. A Roland checksum covers address
        // and data but not the command, so it stays valid.
        rewritten[4] = 0x12;
        message = rewritten.data();
    }
    cm64_queue_midi(*module, message, n, 0);
    cm64_panel_track_midi(message, n);
}

void cm64_queue_midi(Cm64Module& module, const uint8_t* bytes, uint32_t length, uint32_t position) {
    if (length == 0) return;
    // Compacting may swap the store and lower its fill, so both are read only after this call.
    if (pending_messages(module) >= kCm64MaxPending || !cm64_midi_store_compact(module, length)) {
        module.dropped_bytes += length;
        return;
    }
    std::memcpy(module.store.data() + module.store_fill, bytes, length);
    module.queue.push_back({position, uint32_t(module.store_fill), length});
    module.store_fill += length;
}

// With 65000 bytes filled, 600 more do not fit; if pending messages use only 2000, they are packed
// to the front and the fill becomes 2000. On false nothing has been changed.
bool cm64_midi_store_compact(Cm64Module& module, uint32_t length) {
    if (module.store_fill + length <= kCm64StoreBytes) return true;
    uint64_t used = 0;
    for (const Cm64Event& e : module.events) used += e.length;
    for (const Cm64QueuedMessage& q : module.queue) used += q.length;
    if (used + length > kCm64StoreBytes) return false;
    uint32_t fill = 0;
    auto move_bytes = [&](uint32_t& offset, uint32_t n) {
        // Copying into the spare store avoids overlap, as queue and event order need not match the
        // byte order in the store.
        std::memcpy(module.spare_store.data() + fill, module.store.data() + offset, n);
        offset = fill;
        fill += n;
    };
    for (Cm64Event& e : module.events) move_bytes(e.offset, e.length);
    for (Cm64QueuedMessage& q : module.queue) move_bytes(q.offset, q.length);
    module.store.swap(module.spare_store);
    module.store_fill = fill;
    return true;
}

void cm64_schedule_events(Cm64Module& module, uint32_t frames) {
    sort_queue_by_position(module.queue);
    for (const Cm64QueuedMessage& q : module.queue) {
        // Requires frames of at least 1. Later positions count as the chunk's last frame.
        const uint32_t p = std::min(q.position, frames - 1);
        const uint64_t f = module.frames_out + p - module.frames_base;
        // Output frames since the base are scaled to engine samples: at 48000 Hz out and 32000 Hz
        // inside, frame 96 becomes 64, plus the delay of 64 gives 128 after the clock base.
        const uint64_t time =
            module.clock_base + uint64_t(double(f) * kCm64EngineRate / module.output_rate) + kCm64EventDelay;
        insert_event(module.events, {time, q.offset, q.length});
    }
    module.queue.clear();
}

void cm64_hand_over_events(Cm64Module& module) {
    const uint64_t start = module.engine_clock;
    size_t taken = 0;
    // The events are sorted, so the first one not yet due ends the loop. For a block starting at
    // 128, events at 120 and 150 get offsets 0 and 22, and one at 160 waits for the next block.
    for (; taken < module.events.size() && module.events[taken].time < start + kCm64BlockSamples; ++taken) {
        const Cm64Event& e = module.events[taken];
        const uint32_t offset = e.time > start ? uint32_t(e.time - start) : 0;
        hand_to_la(*module.la, module.store.data() + e.offset, e.length, offset);
    }
    if (taken > 0) module.events.erase(module.events.begin(), module.events.begin() + std::ptrdiff_t(taken));
    if (module.events.empty() && module.queue.empty()) module.store_fill = 0;
}
