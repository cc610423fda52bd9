/*
 * Builds the page tables of the emulated address space and handles the accesses that its direct
 * word pointers cannot serve. The constructor maps sprite, PCG and ROM pages and 2 MB of RAM; map
 * then hands ranges to devices. An access without a direct pointer arrives in readSlow or
 * writeSlow, which choose by page type. Writes to video memory leave stamps and dirty blocks,
 * which forEachDirtyVram reports and clears.
 */
#include "machine/bus.hpp"

namespace x68k {

namespace {

constexpr uint32_t kSpriteStart = 0xEB0000;
constexpr uint32_t kPcgStart = 0xEB8000;
constexpr uint32_t kCharacterRomStart = 0xF00000;
constexpr uint32_t kIplRomStart = 0xFE0000;
constexpr uint32_t kRamWindowEnd = 0xC00000;
constexpr uint32_t kPageBytes = 1u << Bus::kPageShift;

// Masking first keeps the result below the 2048 table entries. For example, 0xFE0000 >> 13 is page
// 2032.
constexpr uint32_t pageOf(uint32_t address) {
    return (address & Bus::kAddressMask) >> Bus::kPageShift;
}

// The cast drops everything above the low byte, so a whole word and its mask may be passed for the
// odd byte: old 0x12, value 0xABCD and mask 0x00FF give 0xCD, while mask 0xFF00 keeps 0x12.
uint8_t mergeMasked(uint8_t old, uint32_t value, uint32_t mask) {
    return static_cast<uint8_t>((value & mask) | (old & ~mask));
}

uint16_t* wordsAt(uint16_t* store, uint32_t offset) {
    return store + offset / 2;
}

}  // namespace

Bus& Bus::instance() {
    static Bus bus;
    return bus;
}

Bus::Bus() {
    for (uint32_t a = kSpriteStart; a < kPcgStart; a += kPageBytes) {
        setPage(pageOf(a), PageType::Sprite, wordsAt(sprite_.data(), a - kSpriteStart));
    }
    for (uint32_t a = kPcgStart; a < kPcgStart + kPcgBytes; a += kPageBytes) {
        // No direct pointer here: this store holds big-endian bytes, which readSlow must join into
        // a word.
        setPage(pageOf(a), PageType::Pcg, nullptr);
    }
    for (uint32_t a = kCharacterRomStart; a < kCharacterRomStart + kCharacterRomBytes; a += kPageBytes) {
        setPage(pageOf(a), PageType::CharacterRom, wordsAt(characterRom_.data(), a - kCharacterRomStart));
    }
    for (uint32_t a = kIplRomStart; a < kIplRomStart + kIplRomBytes; a += kPageBytes) {
        setPage(pageOf(a), PageType::IplRom, wordsAt(iplRom_.data(), a - kIplRomStart));
    }
    setRamSize(2);
}

void Bus::setPage(uint32_t page, PageType type, uint16_t* words) {
    pages_[page] = Page{type, nullptr, 0};
    readWords_[page] = words;
    // Sprite and ROM pages read directly but write through writeSlow, which stamps sprite changes
    // and drops writes to ROM.
    writeWords_[page] = type == PageType::Ram ? words : nullptr;
}

void Bus::setRamSize(int32_t mb) {
    const int32_t clamped = mb < 0 ? 0 : (mb > 12 ? 12 : mb);
    ramSize_ = static_cast<uint32_t>(clamped) << 20;
    for (uint32_t page = 0; page < pageOf(kRamWindowEnd); ++page) {
        const PageType type = pages_[page].type;
        // Pages given to a device inside the RAM window keep it when the size changes. The
        // contents of ram_ are not cleared either.
        if (type != PageType::Unmapped && type != PageType::Ram) continue;
        const uint32_t start = page << kPageShift;
        if (start < ramSize_) {
            setPage(page, PageType::Ram, wordsAt(ram_.data(), start));
        } else {
            setPage(page, PageType::Unmapped, nullptr);
        }
    }
}

void Bus::map(uint32_t first, uint32_t last, IoDevice* device) {
    first &= kAddressMask;
    last &= kAddressMask;
    for (uint32_t page = pageOf(first); page <= pageOf(last); ++page) {
        // The base is first itself, not the start of its page. Both pointers must become null, or
        // memory mapped here earlier would go on answering in place of the device.
        pages_[page] = Page{PageType::Device, device, first};
        readWords_[page] = nullptr;
        writeWords_[page] = nullptr;
    }
}

uint16_t Bus::readSlow(uint32_t address, uint16_t mask) {
    const Page& page = pages_[address >> kPageShift];
    switch (page.type) {
        case PageType::Pcg: {
            const uint32_t offset = address - kPcgStart;
            // The mask is not needed: read8 picks its byte from the full word. Bytes 0x12 and 0x34
            // give 0x1234.
            return static_cast<uint16_t>((pcg_[offset] << 8) | pcg_[offset + 1]);
        }
        case PageType::Device:
            if (page.device) return page.device->read((address - page.base) >> 1, mask);
            return 0xFFFF;
        default:
            return 0xFFFF;
    }
}

void Bus::writeSlow(uint32_t address, uint16_t value, uint16_t mask) {
    const Page& page = pages_[address >> kPageShift];
    switch (page.type) {
        case PageType::Sprite: {
            uint16_t& word = sprite_[(address - kSpriteStart) >> 1];
            word = static_cast<uint16_t>((value & mask) | (word & ~mask));
            // Sprite memory has no dirty blocks, so this stamp is its change record.
            spriteStamp_ = generation_;
            break;
        }
        case PageType::Pcg: {
            // The store keeps big-endian byte order: the even byte comes first in memory.
            const uint32_t offset = address - kPcgStart;
            pcg_[offset] = mergeMasked(pcg_[offset], value >> 8, mask >> 8);
            pcg_[offset + 1] = mergeMasked(pcg_[offset + 1], value, mask);
            // Offset 130 lies in block 130 / 64 = 2 of this area, which is number 16384 + 2
            // overall.
            markBlockDirty(kFirstPcgBlock + offset / kBlockBytes);
            spriteStamp_ = generation_;
            break;
        }
        case PageType::Device:
            if (page.device) page.device->write((address - page.base) >> 1, value, mask);
            break;
        default:
            break;  // unmapped and ROM: the write is lost
    }
}

std::array<void*, 5> Bus::videoMemory() {
    return {textVram_.data(), graphicVram_.data(), pcg_.data(), sprite_.data(), palette_.data()};
}

void Bus::markBlockDirty(uint32_t block) {
    if (block >= kBlockCount) return;
    uint64_t& bits = dirtyBits_[block / 64];
    const uint64_t bit = 1ull << (block % 64);
    // A block enters the list once until the records are cleared, so dirtyCount_ cannot outgrow
    // the list.
    if (bits & bit) return;
    bits |= bit;
    dirtyList_[dirtyCount_++] = static_cast<uint16_t>(block);
}

void Bus::forEachDirtyVram(VramVisitor visit) {
    if (allDirty_) {
        visit(textVram_.data(), kTextVramBytes);
        visit(graphicVram_.data(), kGraphicVramBytes);
        visit(pcg_.data(), kPcgBytes);
    } else {
        for (uint32_t i = 0; i < dirtyCount_; ++i) {
            const uint32_t block = dirtyList_[i];
            const uint8_t* address;
            if (block < kFirstGraphicBlock) {
                // The cast comes before the addition because the offset counts bytes, not words.
                address = reinterpret_cast<const uint8_t*>(textVram_.data()) + block * kBlockBytes;
            } else if (block < kFirstPcgBlock) {
                address =
                    reinterpret_cast<const uint8_t*>(graphicVram_.data()) + (block - kFirstGraphicBlock) * kBlockBytes;
            } else {
                address = pcg_.data() + (block - kFirstPcgBlock) * kBlockBytes;
            }
            visit(address, kBlockBytes);
        }
    }
    // The list is walked even when whole stores were reported, since blocks may have been marked
    // as well. A bit left set would keep its block out of later lists.
    for (uint32_t i = 0; i < dirtyCount_; ++i) {
        const uint32_t block = dirtyList_[i];
        dirtyBits_[block / 64] &= ~(1ull << (block % 64));
    }
    dirtyCount_ = 0;
    allDirty_ = false;
}

}  // namespace x68k
