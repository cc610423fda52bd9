#pragma once
// The interpreter's internal state and its bus access. Everything here is inline: the instruction bodies live in
// several translation units and all of them sit on the hot path.
//
// The prefetch queue is modelled as the processor holds it: ir is the opcode being executed, irc the word after
// it, and pc the address of the next prefetch (4 bytes past the opcode at the start of an instruction). Every bus
// access costs its 4 (word) or 8 (long) cycles; internal cycles are added by the instruction bodies, so the
// effective-address timing follows from the accesses themselves.

#include <cstdint>

#include "cores/m68k/cpu.hpp"

namespace m68k::detail {

struct Core;
using Handler = void (*)(Core&, uint16_t opcode);

// Unwinds the current instruction after an address or bus error; the fault details are in Core.
struct GroupZeroFault {};

inline constexpr uint32_t kAddressMask = 0xFFFFFF;

// The bus accessors sit on every instruction's path; the compiler's own inlining heuristics leave some out.
#define M68K_HOT [[gnu::always_inline]] inline

enum Vector : int {
    kVecBusError = 2,
    kVecAddressError = 3,
    kVecIllegal = 4,
    kVecZeroDivide = 5,
    kVecChk = 6,
    kVecTrapv = 7,
    kVecPrivilege = 8,
    kVecTrace = 9,
    kVecLineA = 10,
    kVecLineF = 11,
    kVecSpurious = 24,
    kVecAutovectorBase = 24,
    kVecTrapBase = 32,
};

struct Core {
    Bus* bus = nullptr;
    const uint16_t* dispatchIndex = nullptr;
    const Handler* handlers = nullptr;

    uint32_t d[8] = {};
    uint32_t a[8] = {};    // a[7] is the active stack pointer
    uint32_t otherSp = 0;  // the inactive one
    uint32_t pc = 0;
    uint16_t ir = 0;
    uint16_t irc = 0;

    // Condition codes, kept in the form the ALU produces them most cheaply: N is the sign of resultN, Z is set
    // when resultZ is 0, V is bit 31 of overflowV; X and C are 0 or 1.
    int32_t resultN = 0;
    uint32_t resultZ = 1;
    uint32_t overflowV = 0;
    uint32_t flagC = 0;
    uint32_t flagX = 0;
    bool supervisor = true;
    bool trace = false;
    int mask = 7;

    // Slice accounting: execute returns initial - remaining. 64 bits, so that no budget or adjustment the host
    // passes can overflow the arithmetic.
    int64_t remaining = 0;
    int64_t initial = 0;

    uint32_t oddMask = 0;  // 1 when odd word and long accesses fault
    bool busErrorsEnabled = false;
    bool busErrorPending = false;

    int irqLevel = 0;
    bool nmiPending = false;
    bool stopped = false;
    bool halted = false;
    bool prefetchValid = false;
    bool tracePending = false;
    // Set by the illegal-instruction and privilege traps: the instruction that caused them is not traced.
    bool traceSuppressed = false;
    // Set whenever the fast loop must look at interrupts, trace or the stopped state.
    bool attention = false;

    // Details of a group 0 fault on its way to the exception handler.
    int faultVector = 0;
    uint32_t faultAddress = 0;
    uint16_t faultStatus = 0;
    uint32_t faultPc = 0;
    bool faultInException = false;

    // --- status register ---
    bool n() const { return resultN < 0; }
    bool z() const { return resultZ == 0; }
    bool v() const { return (overflowV >> 31) != 0; }
    void setN(bool on) { resultN = on ? -1 : 0; }
    void setZ(bool on) { resultZ = on ? 0 : 1; }
    void setV(bool on) { overflowV = on ? 0x80000000u : 0; }
    uint16_t ccr() const {
        return static_cast<uint16_t>(flagX << 4 | (n() ? 8 : 0) | (z() ? 4 : 0) | (v() ? 2 : 0) | flagC);
    }
    uint16_t sr() const {
        return static_cast<uint16_t>((trace ? 0x8000 : 0) | (supervisor ? 0x2000 : 0) | mask << 8 | ccr());
    }
    void setCcr(uint32_t v) {
        flagX = v >> 4 & 1;
        setN((v & 8) != 0);
        setZ((v & 4) != 0);
        setV((v & 2) != 0);
        flagC = v & 1;
    }
    void setSupervisor(bool s) {
        if (s != supervisor) {
            uint32_t t = a[7];
            a[7] = otherSp;
            otherSp = t;
            supervisor = s;
        }
    }
    void setSr(uint32_t v) {
        setCcr(v);
        trace = (v & 0x8000) != 0;
        mask = v >> 8 & 7;
        setSupervisor((v & 0x2000) != 0);
        updateAttention();
    }
    // Level 7 also interrupts on its edge (nmiPending), whatever the mask; held, it is compared like any level,
    // so it interrupts again once an instruction lowers the mask below 7.
    bool interruptAboveMask() const { return irqLevel > mask; }
    void updateAttention() {
        attention = trace || tracePending || nmiPending || interruptAboveMask() || stopped || halted;
    }

