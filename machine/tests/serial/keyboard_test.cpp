/*
 * Runs the keyboard against a real MFP and checks what bytes reach the program and when. Key
 * presses and releases are queued in the keyboard, and scheduler events move them one at a time
 * into the MFP's receiver, provided the keyboard is enabled and the receiver can take a byte.
 * Commands travel the other way, from the MFP's transmitter through its sink, or are given
 * directly. Two clocks are at work: the scheduler's picoseconds pace the bytes, while the host's
 * microseconds time the key repeat, which advances only when polled.
 */
#include "machine/serial/keyboard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/tests/kit/memory_host.hpp"

namespace x68k {
namespace {

// MFP register indices. Writing 0x01 to the first turns the receiver on and to the second the
// transmitter; the third gives the received byte when read and sends a byte when written.
constexpr uint32_t kRsr = 21;
constexpr uint32_t kTsr = 22;
constexpr uint32_t kUdr = 23;

// The keyboard feeding an MFP whose receiver is on, both on one scheduler; the host supplies the clock.
class KeyboardTest : public ::testing::Test {
protected:
    // The scheduler is reset before the two devices are set up on it. Some tests call this again
    // for each case to start with default settings, but the host and its clock carry over.
    void SetUp() override {
        scheduler.reset(nullptr, nullptr, nullptr);
        mfp.setup(&scheduler, nullptr, nullptr);
        mfp.setTransmitSink(&Keyboard::commandSink, &keyboard);
        keyboard.setup(&scheduler, &mfp, host.callbacks());
        mfp.write(kRsr, 0x01, kLaneOdd);
    }

    // Runs the scheduler to time t, taking every byte the MFP receives as a handler would, with its time.
    void runTo(uint64_t t) {
        // Stepping from one event to the next lets each byte be taken before another is due. A
        // single runUntil(t) would leave the buffer full after the first byte and hold back the
        // rest.
        while (scheduler.nextDue() <= t) {
            scheduler.runUntil(scheduler.nextDue());
            takeByte();
        }
        scheduler.runUntil(t);
    }
    void takeByte() {
        if (!(mfp.receiverStatus() & Mfp::kBufferFull)) return;
        // Reading the data register empties the buffer and makes room for the next byte. The cast
        // drops the upper half of the word, which does not belong to the byte.
        received.push_back({static_cast<uint8_t>(mfp.read(kUdr, kLaneOdd)), scheduler.now()});
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b;
        for (const auto& r : received) b.push_back(r.byte);
        return b;
    }

    struct Received {
        uint8_t byte;
        uint64_t at;
    };

