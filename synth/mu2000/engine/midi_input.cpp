/*
 * Turns the raw MIDI bytes of several ports into one queue of events ordered by due time. Each
 * accepted byte advances its port's wire clock and feeds that port's parser state; a completed
 * message takes its time from that clock and is sorted into a ring shared by the ports. SysEx
 * bodies lie apart in a byte store, and events refer to them by offset and length. Popping an
 * event gives up its claim on those bytes, so its body must be read before the next insertion.
 */
#include "synth/mu2000/engine/midi_input.hpp"

#include <algorithm>
#include <cstring>

namespace smu2000 {
namespace {

// Processing delays: every message is due 32 samples after its last bit; notes go ahead of that.
constexpr uint64_t wire_latency_units = 256000;
// Leads are in samples and must total less than the 32-sample delay, or the unsigned subtraction
// from the due time could wrap. Counted from the last bit, a note-off is due after 32 - 30 = 2
// samples, a note-on after 8 and a drum note-on after 5.
constexpr uint64_t note_off_lead = 30;
constexpr uint64_t note_on_lead = 24;
constexpr uint64_t drum_note_on_lead = 3;

struct channel_message {
    event_kind kind;
    uint8_t data1;
    uint8_t data2;
};

channel_message decode(uint8_t status, uint8_t d0, uint8_t d1) {
    switch (status & 0xF0) {
        case 0x80:
            return {event_kind::note_off, d0, 0};
        case 0x90:
            // A note-on with velocity 0 becomes a note-off here, before timing, so it also gets
            // the note-off lead.
            return d1 == 0 ? channel_message{event_kind::note_off, d0, 0} : channel_message{event_kind::note_on, d0, d1};
        case 0xA0:
            return {event_kind::poly_pressure, d0, d1};
        case 0xB0:
            return {event_kind::control_change, d0, d1};
        case 0xC0:
            return {event_kind::program_change, d0, 0};
        case 0xD0:
            return {event_kind::channel_pressure, d0, 0};
        default:
            return {event_kind::pitch_bend, d0, d1};
    }
}

int32_t message_length(uint8_t status) {
    return status >= 0xC0 && status <= 0xDF ? 1 : 2;
}

}  // namespace

midi_input::midi_input() : ring_(std::make_unique<ring_storage>()), store_(std::make_unique<store_storage>()) {}

void midi_input::receive_byte(uint8_t byte, int32_t port_number, uint64_t now, const drum_channel_test& drums) {
    if (port_number < 0 || port_number >= midi_port_count || byte >= 0xF8) return;
    uint64_t& clock = port_clock_[static_cast<size_t>(port_number)];
    // Bytes sharing the same `now` line up one byte time apart: three of them end 1, 2 and 3 byte
    // times after it. After a pause the clock jumps forward to `now`; it never runs backwards.
    clock = std::max(clock, now * wire_units_per_sample) + wire_units_per_byte;
    midi_port& port = ports_[static_cast<size_t>(port_number)];
    if (byte < 0x80) {
        receive_data_byte(port, byte, port_number, drums);
    } else if (byte == 0xF0) {
        port.sysex_length = 0;
        port.in_sysex = 1;
    } else if (byte == 0xF7) {
        if (port.in_sysex) {
            queue_sysex(port_number, std::span<const uint8_t>(port.sysex.data(), port.sysex_length), clock);
        }
        port.in_sysex = 0;
    } else if (byte < 0xF0) {
        port.running_status = byte;
        port.data_count = 0;
        // A channel status inside a SysEx discards the unfinished body without queueing it.
        port.in_sysex = 0;
    }
}

void midi_input::receive_data_byte(midi_port& port, uint8_t byte, int32_t port_number,
                                   const drum_channel_test& drums) {
    if (port.in_sysex) {
        if (port.sysex_length < sysex_body_limit) {
            port.sysex[port.sysex_length++] = byte;
        } else {
            // One byte past the limit abandons the whole message, so its closing F7 queues
            // nothing.
            port.in_sysex = 0;
            ++drops_.sysex_too_long;
        }
        return;
    }
    if (port.running_status == 0) return;
    port.data[static_cast<size_t>(port.data_count++)] = byte;
    if (port.data_count < message_length(port.running_status)) return;
    // The status stays in force, so 90 3C 40 3E 40 yields two note-ons.
    port.data_count = 0;
    const channel_message m = decode(port.running_status, port.data[0], port.data[1]);
    // Ports get 16 channels each: status 93 on port 1 gives channel 19.
    const auto channel = static_cast<uint8_t>(port_number * 16 + (port.running_status & 0x0F));
    queue_event(m.kind, channel, m.data1, m.data2, port_clock_[static_cast<size_t>(port_number)], drums);
}

void midi_input::queue_sysex(int32_t port, std::span<const uint8_t> body, uint64_t wire_time) {
    timed_event event;
    event.time = (wire_time + wire_latency_units) / wire_units_per_sample;
    event.kind = event_kind::sysex;
    // For SysEx this field carries the port number, not a channel.
    event.channel = static_cast<uint8_t>(port);
    insert(event, body.subspan(0, std::min<size_t>(body.size(), sysex_body_limit)));
}

void midi_input::queue_event(event_kind kind, uint8_t channel, uint8_t data1, uint8_t data2, uint64_t wire_time,
                             const drum_channel_test& drums) {
    timed_event event;
    event.time = (wire_time + wire_latency_units) / wire_units_per_sample;
    if (kind == event_kind::note_off) event.time -= note_off_lead;
    if (kind == event_kind::note_on) {
        event.time -= note_on_lead;
        if (drums.any_drum_part(channel)) event.time -= drum_note_on_lead;
    }
    event.kind = kind;
    event.channel = channel;
    event.data1 = data1;
    event.data2 = data2;
    insert(event, {});
}

void midi_input::insert(timed_event event, std::span<const uint8_t> body) {
    if (ring_count_ == event_ring_size) {
        ++drops_.ring_full;
        return;
    }
    const auto length = static_cast<uint32_t>(body.size());
    // Compaction costs a sort and moves, so it runs only when the tail lacks room; the same test
    // afterwards decides whether the event is dropped.
    if (sysex_used_ + length > sysex_store_size) compact_store();
    if (sysex_used_ + length > sysex_store_size) {
        ++drops_.store_full;
        return;
    }
    if (length > 0) std::memcpy(store_->bytes.data() + sysex_used_, body.data(), length);
    event.sysex_offset = sysex_used_;
    event.sysex_length = length;
    sysex_used_ += length;
    uint32_t slot = ring_count_;
    // The strict comparison keeps events of equal time in arrival order. Inserting 15 into 10, 20,
    // 20 shifts both 20s up one slot.
    while (slot > 0 && at(slot - 1).time > event.time) {
        at(slot) = at(slot - 1);
        --slot;
    }
    at(slot) = event;
    ++ring_count_;
}

// Moves the bodies of the queued SysEx events to the front of the store, in store order, so that the space of
// bodies already consumed is free again.
void midi_input::compact_store() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < ring_count_; ++i) {
        if (at(i).sysex_length > 0) ring_->order[n++] = i;
    }
    const auto order = std::span<uint32_t>(ring_->order.data(), n);
    // The ring is in time order, which can differ from store order. Moving bodies by ascending
    // offset keeps each destination at or below its source, so no body still waiting is
    // overwritten. With 20 bytes at 10 and 5 at 30, they move to 0 and 20, leaving 25 used.
    std::ranges::sort(order, [this](uint32_t a, uint32_t b) { return at(a).sysex_offset < at(b).sysex_offset; });
    uint32_t used = 0;
    for (uint32_t i : order) {
        timed_event& event = at(i);
        std::memmove(store_->bytes.data() + used, store_->bytes.data() + event.sysex_offset, event.sysex_length);
        event.sysex_offset = used;
        used += event.sysex_length;
    }
    sysex_used_ = used;
}

// The queue must not be empty, as the count is decremented unchecked.
timed_event midi_input::pop() {
    const timed_event event = ring_->events[ring_head_];
    ring_head_ = (ring_head_ + 1) % event_ring_size;
    --ring_count_;
    // With nothing queued, the whole store is free again without compaction.
    if (ring_count_ == 0) sysex_used_ = 0;
    return event;
}

std::span<const uint8_t> midi_input::body(const timed_event& event) const {
    // The 64-bit sum cannot wrap, so an out-of-range event yields an empty span.
    if (event.sysex_offset + uint64_t(event.sysex_length) > sysex_store_size) return {};
    return {store_->bytes.data() + event.sysex_offset, event.sysex_length};
}

}  // namespace smu2000
