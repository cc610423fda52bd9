// The slice operations the machine's scheduler relies on: ending a slice and taking cycles from it from inside a
// memory hook, the cycle count of the running slice, STOP, and two cores in one process.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/core_fixture.hpp"
#include "cores/m68k/tests/kit/flat_bus.hpp"

namespace m68k::test {
namespace {

using SliceTest = CoreTest;

TEST_F(SliceTest, EndTimesliceFromWriteHookCompletesInstructionAndReturnsCyclesSoFar) {
    code({op::kNop, op::kNop, op::kMoveWD0ToAbsL, high(kPort), low(kPort), op::kNop, op::kNop});
    nops(kCodeBase + 14, 100);
    boot();
    Registers regs = cpu.registers();
    regs.d[0] = 0xBEEF;
    cpu.setRegisters(regs);
    portHook = [this](const Access&) { cpu.endTimeslice(); };

    // The hook fires in the middle of the MOVE, yet the sum holds its full 16 cycles behind two
    // NOPs of 4: ending a slice lets the current instruction finish, and execute returns the 24
    // cycles run rather than the budget of 1000.
    EXPECT_EQ(cpu.execute(1000), 4 + 4 + 16);
    EXPECT_EQ(cpu.registers().pc, kCodeBase + 10);
    EXPECT_EQ(bus.peek16(kPort), 0xBEEF);

    // The next slice carries on from the following instruction and runs its whole budget.
    portHook = nullptr;
    // Two NOPs of 4 cycles fill this budget exactly. A request to end the slice that outlived its
    // own slice would show up here as a short return.
    EXPECT_EQ(cpu.execute(8), 8);
    EXPECT_EQ(cpu.registers().pc, kCodeBase + 14);
}

TEST_F(SliceTest, EndTimesliceFromReadHookStillCompletesReadModifyWrite) {
    code({op::kAddqW1AbsL, high(kPort), low(kPort)});
    nops(kCodeBase + 6, 100);
    bus.poke16(kPort, 0x1234);
    boot();
    // The read comes before the write of the same ADDQ. Ending the slice there must not drop the
    // second half, or the port would keep 0x1234.
    portHook = [this](const Access& access) {
        if (!access.write) cpu.endTimeslice();
    };

    EXPECT_EQ(cpu.execute(1000), 20);
    EXPECT_EQ(bus.peek16(kPort), 0x1235);
    EXPECT_EQ(cpu.registers().pc, kCodeBase + 6);
}

TEST_F(SliceTest, CyclesTakenFromHookEndTheSliceSoonerAndAreCounted) {
    struct Case {
        int taken;
        int expectedReturn;
        int nopsAfter;  // NOPs that still fit into the slice after the write
    };
    // The write takes 16 cycles; the slice of 1000 then has 984 - taken left, which NOPs of 4 cycles fill.
    constexpr Case kCases[] = {{100, 1000, 221}, {984, 1000, 0}, {5000, 5016, 0}, {2, 1002, 246}};
    // Taking 100 leaves 884 cycles, or 221 NOPs, and the slice returns 1000. Taking 2 leaves 982,
    // which the 246th NOP overruns by 2, hence 1002. Taking 5000 puts the slice past its budget at
    // once, so it returns 16 + 5000 with no NOP run.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.taken);
        code({op::kMoveWD0ToAbsL, high(kPort), low(kPort)});
        nops(kCodeBase + 6, 400);
        boot();
        int budgetSeen = 0;
        portHook = [&](const Access&) {
            // Cycles run and cycles left must add up to the budget even in the middle of an
            // instruction; the sum is taken before the adjustment changes what is left.
            budgetSeen = cpu.cyclesRun() + cpu.remainingCycles();
            cpu.adjustRemainingCycles(-c.taken);
        };

        EXPECT_EQ(cpu.execute(1000), c.expectedReturn);
        EXPECT_EQ(budgetSeen, 1000);
        EXPECT_EQ(cpu.registers().pc, kCodeBase + 6 + 2 * c.nopsAfter);
    }
}

TEST_F(SliceTest, CyclesRunCountsTheRunningSlice) {
    code({op::kMoveWD0ToAbsL, high(kPort), low(kPort)});
    nops(kCodeBase + 6, 10);
    // The first write ends at kCodeBase + 6 and ten NOPs reach to kCodeBase + 26, so the second
    // write follows after 40 cycles and the third directly behind it.
    bus.pokeWords(kCodeBase + 26, {op::kMoveWD0ToAbsL, high(kPort), low(kPort), op::kMoveWD0ToAbsL, high(kPort),
                                   low(kPort), op::kBraSelf});
    boot();

    cpu.execute(200);
    ASSERT_EQ(portCycles.size(), 3u);
    EXPECT_GE(portCycles[0], 0);
    EXPECT_LE(portCycles[0], 16);
    // Each stamp is taken at the same point of the same instruction, so the gaps are the cycles in between.
    EXPECT_EQ(portCycles[1] - portCycles[0], 16 + 10 * 4);
    EXPECT_EQ(portCycles[2] - portCycles[1], 16);

    // A new slice counts from zero.
    portCycles.clear();
    Registers regs = cpu.registers();
    regs.pc = kCodeBase;
    cpu.setRegisters(regs);
    // A budget of 4 still runs the whole 16-cycle MOVE and nothing after it, so one stamp is
    // expected. Had the count carried over from the last slice, the stamp would be at least 200.
    cpu.execute(4);
    ASSERT_EQ(portCycles.size(), 1u);
    EXPECT_LE(portCycles[0], 16);
}

TEST_F(SliceTest, SliceOverrunsItsBudgetOnlyByTheLastInstruction) {
    // ADDQ.L #1,D0 (8) and BRA.S back (10): 18 cycles a turn.
    code({op::kAddqL1D0, 0x60FC});
    boot();
    for (int budget : {1, 7, 8, 9, 17, 18, 19, 100}) {
        SCOPED_TRACE(budget);
        // A slice starts where the last one left off, on either instruction. Budget 1 runs the
        // ADDQ and returns 8, then budget 7 runs the branch and returns 10. The longer instruction
        // takes 10 cycles, so a slice can overrun by 9 at most.
        int ran = cpu.execute(budget);
        EXPECT_GE(ran, budget);
        EXPECT_LT(ran, budget + 10);
    }
}

TEST_F(SliceTest, StopConsumesTheWholeBudgetSoMachineTimeMovesOn) {
    code({op::kStop, 0x2700, op::kNop});
    boot();

    EXPECT_EQ(cpu.execute(1000), 1000);
    EXPECT_TRUE(cpu.stopped());
    // Even budgets of 1 and 3 are returned exactly: a stopped core has no instruction to finish,
    // so nothing is rounded up.
    for (int budget : {1, 3, 500, 123457}) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(cpu.execute(budget), budget);
        EXPECT_TRUE(cpu.stopped());
    }
    EXPECT_TRUE(vectorsTaken.empty());
}