    test::MemoryHost host;
    Scheduler scheduler;
    Mfp mfp;
    Keyboard keyboard;
    std::vector<Received> received;
};

// A release is the key code with bit 7 set, so 0x1E comes back as 0x9E. The first byte goes out at
// the moment of the press because the line is idle; the second waits a full byte time. recentByte
// counts back from the newest.
TEST_F(KeyboardTest, APressAndAReleaseArriveOneByteTimeApart) {
    keyboard.command(0x49);
    scheduler.runUntil(1'000'000);
    keyboard.key(0x1E, true);  // A
    keyboard.key(0x1E, false);
    runTo(20'000'000'000);
    ASSERT_EQ(bytes(), (std::vector<uint8_t>{0x1E, 0x9E}));
    EXPECT_EQ(received[0].at, 1'000'000u);
    EXPECT_EQ(received[1].at - received[0].at, 4'166'667'000u);
    EXPECT_EQ(keyboard.sentCount(), 2u);
    EXPECT_EQ(keyboard.recentByte(0), 0x9E);
    EXPECT_EQ(keyboard.recentByte(1), 0x1E);
    EXPECT_EQ(scheduler.nextDue(), kNever);  // nothing left: the event is not rescheduled
}

TEST_F(KeyboardTest, AByteWaitsWhileTheReceiverBufferIsFull) {
    keyboard.command(0x49);
    mfp.receive(0x55);  // a byte the program has not read yet
    keyboard.key(0x02, true);
    EXPECT_EQ(keyboard.fill(), 1u);
    // The keyboard finds the buffer full at time 0 and tries again one byte time later. Reading
    // 0x55 in between does not bring that attempt forward.
    scheduler.runUntil(0);
    EXPECT_EQ(keyboard.fill(), 1u);
    EXPECT_EQ(mfp.read(kUdr, kLaneOdd) & 0xFF, 0x55);
    scheduler.runUntil(4'166'666'999);
    EXPECT_EQ(keyboard.fill(), 1u);
    scheduler.runUntil(4'166'667'000);
    EXPECT_EQ(keyboard.fill(), 0u);
    EXPECT_EQ(mfp.read(kUdr, kLaneOdd) & 0xFF, 0x02);
    // The same with the receiver off.
    mfp.write(kRsr, 0x00, kLaneOdd);
    keyboard.key(0x03, true);
    scheduler.runUntil(5 * 4'166'667'000);
    EXPECT_EQ(keyboard.fill(), 1u);
}

TEST_F(KeyboardTest, BytesWaitForTheEnableCommandFromTheMfpTransmitter) {
    keyboard.key(0x10, true);
    keyboard.key(0x10, false);
    runTo(10'000'000'000);
    EXPECT_TRUE(received.empty());
    mfp.write(kTsr, 0x01, kLaneOdd);
    mfp.write(kUdr, 0x49, kLaneOdd);  // the program enables the keyboard through the MFP
    EXPECT_TRUE(keyboard.enabled());
    runTo(10'000'000'000);
    // Takes a byte that may have arrived outside runTo's loop; with the buffer empty it does
    // nothing.
    takeByte();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x10}));
    mfp.write(kUdr, 0x48, kLaneOdd);  // disabled before the next byte time
    runTo(30'000'000'000);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x10}));
    // The release was kept in the queue while the keyboard was disabled, and 0x4F enables it just
    // as 0x49 does.
    keyboard.command(0x4F);
    runTo(30'000'000'000);
    takeByte();
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x10, 0x90}));
}

// The keyboard is still disabled during the presses, so nothing drains and the 256th byte is
// dropped and counted. maxFill is a high-water mark and stays at 255 after the queue empties.
TEST_F(KeyboardTest, TheRingHolds255BytesAndCountsTheRest) {
    for (int i = 0; i < 256; ++i) keyboard.key(0x21, true);
    EXPECT_EQ(keyboard.fill(), 255u);
    EXPECT_EQ(keyboard.overflowCount(), 1u);
    EXPECT_EQ(keyboard.maxFill(), 255u);
    keyboard.command(0x49);
    runTo(300 * Keyboard::kBytePs);
    EXPECT_EQ(received.size(), 255u);
    EXPECT_EQ(keyboard.maxFill(), 255u);
}

// Valid codes run from 0x01 to 0x73. The check has to see the whole integer: cut down to a byte,
// 0x11E would pass as key 0x1E.
TEST_F(KeyboardTest, CodesOutsideTheKeyRangeAreIgnored) {
    for (int32_t code : {0x00, 0x74, 0x7F, 0x80, 0xFF, 0x11E, -1, -0x7F}) keyboard.key(code, true);
    EXPECT_EQ(keyboard.fill(), 0u);
    keyboard.key(0x73, true);
    keyboard.key(0x01, false);
    EXPECT_EQ(keyboard.fill(), 2u);
}

TEST_F(KeyboardTest, AHeldKeyRepeatsOnTheHostClock) {
    keyboard.command(0x49);
    host.clockUs = 1'000'000;
    keyboard.key(0x1E, true);
    struct Poll {
        uint64_t us;
        uint32_t fill;  // bytes queued after the poll
    };
    // 500 ms delay, then every 110 ms; at most one repeat per poll, however late it comes.
    const Poll polls[] = {
        {1'499'999, 1}, {1'500'000, 2}, {1'500'001, 2}, {1'609'999, 2}, {1'610'000, 3},
        {1'720'000, 4}, {2'500'000, 5}, {2'500'001, 5}, {2'609'999, 5}, {2'610'000, 6},
    };
    for (const Poll& p : polls) {
        SCOPED_TRACE(p.us);
        host.clockUs = p.us;
        keyboard.pollRepeat();
        // Sent and queued bytes are added together, so the count holds wherever a byte currently
        // is.
        EXPECT_EQ(keyboard.sentCount() + keyboard.fill(), p.fill);
    }
    keyboard.key(0x1F, false);  // another key's release leaves the repeat running
    host.clockUs = 2'720'000;
    keyboard.pollRepeat();
    EXPECT_EQ(keyboard.sentCount() + keyboard.fill(), 8u);
    keyboard.key(0x1E, false);
    host.clockUs = 5'000'000;
    keyboard.pollRepeat();
    // The ninth byte is the release itself; the poll more than two seconds later adds nothing.
    EXPECT_EQ(keyboard.sentCount() + keyboard.fill(), 9u);
    runTo(20 * Keyboard::kBytePs);
    // Repeats are presses with no release in between.
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x9F, 0x1E, 0x9E}));
}

TEST_F(KeyboardTest, ModifiersAndLocksNeverRepeat) {
    for (uint8_t code : {0x5A, 0x5D, 0x60, 0x70, 0x71, 0x73}) {
        SCOPED_TRACE(code);
        SetUp();
        keyboard.key(code, true);
        EXPECT_EQ(keyboard.heldKey(), 0);
        host.clockUs = 10'000'000;
        keyboard.pollRepeat();
        EXPECT_EQ(keyboard.fill(), 1u);
    }
    // The codes on either side of this group do repeat, and the later press takes over as the held
    // key.
    SetUp();
    keyboard.key(0x59, true);
    keyboard.key(0x61, true);
    EXPECT_EQ(keyboard.heldKey(), 0x61);
}

TEST_F(KeyboardTest, CommandsSetTheRepeatDelayAndInterval) {
    struct Case {
        uint8_t command;
        uint64_t delayUs;
        uint64_t intervalUs;
    };
    // With n as the low four bits, the 0x6n delays fit 200 + 100n ms (0x6F: 1700) and the 0x7n
    // intervals fit 30 + 5n² ms (0x7F: 30 + 1125 = 1155). The last three commands leave the
    // defaults of 500 and 110 ms.
    const Case cases[] = {
        {0x60, 200'000, 110'000}, {0x63, 500'000, 110'000},   {0x6F, 1'700'000, 110'000},
        {0x70, 500'000, 30'000},  {0x7F, 500'000, 1'155'000}, {0x72, 500'000, 50'000},
        {0x47, 500'000, 110'000}, {0x80, 500'000, 110'000},   {0xFF, 500'000, 110'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetUp();
        keyboard.command(c.command);
        EXPECT_EQ(keyboard.repeatDelayUs(), c.delayUs);
        EXPECT_EQ(keyboard.repeatIntervalUs(), c.intervalUs);
        EXPECT_FALSE(keyboard.enabled());
    }
}

TEST_F(KeyboardTest, WithoutAHostClockKeysStillArriveButNeverRepeat) {
    // A copy is changed, so the host's own table keeps its clock.
    HostCallbacks noClock = *host.callbacks();
    noClock.clock_us = nullptr;
    scheduler.reset(nullptr, nullptr, nullptr);
    mfp.setup(&scheduler, nullptr, nullptr);
    keyboard.setup(&scheduler, &mfp, &noClock);
    mfp.write(kRsr, 0x01, kLaneOdd);
    keyboard.command(0x49);
    keyboard.key(0x1E, true);
    keyboard.pollRepeat();
    // The byte is due at once, so running to time 0 is enough to receive it.
    runTo(0);
    EXPECT_EQ(bytes(), std::vector<uint8_t>{0x1E});
    // Without a clock the press is not even remembered as held, which leaves pollRepeat nothing to
    // repeat.
    EXPECT_EQ(keyboard.heldKey(), 0);
}

}  // namespace
}  // namespace x68k
