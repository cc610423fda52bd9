// Shifts and rotates: ASL, ASR, LSL, LSR, ROL, ROR, ROXL, ROXR on registers and on memory words.

#include "cores/m68k/alu.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

// Executes the shift and rotate opcodes and enters them in the dispatch table. Kind, direction and
// size are template parameters, so a handler decodes only the count and the operand at run time.
// Register and memory handlers both pass their operand through shift, which returns the masked
// result and leaves the flags in the core; the handlers add write-back and bus timing. The
// enumerator order is the opcode's own kind field, 0 to 3, so reordering it would install handlers
// at the wrong opcodes.
enum class Shift { As, Ls, Rox, Ro };

// Shifts v (S bytes) by count 0..63 and sets the flags. A count of 0 clears C (or copies X into it for ROX*)
// and leaves X alone.
template <Shift K, bool Left, int S>
uint32_t shift(Core& c, uint32_t v, unsigned count) {
    constexpr unsigned width = S * 8;
    constexpr uint32_t mask = sizeMask<S>();
    v &= mask;
    uint32_t r = v;
    uint32_t carry = 0;
    c.overflowV = 0;
    if constexpr (K == Shift::Rox) {
        uint32_t x = c.flagX;
        for (unsigned i = 0; i < count; ++i) {
            uint32_t out = Left ? msb<S>(r) : (r & 1);
            // The old X enters at the vacated end: byte 0x80 with X set, rotated left once, gives
            // 0x01 with X set again.
            r = Left ? ((r << 1 | x) & mask) : (r >> 1 | x << (width - 1));
            x = out;
        }
        c.flagX = x;
        carry = x;
    } else if constexpr (K == Shift::Ro) {
        if (count) {
            unsigned k = count % width;
            // A whole number of turns skips the shifts, as shifting a long by 32 is undefined;
            // carry still comes from the result.
            if (k) r = Left ? ((v << k | v >> (width - k)) & mask) : ((v >> k | v << (width - k)) & mask);
            carry = Left ? (r & 1) : msb<S>(r);
        }
    } else if (count) {
        uint64_t wide = v;
        if constexpr (Left) {
            r = count <= width ? static_cast<uint32_t>(wide << count) & mask : 0;
            carry = count <= width ? static_cast<uint32_t>(wide >> (width - count)) & 1 : 0;
            if constexpr (K == Shift::As) {
                if (count >= width) {
                    c.setV(v != 0);
                } else {
                    // V stays clear only if the top count + 1 bits are all equal. Byte 0x40 by 1:
                    // top is 0xC0, bits is 0x40, so V is set.
                    uint32_t top = static_cast<uint32_t>(((uint64_t{1} << (count + 1)) - 1) << (width - 1 - count));
                    uint32_t bits = v & top;
                    c.setV(bits != 0 && bits != top);
                }
            }
        } else if constexpr (K == Shift::As) {
            int64_t sv = signExtend<S>(v);
            // Beyond the width only sign copies remain: byte 0x81 by 20 gives 0xFF with carry 1.
            unsigned k = count < width ? count : width;
            r = static_cast<uint32_t>(sv >> k) & mask;
            carry = static_cast<uint32_t>(sv >> (k - 1)) & 1;
        } else {
            r = count <= width ? static_cast<uint32_t>(wide >> count) : 0;
            carry = count <= width ? static_cast<uint32_t>(wide >> (count - 1)) & 1 : 0;
        }
        c.flagX = carry;
    }
    c.flagC = carry;
    setNZ<S>(c, r);
    return r;
}

template <Shift K, bool Left, int S, bool CountInRegister>
void shiftRegister(Core& c, uint16_t op) {
    unsigned field = op >> 9 & 7;
    // An immediate field of 0 means 8.
    unsigned count = CountInRegister ? (c.d[field] & 63) : (field ? field : 8);
    uint32_t& dn = c.d[op & 7];
    setLow<S>(dn, shift<K, Left, S>(c, dn, count));
    c.idle((S == 4 ? 4 : 2) + 2 * static_cast<int>(count));
    c.prefetch<kChecked>();
}

template <Shift K, bool Left, int M>
void shiftMemory(Core& c, uint16_t op) {
    Operand<2, M> operand;
    uint32_t r = shift<K, Left, 2>(c, operand.fetch(c, op & 7), 1);
    // The prefetch goes on the bus before the result is written.
    c.prefetch<kChecked>();
    operand.store(c, op & 7, r);
}

template <Shift K, bool Left, int S>
void installRegisterForms(DispatchBuilder& b, unsigned sizeField) {
    unsigned base = 0xE000 | (Left ? 0x100u : 0u) | sizeField << 6 | static_cast<unsigned>(K) << 3;
    for (unsigned field = 0; field < 8; ++field) {
        for (unsigned r = 0; r < 8; ++r) {
            b.set(base | field << 9 | r, &shiftRegister<K, Left, S, false>);
            b.set(base | field << 9 | 0x20 | r, &shiftRegister<K, Left, S, true>);
        }
    }
}

template <Shift K, bool Left>
void installKind(DispatchBuilder& b) {
    installRegisterForms<K, Left, 1>(b, 0);
    installRegisterForms<K, Left, 2>(b, 1);
    installRegisterForms<K, Left, 4>(b, 2);
    // Size bits of 3 mark the memory form, which holds the kind in bits 9 and 10: ROXL is 0xE5C0.
    unsigned memoryBase = 0xE0C0 | static_cast<unsigned>(K) << 9 | (Left ? 0x100u : 0u);
    b.setEa(memoryBase, kEaMemoryAlterable, M68K_BY_MODE(shiftMemory, K, Left));
}

}  // namespace

void installShifts(DispatchBuilder& b) {
    installKind<Shift::As, false>(b);
    installKind<Shift::As, true>(b);
    installKind<Shift::Ls, false>(b);
    installKind<Shift::Ls, true>(b);
    installKind<Shift::Rox, false>(b);
    installKind<Shift::Rox, true>(b);
    installKind<Shift::Ro, false>(b);
    installKind<Shift::Ro, true>(b);
}

}  // namespace m68k::detail::M68K_VARIANT
