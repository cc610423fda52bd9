/*
 * Carries out exception entry for traps, interrupts, trace and group 0 faults. Each path saves SR,
 * enters supervisor mode, stacks a frame and jumps through the vector table. A fault is only
 * recorded and thrown here; the run loop catches it and then has the long frame built.
 */
#include "cores/m68k/exceptions.hpp"

#include "cores/m68k/timing.hpp"

namespace m68k::detail {

void Core::fault(int vector, uint32_t address, bool read, bool program, uint32_t stackedPc) {
    busErrorPending = false;
    faultVector = vector;
    faultAddress = address;
    uint16_t fc = static_cast<uint16_t>((supervisor ? 4 : 0) | (program ? 2 : 1));
    // The low five bits describe the access: a supervisor data read gives 0x10 | 5 = 0x15.
    faultStatus = static_cast<uint16_t>((ir & 0xFFE0) | (read ? 0x10 : 0) | fc);
    faultPc = stackedPc;
    throw GroupZeroFault{};
}

namespace {

// SR must be copied before the S and T bits change, and frames pushed only afterwards, so that
// they land on the supervisor stack.
uint16_t enterException(Core& c) {
    uint16_t oldSr = c.sr();
    c.setSupervisor(true);
    c.trace = false;
    c.stopped = false;
    return oldSr;
}

// The 6-byte frame of the group 1 and 2 exceptions: the low word of pc goes out first, then SR, then the high word.
void pushShortFrame(Core& c, uint32_t stackedPc, uint16_t oldSr) {
    // With a[7] at 0x1000, SR lands at 0xFFA and pc at 0xFFC to 0xFFF.
    c.a[7] -= 6;
    c.write16<true>(c.a[7] + 4, stackedPc & 0xFFFF);
    c.write16<true>(c.a[7], oldSr);
    c.write16<true>(c.a[7] + 2, stackedPc >> 16);
}

void continueAtVector(Core& c, int vector) {
    uint32_t handler = c.read32<true>(static_cast<uint32_t>(vector) * 4);
    c.jumpAfterIdle<true>(handler, c.pc - 2);
    // Entry changed the trace, stopped and perhaps mask state, so the flag the run loop tests must
    // be recomputed.
    c.updateAttention();
}

}  // namespace

void raiseException(Core& c, int vector, uint32_t stackedPc, int idleBefore) {
    uint16_t oldSr = enterException(c);
    c.idle(idleBefore);
    pushShortFrame(c, stackedPc, oldSr);
    continueAtVector(c, vector);
}

namespace {

// The trapping instruction did not execute, so it is stacked as the return address and not traced.
void refuseInstruction(Core& c, int vector) {
    // Read by the run loop after dispatch, where it keeps a trace from becoming pending.
    c.traceSuppressed = true;
    raiseException(c, vector, c.pc - 4, kTrapIdle);
}

}  // namespace

void illegalInstruction(Core& c, uint16_t) {
    refuseInstruction(c, kVecIllegal);
}
void lineA(Core& c, uint16_t) {
    refuseInstruction(c, kVecLineA);
}
void lineF(Core& c, uint16_t) {
    refuseInstruction(c, kVecLineF);
}
void privilegeViolation(Core& c) {
    refuseInstruction(c, kVecPrivilege);
}

void processGroupZero(Core& c) {
    if (c.faultInException) {
        // A second address or bus error while the first one's frame is built: the processor halts until reset.
        c.faultInException = false;
        c.halted = true;
        c.updateAttention();
        return;
    }
    // Stays set until the handler has been entered. A fault in any write, the vector read or the
    // jump throws past the final clear, so the next call finds it set and halts.
    c.faultInException = true;
    uint16_t oldSr = enterException(c);
    c.idle(c.faultVector == kVecAddressError ? kAddressErrorIdle : kBusErrorIdle);
    uint32_t sp = c.a[7] - 14;
    c.a[7] = sp;
    c.write16<true>(sp + 12, c.faultPc & 0xFFFF);
    c.write16<true>(sp + 8, oldSr);
    c.write16<true>(sp + 10, c.faultPc >> 16);
    c.write16<true>(sp + 6, c.ir);
    c.write16<true>(sp + 4, c.faultAddress & 0xFFFF);
    c.write16<true>(sp, c.faultStatus);
    c.write16<true>(sp + 2, c.faultAddress >> 16);
    continueAtVector(c, c.faultVector);
    c.faultInException = false;
}

namespace {

void takeInterrupt(Core& c, int level) {
    uint32_t stackedPc = c.nextInstructionPc();
    uint16_t oldSr = enterException(c);
    // Raised after SR was saved, so the handler runs masked at its own level while the frame keeps
    // the old mask.
    c.mask = level;
    c.idle(kInterruptIdleBeforeAck);
    uint32_t answer = c.bus->interruptAck(level);
    int vector = answer == kAutovector ? kVecAutovectorBase + level : static_cast<int>(answer & 0xFF);
    // A bus error signalled during the acknowledge selects the spurious vector, and is cleared so
    // that the stack writes don't take it as theirs.
    if (c.busErrorPending) {
        c.busErrorPending = false;
        vector = kVecSpurious;
    }
    c.idle(kInterruptAckCycles);
    pushShortFrame(c, stackedPc, oldSr);
    continueAtVector(c, vector);
}

}  // namespace

bool serviceBoundary(Core& c) {
    if (c.halted) return false;
    // Trace goes first, so an interrupt taken at the same boundary stacks the trace handler's
    // address and runs before it.
    if (c.tracePending) {
        c.tracePending = false;
        raiseException(c, kVecTrace, c.nextInstructionPc(), kTrapIdle);
    }
    if (c.nmiPending) {
        // Cleared before entry, so one edge gives one interrupt even if the entry faults.
        c.nmiPending = false;
        takeInterrupt(c, 7);
    } else if (c.interruptAboveMask()) {
        takeInterrupt(c, c.irqLevel);
    }
    c.updateAttention();
    return !c.stopped;
}

}  // namespace m68k::detail
