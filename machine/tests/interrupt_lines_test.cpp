/*
 * Tests the way an interrupt takes from a device to the processor, together with the small I/O
 * chips beside it. The fixtures connect a static callback with themselves as context and record
 * what the chip reports, so tests can check the current state and also which changes were reported
 * and in what order. InterruptLines, Ioc and Ppi are each tested alone, without a bus.
 */
#include <gtest/gtest.h>

#include <vector>

#include "machine/fixed_io.hpp"
#include "machine/interrupt_lines.hpp"
#include "machine/system/ioc.hpp"
#include "machine/system/ppi.hpp"

namespace x68k {
namespace {

// Interrupt lines whose presented levels are recorded, as the core would see them.
class InterruptLinesTest : public ::testing::Test {
protected:
    void SetUp() override { lines.connect(&record, this); }
    static void record(void* context, int level) {
        static_cast<InterruptLinesTest*>(context)->presented.push_back(level);
    }
    // Returns -1 while nothing has been reported, to tell that apart from a reported level 0.
    int seen() const { return presented.empty() ? -1 : presented.back(); }

    InterruptLines lines;
    std::vector<int> presented;
};

TEST_F(InterruptLinesTest, TheHighestRequestedLevelIsPresented) {
    struct Case {
        std::vector<int> requested;
        int presented;
    };
    const Case cases[] = {
        {{}, 0}, {{1}, 1}, {{3, 1}, 3}, {{5, 6}, 6}, {{2, 4, 3}, 4}, {{7, 1}, 7}, {{1, 2, 3, 4, 5, 6}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.requested));
        // Clearing has to report too: the first case requests no level at all and still expects 0
        // to have been presented.
        lines.clearLevels();
        for (int level : c.requested) lines.set(level, true);
        EXPECT_EQ(lines.highest(), c.presented);
        EXPECT_EQ(seen(), c.presented);
    }
}

TEST_F(InterruptLinesTest, DroppingALevelPresentsTheNextOneDown) {
    lines.set(5, true);
    lines.set(6, true);
    EXPECT_EQ(seen(), 6);
    // Removing the top request must look for the next one that is still pending, here 5, and not
    // fall straight to 0.
    lines.set(6, false);
    EXPECT_EQ(seen(), 5);
    lines.set(5, false);
    EXPECT_EQ(seen(), 0);
    EXPECT_EQ(lines.levels(), 0u);
}

TEST_F(InterruptLinesTest, LevelsOutsideOneToSevenAreIgnored) {
    // Besides leaving the level bits alone, ignored levels must not cause a report to the core.
    lines.set(0, true);
    lines.set(8, true);
    lines.set(-1, true);
    EXPECT_EQ(lines.levels(), 0u);
    EXPECT_TRUE(presented.empty());
}

TEST_F(InterruptLinesTest, ProvidersNameTheVectorAndEmptyLevelsTakeTheAutovector) {
    // Stands in for a device that supplies its own vector; the context pointer brings the call
    // back to the right one of the two.
    struct Provider {
        uint32_t vector;
        int calls = 0;
        static uint32_t get(void* context) {
            auto* p = static_cast<Provider*>(context);
            ++p->calls;
            return p->vector;
        }
    } mfp{0x45}, scc{0x50};
    lines.setProvider(6, &Provider::get, &mfp);
    lines.setProvider(5, &Provider::get, &scc);
    EXPECT_EQ(lines.acknowledge(6), 0x45u);
    EXPECT_EQ(lines.acknowledge(5), 0x50u);
    EXPECT_EQ(mfp.calls, 1);
    // Levels with no provider, and numbers that are no level at all, must all give the autovector
    // code without indexing anything by them.
    for (int level : {0, 1, 2, 3, 4, 8, -3}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(lines.acknowledge(level), kAutovectorCode);
    }
    // clear also removes the providers, so level 6 no longer asks for 0x45.
    lines.clear();
    EXPECT_EQ(lines.acknowledge(6), kAutovectorCode);
}

TEST_F(InterruptLinesTest, NmiAcknowledgeDropsTheRequestSoASecondNmiNeedsANewEdge) {
    lines.set(3, true);
    lines.set(kNmiLevel, true);
    EXPECT_EQ(seen(), 7);
    // Acknowledging level 7 takes its request away, so level 3 shows again and levels() holds just
    // bit 3. Without that drop, the later request would not count as a new one.
    EXPECT_EQ(lines.acknowledge(kNmiLevel), kAutovectorCode);
    EXPECT_EQ(seen(), 3);
    EXPECT_EQ(lines.levels(), 1u << 3);
    lines.set(kNmiLevel, true);
    EXPECT_EQ(seen(), 7);
}

// The I/O controller with its line into recorded interrupt lines.
class IocTest : public ::testing::Test {
protected:
    void SetUp() override {
        ioc.connect(&line, this);
        ioc.reset();
        // Throws away what reset reported, so each test sees its own line changes only.
        lineStates.clear();
    }
    static void line(void* context, bool on) { static_cast<IocTest*>(context)->lineStates.push_back(on); }
    bool lineOn() const { return !lineStates.empty() && lineStates.back(); }
    void writeOdd(uint32_t index, uint8_t value) { ioc.write(index, value, kLaneOdd); }

