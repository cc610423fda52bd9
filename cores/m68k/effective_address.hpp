#pragma once
// Effective-address calculation and operand access, specialised at compile time by operand size S and mode M.
// The register number comes from the opcode at run time. Extension words are taken from the prefetch queue, so
// each costs its fetch; the indexed modes and -(An) add their internal cycles here.

#include <cstdint>

#include "cores/m68k/addressing_modes.hpp"
#include "cores/m68k/alu.hpp"
#include "cores/m68k/core.hpp"
#include "cores/m68k/variant.hpp"

namespace m68k::detail::M68K_VARIANT {

// Address of a memory operand. PreDecDelay is false for the destination of MOVE, which overlaps the decrement.
template <int S, int M, bool PreDecDelay = true>
inline uint32_t eaAddress(Core& c, unsigned reg) {
    if constexpr (M == kInd) {
        return c.a[reg];
    } else if constexpr (M == kPostInc) {
        uint32_t addr = c.a[reg];
        c.a[reg] += stepFor<S>(reg);
        return addr;
    } else if constexpr (M == kPreDec) {
        if constexpr (PreDecDelay) c.idle(2);
        c.a[reg] -= stepFor<S>(reg);
        return c.a[reg];
    } else if constexpr (M == kDisp) {
        return c.a[reg] + static_cast<uint32_t>(static_cast<int16_t>(c.fetchExtension<kChecked>()));
    } else if constexpr (M == kIndex) {
        c.idle(2);
        return indexedAddress(c, c.a[reg], c.fetchExtension<kChecked>());
    } else if constexpr (M == kAbsW) {
        return static_cast<uint32_t>(static_cast<int16_t>(c.fetchExtension<kChecked>()));
    } else if constexpr (M == kAbsL) {
        return c.fetchExtensionLong<kChecked>();
    } else if constexpr (M == kPcDisp) {
        uint32_t base = c.pc - 2;
        return base + static_cast<uint32_t>(static_cast<int16_t>(c.fetchExtension<kChecked>()));
    } else if constexpr (M == kPcIndex) {
        c.idle(2);
        uint32_t base = c.pc - 2;
        return indexedAddress(c, base, c.fetchExtension<kChecked>());
    } else {
        return 0;
    }
}

template <int S>
inline uint32_t readImmediate(Core& c) {
    if constexpr (S == 4) return c.fetchExtensionLong<kChecked>();
    if constexpr (S == 2) return c.fetchExtension<kChecked>();
    if constexpr (S == 1) return c.fetchExtension<kChecked>() & 0xFF;
}

// How far the stacked pc of an address error on an operand read lies from pc: the processor updates its own
// program counter at different steps of each addressing mode.
template <int S, int M>
constexpr int readFaultBias() {
    if constexpr (M == kPreDec) return S == 4 ? -2 : 0;
    if constexpr (M == kDisp || M == kIndex || M == kPcDisp || M == kPcIndex) return -4;
    return -2;
}

// A long (An)+ operand moves An only once both words are read: an address error leaves An as it was.
inline uint32_t readPostIncrementLong(Core& c, unsigned reg) {
    uint32_t v = c.read32<kChecked>(c.a[reg], -2);
    c.a[reg] += 4;
    return v;
}

// Reads an operand of any mode; the value is zero-extended from S bytes.
template <int S, int M>
inline uint32_t readEa(Core& c, unsigned reg) {
    if constexpr (M == kDn)
        return c.d[reg] & sizeMask<S>();
    else if constexpr (M == kAn)
        return c.a[reg] & sizeMask<S>();
    else if constexpr (M == kImm)
        return readImmediate<S>(c);
    else if constexpr (M == kPcDisp || M == kPcIndex)
        return c.readProgramSpace<S, kChecked>(eaAddress<S, M>(c, reg), readFaultBias<S, M>());
    else if constexpr (M == kPostInc && S == 4)
        return readPostIncrementLong(c, reg);
    else
        return c.read<S, kChecked>(eaAddress<S, M>(c, reg), readFaultBias<S, M>());
}

// A read-modify-write operand: fetch() computes the address once and reads, store() writes back.
template <int S, int M>
struct Operand {
    uint32_t address = 0;
    uint32_t fetch(Core& c, unsigned reg) {
        if constexpr (M == kDn)
            return c.d[reg] & sizeMask<S>();
        else if constexpr (M == kAn)
            return c.a[reg];
        else if constexpr (M == kPostInc && S == 4) {
            address = c.a[reg];
            return readPostIncrementLong(c, reg);
        } else {
            address = eaAddress<S, M>(c, reg);
            return c.read<S, kChecked>(address, readFaultBias<S, M>());
        }
    }
    void store(Core& c, unsigned reg, uint32_t v) {
        if constexpr (M == kDn)
            setLow<S>(c.d[reg], v);
        else if constexpr (M == kAn)
            c.a[reg] = v;
        else if constexpr (isMemoryMode(M))
            c.write<S, kChecked>(address, v);
    }
    // Stores a result around the closing prefetch as the processor orders them: a register at once, followed
    // by registerIdle internal cycles; memory only after the prefetch.
    void storeAndPrefetch(Core& c, unsigned reg, uint32_t v, int registerIdle) {
        if constexpr (isMemoryMode(M)) {
            c.prefetch<kChecked>();
            store(c, reg, v);
        } else {
            store(c, reg, v);
            c.idle(registerIdle);
            c.prefetch<kChecked>();
        }
    }
};

}  // namespace m68k::detail::M68K_VARIANT
