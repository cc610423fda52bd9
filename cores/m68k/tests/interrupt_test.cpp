// Interrupt levels against the mask, the acknowledge's vector, the non-maskable edge of level 7, and reset.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/core_fixture.hpp"
#include "cores/m68k/tests/kit/flat_bus.hpp"

namespace m68k::test {
namespace {

constexpr uint32_t kAutovectorBase = 24;

class InterruptTest : public CoreTest {
protected:
    // A program of NOPs ending in a tight loop; the level drops when the interrupt is acknowledged, as a
    // device's request does, unless the test wants it held.
    void bootNops(uint16_t sr, bool dropOnAck = true) {
        nops(kCodeBase, 200);
        bus.poke16(kCodeBase + 400, op::kBraSelf);
        boot(kCodeBase, sr);
        vectorsTaken.clear();
        handlerSr.clear();
        bus.acknowledged.clear();
        bus.onInterruptAck = [this, dropOnAck](int) {
            if (dropOnAck) cpu.setInterruptLevel(0);
            return ackAnswer;
        };
    }
    uint16_t stackedSr() const { return bus.peek16(kStackTop - 6); }
    uint32_t stackedPc() const { return bus.peek32(kStackTop - 4); }

    uint32_t ackAnswer = kAutovector;
};

TEST_F(InterruptTest, LevelIsTakenOnlyAboveTheMask) {
    for (int mask = 0; mask <= 7; ++mask) {
        for (int level = 1; level <= 6; ++level) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " level " << level);
            bootNops(static_cast<uint16_t>(0x2000 | mask << 8));
            cpu.setInterruptLevel(level);
            cpu.execute(100);
            if (level > mask) {
                EXPECT_EQ(vectorsTaken, std::vector<uint32_t>{kAutovectorBase + level});
                EXPECT_EQ(bus.acknowledged, std::vector<int>{level});
            } else {
                EXPECT_TRUE(vectorsTaken.empty());
                EXPECT_TRUE(bus.acknowledged.empty());
            }
        }
    }
}

TEST_F(InterruptTest, HandlerRunsSupervisedAtTheLevelWithTheOldStatusStacked) {
    bootNops(0x0000);  // user mode, mask 0, trace off
    Registers regs = cpu.registers();
    regs.a[7] = 0x6000;  // the user stack; the frame must go to the supervisor stack
    regs.usp = 0x6000;
    regs.ssp = kStackTop;
    regs.sr = 0x0011;  // X and C set
    cpu.setRegisters(regs);
    cpu.execute(8);  // two NOPs
    uint32_t pcAtBoundary = cpu.registers().pc;

    cpu.setInterruptLevel(5);
    cpu.execute(50);  // the interrupt and the stub's first instruction
    ASSERT_EQ(vectorsTaken, std::vector<uint32_t>{kAutovectorBase + 5});
    ASSERT_EQ(handlerSr.size(), 1u);
    EXPECT_EQ(handlerSr[0] & 0xA700, 0x2500);  // supervisor, trace off, mask raised to the level
    EXPECT_EQ(handlerSr[0] & 0x10, 0x10);      // X kept (the stub's MOVE has set the others anew)
    EXPECT_EQ(stackedSr(), 0x0011);
    EXPECT_EQ(stackedPc(), pcAtBoundary);

    // RTE in the stub goes back to user mode and the user stack.
    cpu.execute(40);
    Registers after = cpu.registers();
    EXPECT_EQ(after.sr & 0x2700, 0);
    EXPECT_EQ(after.a[7], 0x6000u);
}

TEST_F(InterruptTest, AcknowledgeChoosesTheVector) {
    struct Case {
        const char* what;
        int level;
        uint32_t answer;
        uint32_t vector;
    };
    constexpr Case kCases[] = {
        {"autovector", 3, kAutovector, kAutovectorBase + 3},
        {"autovector level 6", 6, kAutovector, kAutovectorBase + 6},
        {"device vector", 4, 0x40, 0x40},
        {"device vector at the top", 2, 0xFF, 0xFF},
        {"uninitialised device", 6, 15, 15},
        {"spurious", 1, 24, 24},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        bootNops(0x2000);
        ackAnswer = c.answer;
        cpu.setInterruptLevel(c.level);
        cpu.execute(100);
        EXPECT_EQ(vectorsTaken, std::vector<uint32_t>{c.vector});
        EXPECT_EQ(bus.acknowledged, std::vector<int>{c.level});
    }
}

