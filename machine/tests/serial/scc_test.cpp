#include "machine/serial/scc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace x68k {
namespace {

enum Port : uint32_t { kBControl = 0, kBData = 1, kAControl = 2, kAData = 3 };

class SccTest : public ::testing::Test {
protected:
    void SetUp() override {
        scc.setup(&recordLine, this);
        scc.setRtsListener(&recordRts, this);
        lineChanges.clear();
        rts.clear();
    }
    static void recordLine(void* context, bool on) { static_cast<SccTest*>(context)->lineChanges.push_back(on); }
    static void recordRts(void* context, bool level) { static_cast<SccTest*>(context)->rts.push_back(level); }

    // Writes register n of a channel through the pointer.
    void wr(uint32_t control, uint8_t n, uint8_t v) {
        if (n != 0) scc.write(control, n < 8 ? n : static_cast<uint8_t>(0x08 | (n & 7)), kLaneOdd);
        scc.write(control, v, kLaneOdd);
    }
    uint8_t rr(uint32_t control, uint8_t n) {
        if (n != 0) scc.write(control, n < 8 ? n : static_cast<uint8_t>(0x08 | (n & 7)), kLaneOdd);
        return static_cast<uint8_t>(scc.read(control, kLaneOdd));
    }
    uint8_t data(uint32_t port) { return static_cast<uint8_t>(scc.read(port, kLaneOdd)); }
    // Channel B as the mouse driver sets it up: receiver on, interrupt on every byte, master enable.
    void mouseSetup(uint8_t wr1 = 0x10, uint8_t wr9 = 0x08) {
        wr(kBControl, 3, 0x01);
        wr(kBControl, 1, wr1);
        wr(kBControl, 9, wr9);
    }