TEST_F(SliceTest, StoppedCoreReportsTheProgramCounterPastTheStop) {
    code({op::kStop, 0x2700, op::kNop});
    boot();
    cpu.execute(100);
    ASSERT_TRUE(cpu.stopped());
    EXPECT_EQ(cpu.registers().pc, kCodeBase + 4);
}

TEST_F(SliceTest, StopLoadsItsImmediateIntoTheStatusRegister) {
    // 0x2314 sets the supervisor bit, interrupt mask 3 and the X and Z flags, so the system byte
    // and the condition codes are both checked.
    code({op::kStop, 0x2314, op::kNop});
    boot();
    cpu.execute(100);
    EXPECT_TRUE(cpu.stopped());
    EXPECT_EQ(cpu.registers().sr, 0x2314);
}

TEST_F(SliceTest, EachDataAccessIsOneHookCallOfItsSize) {
    constexpr uint16_t kMoveLAbsLToD1 = 0x2239;
    constexpr uint16_t kMoveBD0ToAbsL = 0x13C0;
    code({op::kMoveLD0ToAbsL, high(kPort), low(kPort), kMoveLAbsLToD1, high(kPort), low(kPort), op::kMoveWD0ToAbsL,
          high(kPort + 4), low(kPort + 4), kMoveBD0ToAbsL, high(kPort + 7), low(kPort + 7), op::kBraSelf});
    boot();
    Registers regs = cpu.registers();
    regs.d[0] = 0x8899AABB;
    cpu.setRegisters(regs);
    cpu.execute(20 + 20 + 16 + 16);

    struct Expected {
        uint32_t address;
        int bits;
        bool write;
        uint32_t value;
    };
    // One entry per instruction: a long is a single 32-bit call, not two word cycles. The byte
    // write stores the low byte of D0 at kPort + 7 and leaves kPort + 6 zero, which the final
    // peek32 confirms.
    constexpr Expected kExpected[] = {{kPort, 32, true, 0x8899AABB},
                                      {kPort, 32, false, 0x8899AABB},
                                      {kPort + 4, 16, true, 0xAABB},
                                      {kPort + 7, 8, true, 0xBB}};
    ASSERT_EQ(portAccesses.size(), std::size(kExpected));
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(portAccesses[i].address & 0xFFFFFF, kExpected[i].address);
        EXPECT_EQ(portAccesses[i].bits, kExpected[i].bits);
        EXPECT_EQ(portAccesses[i].write, kExpected[i].write);
        EXPECT_EQ(portAccesses[i].value, kExpected[i].value);
    }
    EXPECT_EQ(cpu.registers().d[1], 0x8899AABBu);
    EXPECT_EQ(bus.peek32(kPort + 4), 0xAABB00BBu);
}

