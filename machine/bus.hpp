#pragma once
// The emulated 24-bit address space: 2048 pages of 8 KB, each either one of the bus's own memory stores or a
// memory-mapped device. The stores keep the emulated bytes as host-order 16-bit words (the byte at an even
// address is the word's high byte), except the palette and the PCG/BG area, which keep big-endian byte order.
// There are no bus errors: unmapped space reads all ones and drops writes.

#include <array>
#include <cstdint>

#include "machine/io_device.hpp"

namespace x68k {

enum class PageType : uint8_t {
    Unmapped = 0,
    Ram = 1,
    Sprite = 3,
    Pcg = 4,
    CharacterRom = 5,
    IplRom = 6,
    Device = 7,
};

class Bus {
public:
    static constexpr uint32_t kAddressMask = 0xFFFFFF;
    static constexpr uint32_t kPageShift = 13;
    static constexpr uint32_t kPageCount = 2048;
    static constexpr uint32_t kRamBytes = 12u << 20;
    static constexpr uint32_t kTextVramBytes = 0x80000;
    static constexpr uint32_t kGraphicVramBytes = 0x80000;
    static constexpr uint32_t kPaletteBytes = 0x400;
    static constexpr uint32_t kSpriteBytes = 0x8000;
    static constexpr uint32_t kPcgBytes = 0x8000;
    static constexpr uint32_t kIplRomBytes = 0x20000;
    static constexpr uint32_t kCharacterRomBytes = 0xC0000;

    // Dirty-block numbering: 64-byte blocks of text VRAM, then graphic VRAM, then the PCG/BG area.
    static constexpr uint32_t kBlockBytes = 64;
    static constexpr uint32_t kFirstGraphicBlock = kTextVramBytes / kBlockBytes;
    static constexpr uint32_t kFirstPcgBlock = kFirstGraphicBlock + kGraphicVramBytes / kBlockBytes;
    static constexpr uint32_t kBlockCount = kFirstPcgBlock + kPcgBytes / kBlockBytes;

    using VramVisitor = void (*)(const void* address, uint32_t length);

    static Bus& instance();
    Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // RAM is mapped from address 0 up to mb megabytes; pages above it read all ones.
    void setRamSize(int32_t mb);
    uint32_t ramSize() const { return ramSize_; }
    // Every page from first >> 13 to last >> 13 belongs to device, its word index counted from first.
    void map(uint32_t first, uint32_t last, IoDevice* device);
    PageType pageType(uint32_t address) const { return pages_[(address & kAddressMask) >> kPageShift].type; }
    IoDevice* pageDevice(uint32_t address) const { return pages_[(address & kAddressMask) >> kPageShift].device; }

    uint8_t read8(uint32_t address);
    uint16_t read16(uint32_t address);
    uint32_t read32(uint32_t address);
    void write8(uint32_t address, uint8_t value);
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    // Replaces only the bits of the word at the (even) address that mask selects.
    void write(uint32_t address, uint16_t value, uint16_t mask);

    // Stores, for the devices that own their windows and for the loaders.
    uint16_t* ram() { return ram_.data(); }
    uint16_t* textVram() { return textVram_.data(); }
    uint16_t* graphicVram() { return graphicVram_.data(); }
    uint8_t* palette() { return palette_.data(); }
    uint16_t* sprite() { return sprite_.data(); }
    uint8_t* pcg() { return pcg_.data(); }
    uint16_t* iplRom() { return iplRom_.data(); }
    uint16_t* characterRom() { return characterRom_.data(); }
    // Text VRAM, graphic VRAM, PCG/BG, sprite area and palette, in that order.
    std::array<void*, 5> videoMemory();

    // Change records of video memory.
    uint64_t generation() const { return generation_; }
    void nextGeneration() { ++generation_; }
    uint64_t spriteStamp() const { return spriteStamp_; }
    std::array<uint64_t, 1024>& textLineStamps() { return textLineStamps_; }
    std::array<uint64_t, 512>& graphicLineStamps() { return graphicLineStamps_; }
    void markBlockDirty(uint32_t block);
    void markAllDirty() { allDirty_ = true; }
    // Reports changed video memory (whole stores after markAllDirty) and clears the records.
    void forEachDirtyVram(VramVisitor visit);

private:
    struct Page {
        PageType type = PageType::Unmapped;
        IoDevice* device = nullptr;
        uint32_t base = 0;
    };