    Ioc ioc;
    std::vector<bool> lineStates;
};

TEST_F(IocTest, StatusReadsBitFiveSetAndOnlyTheEnableBitsAreWritable) {
    EXPECT_EQ(ioc.read(0, kLaneOdd), 0xFF20);
    // Of the eight bits written, only the low four are kept: 0x20 with 0x0F reads as 0x2F.
    writeOdd(0, 0xFF);
    EXPECT_EQ(ioc.read(0, kLaneOdd), 0xFF2F);
    EXPECT_FALSE(lineOn());
    ioc.setFdcInterrupt(true);
    EXPECT_EQ(ioc.read(0, kLaneOdd), 0xFFAF);
    // Taking the enables away leaves the pending request visible: 0xAF becomes 0xA0.
    writeOdd(0, 0x00);
    EXPECT_EQ(ioc.read(0, kLaneOdd), 0xFFA0);
}

TEST_F(IocTest, EvenLaneAndUnusedRegistersDoNothing) {
    ioc.write(0, 0x0F00, kLaneEven);
    ioc.write(1, 0xFC00, kLaneEven);
    // status() leaves out bit five, which is added when the register is read; hence 0 here but
    // 0xFF20 over the bus.
    EXPECT_EQ(ioc.status(), 0);
    EXPECT_EQ(ioc.vectorBase(), 0);
    EXPECT_EQ(ioc.read(1, kLaneOdd), 0xFF00);
    EXPECT_EQ(ioc.read(2, kLaneOdd), 0xFFFF);
    EXPECT_EQ(ioc.read(3, kLaneOdd), 0xFFFF);
}

TEST_F(IocTest, LineFollowsEachEnabledSource) {
    struct Case {
        void (Ioc::*input)(bool);
        uint8_t enable;
    };
    const Case cases[] = {
        {&Ioc::setFdcInterrupt, Ioc::kFdcEnable},
        {&Ioc::setFddInterrupt, Ioc::kFddEnable},
        {&Ioc::setHardDiskInterrupt, Ioc::kHardDiskEnable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.enable});
        // With no enable set, the request alone must not raise the line; setting the enable
        // afterwards must raise it without a new request.
        writeOdd(0, 0);
        (ioc.*c.input)(true);
        EXPECT_FALSE(lineOn());
        writeOdd(0, c.enable);
        EXPECT_TRUE(lineOn());
        (ioc.*c.input)(false);
        EXPECT_FALSE(lineOn());
        // Now every enable but the matching one is set, which shows that no source is let through
        // by another's bit.
        writeOdd(0, 0x0F & ~c.enable);
        (ioc.*c.input)(true);
        EXPECT_FALSE(lineOn());
        (ioc.*c.input)(false);
    }
}

TEST_F(IocTest, AcknowledgeServesTheFloppyControllerFirstThenTheHardDisk) {
    // 0x63 is kept as 0x60, and the low two bits of the vector then name the source: 0 for the
    // floppy controller, 1 for the drive, 2 for the hard disk.
    writeOdd(1, 0x63);  // low two bits are not stored
    writeOdd(0, Ioc::kFdcEnable | Ioc::kHardDiskEnable);
    ioc.setFdcInterrupt(true);
    ioc.setHardDiskInterrupt(true);
    EXPECT_EQ(ioc.acknowledge(), 0x60u);
    // Each acknowledge clears only the request it served, so the line stays on for the hard disk.
    // Once nothing is pending the answer is 24, with no base in it.
    EXPECT_TRUE(lineOn());
    EXPECT_EQ(ioc.acknowledge(), 0x62u);
    EXPECT_FALSE(lineOn());
    EXPECT_EQ(ioc.acknowledge(), 24u);
}

TEST_F(IocTest, DriveInterruptHasTheMiddleVector) {
    writeOdd(1, 0x40);
    writeOdd(0, Ioc::kFddEnable);
    ioc.setFddInterrupt(true);
    EXPECT_EQ(ioc.acknowledge(), 0x41u);
    EXPECT_EQ(ioc.status() & Ioc::kFddInterrupt, 0);
}

TEST_F(IocTest, ResetClearsStatusAndBaseAndReportsTheLineOff) {
    writeOdd(1, 0x40);
    writeOdd(0, Ioc::kFdcEnable);
    ioc.setFdcInterrupt(true);
    ASSERT_TRUE(lineOn());
    ioc.reset();
    EXPECT_FALSE(lineOn());
    EXPECT_EQ(ioc.status(), 0);
    EXPECT_EQ(ioc.vectorBase(), 0);
}

class PpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ppi.connect(&listen, this);
        ppi.reset();
    }
    static void listen(void* context, uint8_t portC) { static_cast<PpiTest*>(context)->reported.push_back(portC); }
    void writeOdd(uint32_t index, uint8_t value) { ppi.write(index, value, kLaneOdd); }

    Ppi ppi;
    std::vector<uint8_t> reported;
};

TEST_F(PpiTest, ResetSetsModeAndReportsPortCZero) {
    // Exactly one report after connect and reset: reset announces port C even though its value is
    // zero.
    EXPECT_EQ(reported, std::vector<uint8_t>{0});
    EXPECT_EQ(ppi.mode(), 0x9B);
    EXPECT_EQ(ppi.read(2, kLaneOdd), 0xFF00);
    EXPECT_EQ(ppi.read(3, kLaneOdd), 0xFFFF);
}

TEST_F(PpiTest, JoysticksReadLowActiveWithButtonsOnBitsFiveAndSix) {
    struct Case {
        int32_t value;
        uint16_t read;
    };
    // The value has 1 for pressed and the port reads 0 for pressed. Bits 0 to 3 keep their place,
    // bits 4 and 5 move up by one: 0x3F becomes 0x6F, which inverted reads 0x90.
    const Case cases[] = {
        {0x00, 0xFFFF}, {0x01, 0xFFFE}, {0x0F, 0xFFF0}, {0x10, 0xFFDF}, {0x20, 0xFFBF}, {0x3F, 0xFF90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ppi.setJoystick(0, c.value);
        ppi.setJoystick(1, c.value);
        EXPECT_EQ(ppi.read(0, kLaneOdd), c.read);
        EXPECT_EQ(ppi.read(1, kLaneOdd), c.read);
    }
    ppi.setJoystick(2, 0x0F);  // no such port
    ppi.setJoystick(-1, 0x0F);
    EXPECT_EQ(ppi.read(0, kLaneOdd), 0xFF90);
}

TEST_F(PpiTest, PortCGatesTheJoystickReadsAndDrivesPortAButtonLines) {
    ppi.setJoystick(0, 0x01);
    ppi.setJoystick(1, 0x02);
    // In a single-bit control word bits 1 to 3 hold the bit number and bit 0 the new value: 0x09
    // is number 4, value 1. Port C bit 4 then blanks the first joystick and leaves the second
    // readable.
    writeOdd(3, 0x09);  // set bit 4
    EXPECT_EQ(ppi.portC(), 0x10);
    EXPECT_EQ(ppi.read(0, kLaneOdd), 0xFFFF);
    EXPECT_EQ(ppi.read(1, kLaneOdd), 0xFFFD);
    writeOdd(3, 0x0B);  // set bit 5
    EXPECT_EQ(ppi.read(1, kLaneOdd), 0xFFFF);
    // This clears bits 4 and 5, so both joysticks are readable again, and sets bits 6 and 7, which
    // pull bits 5 and 6 of port A low: 0xFE without 0x60 is 0x9E.
    writeOdd(2, 0xC0);
    EXPECT_EQ(ppi.read(0, kLaneOdd), 0xFF9E);
    EXPECT_EQ(ppi.read(2, kLaneOdd), 0xFFC0);
}

TEST_F(PpiTest, ControlWordsSetModeOrSingleBitsAndTheListenerHearsOnlyChanges) {
    reported.clear();
    writeOdd(3, 0x05);  // set bit 2
    writeOdd(3, 0x05);
    writeOdd(3, 0x04);  // clear bit 2
    writeOdd(2, 0x0F);
    writeOdd(2, 0x0F);
    // The top bit of the control word selects a mode set instead of a single-bit change.
    writeOdd(3, 0x92);  // mode set clears port C
    EXPECT_EQ(ppi.mode(), 0x92);
    // Six writes give four reports, because repeating a value is not a change.
    EXPECT_EQ(reported, (std::vector<uint8_t>{0x04, 0x00, 0x0F, 0x00}));
    writeOdd(0, 0x55);  // ports A and B are inputs
    ppi.write(2, 0xFF00, kLaneEven);
    EXPECT_EQ(ppi.portC(), 0x00);
}

TEST(FixedIo, ReadsAllOnesAndIgnoresWrites) {
    FixedIo device;
    device.write(0, 0x0000, kLaneWord);
    // An all-ones answer after writing zero shows that nothing was stored.
    EXPECT_EQ(device.read(0, kLaneWord), 0xFFFF);
    EXPECT_EQ(device.read(4095, kLaneOdd), 0xFFFF);
}

}  // namespace
}  // namespace x68k
