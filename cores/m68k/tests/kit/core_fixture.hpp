#pragma once
// Test support: one core on a flat bus, with a stub behind every exception vector and a device window whose
// accesses the test sees (and may act on from inside the hook).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/flat_bus.hpp"

namespace m68k::test {

// Hand-assembled instructions the tests use, with their 68000 cycle counts in the comments.
namespace op {
inline constexpr uint16_t kNop = 0x4E71;             // 4
inline constexpr uint16_t kRte = 0x4E73;             // 20
inline constexpr uint16_t kStop = 0x4E72;            // STOP #imm: 4, then the immediate SR
inline constexpr uint16_t kBraSelf = 0x60FE;         // BRA.S * : 10
inline constexpr uint16_t kMoveWD0ToAbsL = 0x33C0;   // MOVE.W D0,(xxx).L: 16
inline constexpr uint16_t kMoveLD0ToAbsL = 0x23C0;   // MOVE.L D0,(xxx).L: 20
inline constexpr uint16_t kMoveWImmToAbsL = 0x33FC;  // MOVE.W #imm,(xxx).L: 20
inline constexpr uint16_t kAddqW1AbsL = 0x5279;      // ADDQ.W #1,(xxx).L: 20
inline constexpr uint16_t kAddqL1D0 = 0x5280;        // ADDQ.L #1,D0: 8
inline constexpr uint16_t kAddqL3D0 = 0x5680;        // ADDQ.L #3,D0: 8
}  // namespace op

inline constexpr uint32_t kCodeBase = 0x2000;
inline constexpr uint32_t kStackTop = 0x8000;
inline constexpr uint32_t kStubBase = 0x0400;
inline constexpr uint32_t kStubSize = 12;
// The device window: the test sees every access to it.
inline constexpr uint32_t kPort = 0xE00000;
// Each vector's stub writes its vector number here, then returns with RTE.
inline constexpr uint32_t kVectorPort = 0xE00010;

constexpr uint16_t high(uint32_t value) {
    return static_cast<uint16_t>(value >> 16);
}
constexpr uint16_t low(uint32_t value) {
    return static_cast<uint16_t>(value);
}

class CoreTest : public ::testing::Test {
protected:
    CoreTest() {
        for (uint32_t vector = 2; vector < 256; ++vector) {
            uint32_t stub = kStubBase + vector * kStubSize;
            bus.poke32(vector * 4, stub);
            bus.pokeWords(stub, {op::kMoveWImmToAbsL, static_cast<uint16_t>(vector), high(kVectorPort),
                                 low(kVectorPort), op::kRte});
        }
        bus.onAccess = [this](const Access& access) {
            uint32_t address = access.address & 0xFFFFFF;
            if (address < kPort || address >= kPort + 0x100) return;
            if (address == kVectorPort && access.write) {
                vectorsTaken.push_back(access.value);
                handlerSr.push_back(cpu.registers().sr);
                return;
            }
            portAccesses.push_back(access);
            portCycles.push_back(cpu.cyclesRun());
            if (portHook) portHook(access);
        };
    }

    // Resets the core into code at `pc` with the given status register and the stack at kStackTop.
    void boot(uint32_t pc = kCodeBase, uint16_t sr = 0x2700) {
        bus.poke32(0, kStackTop);
        bus.poke32(4, pc);
        cpu.initialise();
        cpu.setType(CpuType::M68000);
        cpu.pulseReset();
        if (sr != 0x2700) {
            Registers regs = cpu.registers();
            regs.sr = sr;
            cpu.setRegisters(regs);
        }
    }

    void code(std::initializer_list<uint16_t> words) { bus.pokeWords(kCodeBase, words); }
    // Fills `count` words from `address` with NOP.
    void nops(uint32_t address, int count) {
        for (int i = 0; i < count; ++i) bus.poke16(address + 2 * i, op::kNop);
    }

    FlatBus bus;
    Cpu cpu{bus};
    std::vector<uint32_t> vectorsTaken;
    std::vector<uint16_t> handlerSr;  // the status register as each stub ran
    std::vector<Access> portAccesses;
    std::vector<int> portCycles;  // cyclesRun() at each port access
    std::function<void(const Access&)> portHook;
};

}  // namespace m68k::test
