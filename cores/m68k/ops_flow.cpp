// Program flow: Bcc, BRA, BSR, DBcc, Scc, JMP, JSR, RTS, RTR.

#include "cores/m68k/alu.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

template <unsigned Cond>
void branchShort(Core& c, uint16_t op) {
    if (testCondition(c, Cond)) {
        c.idle(2);
        c.jump<kChecked>(c.pc - 2 + static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF)), c.pc - 2);
    } else {
        c.idle(4);
        c.prefetch<kChecked>();
    }
}

// The 16-bit displacement is already in irc; a taken branch never fetches it again.
template <unsigned Cond>
void branchWord(Core& c, uint16_t) {
    if (testCondition(c, Cond)) {
        c.idle(2);
        c.jump<kChecked>(c.pc - 2 + static_cast<uint32_t>(static_cast<int16_t>(c.irc)), c.pc - 2);
    } else {
        c.idle(4);
        c.fetchExtension<kChecked>();
        c.prefetch<kChecked>();
    }
}

void bsrShort(Core& c, uint16_t op) {
    uint32_t target = c.pc - 2 + static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF));
    c.idle(2);
    c.push32<kChecked>(c.pc - 2);
    c.jump<kChecked>(target, target);
}

void bsrWord(Core& c, uint16_t) {
    uint32_t target = c.pc - 2 + static_cast<uint32_t>(static_cast<int16_t>(c.irc));
    c.idle(2);
    c.push32<kChecked>(c.pc);
    c.jump<kChecked>(target, target);
}

// DBcc: when the condition is false the low word of Dn counts down, and the loop branches until it reaches -1.
// On expiry the processor has already fetched from the branch target, and fetches again after the instruction.
template <unsigned Cond>
void dbcc(Core& c, uint16_t op) {
    uint32_t target = c.pc - 2 + static_cast<uint32_t>(static_cast<int16_t>(c.irc));
    if (testCondition(c, Cond)) {
        c.idle(4);
        c.fetchExtension<kChecked>();
        c.prefetch<kChecked>();
        return;
    }
    // The counter is written back only once the fetch at the target has gone through.
    uint32_t& dn = c.d[op & 7];
    uint16_t count = static_cast<uint16_t>((dn & 0xFFFF) - 1);
    c.idle(2);
    c.checkProgramTarget<kChecked>(target, c.pc);
    setLow<2>(dn, count);
    if (count != 0xFFFF) {
        c.jump<kChecked>(target, c.pc);
    } else {
        c.readProgram<kChecked>(target);
        c.fetchExtension<kChecked>();
        c.prefetch<kChecked>();
    }
}

template <unsigned Cond, int M>
void scc(Core& c, uint16_t op) {
    bool set = testCondition(c, Cond);
    uint32_t v = set ? 0xFF : 0;
    if constexpr (M == kDn) {
        setLow<1>(c.d[op & 7], v);
        if (set) c.idle(2);
        c.prefetch<kChecked>();
    } else {
        Operand<1, M> operand;
        operand.fetch(c, op & 7);
        c.prefetch<kChecked>();
        operand.store(c, op & 7, v);
    }
}

// JMP and JSR take their last extension word straight from irc, since the queue is refilled at the target
// anyway. Returns the target; `next` gets the address of the following instruction.
template <int M>
uint32_t jumpTarget(Core& c, unsigned reg, uint32_t& next) {
    uint32_t start = c.pc - 4;
    if constexpr (M == kInd) {
        next = start + 2;
        return c.a[reg];
    } else if constexpr (M == kDisp) {
        next = start + 4;
        c.idle(2);
        return c.a[reg] + static_cast<uint32_t>(static_cast<int16_t>(c.irc));
    } else if constexpr (M == kIndex) {
        next = start + 4;
        c.idle(6);
        return indexedAddress(c, c.a[reg], c.irc);
    } else if constexpr (M == kAbsW) {
        next = start + 4;
        c.idle(2);
        return static_cast<uint32_t>(static_cast<int16_t>(c.irc));
    } else if constexpr (M == kAbsL) {
        next = start + 6;
        uint32_t hi = c.fetchExtension<kChecked>();
        return hi << 16 | c.irc;
    } else if constexpr (M == kPcDisp) {
        next = start + 4;
        c.idle(2);
        return start + 2 + static_cast<uint32_t>(static_cast<int16_t>(c.irc));
    } else if constexpr (M == kPcIndex) {
        next = start + 4;
        c.idle(6);
        return indexedAddress(c, start + 2, c.irc);
    } else {
        next = start + 2;
        return 0;
    }
}

template <int M>
void jmp(Core& c, uint16_t op) {
    uint32_t faultPc = c.pc - 2;
    uint32_t next;
    uint32_t target = jumpTarget<M>(c, op & 7, next);
    c.jump<kChecked>(target, faultPc);
}

template <int M>
void jsr(Core& c, uint16_t op) {
    uint32_t next;
    uint32_t target = jumpTarget<M>(c, op & 7, next);
    // The first fetch at the target comes before the return address is stacked.
    c.checkProgramTarget<kChecked>(target, next);
    c.push32<kChecked>(next);
    c.jump<kChecked>(target, next);
}

void rts(Core& c, uint16_t) {
    c.jump<kChecked>(c.pop32<kChecked>(), c.pc - 2);
}

void rtr(Core& c, uint16_t) {
    c.setCcr(c.pop16<kChecked>());
    c.jump<kChecked>(c.pop32<kChecked>(), c.pc - 2);
}

template <unsigned Cond>
void installCondition(DispatchBuilder& b) {
    if constexpr (Cond != 1) {
        unsigned base = 0x6000 | Cond << 8;
        b.set(base, &branchWord<Cond>);
        for (unsigned disp = 1; disp < 256; ++disp) b.set(base | disp, &branchShort<Cond>);
    }
    for (unsigned r = 0; r < 8; ++r) b.set(0x50C8 | Cond << 8 | r, &dbcc<Cond>);
    b.setEa(0x50C0 | Cond << 8, kEaDataAlterable, M68K_BY_MODE(scc, Cond));
}

template <unsigned... Cond>
void installConditions(DispatchBuilder& b, std::integer_sequence<unsigned, Cond...>) {
    (installCondition<Cond>(b), ...);
}

}  // namespace

void installProgramFlow(DispatchBuilder& b) {
    installConditions(b, std::make_integer_sequence<unsigned, 16>{});
    b.set(0x6100, &bsrWord);
    for (unsigned disp = 1; disp < 256; ++disp) b.set(0x6100 | disp, &bsrShort);
    b.setEa(0x4EC0, kEaControl, M68K_BY_MODE(jmp));
    b.setEa(0x4E80, kEaControl, M68K_BY_MODE(jsr));
    b.set(0x4E75, &rts);
    b.set(0x4E77, &rtr);
}

}  // namespace m68k::detail::M68K_VARIANT
