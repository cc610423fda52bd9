/*
 * Checks the ring that carries MIDI messages of varying length from one writer thread to one
 * reader thread. A record is a two-byte length and then the bytes, so a message takes two more
 * than its size and is stored whole or not at all. The read and write indexes run on through 32
 * bits and are masked only to address the buffer, which lets a full ring be told from an empty
 * one. The tests cover length limits, exact fits, both kinds of wrapping, a zero-length record and
 * two threads at once.
 */
#include "host/modules/midi_ring.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace mac {

class MidiRingTestAccess {
public:
    // A record the sink never writes: a zero length at the write position, published.
    static void publishZeroRecord(MidiRing& ring) {
        const uint32_t write = ring.writeIndex_.load();
        ring.buffer_[write & MidiRing::kMask] = 0;
        ring.buffer_[(write + 1) & MidiRing::kMask] = 0;
        // The write index moves last, since it is what makes the two length bytes visible to the
        // reader.
        ring.writeIndex_.store(write + 2);
    }
    // Equal indexes mean an empty ring, so this must be used before anything is pushed.
    static void setIndexes(MidiRing& ring, uint32_t index) {
        ring.readIndex_.store(index);
        ring.writeIndex_.store(index);
    }
};

namespace {

std::vector<uint8_t> message(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    // Steps of 7 modulo 256 make shifted or mixed-up bytes show: seed 0xF0 gives F0, F7, FE, 05.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Turns any negative result into an empty vector. The buffer has the size of the longest message
// because pop is not told its capacity.
std::vector<uint8_t> pop(MidiRing& ring) {
    std::vector<uint8_t> buffer(MidiRing::kMaxMessage);
    const int32_t length = ring.pop(buffer.data());
    buffer.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return buffer;
}

TEST(MidiRing, LengthsOutsideOneTo65534AreRefused) {
    auto ring = std::make_unique<MidiRing>();
    const std::vector<uint8_t> longest = message(65534, 3);
    const std::vector<uint8_t> too_long = message(65535, 3);
    EXPECT_FALSE(ring->push(too_long.data(), 65535));
    EXPECT_FALSE(ring->push(longest.data(), 0));
    EXPECT_FALSE(ring->push(longest.data(), -1));
    EXPECT_FALSE(ring->push(nullptr, 3));
    EXPECT_TRUE(ring->push(longest.data(), 65534));
    // 65534 bytes and 2 for the length fill all 65536 places.
    EXPECT_EQ(ring->used(), 65536u);
    EXPECT_EQ(pop(*ring), longest);
    EXPECT_EQ(ring->used(), 0u);
}

TEST(MidiRing, AMessageTooBigForTheRoomIsDroppedWholeAndALaterShortOneFits) {
    auto ring = std::make_unique<MidiRing>();
    const std::vector<uint8_t> big = message(60000, 1);
    const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
    ASSERT_TRUE(ring->push(big.data(), 60000));
    // The big message takes 60002 places and leaves 5534. 6000 bytes would need 6002, while the
    // note needs only 5.
    EXPECT_FALSE(ring->push(big.data(), 6000));
    EXPECT_TRUE(ring->push(note.data(), 3));
    EXPECT_EQ(pop(*ring), big);
    EXPECT_EQ(pop(*ring), note);
    EXPECT_EQ(pop(*ring), std::vector<uint8_t>{});
}

// A record is its bytes and a two-byte length: a message that fits the room only without its length is refused,
// and the oldest message is still whole.
TEST(MidiRing, AMessageThatFitsOnlyWithoutItsLengthIsRefused) {
    auto ring = std::make_unique<MidiRing>();
    const std::vector<uint8_t> oldest = message(1000, 9);
    ASSERT_TRUE(ring->push(oldest.data(), 1000));
    // The oldest record takes 1002 places, so 64534 are left. A message of room - 1 needs one
    // place too many with its length, and room - 2 fits exactly.
    const int32_t room = 65536 - 1002;
    const std::vector<uint8_t> big = message(static_cast<size_t>(room), 4);
    EXPECT_FALSE(ring->push(big.data(), room - 1));
    EXPECT_EQ(ring->used(), 1002u);
    EXPECT_EQ(pop(*ring), oldest);
    EXPECT_EQ(pop(*ring), std::vector<uint8_t>{});
    ASSERT_TRUE(ring->push(oldest.data(), 1000));
    EXPECT_TRUE(ring->push(big.data(), room - 2)) << "the exact fit is stored";
    EXPECT_EQ(ring->used(), 65536u);
}

TEST(MidiRing, RecordsWrapAroundTheEndOfTheBufferAndTheIndexes) {
    auto ring = std::make_unique<MidiRing>();
    // The length takes the last two index values, then the index passes zero and the message
    // starts at the front of the buffer. The write index ends at 300, and unsigned subtraction
    // still gives 302 in use.
    MidiRingTestAccess::setIndexes(*ring, 0xFFFFFFFEu);
    const std::vector<uint8_t> sysex = message(300, 0xF0);
    ASSERT_TRUE(ring->push(sysex.data(), 300));
    EXPECT_EQ(ring->used(), 302u);
    EXPECT_EQ(pop(*ring), sysex);
}

TEST(MidiRing, AZeroLengthRecordIsSkippedAndEndsTheDrain) {
    auto ring = std::make_unique<MidiRing>();
    MidiRingTestAccess::publishZeroRecord(*ring);
    const std::vector<uint8_t> note = {0x80, 0x3C, 0x00};
    ASSERT_TRUE(ring->push(note.data(), 3));
    std::vector<uint8_t> buffer(MidiRing::kMaxMessage);
    // The pop uses up the two zero bytes but reports -1, so of 2 + 5 places 5 remain. A drain that
    // stops at -1 gets the note on its next round.
    EXPECT_EQ(ring->pop(buffer.data()), -1);
    EXPECT_EQ(ring->used(), 5u);
    EXPECT_EQ(pop(*ring), note);
}

// The emulation thread's sink against the sound-module thread's drain, under ThreadSanitizer too.
TEST(MidiRing, OneWriterAndOneReaderPassEveryMessageInOrder) {
    auto ring = std::make_unique<MidiRing>();
    constexpr int kMessages = 20000;
    std::thread writer([&] {
        for (int i = 0; i < kMessages;) {
            const std::vector<uint8_t> bytes = message(1 + (i * 37) % 700, static_cast<uint8_t>(i));
            // A full ring refuses the message, so i moves on only after a successful push and the
            // same message is tried again.
            if (ring->push(bytes.data(), static_cast<int32_t>(bytes.size()))) ++i;
        }
    });
    bool in_order = true;
    std::vector<uint8_t> buffer(MidiRing::kMaxMessage);
    for (int i = 0; i < kMessages;) {
        const int32_t length = ring->pop(buffer.data());
        if (length < 0) continue;
        const std::vector<uint8_t> want = message(1 + (i * 37) % 700, static_cast<uint8_t>(i));
        // A mismatch is remembered and not asserted here: leaving the loop early would stop the
        // draining and leave the writer spinning, with its thread never joined.
        in_order = in_order && std::vector<uint8_t>(buffer.begin(), buffer.begin() + length) == want;
        ++i;
    }
    writer.join();
    EXPECT_TRUE(in_order);
}

}  // namespace
}  // namespace mac
