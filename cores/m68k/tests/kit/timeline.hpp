#pragma once
// Test support: one core on flat memory that records every bus access and interrupt acknowledge with the cycle
// count of the running slice at that moment, so that tests can read an exception's bus sequence and timing.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/flat_bus.hpp"

namespace m68k::test {

// Instructions the tests place by hand, with their cycle counts.
namespace code {
inline constexpr uint16_t kNop = 0x4E71;          // 4
inline constexpr uint16_t kRte = 0x4E73;          // 20
inline constexpr uint16_t kStop = 0x4E72;         // STOP #imm: 4
inline constexpr uint16_t kReset = 0x4E70;        // 132
inline constexpr uint16_t kTrap0 = 0x4E40;        // 34 to the handler
inline constexpr uint16_t kIllegal = 0x4AFC;      // 34 to the handler
inline constexpr uint16_t kBraSelf = 0x60FE;      // 10
inline constexpr uint16_t kMoveWAbsLD0 = 0x3039;  // MOVE.W (xxx).L,D0: 16
inline constexpr uint16_t kMoveWToSr = 0x46FC;    // MOVE #imm,SR: 16
}  // namespace code

inline constexpr uint32_t kProgram = 0x2000;
inline constexpr uint32_t kSupervisorStack = 0x8000;
inline constexpr uint32_t kUserStack = 0x6000;
// Plain memory that tests watch through onAccess.
inline constexpr uint32_t kData = 0x10000;
inline constexpr uint32_t kHandlers = 0x4000;  // vector n's handler at kHandlers + 0x20 * n
inline constexpr uint32_t kHandlerSpacing = 0x20;

constexpr uint16_t highWord(uint32_t value) {
    return static_cast<uint16_t>(value >> 16);
}
constexpr uint16_t lowWord(uint32_t value) {
    return static_cast<uint16_t>(value);
}

constexpr uint32_t handlerOf(uint32_t vector) {
    return kHandlers + kHandlerSpacing * vector;
}

struct Event {
    int cycle;  // cyclesRun() inside the hook: the slice's cycles up to the end of this access
    bool ack;   // an interrupt acknowledge rather than a memory access
    Access access;
};

class TimelineTest : public ::testing::Test {
protected:
    TimelineTest() {
        // Every handler is an endless stream of NOPs ending in a loop, so that its first fetches are easy to find.
        for (uint32_t vector = 2; vector < 256; ++vector) {
            bus.poke32(vector * 4, handlerOf(vector));
            for (uint32_t at = 0; at + 2 < kHandlerSpacing; at += 2) bus.poke16(handlerOf(vector) + at, code::kNop);
            bus.poke16(handlerOf(vector) + kHandlerSpacing - 2, code::kBraSelf);
        }
        bus.onAccess = [this](const Access& access) {
            events.push_back({cpu.cyclesRun(), false, access});
            if (onAccess) onAccess(access);
        };
        bus.onInterruptAck = [this](int level) {
            events.push_back({cpu.cyclesRun(), true, {0, 0, false, static_cast<uint32_t>(level)}});
            return onAck ? onAck(level) : kAutovector;
        };
    }

    // Resets the core into `words` at kProgram, followed by NOPs, then sets the status register. The queue is
    // refilled, without cycles, at the start of the next execute.
    void start(std::initializer_list<uint16_t> words, uint16_t sr = 0x2700, Options options = {}) {
        for (uint32_t at = 0; at < 0x400; at += 2) bus.poke16(kProgram + at, code::kNop);
        bus.pokeWords(kProgram, words);
        bus.poke32(0, kSupervisorStack);
        bus.poke32(4, kProgram);
        cpu.initialise();
        cpu.setType(CpuType::M68000);
        cpu.setOptions(options);
        cpu.pulseReset();
        Registers regs = cpu.registers();
        regs.sr = sr;
        regs.usp = kUserStack;
        regs.ssp = kSupervisorStack;
        regs.a[7] = (sr & 0x2000) ? kSupervisorStack : kUserStack;
        cpu.setRegisters(regs);
        events.clear();
    }

    // The cycle stamp of the first fetch of the word at `address` after event `from`.
    std::optional<int> fetchedAt(uint32_t address, size_t from = 0) const {
        for (size_t i = from; i < events.size(); ++i) {
            const Event& e = events[i];
            if (!e.ack && !e.access.write && (e.access.address & 0xFFFFFF) == address) return e.cycle;
        }
        return std::nullopt;
    }
    // Cycles from the start of the slice until a handler's queue is full: its second word's fetch.
    std::optional<int> handlerReadyAt(uint32_t vector) const { return fetchedAt(handlerOf(vector) + 2); }

    std::vector<Access> writes() const {
        std::vector<Access> out;
        for (const Event& e : events)
            if (!e.ack && e.access.write) out.push_back(e.access);
        return out;
    }
    std::vector<int> acknowledges() const {
        std::vector<int> out;
        for (const Event& e : events)
            if (e.ack) out.push_back(static_cast<int>(e.access.value));
        return out;
    }

    FlatBus bus;
    Cpu cpu{bus};
    std::vector<Event> events;
    std::function<void(const Access&)> onAccess;
    std::function<uint32_t(int)> onAck;
};

// A 6-byte group 1 or 2 frame as the stack holds it.
struct ShortFrame {
    uint16_t sr;
    uint32_t pc;
};
inline ShortFrame shortFrameAt(const FlatBus& bus, uint32_t sp) {
    return {bus.peek16(sp), bus.peek32(sp + 2)};
}

}  // namespace m68k::test