    void setPage(uint32_t page, PageType type, uint16_t* words);
    uint16_t readSlow(uint32_t address, uint16_t mask);
    void writeSlow(uint32_t address, uint16_t value, uint16_t mask);

    // The fast paths: per page, the store words that read directly (RAM, sprite area, ROMs) and those that also
    // write directly (plain RAM); null sends the access to the page's type.
    std::array<uint16_t*, kPageCount> readWords_{};
    std::array<uint16_t*, kPageCount> writeWords_{};
    std::array<Page, kPageCount> pages_{};
    uint32_t ramSize_ = 0;

    uint64_t generation_ = 1;
    uint64_t spriteStamp_ = 0;
    std::array<uint64_t, 1024> textLineStamps_{};
    std::array<uint64_t, 512> graphicLineStamps_{};
    std::array<uint64_t, kBlockCount / 64> dirtyBits_{};
    std::array<uint16_t, kBlockCount> dirtyList_{};
    uint32_t dirtyCount_ = 0;
    bool allDirty_ = true;

    std::array<uint16_t, kRamBytes / 2> ram_{};
    std::array<uint16_t, kTextVramBytes / 2> textVram_{};
    std::array<uint16_t, kGraphicVramBytes / 2> graphicVram_{};
    std::array<uint8_t, kPaletteBytes> palette_{};
    std::array<uint16_t, kSpriteBytes / 2> sprite_{};
    std::array<uint8_t, kPcgBytes> pcg_{};
    std::array<uint16_t, kIplRomBytes / 2> iplRom_{};
    std::array<uint16_t, kCharacterRomBytes / 2> characterRom_{};
};

inline uint16_t Bus::read16(uint32_t address) {
    address &= kAddressMask & ~1u;
    const uint16_t* words = readWords_[address >> kPageShift];
    if (words) return words[(address & 0x1FFF) >> 1];
    return readSlow(address, kLaneWord);
}

inline uint8_t Bus::read8(uint32_t address) {
    address &= kAddressMask;
    const uint16_t* words = readWords_[address >> kPageShift];
    const uint16_t word =
        words ? words[(address & 0x1FFF) >> 1] : readSlow(address & ~1u, (address & 1) ? kLaneOdd : kLaneEven);
    return static_cast<uint8_t>((address & 1) ? word : word >> 8);
}

// A long access whose two words lie in one directly mapped page takes one page lookup; any other goes word by
// word.
inline uint32_t Bus::read32(uint32_t address) {
    address &= kAddressMask & ~1u;
    const uint16_t* words = readWords_[address >> kPageShift];
    const uint32_t index = (address & 0x1FFF) >> 1;
    if (words && index != 0xFFF) return (static_cast<uint32_t>(words[index]) << 16) | words[index + 1];
    const uint32_t high = read16(address);
    return (high << 16) | read16(address + 2);
}

inline void Bus::write(uint32_t address, uint16_t value, uint16_t mask) {
    address &= kAddressMask & ~1u;
    uint16_t* words = writeWords_[address >> kPageShift];
    if (words) {
        uint16_t& word = words[(address & 0x1FFF) >> 1];
        word = static_cast<uint16_t>((value & mask) | (word & ~mask));
        return;
    }
    writeSlow(address, value, mask);
}

inline void Bus::write8(uint32_t address, uint8_t value) {
    if (address & 1) {
        write(address, value, kLaneOdd);
    } else {
        write(address, static_cast<uint16_t>(value << 8), kLaneEven);
    }
}

inline void Bus::write16(uint32_t address, uint16_t value) {
    write(address, value, kLaneWord);
}

inline void Bus::write32(uint32_t address, uint32_t value) {
    address &= kAddressMask & ~1u;
    uint16_t* words = writeWords_[address >> kPageShift];
    const uint32_t index = (address & 0x1FFF) >> 1;
    if (words && index != 0xFFF) {
        words[index] = static_cast<uint16_t>(value >> 16);
        words[index + 1] = static_cast<uint16_t>(value);
        return;
    }
    write(address, static_cast<uint16_t>(value >> 16), kLaneWord);
    write(address + 2, static_cast<uint16_t>(value), kLaneWord);
}

}  // namespace x68k
