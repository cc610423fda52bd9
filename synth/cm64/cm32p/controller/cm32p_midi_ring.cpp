/*
 * Queues whole MIDI messages with their start times and hands them back a byte at a time, spaced
 * as a serial wire would space them. Appending copies the bytes into one circular buffer and a
 * time and length into another; taking a byte works out when the oldest message's next byte is
 * due, then moves the buffers on. byte_time carries the timing fraction from byte to byte, so each
 * due time depends on the deliveries before it. cm32p_midi_ring_init must size the buffers first.
 */
#include "synth/cm64/cm32p/controller/cm32p_midi_ring.hpp"

#include <algorithm>

namespace {

// 256/25 samples per byte: the accumulator carries the fraction.
constexpr uint32_t kByteTimeNumerator = 256;
constexpr uint32_t kByteTimeStep = 25;
// 256 plus 24, so the division in gap_of rounds up: from an accumulator of 0 the gaps run 11, 10,
// 10, 10, 11 while the accumulator goes 19, 13, 7, 1, 20.
constexpr uint32_t kGapBase = 280;

bool channel_status(uint8_t b) {
    return b >= 0x80 && b < 0xF0;
}

uint32_t gap_of(const Cm32pMidiRing& ring) {
    return (kGapBase - std::min(ring.byte_time, kGapBase)) / kByteTimeStep;
}

// The ring's start indices stay below their array's size (each moves on by one and wraps), so they index it
// without a division.
uint64_t next_index(uint64_t index, size_t size) {
    return index + 1 == size ? 0 : index + 1;
}

uint64_t due_time(const Cm32pMidiRing& ring) {
    const uint32_t gap = gap_of(ring);
    if (ring.message_bytes_delivered > 0) return ring.last_delivery + gap;
    const Cm32pMidiMessage& m = ring.messages[ring.message_start];
    // A message held up by the previous one is due at last_delivery + gap, the same spacing as
    // inside a message. One stamped 100 on a fresh ring is due at 100 + 11 - 1 = 110.
    return std::max(ring.delivered ? ring.last_delivery + 1 : 0, m.time) + gap - 1;
}

void advance_byte(Cm32pMidiRing& ring) {
    ring.byte_start = next_index(ring.byte_start, ring.bytes.size());
    --ring.byte_count;
}

}  // namespace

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
    for (uint64_t k = 0; k < ring.message_count; ++k)
        ring.messages[(ring.message_start + k) % ring.messages.size()].time = 0;
}

bool cm32p_midi_ring_next_time(const Cm32pMidiRing& ring, uint64_t& time_out) {
    if (ring.message_count == 0 || ring.byte_count == 0) return false;
    time_out = due_time(ring);
    return true;
}

bool cm32p_midi_ring_next_byte(Cm32pMidiRing& ring, uint64_t limit, uint64_t& time_out, uint8_t& byte_out) {
    if (ring.message_count == 0 || ring.byte_count == 0) return false;
    const uint32_t gap = gap_of(ring);
    const uint64_t c = due_time(ring);
    if (c >= limit) return false;
    Cm32pMidiMessage& m = ring.messages[ring.message_start];
    if (ring.message_bytes_delivered == 0) {
        const uint8_t s = ring.bytes[ring.byte_start];
        // The dropped status costs no wire time, because the due time is already fixed; requiring
        // two bytes leaves one to deliver below.
        if (channel_status(s) && s == ring.running_status && m.length >= 2) {
            advance_byte(ring);
            --m.length;
        } else if (channel_status(s)) {
            ring.running_status = s;
        } else if (s >= 0xF0 && s <= 0xF7) {
            // Bytes from 0xF8 up miss both branches and leave the running status as it was.
            ring.running_status = 0;
        }
    }
    ring.byte_time = ring.byte_time + kByteTimeStep * gap - kByteTimeNumerator;
    ring.last_delivery = c;
    ring.delivered = 1;
    time_out = c;
    byte_out = ring.bytes[ring.byte_start];
    advance_byte(ring);
    if (uint32_t(++ring.message_bytes_delivered) >= m.length) {
        ring.message_start = next_index(ring.message_start, ring.messages.size());
        --ring.message_count;
        ring.message_bytes_delivered = 0;
    }
    return true;
}

bool cm32p_midi_ring_append(Cm32pMidiRing& ring, uint64_t time, std::span<const uint8_t> message) {
    if (message.empty()) return false;
    const uint64_t capacity = ring.bytes.size();
    const uint64_t records = ring.messages.size();
    // Both limits are checked before the first write, so a message goes in whole or not at all,
    // and a zero capacity returns here before the modulo.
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
