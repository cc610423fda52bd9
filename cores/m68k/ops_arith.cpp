// Integer arithmetic: ADD, SUB, CMP with their address, immediate, quick and extended forms, CMPM, NEG, NEGX,
// CLR, TST, EXT.

#include "cores/m68k/alu.hpp"
#include "cores/m68k/binary_forms.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

// ADDA, SUBA, CMPA: the source is sign-extended to 32 bits and only CMPA touches the flags.
template <AluOp O, int S, int M>
void addressArith(Core& c, uint16_t op) {
    // The source is read before An is used, so a step that the addressing mode makes to the same
    // register is already in An when the sum, difference or compare is formed. A word source of
    // 0x8000 becomes 0xFFFF8000, so adding it lowers An by 32768.
    uint32_t src = static_cast<uint32_t>(signExtend<S>(readEa<S, M>(c, op & 7)));
    uint32_t& an = c.a[op >> 9 & 7];
    if constexpr (O == AluOp::Add) an += src;
    if constexpr (O == AluOp::Sub) an -= src;
    // The compare covers all 32 bits of An even for a word source, which is why the size here is 4
    // and not S.
    if constexpr (O == AluOp::Cmp) aluCmp<4>(c, src, an);
    if constexpr (O == AluOp::Cmp)
        c.idle(2);
    else if constexpr (S == 2)
        c.idle(4);
    else
        c.idle(isRegisterOrImmediate(M) ? 4 : 2);
    c.prefetch<kChecked>();
}

template <AluOp O, int S, int M>
void quick(Core& c, uint16_t op) {
    // A count field of 0 stands for 8: (0 - 1) & 7 is 7, plus 1 gives 8, while a field of 3 gives
    // 2 + 1 = 3. The mask also drops the opcode bits above the field.
    uint32_t q = (((op >> 9) - 1u) & 7u) + 1u;
    if constexpr (M == kAn) {
        uint32_t& an = c.a[op & 7];
        // An address register changes as a whole 32-bit value whatever S is, and no flags are
        // touched, so this path bypasses alu.
        an = O == AluOp::Add ? an + q : an - q;
        c.idle(4);
        c.prefetch<kChecked>();
    } else if constexpr (M == kDn) {
        uint32_t& dn = c.d[op & 7];
        setLow<S>(dn, alu<O, S>(c, q, dn));
        if constexpr (S == 4) c.idle(4);
        c.prefetch<kChecked>();
    } else {
        Operand<S, M> operand;
        uint32_t dst = operand.fetch(c, op & 7);
        uint32_t r = alu<O, S>(c, q, dst);
        // The next opcode is fetched between the operand read and the write-back. Moving the store
        // above it would change the bus order and the state a faulting write leaves behind.
        c.prefetch<kChecked>();
        operand.store(c, op & 7, r);
    }
}

template <bool Add, int S>
void extendedRegister(Core& c, uint16_t op) {
    uint32_t& dx = c.d[op >> 9 & 7];
    uint32_t src = c.d[op & 7];
    setLow<S>(dx, Add ? aluAddx<S>(c, src, dx) : aluSubx<S>(c, src, dx));
    if constexpr (S == 4) c.idle(4);
    c.prefetch<kChecked>();
}

// -(An) for ADDX and SUBX. The long form reads the low word first and moves An only after both words.
template <int S>
uint32_t readPredecrement(Core& c, unsigned reg) {
    uint32_t addr = c.a[reg] - stepFor<S>(reg);
    if constexpr (S == 4) {
        // The low word at addr + 2 is the first one accessed, so its address is checked before
        // read32 starts at addr. An still holds its old value if either step faults.
        c.checkAddress<kChecked>(addr + 2, true, 0);
        uint32_t v = c.read32<kChecked>(addr, 0);
        c.a[reg] = addr;
        return v;
    } else {
        // For bytes and words An moves before the read, so a faulting read leaves it decremented,
        // unlike the long form above.
        c.a[reg] = addr;
        return c.read<S, kChecked>(addr, 0);
    }
}

