/*
 * Exercises the ring between producer and consumer: its index arithmetic, its behaviour when full
 * or empty, and its ordering between two threads. Frames carry a value derived from their
 * position, so a lost, doubled or swapped frame shows up as a mismatch.
 */
#include "host/audio/audio_ring.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace mac {
namespace {

// Keeping 15 bits lets both the value and its negation fit in int16_t. The pattern repeats after
// 32768 frames, well beyond the ring's 8192: frame 32769 is {1, -1} again.
StereoFrame frame_of(uint32_t n) {
    return {static_cast<int16_t>(n & 0x7FFF), static_cast<int16_t>(-static_cast<int32_t>(n & 0x7FFF))};
}

TEST(AudioRing, FillAndRoomHoldAcrossTheIndexWrap) {
    auto ring = std::make_unique<AudioRing>();
    // The indices start 256 frames below the 32-bit wrap. Writing 600 leaves the write index at
    // 600 - 256 = 344, or 0x158, and the fill must still come out as 600.
    ring->read_index = 0xFFFFFF00u;
    ring->write_index = 0xFFFFFF00u;
    std::vector<StereoFrame> frames(600);
    for (uint32_t i = 0; i < frames.size(); ++i) frames[i] = frame_of(i);
    EXPECT_EQ(ring->write(frames.data(), 600), 600u);
    EXPECT_EQ(ring->write_index.load(), 0x00000158u);
    EXPECT_EQ(ring->fill(), 600u);
    EXPECT_EQ(ring->free_space(), 8192u - 600u);

    std::vector<StereoFrame> got(600);
    EXPECT_EQ(ring->read(got.data(), 1000), 600u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].left, frames[i].left) << i;
        ASSERT_EQ(got[i].right, frames[i].right) << i;
    }
    EXPECT_EQ(ring->fill(), 0u);
}

TEST(AudioRing, AFullRingTakesNoMoreAndAnEmptyOneGivesNothing) {
    auto ring = std::make_unique<AudioRing>();
    std::vector<StereoFrame> frames(AudioRing::kFrames + 100, StereoFrame{1, 2});
    // The whole capacity is usable; no slot is kept empty to tell a full ring from an empty one.
    EXPECT_EQ(ring->write(frames.data(), static_cast<uint32_t>(frames.size())), AudioRing::kFrames);
    EXPECT_EQ(ring->write(frames.data(), 1), 0u);
    EXPECT_EQ(ring->read(frames.data(), AudioRing::kFrames), AudioRing::kFrames);
    EXPECT_EQ(ring->read(frames.data(), 1), 0u);
}

// One writer and one reader at full speed; every frame arrives once, in order. Run under ThreadSanitizer too.
TEST(AudioRing, OneWriterAndOneReaderPassEveryFrameInOrder) {
    auto ring = std::make_unique<AudioRing>();
    constexpr uint32_t kTotal = 1u << 20;
    std::thread writer([&] {
        StereoFrame block[97];
        uint32_t sent = 0;
        while (sent < kTotal) {
            const uint32_t n = std::min<uint32_t>(97, kTotal - sent);
            for (uint32_t i = 0; i < n; ++i) block[i] = frame_of(sent + i);
            // After a partial write the next block is rebuilt from sent, so the refused frames are
            // offered again.
            sent += ring->write(block, n);
        }
    });
    uint32_t received = 0;
    bool in_order = true;
    StereoFrame block[256];
    while (received < kTotal) {
        const uint32_t n = ring->read(block, 256);
        for (uint32_t i = 0; i < n; ++i) {
            const StereoFrame want = frame_of(received + i);
            // The result is gathered and checked after the join, because leaving the test early
            // with the writer still joinable would terminate the program.
            in_order = in_order && block[i].left == want.left && block[i].right == want.right;
        }
        received += n;
    }
    writer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(ring->fill(), 0u);
}

}  // namespace
}  // namespace mac
