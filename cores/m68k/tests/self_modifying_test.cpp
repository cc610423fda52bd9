// Code that writes into its own instruction stream, just ahead of the program counter, where the prefetch queue
// decides whether the old or the new word runs. The core with the address-error checks and the core without
// them must agree on every such case, word for word and cycle for cycle.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/core_fixture.hpp"
#include "cores/m68k/tests/kit/flat_bus.hpp"

namespace m68k::test {
namespace {

// Behind the writing instruction: four MOVEQ #1 to D1..D4 (a write that adds one turns each into MOVEQ #2),
// a report through the port, and a tight loop.
constexpr uint16_t kTail[] = {0x7201,      0x7401,     0x7601,      0x7801, op::kMoveWD0ToAbsL,
                              high(kPort), low(kPort), op::kBraSelf};

enum class Target { A0, A0Minus2, AbsW, AbsL };

struct Writer {
    const char* what;
    std::vector<uint16_t> words;  // the instruction; an address operand is appended per Target
    Target target;
    bool writesBeforeLastPrefetch;    // MOVE forms write, then prefetch; read-modify-write forms the other way
    bool immediateIsNewWord = false;  // an immediate word, the target's new value, follows the opcode
};

// Every form makes MOVEQ #1 of the target word a MOVEQ #2 (the long and MOVEM forms also the word after it).
const std::vector<Writer>& writers() {
    static const std::vector<Writer> list = {
        {"ADDI.W #1,(A0)", {0x0650, 0x0001}, Target::A0, false},
        {"ADDQ.W #1,(A0)", {0x5250}, Target::A0, false},
        {"ADDQ.W #1,(A0)+", {0x5258}, Target::A0, false},
        {"ADDQ.W #1,-(A0)", {0x5260}, Target::A0Minus2, false},
        {"ADD.W D7,(A0)", {0xDF50}, Target::A0, false},
        {"MOVE.W D6,(A0)", {0x3086}, Target::A0, true},
        {"MOVE.L D5,(A0)", {0x2085}, Target::A0, true},
        {"MOVEM.W D6-D7,(A0)", {0x4890, 0x00C0}, Target::A0, true},
        {"ADDI.W #1,0(A0)", {0x0668, 0x0001, 0x0000}, Target::A0, false},
        {"EORI.W #3,(A0)", {0x0A50, 0x0003}, Target::A0, false},
        {"ADDI.W #1,(xxx).W", {0x0678, 0x0001}, Target::AbsW, false},
        {"ADDQ.W #1,(xxx).L", {0x5279}, Target::AbsL, false},
        {"MOVE.W D6,(xxx).L", {0x33C6}, Target::AbsL, true},
        {"MOVE.W D6,(xxx).W", {0x31C6}, Target::AbsW, true},
        {"MOVE.W #imm,(A0)", {0x30BC}, Target::A0, true, true},
        {"MOVE.W #imm,0(A0)", {0x317C, 0x0000}, Target::A0, true, true},
        {"MOVE.W #imm,(xxx).L", {0x33FC}, Target::AbsL, true, true},
    };
    return list;
}

struct Outcome {
    std::vector<uint32_t> registers;
    std::vector<uint16_t> code;
    int reportedAtCycle = -1;