    Scc scc;
    std::vector<bool> lineChanges;
    std::vector<bool> rts;
};

TEST_F(SccTest, ReceivedBytesWaitInTheFifoAndInterruptUntilItEmpties) {
    mouseSetup();
    EXPECT_EQ(rr(kBControl, 0), 0x2C);
    scc.receive(Scc::kChannelB, 0x81);
    scc.receive(Scc::kChannelB, 0x05);
    EXPECT_TRUE(scc.lineOn());
    EXPECT_EQ(rr(kBControl, 0), 0x2D);
    EXPECT_EQ(rr(kAControl, 0), 0x2C);  // channel A has nothing
    EXPECT_EQ(data(kBData), 0x81);
    EXPECT_EQ(rr(kBControl, 8), 0x05);  // RR8 is the data register too
    EXPECT_EQ(data(kBData), 0x00);      // empty
    EXPECT_FALSE(scc.lineOn());
    EXPECT_EQ(lineChanges, (std::vector<bool>{true, false}));
}

TEST_F(SccTest, TheFourthByteReplacesTheThirdAndAClosedReceiverLosesBytes) {
    scc.receive(Scc::kChannelB, 1);  // receiver off
    EXPECT_EQ(scc.fifoCount(Scc::kChannelB), 0);
    mouseSetup();
    for (uint8_t b : {1, 2, 3, 4}) scc.receive(Scc::kChannelB, b);
    EXPECT_EQ(scc.fifoCount(Scc::kChannelB), 3);
    EXPECT_EQ(data(kBData), 1);
    EXPECT_EQ(data(kBData), 2);
    EXPECT_EQ(data(kBData), 4);
}

TEST_F(SccTest, InterruptOnEveryByteRaisesAgainWhileBytesRemainButFirstByteModeWaits) {
    for (uint8_t wr1 : {0x10, 0x08}) {
        SCOPED_TRACE(wr1);
        SetUp();
        mouseSetup(wr1);
        for (uint8_t b : {1, 2, 3}) scc.receive(Scc::kChannelB, b);
        EXPECT_EQ(scc.acknowledge(), 0u);  // WR2 is 0, no status in the vector
        EXPECT_FALSE(scc.lineOn());
        wr(kBControl, 0, 0x38);  // reset highest in-service
        EXPECT_FALSE(scc.lineOn());
        data(kBData);
        EXPECT_EQ(scc.lineOn(), wr1 == 0x10);
        if (wr1 == 0x08) {
            scc.receive(Scc::kChannelB, 4);  // a new byte raises it
            EXPECT_TRUE(scc.lineOn());
        }
    }
}

TEST_F(SccTest, TheVectorCarriesTheReceiveStatusInEitherForm) {
    struct Case {
        int channel;
        uint8_t wr9;
        uint8_t vector;
    };
    // WR2 = 0x50; status B receive 0b010 (high form 0b010), A receive 0b110 (high form 0b011).
    const Case cases[] = {
        {Scc::kChannelB, 0x09, 0x54}, {Scc::kChannelA, 0x09, 0x5C}, {Scc::kChannelB, 0x19, 0x20},
        {Scc::kChannelA, 0x19, 0x30}, {Scc::kChannelB, 0x08, 0x50}, {Scc::kChannelB, 0x0B, 24},
        {Scc::kChannelB, 0x01, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " " << int{c.wr9});
        SetUp();
        const uint32_t control = c.channel == Scc::kChannelA ? kAControl : kBControl;
        wr(kAControl, 2, 0x50);
        wr(control, 3, 0x01);
        wr(control, 1, 0x10);
        wr(kAControl, 9, c.wr9);
        scc.receive(c.channel, 0x42);
        if (c.channel == Scc::kChannelB && c.wr9 == 0x09) {
            EXPECT_EQ(rr(kBControl, 2), 0x54);  // RR2 of channel B: the modified vector
            EXPECT_EQ(rr(kAControl, 2), 0x50);  // of channel A: WR2 as written
        }
        EXPECT_EQ(scc.acknowledge(), c.vector);
    }
}

TEST_F(SccTest, AnInServiceSourceHoldsOffItselfAndLowerSourcesOnly) {
    wr(kAControl, 3, 0x01);
    wr(kAControl, 1, 0x10);
    mouseSetup(0x10, 0x09);
    wr(kAControl, 2, 0x50);
    scc.receive(Scc::kChannelB, 1);
    scc.receive(Scc::kChannelB, 2);
    EXPECT_EQ(scc.acknowledge(), 0x54u);
    data(kBData);  // one byte left: pending again, but in service
    EXPECT_FALSE(scc.lineOn());
    EXPECT_EQ(rr(kAControl, 3), 0x04);  // RR3: B receive pending
    EXPECT_EQ(rr(kBControl, 3), 0x00);  // RR3 reads only on channel A
    scc.receive(Scc::kChannelA, 9);     // A receive is above B
    EXPECT_TRUE(scc.lineOn());
    EXPECT_EQ(rr(kAControl, 3), 0x24);
    EXPECT_EQ(scc.acknowledge(), 0x5Cu);
    EXPECT_FALSE(scc.lineOn());
    wr(kAControl, 0, 0x38);  // ends A: B is still in service
    EXPECT_FALSE(scc.lineOn());
    data(kAData);
    wr(kAControl, 0, 0x38);  // ends B
    EXPECT_TRUE(scc.lineOn());
    scc.acknowledge();
    EXPECT_EQ(scc.acknowledge(), 24u);  // nothing pending
}

TEST_F(SccTest, ThePointerSelectsOneRegisterAndReturnsToZero) {
    wr(kBControl, 12, 0xAB);
    wr(kBControl, 13, 0xCD);
    wr(kBControl, 15, 0xEF);
    wr(kAControl, 12, 0x11);
    EXPECT_EQ(rr(kBControl, 12), 0xAB);
    EXPECT_EQ(rr(kBControl, 13), 0xCD);
    EXPECT_EQ(rr(kBControl, 15), 0xEF);
    EXPECT_EQ(rr(kAControl, 12), 0x11);
    EXPECT_EQ(rr(kBControl, 1), 0x07);
    EXPECT_EQ(rr(kBControl, 5), 0x07);
    EXPECT_EQ(rr(kBControl, 10), 0x00);
    // The pointer is shared: set on channel A, it serves the next control access of channel B.
    scc.write(kAControl, 0x0C, kLaneOdd);  // point high: 12
    EXPECT_EQ(data(kBControl), 0xAB);
    EXPECT_EQ(data(kBControl), 0x2C);  // back at RR0
    EXPECT_EQ(scc.writeRegister(Scc::kChannelB, 13), 0xCD);
}

TEST_F(SccTest, RtsOfChannelBStrobesTheListenerOnChangesOnly) {
    wr(kBControl, 5, 0x02);
    wr(kBControl, 5, 0x82);
    wr(kBControl, 5, 0x00);
    wr(kAControl, 5, 0x02);  // channel A's RTS goes nowhere
    wr(kBControl, 5, 0x02);
    EXPECT_EQ(rts, (std::vector<bool>{true, false, true}));
    wr(kBControl, 9, 0x40);  // channel B reset drops RTS
    EXPECT_EQ(rts, (std::vector<bool>{true, false, true, false}));
    wr(kBControl, 9, 0x40);
    EXPECT_EQ(rts.size(), 4u);
}

TEST_F(SccTest, MasterControlResetsChannelsAndTheHardwareResetClearsEverything) {
    wr(kAControl, 2, 0x50);
    mouseSetup(0x10, 0x08);
    wr(kAControl, 3, 0x01);
    scc.receive(Scc::kChannelB, 7);
    ASSERT_TRUE(scc.lineOn());
    wr(kAControl, 9, 0x88);  // reset channel A only: B's byte and interrupt stay
    EXPECT_EQ(scc.fifoCount(Scc::kChannelB), 1);
    EXPECT_EQ(scc.writeRegister(Scc::kChannelA, 3), 0);
    EXPECT_TRUE(scc.lineOn());
    wr(kAControl, 9, 0xC8);  // both: WR2 and every source cleared
    EXPECT_FALSE(scc.lineOn());
    EXPECT_EQ(scc.fifoCount(Scc::kChannelB), 0);
    EXPECT_EQ(rr(kAControl, 2), 0x00);
    wr(kBControl, 3, 0x01);
    wr(kBControl, 1, 0x10);
    scc.receive(Scc::kChannelB, 8);
    EXPECT_TRUE(scc.lineOn());  // WR9 = 0xC8 kept the master enable
    scc.reset();
    EXPECT_FALSE(scc.lineOn());
    EXPECT_EQ(scc.acknowledge(), 24u);
    EXPECT_EQ(scc.fifoCount(Scc::kChannelB), 0);
}

TEST_F(SccTest, OnlyFourOddRegistersAnswerAndDataWritesGoNowhere) {
    EXPECT_EQ(scc.read(kBControl, kLaneEven), 0xFFFF);
    EXPECT_EQ(scc.read(4, kLaneOdd), 0xFFFF);
    EXPECT_EQ(scc.read(0xFFF, kLaneOdd), 0xFFFF);
    scc.write(kBControl, 0x0300, kLaneEven);  // not decoded: the pointer stays at 0
    EXPECT_EQ(rr(kBControl, 0), 0x2C);
    mouseSetup();
    scc.write(kBData, 0x55, kLaneOdd);
    EXPECT_EQ(scc.fifoCount(Scc::kChannelB), 0);
    scc.receive(2, 1);
    scc.receive(-1, 1);
    EXPECT_FALSE(scc.lineOn());
}

TEST_F(SccTest, AnySequenceOfAccessesIsHandled) {
    std::mt19937 random(7);
    for (int i = 0; i < 300'000; ++i) {
        const uint32_t port = random() % 6;
        if (random() & 1) {
            scc.write(port, static_cast<uint16_t>(random()), kLaneOdd);
        } else {
            scc.read(port, kLaneOdd);
        }
        if (i % 3 == 0) scc.receive(static_cast<int>(random() % 2), static_cast<uint8_t>(i));
        if (i % 5 == 0) scc.acknowledge();
        ASSERT_LE(scc.fifoCount(Scc::kChannelA), 3);
        ASSERT_LE(scc.fifoCount(Scc::kChannelB), 3);
    }
}

}  // namespace
}  // namespace x68k
