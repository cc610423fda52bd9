// Bus errors signalled by the host and the halted state: the group 0 frame of each kind of faulting access, the
// timing against an address error at the same point, a fault during exception processing, and the double fault
// that halts the processor until reset.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/timeline.hpp"

namespace m68k::test {
namespace {

constexpr Options kBothChecks{.addressErrors = true, .busErrors = true};
constexpr uint16_t kMoveWD0ToAbsL = 0x33C0;  // MOVE.W D0,(xxx).L: 16
constexpr uint16_t kJmpAbsL = 0x4EF9;        // JMP (xxx).L: 12

struct GroupZeroFrame {
    uint16_t status;
    uint32_t accessAddress;
    uint16_t ir;
    uint16_t sr;
    uint32_t pc;
};

GroupZeroFrame groupZeroFrameAt(const FlatBus& bus, uint32_t sp) {
    return {bus.peek16(sp), bus.peek32(sp + 2), bus.peek16(sp + 6), bus.peek16(sp + 8), bus.peek32(sp + 10)};
}

class BusFault : public TimelineTest {
protected:
    // Signals a bus error on every access that `faults` picks.
    void faultWhen(std::function<bool(const Access&)> faults) {
        onAccess = [this, faults](const Access& access) {
            if (faults(access)) cpu.signalBusError();
        };
    }
    GroupZeroFrame frame() const { return groupZeroFrameAt(bus, kSupervisorStack - 14); }
};

TEST_F(BusFault, EachFaultingAccessStacksItsKindAddressAndOpcode) {
    constexpr uint32_t kTarget = 0x3000;
    struct Case {
        const char* what;
        uint16_t opcode;
        uint32_t faultAt;    // the access the host refuses
        uint16_t statusLow;  // R/W and the function code
    };
    constexpr Case kCases[] = {
        {"data read", code::kMoveWAbsLD0, kData, 0x10 | 5},
        {"data write", kMoveWD0ToAbsL, kData, 5},
        {"instruction fetch", kJmpAbsL, kTarget, 0x10 | 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        uint32_t operand = c.opcode == kJmpAbsL ? kTarget : kData;
        start({c.opcode, highWord(operand), lowWord(operand)}, 0x2700, kBothChecks);
        faultWhen([&](const Access& access) { return access.address == c.faultAt; });
        cpu.execute(100);
        ASSERT_TRUE(handlerReadyAt(2).has_value());
        GroupZeroFrame f = frame();
        EXPECT_EQ(f.status & 0x1F, c.statusLow);
        EXPECT_EQ(f.accessAddress, c.faultAt);
        EXPECT_EQ(f.ir, c.opcode);
        EXPECT_EQ(f.sr & 0xFF00, 0x2700);
        EXPECT_EQ(cpu.registers().a[7], kSupervisorStack - 14);
    }
}

TEST_F(BusFault, BusErrorTakesAsLongAndStacksAsAnAddressErrorAtTheSameAccess) {
    // The same read once refused by the host at an even address, once faulting on its odd address.
    start({code::kMoveWAbsLD0, highWord(kData), lowWord(kData)}, 0x2704, kBothChecks);
    faultWhen([](const Access& access) { return access.address == kData; });
    cpu.execute(100);
    std::optional<int> busErrorReady = handlerReadyAt(2);
    GroupZeroFrame busError = frame();
    uint32_t d0AfterBusError = cpu.registers().d[0];

    start({code::kMoveWAbsLD0, highWord(kData + 1), lowWord(kData + 1)}, 0x2704, kBothChecks);
    onAccess = nullptr;
    cpu.execute(100);
    std::optional<int> addressErrorReady = handlerReadyAt(3);
    GroupZeroFrame addressError = frame();

    ASSERT_TRUE(busErrorReady.has_value());
    EXPECT_EQ(busErrorReady, addressErrorReady);
    EXPECT_EQ(busError.pc, addressError.pc);
    EXPECT_EQ(busError.sr, addressError.sr);
    EXPECT_EQ(busError.status, addressError.status);
    EXPECT_EQ(d0AfterBusError, 0u);  // the refused read loads nothing
}

TEST_F(BusFault, BusErrorWhileStackingATrapIsABusErrorNotAHalt) {
    start({code::kTrap0}, 0x2700, kBothChecks);
    faultWhen([](const Access& access) { return access.write && access.address == kSupervisorStack - 2; });
    cpu.execute(200);
    EXPECT_TRUE(handlerReadyAt(2).has_value());
    GroupZeroFrame f = groupZeroFrameAt(bus, cpu.registers().a[7]);
    EXPECT_EQ(f.accessAddress, kSupervisorStack - 2);
    EXPECT_EQ(f.status & 0x1F, 5);  // a supervisor data write
}

TEST_F(BusFault, TracedInstructionThatFaultsIsNotTraced) {
    start({code::kMoveWAbsLD0, highWord(kData), lowWord(kData)}, 0xA700, kBothChecks);
    faultWhen([](const Access& access) { return access.address == kData; });
    cpu.execute(200);
    EXPECT_TRUE(handlerReadyAt(2).has_value());
    EXPECT_EQ(handlerReadyAt(9), std::nullopt);
    EXPECT_EQ(frame().sr, 0xA700);
}

TEST_F(BusFault, DoubleFaultHaltsUntilResetAndTheHaltedCoreStaysOffTheBus) {
    struct Case {
        const char* what;
        bool busErrorOnStack;  // else: the address error vector is odd
    };
    for (Case c : {Case{"bus error while stacking a bus error", true}, Case{"odd address error vector", false}}) {
        SCOPED_TRACE(c.what);
        // A write to kData faults; the processor then faults again in that fault's own processing.
        start({kMoveWD0ToAbsL, highWord(kData), lowWord(kData)}, 0x2700, kBothChecks);
        if (c.busErrorOnStack) {
            faultWhen([](const Access& access) { return access.write; });
        } else {
            bus.poke32(3 * 4, handlerOf(3) + 1);
            bus.pokeWords(kProgram, {kMoveWD0ToAbsL, highWord(kData + 1), lowWord(kData + 1)});
        }
        cpu.execute(200);
        EXPECT_EQ(handlerReadyAt(2), std::nullopt);
        EXPECT_EQ(handlerReadyAt(3), std::nullopt);

        // Halted: each slice passes in full without a bus access, and no interrupt is taken.
        onAccess = nullptr;
        events.clear();
        cpu.setInterruptLevel(7);
        for (int budget : {1, 500, 4000}) EXPECT_EQ(cpu.execute(budget), budget);
        EXPECT_TRUE(events.empty());

        // Reset brings it back.
        cpu.setInterruptLevel(0);
        bus.poke32(3 * 4, handlerOf(3));
        bus.pokeWords(kProgram, {code::kNop, code::kNop});
        cpu.pulseReset();
        events.clear();
        cpu.execute(8);
        EXPECT_EQ(fetchedAt(kProgram + 4), 4);
        EXPECT_EQ(fetchedAt(kProgram + 6), 8);
    }
}

TEST_F(BusFault, WithTheOptionOffTheHostsSignalIsIgnored) {
    start({code::kMoveWAbsLD0, highWord(kData), lowWord(kData)}, 0x2700, {.addressErrors = true, .busErrors = false});
    bus.poke16(kData, 0x4321);
    faultWhen([](const Access&) { return true; });
    cpu.execute(16);
    EXPECT_EQ(cpu.registers().d[0], 0x4321u);
    EXPECT_EQ(cpu.registers().pc, kProgram + 6);
    EXPECT_EQ(cpu.registers().a[7], kSupervisorStack);
}

}  // namespace
}  // namespace m68k::test
