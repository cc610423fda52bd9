/*
 * Moves frames through the ring with two counters that are masked only when a cell is addressed.
 * Each side loads its own counter relaxed, since it alone stores it, and the other side's with
 * acquire. The release store comes last, so the other side never sees a count whose cells are
 * still being copied.
 */
#include "host/audio/audio_ring.hpp"

#include <algorithm>

namespace mac {

uint32_t AudioRing::write(const StereoFrame* frames, uint32_t count) {
    const uint32_t write = write_index.load(std::memory_order_relaxed);
    const uint32_t room = kFrames - (write - read_index.load(std::memory_order_acquire));
    const uint32_t n = std::min(count, room);
    for (uint32_t i = 0; i < n; ++i) cells[(write + i) & kMask] = frames[i];
    write_index.store(write + n, std::memory_order_release);
    return n;
}

uint32_t AudioRing::write_samples(const int16_t* samples, uint32_t count) {
    const uint32_t write = write_index.load(std::memory_order_relaxed);
    const uint32_t room = kFrames - (write - read_index.load(std::memory_order_acquire));
    const uint32_t n = std::min(count, room);
    for (uint32_t i = 0; i < n; ++i) cells[(write + i) & kMask] = StereoFrame{samples[2 * i], samples[2 * i + 1]};
    write_index.store(write + n, std::memory_order_release);
    return n;
}

uint32_t AudioRing::read(StereoFrame* out, uint32_t count) {
    const uint32_t read = read_index.load(std::memory_order_relaxed);
    // Unsigned subtraction survives the wrap: a write index of 5 and a read index of 4294967290
    // give 11 frames.
    const uint32_t held = write_index.load(std::memory_order_acquire) - read;
    const uint32_t n = std::min(count, held);
    for (uint32_t i = 0; i < n; ++i) out[i] = cells[(read + i) & kMask];
    read_index.store(read + n, std::memory_order_release);
    return n;
}

uint32_t ring_drain_time_us(uint32_t fill, uint32_t target) {
    constexpr uint32_t kShortestUs = 1000;
    constexpr uint64_t kFramesPerSecond = 48000;
    const uint64_t excess = fill > target ? fill - target : 0;
    // A fill of 2768 over a target of 768 gives 2000 frames, or 41666 µs. The product needs 64
    // bits.
    return static_cast<uint32_t>(std::max<uint64_t>(kShortestUs, excess * 1000000 / kFramesPerSecond));
}

}  // namespace mac
