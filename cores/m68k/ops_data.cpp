// Data movement: MOVE, MOVEA, MOVEQ, MOVEM, MOVEP, LEA, PEA, EXG, SWAP, LINK, UNLK.

#include <utility>

#include "cores/m68k/alu.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

// The condition codes a long MOVE has set when its write faults: the processor computes them in steps that
// overlap the bus cycles differently by operand modes.
template <int Src, int Dst>
void moveLongFlagsBeforeWrite(Core& c, uint32_t v) {
    constexpr bool registerSource = Src == kDn || Src == kAn || Src == kImm;
    if constexpr (!registerSource && (Dst == kInd || Dst == kPostInc || Dst == kAbsL)) {
        setLogicFlags<2>(c, v);
    } else if constexpr (!registerSource || Dst == kAbsW || Dst == kAbsL || Dst == kPreDec) {
        setLogicFlags<4>(c, v);
    } else if constexpr (Dst == kDisp || Dst == kIndex) {
        c.resultN = static_cast<int32_t>(v);
        c.resultZ = v >> 16;
    }
}

// Only a faulting write shows these; without the checks the flags are set once, after the write.
template <int S, int Src, int Dst>
void setMoveFlagsBeforeWrite(Core& c, uint32_t v) {
    if constexpr (!kChecked)
        return;
    else if constexpr (S == 4)
        moveLongFlagsBeforeWrite<Src, Dst>(c, v);
    else
        setLogicFlags<S>(c, v);
}

// MOVE writes its destination after the source read. Word -(An) prefetches before the write, the other memory
// destinations after it. A long is written low word first, and (An)+ moves only after a successful write.
template <int S, int Src, int Dst>
void move(Core& c, uint16_t op) {
    uint32_t v = readEa<S, Src>(c, op & 7);
    unsigned dreg = op >> 9 & 7;
    if constexpr (Dst == kDn) {
        setLogicFlags<S>(c, v);
        setLow<S>(c.d[dreg], v);
        c.prefetch<kChecked>();
        return;
    } else if constexpr (Dst == kAn) {
        c.a[dreg] = static_cast<uint32_t>(signExtend<S>(v));
        c.prefetch<kChecked>();
        return;
    } else if constexpr (Dst == kPreDec && S == 4) {
        // The queue is refilled before the write, but the next opcode reaches ir only afterwards.
        uint32_t addr = c.a[dreg] - 4;
        setMoveFlagsBeforeWrite<S, Src, Dst>(c, v);
        uint16_t next = c.irc;
        c.irc = c.readProgram<kChecked>(c.pc);
        c.pc += 2;
        c.checkAddress<kChecked>(addr + 2, false, -2);
        c.write32<kChecked>(addr, v, -2);
        c.a[dreg] = addr;
        c.ir = next;
    } else if constexpr (Dst == kPreDec) {
        uint32_t addr = eaAddress<S, Dst, false>(c, dreg);
        setMoveFlagsBeforeWrite<S, Src, Dst>(c, v);
        c.prefetch<kChecked>();
        c.write<S, kChecked>(addr, v, -2);
    } else if constexpr (Dst == kPostInc) {
        uint32_t addr = c.a[dreg];
        setMoveFlagsBeforeWrite<S, Src, Dst>(c, v);
        c.write<S, kChecked>(addr, v, 0);
        c.a[dreg] += stepFor<S>(dreg);
        c.prefetch<kChecked>();
    } else if constexpr (Dst == kAbsL && isMemoryMode(Src)) {
        // After a memory source the low address word is used straight from irc and refetched after the write.
        uint32_t hi = c.fetchExtension<kChecked>();
        uint32_t addr = hi << 16 | c.irc;
        setMoveFlagsBeforeWrite<S, Src, Dst>(c, v);
        c.write<S, kChecked>(addr, v, -2);
        c.fetchExtension<kChecked>();
        c.prefetch<kChecked>();
    } else {
        uint32_t addr = eaAddress<S, Dst>(c, dreg);
        setMoveFlagsBeforeWrite<S, Src, Dst>(c, v);
        c.write<S, kChecked>(addr, v, Dst == kInd ? 0 : -2);
        c.prefetch<kChecked>();
    }
    setLogicFlags<S>(c, v);
}

template <int S, int Src, size_t... D>
constexpr std::array<Handler, sizeof...(D)> moveRow(std::index_sequence<D...>) {
    return {&move<S, Src, static_cast<int>(D)>...};
}