template <bool Add, int S>
void extendedMemory(Core& c, uint16_t op) {
    unsigned ry = op & 7, rx = op >> 9 & 7;
    c.idle(2);
    // The source must be finished first. When rx equals ry, the second call starts from the
    // register the first one moved: with A0 = 0x1008 and longs, the source comes from 0x1004 and
    // the destination from 0x1000.
    uint32_t src = readPredecrement<S>(c, ry);
    uint32_t dst = readPredecrement<S>(c, rx);
    uint32_t r = Add ? aluAddx<S>(c, src, dst) : aluSubx<S>(c, src, dst);
    c.prefetch<kChecked>();
    // readPredecrement left the destination address in An, so the result goes back to the place
    // dst was read from.
    c.write<S, kChecked>(c.a[rx], r);
}

// CMPM steps the source register by a word before its first read and the destination only after its read.
template <int S>
uint32_t cmpmSource(Core& c, unsigned reg) {
    uint32_t addr = c.a[reg];
    if constexpr (S == 4) {
        // The step is split around the read so that a fault in the read leaves An advanced by 2
        // and not by 4.
        c.a[reg] += 2;
        uint32_t v = c.read32<kChecked>(addr, 0);
        c.a[reg] += 2;
        return v;
    } else {
        c.a[reg] += stepFor<S>(reg);
        return c.read<S, kChecked>(addr, 0);
    }
}

template <int S>
void cmpm(Core& c, uint16_t op) {
    // With the same register on both sides the destination follows the source: if A0 = 0x1000 and
    // S is 4, the source is read at 0x1000, the destination at 0x1004, and A0 ends at 0x1008.
    uint32_t src = cmpmSource<S>(c, op & 7);
    unsigned rx = op >> 9 & 7;
    uint32_t dst = c.read<S, kChecked>(c.a[rx], 0);
    c.a[rx] += stepFor<S>(rx);
    aluCmp<S>(c, src, dst);
    c.prefetch<kChecked>();
}

enum class Unary { Neg, Negx, Clr };

template <Unary U, int S, int M>
void unary(Core& c, uint16_t op) {
    Operand<S, M> operand;
    // The operand is fetched for Clr as well, although its value is unused there, because the
    // processor reads the location before clearing it.
    uint32_t v = operand.fetch(c, op & 7);
    uint32_t r = 0;
    // The operand is passed as the source and 0 as the destination, so the result is 0 - v: a byte
    // of 0x01 becomes 0xFF. Negx subtracts X too.
    if constexpr (U == Unary::Neg) r = aluSub<S>(c, v, 0);
    if constexpr (U == Unary::Negx) r = aluSubx<S>(c, v, 0);
    if constexpr (U == Unary::Clr) setLogicFlags<S>(c, 0);
    operand.storeAndPrefetch(c, op & 7, r, S == 4 ? 2 : 0);
}

template <int S, int M>
void tst(Core& c, uint16_t op) {
    setLogicFlags<S>(c, readEa<S, M>(c, op & 7));
    c.prefetch<kChecked>();
}

void extWord(Core& c, uint16_t op) {
    uint32_t& dn = c.d[op & 7];
    // Only the low word is replaced: 0x12345680 becomes 0x1234FF80. extLong instead rewrites the
    // whole register, so 0x12348000 becomes 0xFFFF8000.
    setLow<2>(dn, static_cast<uint32_t>(static_cast<int8_t>(dn & 0xFF)));
    setLogicFlags<2>(c, dn);
    c.prefetch<kChecked>();
}
void extLong(Core& c, uint16_t op) {
    uint32_t& dn = c.d[op & 7];
    dn = static_cast<uint32_t>(static_cast<int16_t>(dn & 0xFFFF));
    setLogicFlags<4>(c, dn);
    c.prefetch<kChecked>();
}

