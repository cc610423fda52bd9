#pragma once
// Change records of the VRAM stores: every changed word flags its 64-byte block for an external renderer and
// stamps its line with the bus generation, so that the line-change cache recomposes the lines that show it.
// Indexes are storage word indexes, masked to their stores.

#include <cstdint>

#include "machine/bus.hpp"

namespace x68k {

inline constexpr uint32_t kTextPlaneWords = 0x10000;
inline constexpr uint32_t kTextVramWords = 4 * kTextPlaneWords;
inline constexpr uint32_t kTextLineWords = 64;
inline constexpr uint32_t kGraphicVramWords = 0x40000;
inline constexpr uint32_t kGraphicLineWords = 512;
inline constexpr uint32_t kWordsPerBlock = Bus::kBlockBytes / 2;

// A text word: the line stamp is shared by the four planes.
inline void noteTextWord(Bus& bus, uint32_t word) {
    word &= kTextVramWords - 1;
    bus.markBlockDirty(word / kWordsPerBlock);
    bus.textLineStamps()[(word & (kTextPlaneWords - 1)) / kTextLineWords] = bus.generation();
}

inline void noteGraphicWord(Bus& bus, uint32_t word) {
    word &= kGraphicVramWords - 1;
    bus.markBlockDirty(Bus::kFirstGraphicBlock + word / kWordsPerBlock);
    bus.graphicLineStamps()[word / kGraphicLineWords] = bus.generation();
}

}  // namespace x68k
