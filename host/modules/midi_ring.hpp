#pragma once
// Complete MIDI messages from the emulation thread to the sound-module thread: a 65536-byte single-writer,
// single-reader ring of records, each a 16-bit little-endian length (1 to 65534) and that many bytes, free to
// wrap around the end of the buffer. The writer never waits: a message that does not fit is dropped whole.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mac {

class MidiRing {
public:
    static constexpr uint32_t kSize = 65536;
    static constexpr uint32_t kMask = kSize - 1;
    static constexpr int32_t kMaxMessage = 65534;

    // Writer side. False when the message is empty, longer than 65534 bytes or larger than the free room.
    bool push(const uint8_t* bytes, int32_t length);

    // Reader side: the next message into buffer (room for kMaxMessage bytes) and its length, or -1 when the ring
    // is empty or the drain must end this turn (a zero-length record, skipped; or a record running past what the
    // writer has published, left alone).
    int32_t pop(uint8_t* buffer);

    uint32_t used() const {
        return writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire);
    }

private:
    uint8_t byteAt(uint32_t index) const { return buffer_[index & kMask]; }

    alignas(64) std::atomic<uint32_t> readIndex_{0};
    alignas(64) std::atomic<uint32_t> writeIndex_{0};
    alignas(64) uint8_t buffer_[kSize]{};

    friend class MidiRingTestAccess;
};

}  // namespace mac
