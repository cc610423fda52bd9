// Single-bit instructions BTST, BCHG, BCLR, BSET (bit number in a register or immediate), and TAS.

#include "cores/m68k/alu.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

enum class BitOp { Test, Change, Clear, Set };

template <BitOp B>
uint32_t applyBit(Core& c, uint32_t v, uint32_t bit) {
    // Z reflects the bit before it is changed, and is set when that bit was 0. No other flag is
    // touched.
    c.resultZ = v & bit;
    if constexpr (B == BitOp::Change) return v ^ bit;
    if constexpr (B == BitOp::Clear) return v & ~bit;
    if constexpr (B == BitOp::Set) return v | bit;
    return v;
}

// On a data register the bit number is taken modulo 32 and the changing forms take longer for the high word.
template <BitOp B>
int registerIdle(unsigned bitNumber) {
    if constexpr (B == BitOp::Test) return 2;
    int extra = bitNumber >= 16 ? 2 : 0;
    return (B == BitOp::Clear ? 4 : 2) + extra;
}

template <BitOp B, bool Immediate, int M>
void bitOp(Core& c, uint16_t op) {
    // The immediate bit number comes first in the instruction stream, so it must be fetched before
    // any extension words of the operand address.
    unsigned number = Immediate ? c.fetchExtension<kChecked>() : c.d[op >> 9 & 7];
    if constexpr (M == kDn) {
        // The reduction must come before the shift, since shifting a 32-bit value by 32 or more is
        // undefined. Number 33 selects bit 1 here, while in a memory byte number 9 selects bit 1.
        number &= 31;
        uint32_t& dn = c.d[op & 7];
        dn = applyBit<B>(c, dn, 1u << number);
        c.idle(registerIdle<B>(number));
        c.prefetch<kChecked>();
    } else if constexpr (B == BitOp::Test) {
        // Testing reads the operand without writing it back, which is what allows PC-relative and
        // immediate operands.
        uint32_t v = readEa<1, M>(c, op & 7);
        applyBit<B>(c, v, 1u << (number & 7));
        if constexpr (M == kImm) c.idle(2);
        c.prefetch<kChecked>();
    } else {
        Operand<1, M> operand;
        uint32_t v = applyBit<B>(c, operand.fetch(c, op & 7), 1u << (number & 7));
        c.prefetch<kChecked>();
        operand.store(c, op & 7, v);
    }
}

template <int M>
void tas(Core& c, uint16_t op) {
    Operand<1, M> operand;
    uint32_t v = operand.fetch(c, op & 7);
    // The flags describe the byte as it was read, before bit 7 is set in the stored value.
    setLogicFlags<1>(c, v);
    if constexpr (M != kDn) c.idle(2);
    // The store comes before the prefetch, the reverse of the order in bitOp.
    operand.store(c, op & 7, v | 0x80);
    c.prefetch<kChecked>();
}

template <BitOp B>
void installOp(DispatchBuilder& b, unsigned type) {
    unsigned dynamicModes = B == BitOp::Test ? kEaData : kEaDataAlterable;
    unsigned staticModes = B == BitOp::Test ? (kEaData & ~(1u << kImm)) : kEaDataAlterable;
    // The address register modes are absent from both masks, and MOVEP uses those encodings.
    for (unsigned r = 0; r < 8; ++r) b.setEa(0x0100 | r << 9 | type << 6, dynamicModes, M68K_BY_MODE(bitOp, B, false));
    b.setEa(0x0800 | type << 6, staticModes, M68K_BY_MODE(bitOp, B, true));
}

}  // namespace

void installBitOps(DispatchBuilder& b) {
    installOp<BitOp::Test>(b, 0);
    installOp<BitOp::Change>(b, 1);
    installOp<BitOp::Clear>(b, 2);
    installOp<BitOp::Set>(b, 3);
    b.setEa(0x4AC0, kEaDataAlterable, M68K_BY_MODE(tas));
}

}  // namespace m68k::detail::M68K_VARIANT
