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

// <ea>,Dn for ADD, SUB, CMP, AND, OR. The long forms spend 2 more internal cycles on a register or immediate
// source, except CMP.
template <AluOp O, int S, int M>
void eaToData(Core& c, uint16_t op) {
    if constexpr (M == kImm && S <= 2) {
        // Nothing touches the bus between the immediate word and the closing prefetch.
        uint32_t src = c.fetchExtensionThenPrefetch<kChecked>() & sizeMask<S>();
        uint32_t& dn = c.d[op >> 9 & 7];
        uint32_t r = alu<O, S>(c, src, dn);
        if constexpr (O != AluOp::Cmp) setLow<S>(dn, r);
        return;
    }
    uint32_t src = readEa<S, M>(c, op & 7);
    uint32_t& dn = c.d[op >> 9 & 7];
    uint32_t r = alu<O, S>(c, src, dn);
    if constexpr (O != AluOp::Cmp) setLow<S>(dn, r);
    if constexpr (S == 4) c.idle(O != AluOp::Cmp && isRegisterOrImmediate(M) ? 4 : 2);
    c.prefetch<kChecked>();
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
    if constexpr (M == kDn && S <= 2) {
        uint32_t src = c.fetchExtensionThenPrefetch<kChecked>() & sizeMask<S>();
        uint32_t& dn = c.d[op & 7];
        uint32_t r = alu<O, S>(c, src, dn);
        if constexpr (O != AluOp::Cmp) setLow<S>(dn, r);
        return;
    }
    uint32_t src = readImmediate<S>(c);
    if constexpr (M == kDn) {
        uint32_t& dn = c.d[op & 7];
        uint32_t r = alu<O, S>(c, src, dn);
        if constexpr (O != AluOp::Cmp) setLow<S>(dn, r);
        if constexpr (S == 4) c.idle(O == AluOp::Cmp ? 2 : 4);
        c.prefetch<kChecked>();
    } else {
        Operand<S, M> operand;
        uint32_t dst = operand.fetch(c, op & 7);
        uint32_t r = alu<O, S>(c, src, dst);
        if constexpr (O == AluOp::Cmp) {
            c.prefetch<kChecked>();
        } else {
            c.prefetch<kChecked>();
            operand.store(c, op & 7, r);
        }
    }
}

}  // namespace m68k::detail::M68K_VARIANT