TEST_F(InterruptTest, BusErrorDuringTheAcknowledgeGivesTheSpuriousVector) {
    // With bus errors off the core ignores the signal and takes the answer as it stands.
    for (bool busErrors : {true, false}) {
        SCOPED_TRACE(busErrors ? "bus errors on" : "bus errors off");
        cpu.setOptions({.addressErrors = false, .busErrors = busErrors});
        bootNops(0x2000);
        bus.onInterruptAck = [this](int) {
            cpu.setInterruptLevel(0);
            cpu.signalBusError();
            return kAutovector;
        };
        cpu.setInterruptLevel(5);
        cpu.execute(2000);
        EXPECT_EQ(vectorsTaken, std::vector<uint32_t>{busErrors ? 24u : kAutovectorBase + 5});
        // Nothing of the fault is left over for the accesses that follow: the program runs on to its loop.
        EXPECT_EQ(cpu.registers().pc, kCodeBase + 400);
    }
}

TEST_F(InterruptTest, InterruptTakesFortyFourCycles) {
    // Level 2's handler ends the slice with its first write: 44 cycles of exception processing and 16 of the write.
    bootNops(0x2000);
    constexpr uint32_t kHandler = 0x1800;
    bus.poke32((kAutovectorBase + 2) * 4, kHandler);
    bus.pokeWords(kHandler, {op::kMoveWD0ToAbsL, high(kPort), low(kPort), op::kBraSelf});
    portHook = [this](const Access&) { cpu.endTimeslice(); };
    cpu.setInterruptLevel(2);
    EXPECT_EQ(cpu.execute(1000), 44 + 16);
}

TEST_F(InterruptTest, LevelRaisedInsideAnInstructionIsTakenAtItsEnd) {
    // A device that raises its line from a register write often ends the slice in the same hook as well.
    for (bool endSlice : {false, true}) {
        SCOPED_TRACE(endSlice ? "slice ended in the hook" : "slice runs on");
        nops(kCodeBase + 6, 100);
        code({op::kMoveLD0ToAbsL, high(kPort), low(kPort)});
        boot(kCodeBase, 0x2000);
        vectorsTaken.clear();
        portAccesses.clear();
        bus.onInterruptAck = [this](int) {
            cpu.setInterruptLevel(0);
            return kAutovector;
        };
        Registers regs = cpu.registers();
        regs.d[0] = 0x01020304;
        cpu.setRegisters(regs);
        portHook = [this, endSlice](const Access&) {
            cpu.setInterruptLevel(3);
            if (endSlice) cpu.endTimeslice();
        };

        int first = cpu.execute(80);
        if (endSlice) {
            EXPECT_LE(first, 20 + 44);  // nothing past the interrupt's own processing
        }
        portHook = nullptr;
        cpu.execute(80);
        EXPECT_EQ(bus.peek32(kPort), 0x01020304u);
        EXPECT_EQ(portAccesses.size(), 1u);
        EXPECT_EQ(vectorsTaken, std::vector<uint32_t>{kAutovectorBase + 3});
        EXPECT_EQ(bus.peek32(kStackTop - 4), kCodeBase + 6);
    }
}

TEST_F(InterruptTest, LevelDroppedBeforeTheBoundaryIsNotTaken) {
    nops(kCodeBase + 6, 100);
    code({op::kMoveLD0ToAbsL, high(kPort), low(kPort)});
    boot(kCodeBase, 0x2000);
    portHook = [this](const Access&) {
        cpu.setInterruptLevel(4);
        cpu.setInterruptLevel(0);
    };
    cpu.execute(200);
    EXPECT_TRUE(vectorsTaken.empty());
    EXPECT_TRUE(bus.acknowledged.empty());
}

TEST_F(InterruptTest, HighestPendingLevelWins) {
    bootNops(0x2000);
    cpu.setInterruptLevel(2);
    cpu.setInterruptLevel(5);
    cpu.execute(50);
    ASSERT_FALSE(vectorsTaken.empty());
    EXPECT_EQ(vectorsTaken[0], kAutovectorBase + 5);
}

TEST_F(InterruptTest, ChangeToSevenRaisesTheNonMaskableInterruptOnce) {
    for (int from = 0; from <= 6; ++from) {
        SCOPED_TRACE(from);
        bootNops(0x2700, false);
        cpu.setInterruptLevel(from);
        cpu.execute(40);
        ASSERT_TRUE(vectorsTaken.empty());

        cpu.setInterruptLevel(7);
        cpu.execute(200);
        EXPECT_EQ(vectorsTaken, std::vector<uint32_t>{kAutovectorBase + 7});
        ASSERT_EQ(handlerSr.size(), 1u);
        EXPECT_EQ(handlerSr[0] & 0x0700, 0x0700);

        // Held at 7 (and set to 7 again) it does not come back, though the handler has long returned.
        cpu.setInterruptLevel(7);
        cpu.execute(2000);
        EXPECT_EQ(vectorsTaken.size(), 1u);
        EXPECT_EQ(bus.acknowledged, std::vector<int>{7});
    }
}

