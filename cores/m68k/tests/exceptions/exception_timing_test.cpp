// Exception processing as the bus sees it: the interrupt's acknowledge, stacking and vector fetch with their
// cycle counts, trace alone and together with interrupts and traps, waking from STOP, and the order of
// exceptions that fall on one instruction boundary.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/timeline.hpp"

namespace m68k::test {
namespace {

using ExceptionTiming = TimelineTest;

TEST_F(ExceptionTiming, InterruptAcknowledgesStacksAndFetchesItsVectorInFortyFourCycles) {
    struct Case {
        const char* what;
        int level;
        uint32_t answer;
        bool busErrorOnAck;
        uint32_t vector;
    };
    constexpr Case kCases[] = {
        {"autovector", 3, kAutovector, false, 24 + 3},
        {"device vector", 5, 0x48, false, 0x48},
        {"uninitialised", 2, 15, false, 15},
        {"spurious", 6, kAutovector, true, 24},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        start({}, 0x2000, {.addressErrors = false, .busErrors = c.busErrorOnAck});
        onAck = [&](int) {
            cpu.setInterruptLevel(0);
            if (c.busErrorOnAck) cpu.signalBusError();
            return c.answer;
        };
        cpu.setInterruptLevel(c.level);
        cpu.execute(60);

        EXPECT_EQ(acknowledges(), std::vector<int>{c.level});
        EXPECT_EQ(handlerReadyAt(c.vector), 44);
        // The vector is one long read of its table entry.
        bool vectorRead = false;
        for (const Event& e : events)
            if (!e.ack && e.access.bits == 32 && e.access.address == c.vector * 4) vectorRead = true;
        EXPECT_TRUE(vectorRead);
        // Low word of the return address first, then the status register, then the high word.
        std::vector<Access> stacked = writes();
        ASSERT_GE(stacked.size(), 3u);
        EXPECT_EQ(stacked[0].address, kSupervisorStack - 2);
        EXPECT_EQ(stacked[1].address, kSupervisorStack - 6);
        EXPECT_EQ(stacked[2].address, kSupervisorStack - 4);
        ShortFrame frame = shortFrameAt(bus, kSupervisorStack - 6);
        EXPECT_EQ(frame.sr, 0x2000);
        EXPECT_EQ(frame.pc, kProgram);
        EXPECT_EQ(cpu.registers().sr & 0x0700, c.level << 8);
    }
}

TEST_F(ExceptionTiming, SliceEndedFromTheAcknowledgeReturnsOnceTheInterruptIsProcessed) {
    start({}, 0x2000);
    onAck = [&](int) {
        cpu.setInterruptLevel(0);
        cpu.endTimeslice();
        return kAutovector;
    };
    cpu.setInterruptLevel(1);
    EXPECT_EQ(cpu.execute(1000), 44);
    EXPECT_EQ(cpu.registers().pc, handlerOf(25));
    EXPECT_EQ(fetchedAt(handlerOf(25) + 4), std::nullopt);  // no handler instruction has run
}

TEST_F(ExceptionTiming, TraceFollowsEachInstructionInThirtyFourCycles) {
    start({code::kNop}, 0xA000);
    cpu.execute(40);
    EXPECT_EQ(handlerReadyAt(9), 4 + 34);
    ShortFrame frame = shortFrameAt(bus, kSupervisorStack - 6);
    EXPECT_EQ(frame.sr, 0xA000);
    EXPECT_EQ(frame.pc, kProgram + 2);
    EXPECT_EQ(cpu.registers().sr & 0x8000, 0);  // the handler itself runs untraced
}

TEST_F(ExceptionTiming, TraceAndInterruptOnOneBoundaryStackTraceFirstAndRunTheInterruptHandler) {
    // The traced instruction's read raises the level, so both exceptions fall on its closing boundary.
    start({code::kMoveWAbsLD0, highWord(kData), lowWord(kData)}, 0xA000);
    bus.poke16(kData, 0x1234);  // leaves the condition codes clear
    onAccess = [&](const Access& access) {
        if (access.address == kData) cpu.setInterruptLevel(4);
    };
    EXPECT_EQ(cpu.execute(16 + 34 + 44), 16 + 34 + 44);
    EXPECT_EQ(acknowledges(), std::vector<int>{4});
    // The interrupt's frame lies on top of the trace frame and returns into the trace handler.
    ShortFrame trace = shortFrameAt(bus, kSupervisorStack - 6);
    ShortFrame interrupt = shortFrameAt(bus, kSupervisorStack - 12);
    EXPECT_EQ(trace.pc, kProgram + 6);
    EXPECT_EQ(trace.sr, 0xA000);
    EXPECT_EQ(interrupt.pc, handlerOf(9));
    EXPECT_EQ(interrupt.sr, 0x2000);
    EXPECT_EQ(handlerReadyAt(28), 16 + 34 + 44);
}

TEST_F(ExceptionTiming, TracedTrapIsTracedIntoItsHandler) {
    start({code::kTrap0}, 0x8000);
    int ran = cpu.execute(34 + 34);
    EXPECT_EQ(ran, 34 + 34);
    ShortFrame trap = shortFrameAt(bus, kSupervisorStack - 6);
    ShortFrame trace = shortFrameAt(bus, kSupervisorStack - 12);
    EXPECT_EQ(trap.pc, kProgram + 2);
    EXPECT_EQ(trap.sr, 0x8000);
    EXPECT_EQ(trace.pc, handlerOf(32));
    EXPECT_EQ(trace.sr, 0x2000);
    EXPECT_EQ(handlerReadyAt(9), 34 + 34);
}

TEST_F(ExceptionTiming, IllegalAndPrivilegedInstructionsAreNotTraced) {
    struct Case {
        const char* what;
        uint16_t opcode;
        uint16_t sr;
        uint32_t vector;
    };
    constexpr Case kCases[] = {
        {"illegal", code::kIllegal, 0xA000, 4},
        {"privileged in user mode", code::kReset, 0x8000, 8},
        {"line A", 0xA123, 0xA000, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        start({c.opcode}, c.sr);
        cpu.execute(34 + 34);
        EXPECT_EQ(handlerReadyAt(c.vector), 34);
        EXPECT_EQ(handlerReadyAt(9), std::nullopt);
        ShortFrame frame = shortFrameAt(bus, kSupervisorStack - 6);
        EXPECT_EQ(frame.pc, kProgram);
        EXPECT_EQ(frame.sr, c.sr);
    }
}

TEST_F(ExceptionTiming, StoppedCoreWakesOnAnInterruptInFortyFourCycles) {
    struct Case {
        const char* what;
        uint16_t stopSr;
        int heldLevel;  // at the mask: the processor stays stopped
        int wakingLevel;
    };
    constexpr Case kCases[] = {{"above the mask", 0x2300, 3, 4}, {"the non-maskable edge", 0x2700, 6, 7}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        start({code::kStop, c.stopSr});
        EXPECT_EQ(cpu.execute(100), 100);
        ASSERT_TRUE(cpu.stopped());

        cpu.setInterruptLevel(c.heldLevel);
        events.clear();
        EXPECT_EQ(cpu.execute(100), 100);
        EXPECT_TRUE(events.empty());  // stopped, the processor stays off the bus

        cpu.setInterruptLevel(c.wakingLevel);
        onAck = [&](int) {
            cpu.setInterruptLevel(0);
            return kAutovector;
        };
        cpu.execute(100);
        EXPECT_FALSE(cpu.stopped());
        EXPECT_EQ(acknowledges(), std::vector<int>{c.wakingLevel});
        EXPECT_EQ(handlerReadyAt(24 + static_cast<uint32_t>(c.wakingLevel)), 44);
        ShortFrame frame = shortFrameAt(bus, kSupervisorStack - 6);
        EXPECT_EQ(frame.pc, kProgram + 4);
        EXPECT_EQ(frame.sr, c.stopSr);
        onAck = nullptr;
        cpu.setInterruptLevel(0);
    }
}

TEST_F(ExceptionTiming, TracedStopIsWokenByItsTrace) {
    // T set as STOP begins: the trace comes at once and stacks the address past the STOP and the new SR.
    start({code::kStop, 0x2000}, 0xA700);
    cpu.execute(4 + 34);
    EXPECT_FALSE(cpu.stopped());
    EXPECT_EQ(handlerReadyAt(9), 4 + 34);
    ShortFrame frame = shortFrameAt(bus, kSupervisorStack - 6);
    EXPECT_EQ(frame.pc, kProgram + 4);
    EXPECT_EQ(frame.sr, 0x2000);
}

TEST_F(ExceptionTiming, LevelSevenHeldInterruptsAgainWhenAnInstructionLowersTheMask) {
    // The edge raises it once; the level comparison takes a held 7 again as soon as the mask drops below it.
    bus.pokeWords(handlerOf(31), {code::kMoveWToSr, 0x2000, code::kBraSelf});
    start({code::kBraSelf}, 0x2000);
    cpu.setInterruptLevel(7);
    cpu.execute(44 + 16 + 44);
    EXPECT_EQ(acknowledges(), (std::vector<int>{7, 7}));
    EXPECT_EQ(shortFrameAt(bus, kSupervisorStack - 6).pc, kProgram);
    ShortFrame second = shortFrameAt(bus, kSupervisorStack - 12);
    EXPECT_EQ(second.pc, handlerOf(31) + 4);
    EXPECT_EQ(second.sr, 0x2000);
}

TEST_F(ExceptionTiming, ResetInstructionTakesOneHundredThirtyTwoCycles) {
    start({code::kReset, code::kNop, code::kNop});
    cpu.execute(1);
    EXPECT_EQ(fetchedAt(kProgram + 4), 132);
    EXPECT_TRUE(writes().empty());
}

}  // namespace
}  // namespace m68k::test