    bool operator==(const Outcome&) const = default;
};

// Runs the writer aimed at word `slot` of the tail, with or without the address-error checks.
Outcome runWriter(const Writer& writer, int slot, bool checks) {
    FlatBus bus(1u << 16);
    Cpu cpu(bus);
    std::vector<uint16_t> program = writer.words;
    uint32_t instructionEnd = kCodeBase + 2 * static_cast<uint32_t>(program.size());
    if (writer.target == Target::AbsW) instructionEnd += 2;
    if (writer.target == Target::AbsL) instructionEnd += 4;
    if (writer.immediateIsNewWord) instructionEnd += 2;
    uint32_t target = instructionEnd + 2 * static_cast<uint32_t>(slot);
    if (writer.immediateIsNewWord) program.insert(program.begin() + 1, static_cast<uint16_t>(kTail[slot] + 1));
    if (writer.target == Target::AbsW) program.push_back(low(target));
    if (writer.target == Target::AbsL) program.insert(program.end(), {high(target), low(target)});
    program.insert(program.end(), std::begin(kTail), std::end(kTail));
    for (size_t i = 0; i < program.size(); ++i) bus.poke16(kCodeBase + 2 * static_cast<uint32_t>(i), program[i]);
    bus.poke32(0, kStackTop);
    bus.poke32(4, kCodeBase);

    Outcome outcome;
    bus.onAccess = [&](const Access& access) {
        if (access.write && (access.address & 0xFFFFFF) == kPort) outcome.reportedAtCycle = cpu.cyclesRun();
    };
    cpu.initialise();
    cpu.setType(CpuType::M68000);
    cpu.setOptions({.addressErrors = checks, .busErrors = checks});
    cpu.pulseReset();
    Registers regs = cpu.registers();
    regs.a[0] = writer.target == Target::A0Minus2 ? target + 2 : target;
    uint16_t word = bus.peek16(target);
    uint16_t next = bus.peek16(target + 2);
    regs.d[5] = static_cast<uint32_t>(word + 1) << 16 | static_cast<uint16_t>(next + 1);
    regs.d[6] = static_cast<uint16_t>(word + 1);
    regs.d[7] = writer.words[0] == 0x4890 ? static_cast<uint16_t>(next + 1) : 1;
    cpu.setRegisters(regs);
    cpu.execute(300);

    Registers after = cpu.registers();
    outcome.registers.assign(after.d.begin(), after.d.end());
    outcome.registers.insert(outcome.registers.end(), after.a.begin(), after.a.end());
    outcome.registers.insert(outcome.registers.end(), {after.pc, after.sr});
    for (size_t i = 0; i < program.size(); ++i)
        outcome.code.push_back(bus.peek16(kCodeBase + 2 * static_cast<uint32_t>(i)));
    return outcome;
}

TEST(M68kSelfModifyingCode, WritesIntoThePrefetchedStreamRunAlikeWithAndWithoutChecks) {
    for (const Writer& writer : writers()) {
        for (int slot = 0; slot < 4; ++slot) {
            SCOPED_TRACE(testing::Message() << writer.what << ", word " << slot << " after the instruction");
            Outcome checked = runWriter(writer, slot, true);
            Outcome unchecked = runWriter(writer, slot, false);
            ASSERT_GE(checked.reportedAtCycle, 0) << "the program did not reach its end";
            EXPECT_EQ(unchecked.registers, checked.registers);
            EXPECT_EQ(unchecked.code, checked.code);
            EXPECT_EQ(unchecked.reportedAtCycle, checked.reportedAtCycle);
        }
    }
}

TEST(M68kSelfModifyingCode, TheSecondQueueWordIsFetchedAfterAMoveWriteButBeforeAModifyWrite) {
    // The word after the next opcode enters the queue with the instruction's last prefetch. A MOVE writes
    // before that prefetch, so the queue takes the new word; ADD, ADDQ, ADDI and EORI to memory prefetch first
    // and write last, so the old word runs although memory holds the new one.
    for (const Writer& writer : writers()) {
        for (bool checks : {true, false}) {
            SCOPED_TRACE(testing::Message() << writer.what << (checks ? ", checks" : ""));
            Outcome outcome = runWriter(writer, 1, checks);
            EXPECT_EQ(outcome.registers[2], writer.writesBeforeLastPrefetch ? 2u : 1u);  // D2
            EXPECT_EQ(outcome.code[outcome.code.size() - std::size(kTail) + 1] & 0xFF, 2u);
        }
    }
}

TEST(M68kSelfModifyingCode, TheNextOpcodeIsAlreadyQueuedWhenTheWriteHappens) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.what);
        EXPECT_EQ(runWriter(writer, 0, true).registers[1], 1u);  // D1
    }
}

TEST(M68kSelfModifyingCode, AWordWrittenBeyondTheQueueRunsInItsNewForm) {
    // Words 2 and 3 behind the instruction are not in the two-word queue when the write happens, whatever the
    // form: the MOVEQ there loads what the write made of it.
    for (const Writer& writer : writers()) {
        for (int slot : {2, 3}) {
            for (bool checks : {true, false}) {
                SCOPED_TRACE(testing::Message() << writer.what << ", word " << slot << (checks ? ", checks" : ""));
                Outcome outcome = runWriter(writer, slot, checks);
                uint32_t loaded = outcome.registers[static_cast<size_t>(slot) + 1];
                uint16_t written = outcome.code[outcome.code.size() - std::size(kTail) + static_cast<size_t>(slot)];
                EXPECT_EQ(loaded, written & 0xFFu);
                EXPECT_NE(loaded, 1u);
            }
        }
    }
}

}  // namespace
}  // namespace m68k::test
