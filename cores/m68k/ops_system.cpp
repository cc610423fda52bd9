// System control: status register moves and immediates, MOVE USP, TRAP, TRAPV, CHK, STOP, RESET, RTE, NOP.
// The privileged ones trap in user mode before touching their operands.

#include "cores/m68k/alu.hpp"
#include "cores/m68k/binary_forms.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"
#include "cores/m68k/exceptions.hpp"
#include "cores/m68k/timing.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

// Implements the instructions that read or change processor status, raise traps or return from
// them, and installs them by opcode. Privileged handlers test the supervisor flag first and leave
// through privilegeViolation with nothing changed. Those that write SR mask the value with this
// constant, so unimplemented bits never reach setSr; all but STOP and RTE then refill the queue
// through refetchAfterStatusWrite. A handler that raises an exception does no closing prefetch of
// its own.
constexpr uint16_t kSrImplemented = 0xA71F;

// After a write to SR the processor refetches the word in irc before its closing prefetch.
void refetchAfterStatusWrite(Core& c) {
    // pc is one word past the one in irc, hence the - 2. The read must come after the status write
    // so that it runs under the new status.
    c.irc = c.readProgram<kChecked>(c.pc - 2);
    c.prefetch<kChecked>();
}

template <int M>
void moveFromSr(Core& c, uint16_t op) {
    if constexpr (M == kDn) {
        setLow<2>(c.d[op & 7], c.sr());
        c.idle(2);
        c.prefetch<kChecked>();
    } else {
        Operand<2, M> operand;
        // The destination is read although its value is unused, which keeps the read access ahead
        // of the write.
        operand.fetch(c, op & 7);
        c.prefetch<kChecked>();
        operand.store(c, op & 7, c.sr());
    }
}

template <int M>
void moveToCcr(Core& c, uint16_t op) {
    uint32_t v = readEa<2, M>(c, op & 7);
    c.setCcr(v);
    c.idle(4);
    refetchAfterStatusWrite(c);
}

template <int M>
void moveToSr(Core& c, uint16_t op) {
    if (!c.supervisor) return privilegeViolation(c);
    uint32_t v = readEa<2, M>(c, op & 7);
    c.setSr(v & kSrImplemented);
    c.idle(4);
    refetchAfterStatusWrite(c);
}

template <AluOp O>
uint32_t logic(uint32_t a, uint32_t b) {
    if constexpr (O == AluOp::And) return a & b;
    if constexpr (O == AluOp::Or) return a | b;
    return a ^ b;
}

template <AluOp O>
void logicToCcr(Core& c, uint16_t) {
    uint32_t v = c.fetchExtension<kChecked>();
    // Only the five condition code bits survive: a CCR of 0x1F ANDed with 0x0004 leaves just Z.
    c.setCcr(logic<O>(c.ccr(), v) & 0x1F);
    c.idle(8);
    refetchAfterStatusWrite(c);
}

template <AluOp O>
void logicToSr(Core& c, uint16_t) {
    if (!c.supervisor) return privilegeViolation(c);
    uint32_t v = c.fetchExtension<kChecked>();
    c.setSr(logic<O>(c.sr(), v) & kSrImplemented);
    c.idle(8);
    refetchAfterStatusWrite(c);
}

void moveToUsp(Core& c, uint16_t op) {
    if (!c.supervisor) return privilegeViolation(c);
    // Past the supervisor check a[7] is the supervisor stack pointer, so otherSp holds the user
    // one.
    c.otherSp = c.a[op & 7];
    c.prefetch<kChecked>();
}

void moveFromUsp(Core& c, uint16_t op) {
    if (!c.supervisor) return privilegeViolation(c);
    c.a[op & 7] = c.otherSp;
    c.prefetch<kChecked>();
}

void trap(Core& c, uint16_t op) {
    // The low four bits pick the vector, and the stacked address is that of the next instruction:
    // TRAP at 0x1000 has pc at 0x1004 and stacks 0x1002.
    raiseException(c, kVecTrapBase + (op & 15), c.pc - 2, kTrapIdle);
}

