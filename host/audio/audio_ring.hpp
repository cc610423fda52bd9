#pragma once
// One producer's 48000 Hz 16-bit stereo audio on its way to the audio output thread: a single-writer,
// single-reader ring of 8192 frames with free-running 32-bit indexes, each index on its own cache line. The
// writer stores cells, then publishes its index with release; the reader acquires it, reads the cells, then
// publishes its own index. No lock, no allocation.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mac {

struct StereoFrame {
    int16_t left;
    int16_t right;
};

struct AudioRing {
    static constexpr uint32_t kFrames = 8192;
    static constexpr uint32_t kMask = kFrames - 1;

    std::atomic<uint32_t> read_index{0};
    uint8_t reserved_after_read[60]{};
    std::atomic<uint32_t> write_index{0};
    uint8_t reserved_after_write[60]{};
    StereoFrame cells[kFrames]{};

    // Frames written and not yet read, right across the 2^32 wrap of the indexes.
    uint32_t fill() const {
        return write_index.load(std::memory_order_acquire) - read_index.load(std::memory_order_acquire);
    }
    uint32_t free_space() const { return kFrames - fill(); }

    // Writer side: stores as many of the frames as fit and returns that count; the rest are dropped.
    uint32_t write(const StereoFrame* frames, uint32_t count);
    // The same from interleaved left/right samples (2 x count values).
    uint32_t write_samples(const int16_t* samples, uint32_t count);
    // Reader side: takes up to count frames into out and returns how many it took.
    uint32_t read(StereoFrame* out, uint32_t count);
};

// How long a reader playing 48000 frames a second takes to bring a ring holding fill frames down to target; at
// least 1000 µs, so that a producer that waits for room sleeps once instead of polling.
uint32_t ring_drain_time_us(uint32_t fill, uint32_t target);

static_assert(sizeof(StereoFrame) == 4);
static_assert(sizeof(std::atomic<uint32_t>) == 4);
static_assert(offsetof(AudioRing, read_index) == 0);
static_assert(offsetof(AudioRing, write_index) == 64);
static_assert(offsetof(AudioRing, cells) == 128);
static_assert(sizeof(AudioRing) == 128 + 32768);

}  // namespace mac
