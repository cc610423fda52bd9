#pragma once
// The operand forms shared by the binary operations of the arithmetic and logic groups: <ea>,Dn, Dn,<ea> and
// immediate.

#include <cstdint>

#include "cores/m68k/alu.hpp"
#include "cores/m68k/core.hpp"
#include "cores/m68k/effective_address.hpp"
#include "cores/m68k/variant.hpp"

namespace m68k::detail::M68K_VARIANT {

constexpr bool isRegisterOrImmediate(int m) {
    return m == kDn || m == kAn || m == kImm;
}

// <ea>,Dn for ADD, SUB, CMP, AND, OR, and the immediate forms on a data register: the operand comes from mode M
// (register eaReg). The long forms spend 2 more internal cycles on a register or immediate source, except CMP.
template <AluOp O, int S, int M>
void toData(Core& c, uint32_t& dn, unsigned eaReg) {
    if constexpr (M == kImm && S <= 2) {
        // Nothing touches the bus between the immediate word and the closing prefetch.
        uint32_t src = c.fetchExtensionThenPrefetch<kChecked>() & sizeMask<S>();
        uint32_t r = alu<O, S>(c, src, dn);
        if constexpr (O != AluOp::Cmp) setLow<S>(dn, r);
        return;
    }
    uint32_t src = readEa<S, M>(c, eaReg);
    uint32_t r = alu<O, S>(c, src, dn);
    if constexpr (O != AluOp::Cmp) setLow<S>(dn, r);
    if constexpr (S == 4) c.idle(O != AluOp::Cmp && isRegisterOrImmediate(M) ? 4 : 2);
    c.prefetch<kChecked>();
}

template <AluOp O, int S, int M>
void eaToData(Core& c, uint16_t op) {
    toData<O, S, M>(c, c.d[op >> 9 & 7], op & 7);
}

// Dn,<ea> for ADD, SUB, AND, OR, EOR: read, prefetch, write.
template <AluOp O, int S, int M>
void dataToEa(Core& c, uint16_t op) {
    Operand<S, M> operand;
    uint32_t dst = operand.fetch(c, op & 7);
    uint32_t r = alu<O, S>(c, c.d[op >> 9 & 7], dst);
    operand.storeAndPrefetch(c, op & 7, r, S == 4 ? 4 : 0);
}

// Immediate forms (shared with the logic group): ADDI, SUBI, CMPI, ANDI, ORI, EORI.
template <AluOp O, int S, int M>
void immediateOp(Core& c, uint16_t op) {
    if constexpr (M == kDn) {
        toData<O, S, kImm>(c, c.d[op & 7], 0);
    } else {
        uint32_t src = readImmediate<S>(c);
        Operand<S, M> operand;
        uint32_t dst = operand.fetch(c, op & 7);
        uint32_t r = alu<O, S>(c, src, dst);
        c.prefetch<kChecked>();
        if constexpr (O != AluOp::Cmp) operand.store(c, op & 7, r);
    }
}

}  // namespace m68k::detail::M68K_VARIANT
