// Runs our assembled routine set (programs/routines.s) on the core against flat memory and checks what the
// routines leave in the result block, so that whole instruction sequences are shown to work.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/flat_bus.hpp"

namespace m68k::test {
namespace {

constexpr uint32_t kResults = 0x10000;
constexpr uint32_t kPort = 0xE00000;
constexpr uint32_t kDoneMark = 0x600DC0DE;
constexpr long long kCycleLimit = 50'000'000;

std::vector<uint8_t> readProgram() {
    std::ifstream file(M68K_ROUTINES_BIN, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct ProgramRun {
    bool finished = false;
    long long doneAtCycle = 0;
};

class RoutineProgram : public ::testing::Test {
protected:
    // Runs the program from reset in slices of `slice` cycles until it reports through the port.
    ProgramRun run(int slice, bool addressErrors) {
        std::vector<uint8_t> program = readProgram();
        EXPECT_GT(program.size(), 1024u);
        bus.load(0, program);
        ProgramRun result;
        long long total = 0;
        bus.onAccess = [&](const Access& access) {
            if (access.write && (access.address & 0xFFFFFF) == kPort && !result.finished) {
                result.finished = true;
                result.doneAtCycle = total + cpu.cyclesRun();
            }
        };
        cpu.initialise();
        cpu.setType(CpuType::M68000);
        cpu.setOptions({.addressErrors = addressErrors, .busErrors = false});
        cpu.pulseReset();
        while (!result.finished && total < kCycleLimit) total += cpu.execute(slice);
        bus.onAccess = nullptr;
        return result;
    }

    uint32_t at32(uint32_t offset) const { return bus.peek32(kResults + offset); }
    uint16_t at16(uint32_t offset) const { return bus.peek16(kResults + offset); }
    uint8_t at8(uint32_t offset) const { return bus.peek8(kResults + offset); }
    std::string textAt(uint32_t offset) const {
        std::string text;
        for (uint32_t i = 0; i < 32 && at8(offset + i) != 0; ++i) text.push_back(static_cast<char>(at8(offset + i)));
        return text;
    }
    std::vector<int16_t> wordsAt(uint32_t offset, int count) const {
        std::vector<int16_t> words;
        for (int i = 0; i < count; ++i) words.push_back(static_cast<int16_t>(at16(offset + 2 * i)));
        return words;
    }

    FlatBus bus;
    Cpu cpu{bus};
};

TEST_F(RoutineProgram, RunsToTheEndWithoutUnexpectedExceptions) {
    ASSERT_TRUE(run(2000, false).finished);
    EXPECT_EQ(at32(0x00), kDoneMark);
    EXPECT_EQ(at32(0x04), 0u) << "unexpected exception, stacked PC";
    EXPECT_TRUE(cpu.stopped());
}

TEST_F(RoutineProgram, ChecksumsMatchTheirStandardCheckValues) {
    ASSERT_TRUE(run(2000, false).finished);
    EXPECT_EQ(at16(0x10), 0x29B1);       // CRC-16/CCITT of "123456789"
    EXPECT_EQ(at32(0x14), 0xCBF43926u);  // CRC-32 of "123456789"
}

TEST_F(RoutineProgram, SieveFindsThePrimesBelowAThousand) {
    ASSERT_TRUE(run(2000, false).finished);
    EXPECT_EQ(at16(0x18), 168);
    EXPECT_EQ(at32(0x1C), 76127u);
}

TEST_F(RoutineProgram, InsertionSortOrdersSignedWords) {
    ASSERT_TRUE(run(2000, false).finished);
    std::vector<int16_t> input = wordsAt(0x20, 16);
    std::vector<int16_t> sorted = wordsAt(0x40, 16);
    std::vector<int16_t> expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_NE(input, expected) << "the input should start out of order";
    EXPECT_EQ(sorted, expected);
}

TEST_F(RoutineProgram, PackedDecimalArithmeticCarriesThroughX) {
    ASSERT_TRUE(run(2000, false).finished);
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t value;
        uint16_t xzc;  // X, Z and C; N and V are undefined after the decimal instructions
    };
    constexpr Case kCases[] = {
        {"12345678 + 87654322", 0x60, 0x00000000, 0x15}, {"09999999 + 00000001", 0x68, 0x10000000, 0x00},
        {"10000000 - 00000001", 0x70, 0x09999999, 0x00}, {"00000000 - 00000001", 0x78, 0x99999999, 0x11},
        {"0 - 00001234", 0x80, 0x99998766, 0x11},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(at32(c.offset), c.value);
        EXPECT_EQ(at16(c.offset + 4) & 0x15, c.xzc);
    }
    std::vector<uint8_t> digits(5);
    for (uint32_t i = 0; i < 5; ++i) digits[i] = at8(0x88 + i);
    EXPECT_EQ(digits, (std::vector<uint8_t>{0x42, 0x94, 0x96, 0x72, 0x95}));  // 4294967295
}

TEST_F(RoutineProgram, DivisionGivesQuotientRemainderOverflowAndZeroTrap) {
    ASSERT_TRUE(run(2000, false).finished);
    EXPECT_EQ(at32(0x90), 0x000537CDu);  // 100000 / 7 = 14285 remainder 5
    EXPECT_EQ(at32(0x94), 0xFFFBC833u);  // -100000 / 7 = -14285 remainder -5
    EXPECT_EQ(at32(0x98), 0x0001FFFDu);  // 7 / -2 = -3 remainder 1
    EXPECT_EQ(at32(0x9C), 0x00100000u);  // overflow leaves the destination
    EXPECT_EQ(at16(0xA0) & 0x03, 0x02);  // V set, C clear
    EXPECT_EQ(at16(0xA2), 1);            // one divide-by-zero trap
    EXPECT_EQ(at32(0xA4), 0x12345678u);  // and its destination kept
    EXPECT_EQ(textAt(0xB0), "4294967295");
}

TEST_F(RoutineProgram, MultiplicationBuildsSixtyFourBitProducts) {
    ASSERT_TRUE(run(2000, false).finished);
    auto at64 = [&](uint32_t offset) { return static_cast<uint64_t>(at32(offset)) << 32 | at32(offset + 4); };
    EXPECT_EQ(at32(0xC0), static_cast<uint32_t>(-60000));
    EXPECT_EQ(at32(0xC4), 0xFFFE0001u);
    EXPECT_EQ(at64(0xC8), 0xFFFFFFFFull * 0xFFFFFFFFull);
    EXPECT_EQ(at64(0xD0), 0x12345678ull * 0x9ABCDEF0ull);
    EXPECT_EQ(at64(0xD8), 0x00000001FFFFFFFFull + 1);
}

TEST_F(RoutineProgram, MovemStoresAndLoadsInRegisterOrder) {
    ASSERT_TRUE(run(2000, false).finished);
    const uint32_t control[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x99999999, 0xAAAAAAAA};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(at32(0x100 + 4 * i), control[i]) << i;
    const uint32_t predecrement[] = {0x55555555, 0x66666666, 0x77777777, 0x88888888};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(at32(0x120 + 4 * i), predecrement[i]) << i;
    EXPECT_EQ(at32(0x130), kResults + 0x120);  // the address register ends at the lowest word stored
    EXPECT_EQ(at32(0x134), 0xFFFF8000u);       // word loads are sign-extended
    EXPECT_EQ(at32(0x138), 0x00007FFFu);
    EXPECT_EQ(at32(0x13C), 4u);
    EXPECT_EQ(at32(0x140), kResults + 0x144);  // stored before its own decrement
    EXPECT_EQ(at32(0x144), kResults + 0x140);
    EXPECT_EQ(at32(0x148), 4u);  // loading the addressing register keeps the incremented address
    EXPECT_EQ(at32(0x14C), 0x5A5A5A5Au);
}

TEST_F(RoutineProgram, RecursionThroughLinkFramesComputesFibonacci) {
    ASSERT_TRUE(run(2000, false).finished);
    EXPECT_EQ(at32(0x150), 2584u);  // F(18)
}

TEST_F(RoutineProgram, UserModeTrapsAndChecksReturnToTheProgram) {
    ASSERT_TRUE(run(2000, false).finished);
    EXPECT_EQ(at16(0x160), 0x0000);        // TRAP #0 came from user mode
    EXPECT_EQ(at32(0x162), 0x60000u - 4);  // the user stack took one push
    EXPECT_EQ(at32(0x166), 0xCAFEF00Du);
    EXPECT_EQ(at16(0x16A), 1);  // privilege violations
    EXPECT_EQ(at16(0x16C), 2);  // CHK traps: above the bound and negative
    EXPECT_EQ(at16(0x16E), 1);  // TRAPV with V set only
}

TEST_F(RoutineProgram, ShiftsRotatesAndSmallOperations) {
    ASSERT_TRUE(run(2000, false).finished);
    EXPECT_EQ(at32(0x180), 0xF8000000u);  // ASR keeps the sign
    EXPECT_EQ(at32(0x184), 0x08000000u);  // LSR does not
    EXPECT_EQ(at32(0x188), 0x00000018u);  // ROL wraps
    EXPECT_EQ(at16(0x18C), 0x8000);       // ROXR brings X in at the top
    EXPECT_EQ(at16(0x18E) & 0x1F, 0x19);  // X, N and C
    EXPECT_EQ(at32(0x190), 0x56781234u);
    EXPECT_EQ(at32(0x194), 0xFFFFFF80u);
    EXPECT_EQ(at16(0x198), 6);
    EXPECT_EQ(at8(0x19A), 0xFF);
    EXPECT_EQ(at8(0x19B), 0x00);
    EXPECT_EQ(at8(0x19C), 0x80);          // TAS sets bit 7
    EXPECT_EQ(at16(0x19E) & 0x0F, 0x04);  // after testing a zero byte
}

TEST_F(RoutineProgram, ResultAndTimingDoNotDependOnSliceSizeOrAddressErrorChecks) {
    ProgramRun reference = run(2000, false);
    ASSERT_TRUE(reference.finished);
    std::vector<uint8_t> referenceResults(bus.ram().begin() + kResults, bus.ram().begin() + kResults + 0x200);
    struct Case {
        int slice;
        bool addressErrors;
    };
    for (Case c : {Case{1, false}, Case{7, true}, Case{333, false}, Case{100000, true}}) {
        SCOPED_TRACE(testing::Message() << "slice " << c.slice << " address errors " << c.addressErrors);
        std::fill(bus.ram().begin(), bus.ram().end(), 0);
        ProgramRun other = run(c.slice, c.addressErrors);
        ASSERT_TRUE(other.finished);
        EXPECT_EQ(other.doneAtCycle, reference.doneAtCycle);
        std::vector<uint8_t> results(bus.ram().begin() + kResults, bus.ram().begin() + kResults + 0x200);
        EXPECT_EQ(results, referenceResults);
    }
}

}  // namespace
}  // namespace m68k::test