template <int S, size_t... Src>
void installMoveSize(DispatchBuilder& b, unsigned sizeBits, std::index_sequence<Src...>) {
    constexpr std::array<std::array<Handler, 9>, kModeCount> rows = {
        moveRow<S, static_cast<int>(Src)>(std::make_index_sequence<9>{})...};
    for (unsigned src = 0; src < 64; ++src) {
        int sm = modeIndex(src);
        if (sm < 0 || (S == 1 && sm == kAn)) continue;
        for (unsigned dst = 0; dst < 64; ++dst) {
            // The destination field has register and mode swapped.
            unsigned dmode = dst >> 3, dreg = dst & 7;
            int dm = modeIndex(dmode << 3 | dreg);
            if (dm < 0 || dm > kAbsL || (S == 1 && dm == kAn)) continue;
            b.set(sizeBits << 12 | dreg << 9 | dmode << 6 | src,
                  rows[static_cast<size_t>(sm)][static_cast<size_t>(dm)]);
        }
    }
}

void moveq(Core& c, uint16_t op) {
    uint32_t v = static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF));
    c.d[op >> 9 & 7] = v;
    setLogicFlags<4>(c, v);
    c.prefetch<kChecked>();
}

// MOVEM register to memory. The list's bit order is reversed for -(An), which stores A7 first.
template <int S, int M>
void movemToMemory(Core& c, uint16_t op) {
    uint16_t list = c.fetchExtension<kChecked>();
    unsigned reg = op & 7;
    if constexpr (M == kPreDec) {
        uint32_t addr = c.a[reg];
        for (int i = 0; i < 16; ++i) {
            if (!(list >> i & 1)) continue;
            addr -= S;
            uint32_t v = i < 8 ? c.a[7 - i] : c.d[15 - i];
            // Longs go out low word first.
            if constexpr (S == 4) c.checkAddress<kChecked>(addr + 2, false, 0);
            c.write<S, kChecked>(addr, v, 0);
        }
        c.a[reg] = addr;
    } else {
        uint32_t addr = eaAddress<S, M>(c, reg);
        for (int i = 0; i < 16; ++i) {
            if (!(list >> i & 1)) continue;
            c.write<S, kChecked>(addr, i < 8 ? c.d[i] : c.a[i - 8], 0);
            addr += S;
        }
    }
    c.prefetch<kChecked>();
}

// MOVEM memory to register: words are sign-extended, and the processor reads one word past the last register.
template <int S, int M>
void movemToRegisters(Core& c, uint16_t op) {
    uint16_t list = c.fetchExtension<kChecked>();
    unsigned reg = op & 7;
    uint32_t addr = M == kPostInc ? c.a[reg] : eaAddress<S, M>(c, reg);
    for (int i = 0; i < 16; ++i) {
        if (!(list >> i & 1)) continue;
        uint32_t raw =
            M == kPcDisp || M == kPcIndex ? c.readProgramSpace<S, kChecked>(addr, 0) : c.read<S, kChecked>(addr, 0);
        uint32_t v = static_cast<uint32_t>(signExtend<S>(raw));
        if (i < 8)
            c.d[i] = v;
        else
            c.a[i - 8] = v;
        addr += S;
    }
    if constexpr (M == kPcDisp || M == kPcIndex)
        c.readProgramSpace<2, kChecked>(addr, 0);
    else
        c.read16<kChecked>(addr, 0);
    if constexpr (M == kPostInc) c.a[reg] = addr;
    c.prefetch<kChecked>();
}

template <int S, bool ToMemory>
void movep(Core& c, uint16_t op) {
    unsigned dreg = op >> 9 & 7;
    uint32_t addr = c.a[op & 7] + static_cast<uint32_t>(static_cast<int16_t>(c.fetchExtension<kChecked>()));
    if constexpr (ToMemory) {
        for (int shift = S * 8 - 8; shift >= 0; shift -= 8, addr += 2) c.write8<kChecked>(addr, c.d[dreg] >> shift);
    } else {
        uint32_t v = 0;
        for (int i = 0; i < S; ++i, addr += 2) v = v << 8 | c.read8<kChecked>(addr);
        setLow<S>(c.d[dreg], v);
    }
    c.prefetch<kChecked>();
}

