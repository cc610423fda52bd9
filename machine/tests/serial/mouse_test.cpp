/*
 * Checks how host motion and button state become three-byte packets on the serial line. A write to
 * WR5 raises RTS, the SCC passes the change to the mouse through its listener, and the mouse's
 * bytes then arrive in the channel B FIFO as scheduler time advances. Motion has to be given
 * before the RTS edge that is to carry it, and time has to be run afterwards for the bytes to
 * appear.
 */
#include "machine/serial/mouse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace x68k {
namespace {

constexpr uint32_t kBControl = 0;
constexpr uint32_t kBData = 1;

// The mouse on channel B of an SCC set up as the mouse driver does; the test takes each byte off the FIFO when
// it arrives.
class MouseTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheduler.reset(nullptr, nullptr, nullptr);
        scc.setup(nullptr, nullptr);
        mouse.setup(&scheduler, &scc);
        scc.setRtsListener(&Mouse::rtsListener, &mouse);
        control(3, 0x01);
        control(1, 0x10);
        control(9, 0x08);
        received.clear();
    }
    // The first write sets the register pointer and the second stores the value. Registers above 7
    // work too: 9 is 0x08 | 1, point high plus register 1.
    void control(uint8_t n, uint8_t v) {
        scc.write(kBControl, n, kLaneOdd);
        scc.write(kBControl, v, kLaneOdd);
    }
    void rts(bool on) { control(5, on ? 0x02 : 0x00); }
    // Runs to t, reading each byte from the SCC as it arrives.
    void runTo(uint64_t t) {
        // Stopping at each due event stamps a byte with its own arrival time; one jump to t would
        // give them all the same time.
        while (scheduler.nextDue() <= t) {
            scheduler.runUntil(scheduler.nextDue());
            while (scc.fifoCount(Scc::kChannelB) > 0) {
                received.push_back({static_cast<uint8_t>(scc.read(kBData, kLaneOdd)), scheduler.now()});
            }
        }
        scheduler.runUntil(t);
    }
    // Strobes one packet and returns its three bytes.
    std::vector<uint8_t> packet() {
        received.clear();
        // The listener hears changes only, so RTS must drop before it can strobe again.
        rts(false);
        rts(true);
        runTo(scheduler.now() + 4 * Mouse::kBytePs);
        std::vector<uint8_t> bytes;
        for (const auto& r : received) bytes.push_back(r.byte);
        return bytes;
    }

    struct Received {
        uint8_t byte;
        uint64_t at;
    };

    Scheduler scheduler;
    Scc scc;
    Mouse mouse;
    std::vector<Received> received;
};

TEST_F(MouseTest, RaisingRtsSendsButtonsAndMotionAt4800Baud) {
    scheduler.runUntil(1'000'000);
    mouse.move(5, -3, false, true);
    mouse.move(2, -1, true, false);  // motion adds up, the buttons are the latest
    rts(true);
    runTo(10 * Mouse::kBytePs);
    ASSERT_EQ(received.size(), 3u);
    // The third argument of move sets bit 1 and the fourth bit 0.
    EXPECT_EQ(received[0].byte, 0x02);
    EXPECT_EQ(received[1].byte, 7);
    EXPECT_EQ(received[2].byte, 0xFC);  // -4
    EXPECT_EQ(received[0].at, 1'000'000 + 2'291'667'000u);
    EXPECT_EQ(received[1].at - received[0].at, 2'291'667'000u);
    EXPECT_EQ(received[2].at - received[1].at, 2'291'667'000u);
    EXPECT_EQ(mouse.pendingDx(), 0);
    EXPECT_EQ(packet(), (std::vector<uint8_t>{0x02, 0, 0}));  // no new motion
}

TEST_F(MouseTest, MotionBeyondASignedByteSetsItsFlagAndTheRestIsDropped) {
    struct Case {
        int32_t dx, dy;
        std::vector<uint8_t> bytes;
    };
    // Bits 4 and 5 flag X above 127 and below -128, bits 6 and 7 the same for Y; -500, 500 gives
    // 0x20 | 0x40 = 0x60.
    const Case cases[] = {
        {300, 0, {0x10, 0x7F, 0x00}},  {-129, 0, {0x20, 0x80, 0x00}},   {0, 128, {0x40, 0x00, 0x7F}},
        {0, -200, {0x80, 0x00, 0x80}}, {127, -128, {0x00, 0x7F, 0x80}}, {-500, 500, {0x60, 0x80, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        SetUp();
        mouse.move(c.dx, c.dy, false, false);
        EXPECT_EQ(packet(), c.bytes);
        EXPECT_EQ(packet(), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
    }
}

TEST_F(MouseTest, RtsDuringAPacketStartsNoSecondOneAndMotionWaitsForTheNext) {
    mouse.move(10, 0, false, false);
    rts(true);
    runTo(Mouse::kBytePs);  // one byte out
    mouse.move(20, 1, false, false);
    rts(false);
    rts(true);  // ignored: two bytes still to send
    runTo(10 * Mouse::kBytePs);
    EXPECT_EQ(received.size(), 3u);
    // The first packet had already taken the 10, so only the later motion is pending.
    EXPECT_EQ(mouse.pendingDx(), 20);
    EXPECT_EQ(packet(), (std::vector<uint8_t>{0x00, 20, 1}));
}

TEST_F(MouseTest, HugeHostMotionSaturatesInsteadOfWrapping) {
    const int32_t max = std::numeric_limits<int32_t>::max();
    const int32_t min = std::numeric_limits<int32_t>::min();
    mouse.move(max, min, false, false);
    mouse.move(max, min, false, false);
    EXPECT_EQ(mouse.pendingDx(), max);
    EXPECT_EQ(mouse.pendingDy(), min);
    // Y at the minimum and X at the maximum give 0x80 | 0x10.
    EXPECT_EQ(packet(), (std::vector<uint8_t>{0x90, 0x7F, 0x80}));
}

TEST_F(MouseTest, AReceiverThatIsOffLosesThePacket) {
    control(3, 0x00);
    mouse.move(1, 1, true, true);
    EXPECT_TRUE(packet().empty());
    // The mouse still sends its bytes; the closed receiver discards them.
    EXPECT_EQ(mouse.bytesToSend(), 0);
}

}  // namespace
}  // namespace x68k
