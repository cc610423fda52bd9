#include "cores/m68k/cpu.hpp"

#include <algorithm>
#include <limits>

#include "cores/m68k/core.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/exceptions.hpp"

namespace m68k {

struct Cpu::State {
    detail::Core core;
};

namespace {

using detail::Core;

int clampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Fills the queue without charging cycles: used after a host-side change of pc.
void refillQuietly(Core& c) {
    c.ir = c.bus->read16(c.pc & detail::kAddressMask);
    c.irc = c.bus->read16((c.pc + 2) & detail::kAddressMask);
    c.pc += 4;
    c.prefetchValid = true;
}

void dispatch(Core& c) {
    uint16_t op = c.ir;
    c.handlers[c.dispatchIndex[op]](c, op);
}

// Boundary work, then one instruction, for when trace, an interrupt or the stopped state needs a look.
bool slowStep(Core& c) {
    if (!detail::serviceBoundary(c)) {
        if (c.remaining > 0) c.remaining = 0;
        return false;
    }
    if (c.remaining <= 0) return true;
    bool traced = c.trace;
    c.traceSuppressed = false;
    dispatch(c);
    if (traced && !c.traceSuppressed) {
        c.tracePending = true;
        c.attention = true;
    }
    return true;
}

void run(Core& c) {
    // The table pointers live in registers across the handler calls.
    const uint16_t* const index = c.dispatchIndex;
    const detail::Handler* const handlers = c.handlers;
    while (c.remaining > 0) {
        if (c.attention) [[unlikely]] {
            if (!slowStep(c)) return;
            continue;
        }
        uint16_t op = c.ir;
        handlers[index[op]](c, op);
    }
}

// Group 0 processing can fault again itself; that second fault halts the processor.
void handleFault(Core& c) {
    try {
        detail::processGroupZero(c);
    } catch (const detail::GroupZeroFault&) {
        detail::processGroupZero(c);
    }
}

}  // namespace

Cpu::Cpu(Bus& bus) : state_(std::make_unique<State>()) {
    state_->core.bus = &bus;
}

Cpu::~Cpu() = default;

const char* Cpu::name() {
    return "tavro68k";
}

void Cpu::initialise() {
    Core& c = state_->core;
    const detail::DispatchTable& table = detail::dispatchTable(c.oddMask != 0 || c.busErrorsEnabled);
    c.dispatchIndex = table.index.data();
    c.handlers = table.handlers.data();
}

void Cpu::setType(CpuType) {}

void Cpu::setOptions(const Options& options) {
    state_->core.oddMask = options.addressErrors ? 1 : 0;
    state_->core.busErrorsEnabled = options.busErrors;
    initialise();
}

void Cpu::pulseReset() {
    if (!state_->core.handlers) initialise();
    Core& c = state_->core;
    c.setSupervisor(true);
    c.trace = false;
    c.mask = 7;
    c.stopped = false;
    c.halted = false;
    c.tracePending = false;
    c.traceSuppressed = false;
    c.nmiPending = false;
    c.busErrorPending = false;
    c.faultInException = false;
    c.a[7] = c.bus->read32(0);
    c.pc = c.bus->read32(4);
    refillQuietly(c);
    c.updateAttention();
}

int Cpu::execute(int cycles) {
    if (!state_->core.handlers) initialise();
    Core& c = state_->core;
    // A refill after setRegisters happens before the slice starts, so its hooks cannot end or shorten it. A
    // stopped processor has nothing to fetch: its pc already holds the address to resume at.
    if (!c.prefetchValid) {
        c.initial = 0;
        c.remaining = 0;
        if (c.stopped)
            c.prefetchValid = true;
        else
            refillQuietly(c);
    }
    c.initial = cycles;
    c.remaining = cycles;
    // A bus error signalled outside any access (between slices, or in the quiet refill) belongs to no access.
    c.busErrorPending = false;
    while (c.remaining > 0) {
        try {
            run(c);
        } catch (const detail::GroupZeroFault&) {
            handleFault(c);
        }
    }
    int64_t used = c.initial - c.remaining;
    c.initial = 0;
    c.remaining = 0;
    return clampToInt(used);
}

int Cpu::cyclesRun() const {
    return clampToInt(state_->core.initial - state_->core.remaining);
}

void Cpu::endTimeslice() {
    Core& c = state_->core;
    c.initial -= c.remaining;
    c.remaining = 0;
}

void Cpu::adjustRemainingCycles(int delta) {
    state_->core.remaining += delta;
}

int Cpu::remainingCycles() const {
    return clampToInt(state_->core.remaining);
}

void Cpu::setInterruptLevel(int level) {
    Core& c = state_->core;
    level &= 7;
    if (level == 7 && c.irqLevel != 7) c.nmiPending = true;
    c.irqLevel = level;
    c.updateAttention();
}

void Cpu::signalBusError() {
    if (state_->core.busErrorsEnabled) state_->core.busErrorPending = true;
}

Registers Cpu::registers() const {
    const Core& c = state_->core;
    Registers r;
    for (int i = 0; i < 8; ++i) {
        r.d[i] = c.d[i];
        r.a[i] = c.a[i];
    }
    r.usp = c.supervisor ? c.otherSp : c.a[7];
    r.ssp = c.supervisor ? c.a[7] : c.otherSp;
    r.pc = c.prefetchValid ? c.nextInstructionPc() : c.pc;
    r.sr = c.sr();
    return r;
}

void Cpu::setRegisters(const Registers& r) {
    Core& c = state_->core;
    for (int i = 0; i < 8; ++i) {
        c.d[i] = r.d[i];
        c.a[i] = r.a[i];
    }
    c.supervisor = (r.sr & 0x2000) != 0;
    c.otherSp = c.supervisor ? r.usp : r.ssp;
    c.setSr(r.sr);
    c.pc = r.pc;
    c.prefetchValid = false;
}

bool Cpu::stopped() const {
    return state_->core.stopped;
}

Cpu::Pipeline Cpu::pipeline() const {
    const Core& c = state_->core;
    return {c.pc, c.ir, c.irc};
}

void Cpu::setPipeline(const Pipeline& p) {
    Core& c = state_->core;
    c.pc = p.fetchAddress;
    c.ir = p.ir;
    c.irc = p.irc;
    c.prefetchValid = true;
}

}  // namespace m68k
