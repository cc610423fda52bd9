#pragma once
// The CM-32P part's MIDI input: the module appends whole time-stamped messages once per block; the controller
// takes their bytes one by one at the wire rate.

#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint32_t kCm32pMidiRingBytes = 0x10000;

struct Cm32pMidiMessage {
    uint64_t time;  // samples: the part clock plus the message's offset in its block
    uint32_t length;
};

struct Cm32pMidiRing {
    std::vector<uint8_t> bytes;
    std::vector<Cm32pMidiMessage> messages;  // capacity / 2 + 1 records
    uint64_t byte_start = 0;
    uint64_t byte_count = 0;
    uint64_t message_start = 0;
    uint64_t message_count = 0;
    // The wire timing of the bytes taken so far.
    uint32_t byte_time = 0;  // accumulator, 0..24 after the first byte
    uint64_t last_delivery = 0;
    uint8_t delivered = 0;
    int32_t message_bytes_delivered = 0;
    uint8_t running_status = 0;
    uint64_t dropped = 0;
};

void cm32p_midi_ring_init(Cm32pMidiRing& ring, uint32_t capacity);

// Positions, counts, wire-timing state and the drop counter back to zero; the buffers stay.
void cm32p_midi_ring_clear(Cm32pMidiRing& ring);

// For a part rebuilt under a running module: the unread messages stay, due at once on the new part clock, and
// the wire timing and running status start afresh with the new firmware state.
void cm32p_midi_ring_restart(Cm32pMidiRing& ring);

// The next byte due before sample `limit`, at the wire rate of 10.24 samples per byte: a message never starts
// before its own time nor within a sample of the previous byte, and a status equal to the running status is
// dropped as a sender using running status would. False, with nothing changed, when no byte is due.
bool cm32p_midi_ring_next_byte(Cm32pMidiRing& ring, uint64_t limit, uint64_t& time_out, uint8_t& byte_out);

// When the next byte would be delivered (samples), without delivering it; false for an empty ring.
bool cm32p_midi_ring_next_time(const Cm32pMidiRing& ring, uint64_t& time_out);

// Appends one message when a record and room for its bytes are free; else counts it in `dropped`. Empty
// messages are ignored.
bool cm32p_midi_ring_append(Cm32pMidiRing& ring, uint64_t time, std::span<const uint8_t> message);
