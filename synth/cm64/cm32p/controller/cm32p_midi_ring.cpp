#include "synth/cm64/cm32p/controller/cm32p_midi_ring.hpp"

void cm32p_midi_ring_init(Cm32pMidiRing& ring, uint32_t capacity) {
    ring = Cm32pMidiRing{};
    ring.bytes.assign(capacity, 0);
    ring.messages.assign(capacity / 2 + 1, Cm32pMidiMessage{});
}

void cm32p_midi_ring_clear(Cm32pMidiRing& ring) {
    ring.byte_start = ring.byte_count = 0;
    ring.message_start = ring.message_count = 0;
    ring.byte_time = 0;
    ring.last_delivery = 0;
    ring.delivered = 0;
    ring.message_bytes_delivered = 0;
    ring.running_status = 0;
    ring.dropped = 0;
}

void cm32p_midi_ring_restart(Cm32pMidiRing& ring) {
    ring.byte_time = 0;
    ring.last_delivery = 0;
    ring.delivered = 0;
    ring.running_status = 0;
    for (uint64_t k = 0; k < ring.message_count; ++k) ring.messages[(ring.message_start + k) % ring.messages.size()].time = 0;
}

bool cm32p_midi_ring_append(Cm32pMidiRing& ring, uint64_t time, std::span<const uint8_t> message) {
    if (message.empty()) return false;
    const uint64_t capacity = ring.bytes.size();
    const uint64_t records = ring.messages.size();
    if (ring.message_count >= records || ring.byte_count + message.size() > capacity) {
        ++ring.dropped;
        return false;
    }
    for (size_t k = 0; k < message.size(); ++k) {
        ring.bytes[(ring.byte_start + ring.byte_count + k) % capacity] = message[k];
    }
    ring.messages[(ring.message_start + ring.message_count) % records] = {time, uint32_t(message.size())};
    ring.byte_count += message.size();
    ++ring.message_count;
    return true;
}