template <int S>
void installSize(DispatchBuilder& b, unsigned sizeField) {
    unsigned sz = sizeField << 6;
    // Address registers have no byte access, so the byte size leaves them out here and in
    // quickModes.
    unsigned srcModes = S == 1 ? kEaData : kEaAll;
    unsigned quickModes = S == 1 ? kEaDataAlterable : kEaAlterable;
    for (unsigned r = 0; r < 8; ++r) {
        unsigned reg = r << 9;
        b.setEa(0xD000 | reg | sz, srcModes, M68K_BY_MODE(eaToData, AluOp::Add, S));
        b.setEa(0x9000 | reg | sz, srcModes, M68K_BY_MODE(eaToData, AluOp::Sub, S));
        b.setEa(0xB000 | reg | sz, srcModes, M68K_BY_MODE(eaToData, AluOp::Cmp, S));
        // The register modes are left out of this form because their encodings belong to ADDX and
        // SUBX, set below: mode 0 is the register form and mode 1 the -(An) form.
        b.setEa(0xD100 | reg | sz, kEaMemoryAlterable, M68K_BY_MODE(dataToEa, AluOp::Add, S));
        b.setEa(0x9100 | reg | sz, kEaMemoryAlterable, M68K_BY_MODE(dataToEa, AluOp::Sub, S));
        b.setEa(0x5000 | reg | sz, quickModes, M68K_BY_MODE(quick, AluOp::Add, S));
        b.setEa(0x5100 | reg | sz, quickModes, M68K_BY_MODE(quick, AluOp::Sub, S));
        for (unsigned y = 0; y < 8; ++y) {
            b.set(0xD100 | reg | sz | y, &extendedRegister<true, S>);
            b.set(0x9100 | reg | sz | y, &extendedRegister<false, S>);
            b.set(0xD108 | reg | sz | y, &extendedMemory<true, S>);
            b.set(0x9108 | reg | sz | y, &extendedMemory<false, S>);
            // This takes the address register slots of the 0xB100 pattern, whose other modes are
            // used by EOR.
            b.set(0xB108 | reg | sz | y, &cmpm<S>);
        }
    }
    b.setEa(0x0600 | sz, kEaDataAlterable, M68K_BY_MODE(immediateOp, AluOp::Add, S));
    b.setEa(0x0400 | sz, kEaDataAlterable, M68K_BY_MODE(immediateOp, AluOp::Sub, S));
    b.setEa(0x0C00 | sz, kEaDataAlterable, M68K_BY_MODE(immediateOp, AluOp::Cmp, S));
    b.setEa(0x4400 | sz, kEaDataAlterable, M68K_BY_MODE(unary, Unary::Neg, S));
    b.setEa(0x4000 | sz, kEaDataAlterable, M68K_BY_MODE(unary, Unary::Negx, S));
    b.setEa(0x4200 | sz, kEaDataAlterable, M68K_BY_MODE(unary, Unary::Clr, S));
    b.setEa(0x4A00 | sz, kEaDataAlterable, M68K_BY_MODE(tst, S));
}

}  // namespace

void installArithmetic(DispatchBuilder& b) {
    installSize<1>(b, 0);
    installSize<2>(b, 1);
    installSize<4>(b, 2);
    for (unsigned r = 0; r < 8; ++r) {
        unsigned reg = r << 9;
        // These use size field 3, which installSize leaves free, and bit 8 selects word or long.
        b.setEa(0xD0C0 | reg, kEaAll, M68K_BY_MODE(addressArith, AluOp::Add, 2));
        b.setEa(0xD1C0 | reg, kEaAll, M68K_BY_MODE(addressArith, AluOp::Add, 4));
        b.setEa(0x90C0 | reg, kEaAll, M68K_BY_MODE(addressArith, AluOp::Sub, 2));
        b.setEa(0x91C0 | reg, kEaAll, M68K_BY_MODE(addressArith, AluOp::Sub, 4));
        b.setEa(0xB0C0 | reg, kEaAll, M68K_BY_MODE(addressArith, AluOp::Cmp, 2));
        b.setEa(0xB1C0 | reg, kEaAll, M68K_BY_MODE(addressArith, AluOp::Cmp, 4));
        // Here r is the operand register in the low bits, not the field at bit 9 that reg fills in
        // the lines above.
        b.set(0x4880 | r, &extWord);
        b.set(0x48C0 | r, &extLong);
    }
}

}  // namespace m68k::detail::M68K_VARIANT
