#pragma once
// MIDI input and event scheduling: the host's complete messages are stored in a byte store, stamped when the
// next render chunk starts with the engine time of its first output frame plus a fixed 64 samples, kept
// sorted, and handed to the parts at the start of the 32-sample block in which they fall due.

#include <cstdint>

struct Cm64Module;

inline constexpr uint32_t kCm64StoreBytes = 65536;
inline constexpr uint32_t kCm64MaxPending = 4096;  // messages received and not yet handed over
inline constexpr uint64_t kCm64EventDelay = 64;    // engine samples from arrival to effect

// A message received but not yet stamped.
struct Cm64QueuedMessage {
    uint32_t position;  // output frame within the coming chunk at which it arrived
    uint32_t offset;    // first byte in the store
    uint32_t length;
};

// A stamped message, due at an engine-clock sample.
struct Cm64Event {
    uint64_t time;
    uint32_t offset;
    uint32_t length;
};

// The MIDI-in entry of the module's backend row; ignored for length 0, null bytes or no module.
void cm64_midi_in(const unsigned char* bytes, int length);

// Stores one message; refused ones add their length to the module's dropped bytes.
void cm64_queue_midi(Cm64Module& module, const uint8_t* bytes, uint32_t length, uint32_t position);

// Makes room for `length` more bytes at the store's end, moving the pending messages to its front when needed.
bool cm64_midi_store_compact(Cm64Module& module, uint32_t length);

// Stamps the queued messages for a chunk of `frames` output frames that starts at the module's output count.
void cm64_schedule_events(Cm64Module& module, uint32_t frames);

// Hands the events due before the end of the block that starts at the engine clock to the parts.
void cm64_hand_over_events(Cm64Module& module);
