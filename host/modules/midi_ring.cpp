/*
 * Passes length-prefixed messages between one writing and one reading thread without a lock. Each
 * side moves only its own index, and the release store that does so publishes the bytes, or the
 * freed room, to the other side's acquire load.
 */
#include "host/modules/midi_ring.hpp"

namespace mac {

bool MidiRing::push(const uint8_t* bytes, int32_t length) {
    if (!bytes || length <= 0 || length > kMaxMessage) return false;
    const uint32_t write = writeIndex_.load(std::memory_order_relaxed);
    // The indexes run on freely and are masked only on buffer access; unsigned subtraction stays
    // right across the wrap, as write 5 minus read 4294967295 gives 6.
    const uint32_t room = kSize - (write - readIndex_.load(std::memory_order_acquire));
    const uint32_t record = static_cast<uint32_t>(length) + 2;
    if (record > room) return false;
    buffer_[write & kMask] = static_cast<uint8_t>(length & 0xFF);
    buffer_[(write + 1) & kMask] = static_cast<uint8_t>(length >> 8);
    for (uint32_t i = 0; i < static_cast<uint32_t>(length); ++i) buffer_[(write + 2 + i) & kMask] = bytes[i];
    writeIndex_.store(write + record, std::memory_order_release);
    return true;
}

int32_t MidiRing::pop(uint8_t* buffer) {
    const uint32_t read = readIndex_.load(std::memory_order_relaxed);
    const uint32_t held = writeIndex_.load(std::memory_order_acquire) - read;
    if (held < 2) return -1;
    const uint32_t length = byteAt(read) | (uint32_t{byteAt(read + 1)} << 8);
    if (length == 0) {
        readIndex_.store(read + 2, std::memory_order_release);
        return -1;
    }
    if (length > static_cast<uint32_t>(kMaxMessage) || length + 2 > held) return -1;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = byteAt(read + 2 + i);
    readIndex_.store(read + 2 + length, std::memory_order_release);
    return static_cast<int32_t>(length);
}

}  // namespace mac