    // The address of the next instruction at an instruction boundary. STOP leaves the queue as it was, so while
    // stopped pc itself is that address.
    uint32_t nextInstructionPc() const { return stopped ? pc : pc - 4; }

    // --- timing ---
    M68K_HOT void idle(int cycles) { remaining -= cycles; }

    // --- faults ---
    // The frame of an address or bus error stacks pc + pcBias: how far the processor's own program counter has
    // advanced at the faulting access depends on the instruction and the operand's addressing mode.
    [[noreturn]] void fault(int vector, uint32_t address, bool read, bool program, uint32_t stackedPc);
    template <bool K>
    M68K_HOT void checkAddress(uint32_t address, bool read, int pcBias) {
        if constexpr (K) {
            if (address & oddMask) [[unlikely]]
                fault(kVecAddressError, address, read, false, pc + static_cast<uint32_t>(pcBias));
        }
    }
    template <bool K>
    M68K_HOT void checkBusError(uint32_t address, bool read, bool program, int pcBias) {
        if constexpr (K) {
            if (busErrorPending) [[unlikely]]
                fault(kVecBusError, address, read, program, pc + static_cast<uint32_t>(pcBias));
        }
    }

    // --- bus access ---
    // K: whether address and bus errors are checked at all (then as the options say). The unchecked forms serve
    // the handler table used when both options are off.
    // Program fetches: pc is even here, since a jump to an odd address faults before it fetches.
    template <bool K>
    M68K_HOT uint16_t readProgram(uint32_t address) {
        remaining -= 4;
        uint16_t v = bus->read16(address & kAddressMask);
        checkBusError<K>(address, true, true, -2);
        return v;
    }
    // Takes the word in irc (an extension word) and refills it.
    template <bool K>
    M68K_HOT uint16_t fetchExtension() {
        uint16_t v = irc;
        irc = readProgram<K>(pc);
        pc += 2;
        return v;
    }
    // A long extension: the high word is irc, the low word and the next irc come in one 32-bit fetch without the
    // checks, as two word fetches with them.
    template <bool K>
    M68K_HOT uint32_t fetchExtensionLong() {
        uint32_t hi = irc;
        if constexpr (K) {
            fetchExtension<K>();
            return hi << 16 | fetchExtension<K>();
        } else {
            remaining -= 8;
            uint32_t words = bus->read32(pc & kAddressMask);
            irc = static_cast<uint16_t>(words);
            pc += 4;
            return hi << 16 | words >> 16;
        }
    }
    // An extension word taken at once before the closing prefetch: without the checks one 32-bit fetch brings
    // both new queue words. Returns the extension word.
    template <bool K>
    M68K_HOT uint16_t fetchExtensionThenPrefetch() {
        uint16_t v = irc;
        if constexpr (K) {
            fetchExtension<K>();
            prefetch<K>();
        } else {
            remaining -= 8;
            uint32_t words = bus->read32(pc & kAddressMask);
            ir = static_cast<uint16_t>(words >> 16);
            irc = static_cast<uint16_t>(words);
            pc += 4;
        }
        return v;
    }
    // The closing prefetch of an instruction: the next opcode moves into ir.
    template <bool K>
    M68K_HOT void prefetch() {
        ir = irc;
        irc = readProgram<K>(pc);
        pc += 2;
    }
    template <bool K>
    M68K_HOT void checkProgramTarget(uint32_t target, uint32_t faultPc) {
        if constexpr (K) {
            if (target & oddMask) [[unlikely]]
                fault(kVecAddressError, target, true, true, faultPc);
        }
    }
    // Loads the queue from a new program address. An odd target faults on its first fetch, stacking faultPc.
    // Without the checks both words come in one 32-bit hook call; with them each word is its own access, so that
    // a bus error is laid on the word that caused it.
    template <bool K>
    M68K_HOT void jump(uint32_t target, uint32_t faultPc) {
        checkProgramTarget<K>(target, faultPc);
        if constexpr (K) {
            pc = target;
            irc = readProgram<K>(pc);
            pc += 2;
            prefetch<K>();
        } else {
            remaining -= 8;
            uint32_t words = bus->read32(target & kAddressMask);
            ir = static_cast<uint16_t>(words >> 16);
            irc = static_cast<uint16_t>(words);
            pc = target + 4;
        }
    }
    // The same with the processor's idle gap between the two fetches, as exception processing does it.
    template <bool K>
    M68K_HOT void jumpAfterIdle(uint32_t target, uint32_t faultPc) {
        checkProgramTarget<K>(target, faultPc);
        pc = target;
        irc = readProgram<K>(pc);
        pc += 2;
        idle(2);
        prefetch<K>();
    }