// LEA and PEA take two more internal cycles for the indexed modes than the plain operand calculation.
template <int M>
uint32_t controlAddress(Core& c, unsigned reg) {
    uint32_t addr = eaAddress<4, M>(c, reg);
    if constexpr (M == kIndex || M == kPcIndex) c.idle(2);
    return addr;
}

template <int M>
void lea(Core& c, uint16_t op) {
    c.a[op >> 9 & 7] = controlAddress<M>(c, op & 7);
    c.prefetch<kChecked>();
}

template <int M>
void pea(Core& c, uint16_t op) {
    uint32_t addr = controlAddress<M>(c, op & 7);
    c.prefetch<kChecked>();
    c.push32<kChecked>(addr);
}

void exgData(Core& c, uint16_t op) {
    std::swap(c.d[op >> 9 & 7], c.d[op & 7]);
    c.idle(2);
    c.prefetch<kChecked>();
}
void exgAddress(Core& c, uint16_t op) {
    std::swap(c.a[op >> 9 & 7], c.a[op & 7]);
    c.idle(2);
    c.prefetch<kChecked>();
}
void exgDataAddress(Core& c, uint16_t op) {
    std::swap(c.d[op >> 9 & 7], c.a[op & 7]);
    c.idle(2);
    c.prefetch<kChecked>();
}

void swapHalves(Core& c, uint16_t op) {
    uint32_t& r = c.d[op & 7];
    r = r >> 16 | r << 16;
    setLogicFlags<4>(c, r);
    c.prefetch<kChecked>();
}

void link(Core& c, uint16_t op) {
    unsigned reg = op & 7;
    uint32_t displacement = static_cast<uint32_t>(static_cast<int16_t>(c.fetchExtension<kChecked>()));
    c.push32<kChecked>(c.a[reg]);
    c.a[reg] = c.a[7];
    c.a[7] += displacement;
    c.prefetch<kChecked>();
}

// UNLK reads the saved frame pointer through An before A7 takes An's value.
void unlink(Core& c, uint16_t op) {
    unsigned reg = op & 7;
    uint32_t v = c.read32<kChecked>(c.a[reg], 0);
    c.a[7] = c.a[reg] + 4;
    c.a[reg] = v;
    c.prefetch<kChecked>();
}

}  // namespace

void installDataMovement(DispatchBuilder& b) {
    installMoveSize<1>(b, 1, std::make_index_sequence<kModeCount>{});
    installMoveSize<4>(b, 2, std::make_index_sequence<kModeCount>{});
    installMoveSize<2>(b, 3, std::make_index_sequence<kModeCount>{});
    for (unsigned op = 0x7000; op <= 0x7FFF; ++op)
        if (!(op & 0x100)) b.set(op, &moveq);

    constexpr unsigned kMovemStore = kEaControlAlterable | 1u << kPreDec;
    constexpr unsigned kMovemLoad = kEaControl | 1u << kPostInc;
    b.setEa(0x4880, kMovemStore, M68K_BY_MODE(movemToMemory, 2));
    b.setEa(0x48C0, kMovemStore, M68K_BY_MODE(movemToMemory, 4));
    b.setEa(0x4C80, kMovemLoad, M68K_BY_MODE(movemToRegisters, 2));
    b.setEa(0x4CC0, kMovemLoad, M68K_BY_MODE(movemToRegisters, 4));

    for (unsigned dx = 0; dx < 8; ++dx) {
        for (unsigned ay = 0; ay < 8; ++ay) {
            unsigned base = dx << 9 | ay;
            b.set(0x0108 | base, &movep<2, false>);
            b.set(0x0148 | base, &movep<4, false>);
            b.set(0x0188 | base, &movep<2, true>);
            b.set(0x01C8 | base, &movep<4, true>);
            b.set(0xC140 | base, &exgData);
            b.set(0xC148 | base, &exgAddress);
            b.set(0xC188 | base, &exgDataAddress);
        }
        b.setEa(0x41C0 | dx << 9, kEaControl, M68K_BY_MODE(lea));
    }
    b.setEa(0x4840, kEaControl, M68K_BY_MODE(pea));
    for (unsigned r = 0; r < 8; ++r) {
        b.set(0x4840 | r, &swapHalves);
        b.set(0x4E50 | r, &link);
        b.set(0x4E58 | r, &unlink);
    }
}

}  // namespace m68k::detail::M68K_VARIANT