TEST_F(SliceTest, OptionsChangedBetweenSlicesTakeEffectAtOnce) {
    constexpr uint32_t kOdd = kPort + 1;
    code({op::kMoveWD0ToAbsL, high(kOdd), low(kOdd), op::kBraSelf});
    boot();
    for (bool addressErrors : {false, true, false, true}) {
        SCOPED_TRACE(addressErrors ? "address errors on" : "address errors off");
        cpu.setOptions({.addressErrors = addressErrors, .busErrors = false});
        // An address error leaves the program counter in a handler and a frame on the stack, so
        // each round starts by putting pc, sr and A7 back.
        Registers regs = cpu.registers();
        regs.pc = kCodeBase;
        regs.sr = 0x2700;
        regs.a[7] = kStackTop;
        cpu.setRegisters(regs);
        portAccesses.clear();
        vectorsTaken.clear();
        cpu.execute(100);
        if (addressErrors) {
            EXPECT_TRUE(portAccesses.empty());
            ASSERT_FALSE(vectorsTaken.empty());
            // Vector 3 is the address error; it is raised before the access, so the port hook saw
            // nothing.
            EXPECT_EQ(vectorsTaken[0], 3u);
        } else {
            ASSERT_EQ(portAccesses.size(), 1u);
            EXPECT_EQ(portAccesses[0].address & 0xFFFFFF, kOdd);
            EXPECT_EQ(portAccesses[0].bits, 16);
            EXPECT_TRUE(vectorsTaken.empty());
        }
    }
}

// A program that counts in D0 and reports each count through the port: ADDQ.L #n,D0 (8), MOVE.L D0,(port).L
// (20), BRA.S back (10): 38 cycles a turn.
struct Counter {
    explicit Counter(uint16_t addq) {
        // Reset loads the stack pointer from address 0 and the program counter from address 4, so
        // both must be in memory before pulseReset().
        bus.poke32(0, kStackTop);
        bus.poke32(4, kCodeBase);
        bus.pokeWords(kCodeBase, {addq, op::kMoveLD0ToAbsL, high(kPort), low(kPort), 0x60F6});
        cpu.initialise();
        cpu.setType(CpuType::M68000);
        cpu.pulseReset();
    }
    // Declared before cpu because members are built in this order and the initializer of cpu takes
    // the bus.
    FlatBus bus{1u << 16};
    Cpu cpu{bus};
};

TEST(M68kSideBySide, TwoCoresKeepTheirOwnState) {
    Counter alone(op::kAddqL1D0);
    // 3800 cycles are exactly 100 turns of 38, so each slice stops at the end of a turn and five
    // of them count to 500.
    for (int slice = 0; slice < 5; ++slice) EXPECT_EQ(alone.cpu.execute(3800), 3800);
    ASSERT_EQ(alone.cpu.registers().d[0], 500u);

    Counter a(op::kAddqL1D0);
    Counter b(op::kAddqL3D0);
    Counter interrupted(op::kAddqL1D0);
    interrupted.cpu.setInterruptLevel(7);  // an edge on this core only
    for (int slice = 0; slice < 5; ++slice) {
        interrupted.cpu.execute(3800);
        EXPECT_EQ(a.cpu.execute(3800), 3800);
        EXPECT_EQ(b.cpu.execute(3800), 3800);
    }
    EXPECT_EQ(a.cpu.registers().d[0], 500u);
    EXPECT_EQ(b.cpu.registers().d[0], 1500u);
    EXPECT_EQ(a.bus.peek32(kPort), 500u);
    EXPECT_EQ(b.bus.peek32(kPort), 1500u);
}

TEST(M68kSideBySide, CoreRunFromInsideAnotherCoresHookLeavesBothIntact) {
    Counter reference(op::kAddqL3D0);
    Counter a(op::kAddqL1D0);
    Counter b(op::kAddqL3D0);
    int innerSlices = 0;
    int innerCycles = 0;
    int referenceCycles = 0;
    // The inner cores end their own slices at each count; that must not end the outer core's slice.
    for (Counter* inner : {&b, &reference}) {
        inner->bus.onAccess = [inner](const Access& access) {
            if (access.write && (access.address & 0xFFFFFF) == kPort) inner->cpu.endTimeslice();
        };
    }
    a.bus.onAccess = [&](const Access& access) {
        if (!access.write || (access.address & 0xFFFFFF) != kPort) return;
        // Each inner slice stops at its own report, well short of 100 cycles: 28 for the first (8
        // + 20), then 38 for a full turn. Had an inner endTimeslice() reached the outer core, its
        // slice would return less than 3800.
        innerCycles += b.cpu.execute(100);
        referenceCycles += reference.cpu.execute(100);
        ++innerSlices;
    };

    EXPECT_EQ(a.cpu.execute(3800), 3800);
    EXPECT_EQ(a.cpu.registers().d[0], 100u);
    EXPECT_EQ(innerSlices, 100);
    EXPECT_EQ(innerCycles, referenceCycles);
    EXPECT_EQ(b.cpu.registers().d[0], reference.cpu.registers().d[0]);
    EXPECT_EQ(b.cpu.registers().pc, reference.cpu.registers().pc);
}

}  // namespace
}  // namespace m68k::test