    template <bool K>
    M68K_HOT uint8_t read8(uint32_t address, int pcBias = -2) {
        remaining -= 4;
        uint8_t v = bus->read8(address & kAddressMask);
        checkBusError<K>(address, true, false, pcBias);
        return v;
    }
    template <bool K>
    M68K_HOT uint16_t read16(uint32_t address, int pcBias = -2) {
        checkAddress<K>(address, true, pcBias);
        remaining -= 4;
        uint16_t v = bus->read16(address & kAddressMask);
        checkBusError<K>(address, true, false, pcBias);
        return v;
    }
    template <bool K>
    M68K_HOT uint32_t read32(uint32_t address, int pcBias = -2) {
        checkAddress<K>(address, true, pcBias);
        remaining -= 8;
        uint32_t v = bus->read32(address & kAddressMask);
        checkBusError<K>(address, true, false, pcBias);
        return v;
    }
    template <bool K>
    M68K_HOT void write8(uint32_t address, uint32_t v, int pcBias = 0) {
        remaining -= 4;
        bus->write8(address & kAddressMask, static_cast<uint8_t>(v));
        checkBusError<K>(address, false, false, pcBias);
    }
    template <bool K>
    M68K_HOT void write16(uint32_t address, uint32_t v, int pcBias = 0) {
        checkAddress<K>(address, false, pcBias);
        remaining -= 4;
        bus->write16(address & kAddressMask, static_cast<uint16_t>(v));
        checkBusError<K>(address, false, false, pcBias);
    }
    template <bool K>
    M68K_HOT void write32(uint32_t address, uint32_t v, int pcBias = 0) {
        checkAddress<K>(address, false, pcBias);
        remaining -= 8;
        bus->write32(address & kAddressMask, v);
        checkBusError<K>(address, false, false, pcBias);
    }
    template <int S, bool K>
    M68K_HOT uint32_t read(uint32_t address, int pcBias = -2) {
        if constexpr (S == 1) return read8<K>(address, pcBias);
        if constexpr (S == 2) return read16<K>(address, pcBias);
        if constexpr (S == 4) return read32<K>(address, pcBias);
    }
    // Operands addressed relative to pc are read in program space.
    template <int S, bool K>
    M68K_HOT uint32_t readProgramSpace(uint32_t address, int pcBias) {
        if constexpr (S != 1) {
            if (K && (address & oddMask)) [[unlikely]]
                fault(kVecAddressError, address, true, true, pc + static_cast<uint32_t>(pcBias));
        }
        remaining -= S == 4 ? 8 : 4;
        uint32_t v;
        if constexpr (S == 1) v = bus->read8(address & kAddressMask);
        if constexpr (S == 2) v = bus->read16(address & kAddressMask);
        if constexpr (S == 4) v = bus->read32(address & kAddressMask);
        checkBusError<K>(address, true, true, pcBias);
        return v;
    }
    template <int S, bool K>
    M68K_HOT void write(uint32_t address, uint32_t v, int pcBias = 0) {
        if constexpr (S == 1) write8<K>(address, v, pcBias);
        if constexpr (S == 2) write16<K>(address, v, pcBias);
        if constexpr (S == 4) write32<K>(address, v, pcBias);
    }

    // --- stack ---
    template <bool K>
    M68K_HOT void push32(uint32_t v) {
        a[7] -= 4;
        write32<K>(a[7], v);
    }
    template <bool K>
    M68K_HOT uint32_t pop32(int pcBias = -2) {
        uint32_t v = read32<K>(a[7], pcBias);
        a[7] += 4;
        return v;
    }
    template <bool K>
    M68K_HOT uint16_t pop16(int pcBias = -2) {
        uint16_t v = read16<K>(a[7], pcBias);
        a[7] += 2;
        return v;
    }
};

}  // namespace m68k::detail