void trapv(Core& c, uint16_t) {
    if (c.v()) {
        raiseException(c, kVecTrapv, c.pc - 2, kTrapIdle);
        return;
    }
    c.prefetch<kChecked>();
}

template <int M>
void chk(Core& c, uint16_t op) {
    int16_t bound = static_cast<int16_t>(readEa<2, M>(c, op & 7));
    int16_t value = static_cast<int16_t>(c.d[op >> 9 & 7]);
    // The flags are settled before any exception is raised, so the stacked SR already shows them.
    c.setZ(value == 0);
    c.setV(false);
    c.flagC = 0;
    c.setN(value < 0);
    if (value > bound) {
        raiseException(c, kVecChk, c.pc - 2, kChkAboveIdle);
    } else if (value < 0) {
        // The sequencer branches on the sign of the 16-bit difference, which overflow can flip.
        auto difference = static_cast<int16_t>(value - bound);
        // Value -32768 against bound 1 differs by -32769, which wraps to 32767 and selects
        // kChkAboveIdle although the value is negative.
        raiseException(c, kVecChk, c.pc - 2, difference <= 0 ? kChkNegativeIdle : kChkAboveIdle);
    } else {
        c.idle(kChkPassIdle);
        c.prefetch<kChecked>();
    }
}

// STOP loads SR from its immediate word and waits; the queue stays as it is, so pc is already past the
// instruction when an interrupt stacks it.
void stop(Core& c, uint16_t) {
    if (!c.supervisor) return privilegeViolation(c);
    c.setSr(c.irc & kSrImplemented);
    c.idle(4);
    c.stopped = true;
    // Called last, once the new interrupt mask and the stopped flag are both in place.
    c.updateAttention();
}

void reset(Core& c, uint16_t) {
    if (!c.supervisor) return privilegeViolation(c);
    c.idle(kResetIdle);
    c.prefetch<kChecked>();
}

void rte(Core& c, uint16_t) {
    if (!c.supervisor) return privilegeViolation(c);
    uint16_t sr = c.pop16<kChecked>();
    uint32_t pc = c.pop32<kChecked>();
    // Both pops must come before this: clearing S switches a[7] to the user stack, while the frame
    // lies on the supervisor stack.
    c.setSr(sr & kSrImplemented);
    c.jump<kChecked>(pc, c.pc - 2);
}

void nop(Core& c, uint16_t) {
    c.prefetch<kChecked>();
}

}  // namespace

void installSystem(DispatchBuilder& b) {
    b.setEa(0x40C0, kEaDataAlterable, M68K_BY_MODE(moveFromSr));
    b.setEa(0x44C0, kEaData, M68K_BY_MODE(moveToCcr));
    b.setEa(0x46C0, kEaData, M68K_BY_MODE(moveToSr));
    b.set(0x023C, &logicToCcr<AluOp::And>);
    b.set(0x003C, &logicToCcr<AluOp::Or>);
    b.set(0x0A3C, &logicToCcr<AluOp::Eor>);
    b.set(0x027C, &logicToSr<AluOp::And>);
    b.set(0x007C, &logicToSr<AluOp::Or>);
    b.set(0x0A7C, &logicToSr<AluOp::Eor>);
    for (unsigned r = 0; r < 8; ++r) {
        b.set(0x4E60 | r, &moveToUsp);
        b.set(0x4E68 | r, &moveFromUsp);
        // The checked data register sits in bits 9 to 11, so CHK with D3 starts at 0x4780.
        b.setEa(0x4180 | r << 9, kEaData, M68K_BY_MODE(chk));
    }
    for (unsigned v = 0; v < 16; ++v) b.set(0x4E40 | v, &trap);
    b.set(0x4E70, &reset);
    b.set(0x4E71, &nop);
    b.set(0x4E72, &stop);
    b.set(0x4E73, &rte);
    b.set(0x4E76, &trapv);
}

}  // namespace m68k::detail::M68K_VARIANT