TEST_F(InterruptTest, EachNewEdgeToSevenRaisesItAgain) {
    bootNops(0x2700, false);
    for (int edge = 1; edge <= 3; ++edge) {
        SCOPED_TRACE(edge);
        cpu.setInterruptLevel(edge == 2 ? 0 : 4);
        cpu.execute(40);
        cpu.setInterruptLevel(7);
        cpu.execute(200);
        EXPECT_EQ(vectorsTaken.size(), static_cast<size_t>(edge));
    }
}

TEST_F(InterruptTest, InterruptAboveTheMaskEndsStop) {
    code({op::kStop, 0x2300, op::kMoveWD0ToAbsL, high(kPort), low(kPort), op::kBraSelf});
    boot();
    bus.onInterruptAck = [this](int) {
        cpu.setInterruptLevel(0);
        return kAutovector;
    };
    cpu.execute(100);
    ASSERT_TRUE(cpu.stopped());

    cpu.setInterruptLevel(3);  // at the mask: stays stopped and still uses the whole budget
    EXPECT_EQ(cpu.execute(500), 500);
    EXPECT_TRUE(cpu.stopped());
    EXPECT_TRUE(vectorsTaken.empty());

    cpu.setInterruptLevel(4);
    cpu.execute(500);
    EXPECT_FALSE(cpu.stopped());
    EXPECT_EQ(vectorsTaken, std::vector<uint32_t>{kAutovectorBase + 4});
    EXPECT_EQ(bus.peek32(kStackTop - 4), kCodeBase + 4);  // resumes after the STOP
    EXPECT_EQ(portAccesses.size(), 1u);
}

using ResetTest = CoreTest;

TEST_F(ResetTest, PulseResetFetchesVectorsWithLongReadsAndEntersSupervisorMaskSeven) {
    code({op::kStop, 0x2000});
    boot(kCodeBase, 0x2000);
    cpu.execute(100);
    ASSERT_TRUE(cpu.stopped());
    Registers messy = cpu.registers();
    messy.sr = 0x8000;  // user mode, trace on, mask 0
    messy.a[7] = 0x1234;
    messy.pc = 0x4444;
    cpu.setRegisters(messy);

    constexpr uint32_t kSsp = 0x00FE0010;
    constexpr uint32_t kPc = 0x00003000;
    bus.poke32(0, kSsp);
    bus.poke32(4, kPc);
    bus.pokeWords(kPc, {op::kMoveWD0ToAbsL, high(kPort), low(kPort), op::kBraSelf});
    std::vector<Access> resetAccesses;
    auto fixtureHook = bus.onAccess;
    bus.onAccess = [&](const Access& access) { resetAccesses.push_back(access); };
    cpu.pulseReset();
    bus.onAccess = fixtureHook;

    ASSERT_GE(resetAccesses.size(), 2u);
    auto isLongRead = [&](uint32_t address) {
        for (const Access& a : resetAccesses)
            if (!a.write && a.bits == 32 && (a.address & 0xFFFFFF) == address) return true;
        return false;
    };
    EXPECT_TRUE(isLongRead(0));
    EXPECT_TRUE(isLongRead(4));
    for (const Access& a : resetAccesses) EXPECT_FALSE(a.write);

    Registers regs = cpu.registers();
    EXPECT_EQ(regs.a[7], kSsp);
    EXPECT_EQ(regs.pc, kPc);
    EXPECT_EQ(regs.sr & 0xA700, 0x2700);
    EXPECT_FALSE(cpu.stopped());

    cpu.execute(100);
    EXPECT_EQ(portAccesses.size(), 1u);
    EXPECT_EQ(cpu.registers().pc, kPc + 6);
}

TEST_F(ResetTest, ResetLeavesAHeldLevelBelowSevenMasked) {
    nops(kCodeBase, 100);
    boot();
    cpu.setInterruptLevel(6);
    cpu.pulseReset();
    cpu.execute(100);
    EXPECT_TRUE(vectorsTaken.empty());
}

}  // namespace
}  // namespace m68k::test
