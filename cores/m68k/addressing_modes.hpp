#pragma once
// The addressing modes: their index, the mode sets instructions accept, and the address arithmetic that does not
// touch the bus.

#include <cstdint>

#include "cores/m68k/core.hpp"

namespace m68k::detail {

// Mode index: the 3-bit mode field, and for mode 7 the register field on top of it.
enum Mode : int {
    kDn = 0,
    kAn = 1,
    kInd = 2,
    kPostInc = 3,
    kPreDec = 4,
    kDisp = 5,
    kIndex = 6,
    kAbsW = 7,
    kAbsL = 8,
    kPcDisp = 9,
    kPcIndex = 10,
    kImm = 11,
    kModeCount = 12,
};

constexpr int modeIndex(unsigned ea6) {
    unsigned mode = ea6 >> 3 & 7, reg = ea6 & 7;
    if (mode < 7) return static_cast<int>(mode);
    return reg <= 4 ? static_cast<int>(7 + reg) : -1;
}

// Mode sets by which instructions restrict their operands.
inline constexpr unsigned kEaAll = 0xFFF;
inline constexpr unsigned kEaData = kEaAll & ~(1u << kAn);
inline constexpr unsigned kEaAlterable = 0x1FF;
inline constexpr unsigned kEaDataAlterable = kEaAlterable & ~(1u << kAn);
inline constexpr unsigned kEaMemoryAlterable = kEaDataAlterable & ~(1u << kDn);
inline constexpr unsigned kEaControl =
    1u << kInd | 1u << kDisp | 1u << kIndex | 1u << kAbsW | 1u << kAbsL | 1u << kPcDisp | 1u << kPcIndex;
inline constexpr unsigned kEaControlAlterable = kEaControl & ~(1u << kPcDisp | 1u << kPcIndex);

constexpr bool isMemoryMode(int m) {
    return m >= kInd && m <= kPcIndex;
}

// Base plus index register plus 8-bit displacement, from a brief extension word.
inline uint32_t indexedAddress(const Core& c, uint32_t base, uint16_t ext) {
    unsigned r = ext >> 12 & 7;
    uint32_t index = (ext & 0x8000) ? c.a[r] : c.d[r];
    if (!(ext & 0x0800)) index = static_cast<uint32_t>(static_cast<int16_t>(index));
    return base + index + static_cast<uint32_t>(static_cast<int8_t>(ext & 0xFF));
}

template <int S>
constexpr uint32_t stepFor(unsigned reg) {
    return (S == 1 && reg == 7) ? 2 : S;  // the stack pointer stays word aligned
}

}  // namespace m68k::detail
