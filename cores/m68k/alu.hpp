#pragma once
// Operand-size helpers and the arithmetic and logic units with their condition codes. S is the operand size in
// bytes (1, 2 or 4).

#include <cstdint>

#include "cores/m68k/core.hpp"

namespace m68k::detail {

template <int S>
constexpr uint32_t sizeMask() {
    return S == 1 ? 0xFFu : S == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}
template <int S>
constexpr uint32_t signBit() {
    return S == 1 ? 0x80u : S == 2 ? 0x8000u : 0x80000000u;
}
template <int S>
constexpr uint32_t msb(uint32_t v) {
    return (v & signBit<S>()) ? 1 : 0;
}
template <int S>
constexpr int32_t signExtend(uint32_t v) {
    if constexpr (S == 1) return static_cast<int8_t>(v);
    if constexpr (S == 2) return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}
// Replaces the low S bytes of a data register.
template <int S>
inline void setLow(uint32_t& reg, uint32_t v) {
    reg = (reg & ~sizeMask<S>()) | (v & sizeMask<S>());
}

template <int S>
inline void setNZ(Core& c, uint32_t r) {
    c.resultN = signExtend<S>(r);
    c.resultZ = r & sizeMask<S>();
}
template <int S>
inline void setLogicFlags(Core& c, uint32_t r) {
    setNZ<S>(c, r);
    c.overflowV = 0;
    c.flagC = 0;
}
// Moves the sign bit of an S-byte overflow term to bit 31, where overflowV keeps it.
template <int S>
constexpr uint32_t overflowTerm(uint32_t v) {
    return v << (32 - S * 8);
}

template <int S>
inline uint32_t aluAdd(Core& c, uint32_t src, uint32_t dst, uint32_t carryIn = 0) {
    uint64_t wide = static_cast<uint64_t>(src & sizeMask<S>()) + (dst & sizeMask<S>()) + carryIn;
    uint32_t r = static_cast<uint32_t>(wide) & sizeMask<S>();
    c.flagC = c.flagX = static_cast<uint32_t>(wide >> (S * 8)) & 1;
    c.overflowV = overflowTerm<S>((src ^ r) & (dst ^ r));
    setNZ<S>(c, r);
    return r;
}
template <int S>
inline uint32_t aluSub(Core& c, uint32_t src, uint32_t dst, uint32_t borrowIn = 0) {
    uint64_t wide = static_cast<uint64_t>(dst & sizeMask<S>()) - (src & sizeMask<S>()) - borrowIn;
    uint32_t r = static_cast<uint32_t>(wide) & sizeMask<S>();
    c.flagC = c.flagX = static_cast<uint32_t>(wide >> (S * 8)) & 1;
    c.overflowV = overflowTerm<S>((src ^ dst) & (r ^ dst));
    setNZ<S>(c, r);
    return r;
}
template <int S>
inline void aluCmp(Core& c, uint32_t src, uint32_t dst) {
    uint32_t x = c.flagX;
    aluSub<S>(c, src, dst);
    c.flagX = x;
}
// ADDX and SUBX: X feeds in, and Z is only ever cleared so that multi-precision results test as a whole.
template <int S>
inline uint32_t aluAddx(Core& c, uint32_t src, uint32_t dst) {
    uint32_t z = c.resultZ;
    uint32_t r = aluAdd<S>(c, src, dst, c.flagX);
    c.resultZ |= z;
    return r;
}
template <int S>
inline uint32_t aluSubx(Core& c, uint32_t src, uint32_t dst) {
    uint32_t z = c.resultZ;
    uint32_t r = aluSub<S>(c, src, dst, c.flagX);
    c.resultZ |= z;
    return r;
}

// The binary operations that share the <ea>,Dn / Dn,<ea> / immediate forms.
enum class AluOp { Add, Sub, And, Or, Eor, Cmp };

template <AluOp O, int S>
inline uint32_t alu(Core& c, uint32_t src, uint32_t dst) {
    if constexpr (O == AluOp::Add) return aluAdd<S>(c, src, dst);
    if constexpr (O == AluOp::Sub) return aluSub<S>(c, src, dst);
    if constexpr (O == AluOp::Cmp) {
        aluCmp<S>(c, src, dst);
        return dst;
    }
    uint32_t r = 0;
    if constexpr (O == AluOp::And) r = src & dst;
    if constexpr (O == AluOp::Or) r = src | dst;
    if constexpr (O == AluOp::Eor) r = src ^ dst;
    setLogicFlags<S>(c, r);
    return r & sizeMask<S>();
}

// Condition tests of Bcc, DBcc and Scc, by the 4-bit condition field.
inline bool testCondition(const Core& c, unsigned cond) {
    switch (cond & 15) {
        case 0:
            return true;
        case 1:
            return false;
        case 2:
            return !c.flagC && !c.z();  // HI
        case 3:
            return c.flagC || c.z();  // LS
        case 4:
            return !c.flagC;  // CC
        case 5:
            return c.flagC;  // CS
        case 6:
            return !c.z();  // NE
        case 7:
            return c.z();  // EQ
        case 8:
            return !c.v();  // VC
        case 9:
            return c.v();  // VS
        case 10:
            return !c.n();  // PL
        case 11:
            return c.n();  // MI
        case 12:
            return c.n() == c.v();  // GE
        case 13:
            return c.n() != c.v();  // LT
        case 14:
            return !c.z() && c.n() == c.v();  // GT
        default:
            return c.z() || c.n() != c.v();  // LE
    }
}

}  // namespace m68k::detail
