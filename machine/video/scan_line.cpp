// The machine's scan-line callback: the line record, the line-change cache and the composition of one line.

#include <cstring>

#include "machine/machine.hpp"

namespace x68k {

namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Sprite controller registers at 0xEB0800, as word indexes into the sprite area.
constexpr uint32_t kBgScrollWord = 0x400;
constexpr uint32_t kBgControlWord = 0x404;
constexpr uint32_t kHorizontalDisplayWord = 0x406;
constexpr uint32_t kVerticalDisplayWord = 0x407;
constexpr uint32_t kResolutionWord = 0x408;

// Hashes the raw bytes, which works because the members fill all 120 without padding; a gap would
// bring indeterminate bytes into this and into lineStateHash's memcmp.
uint64_t fnv1a(const LineState& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    uint64_t hash = kFnvOffset;
    for (std::size_t i = 0; i < sizeof(LineState); ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
    return hash;
}

uint16_t bgPage(bool on, bool textSelect) {
    if (!on) return 0;
    return textSelect ? 0x6000 : 0x4000;
}

}  // namespace

void Machine::buildLineState(LineState& record, int32_t line) const {
    record = LineState{};
    crtc_.snapshot(record, line);
    const uint16_t* sprite = bus_.sprite();
    const uint16_t control = sprite[kBgControlWord];
    const uint16_t hd = sprite[kHorizontalDisplayWord] & 0xFF;
    const uint16_t vd = sprite[kVerticalDisplayWord] & 0xFF;
    const uint16_t resolution = sprite[kResolutionWord];
    const int32_t r06 = crtc_.reg(6);
    const uint16_t r20 = crtc_.reg(20);

    // The sprite raster counts in the sprite controller's own lines, which differ from the output lines when the
    // two resolutions disagree.
    const int32_t s = !(resolution & 0x10) + ((resolution & 0x04) != 0);
    const int32_t t = !(r20 & 0x10) + ((r20 & 0x04) != 0);
    record.spriteRaster = ((line << s) >> t) + ((resolution & 0x10) ? 0 : (r06 >> t) - (vd >> s));
    record.spriteOffsetX = static_cast<int16_t>(hd * 8 - crtc_.reg(2) * 8 - 32);
    record.spriteOffsetY = static_cast<int16_t>((vd - r06) / ((resolution & 0x04) ? 1 : 2));
    record.bgPage[0] = bgPage(control & 0x0001, control & 0x0006);
    record.bgPage[1] = bgPage(control & 0x0008, control & 0x0030);
    record.bg16 = (resolution & 3) != 0;
    // Scrolling wraps at the BG's size: 64 cells of 16 pixels make 1024, 64 cells of 8 make 512.
    const uint16_t scrollMask = record.bg16 ? 0x3FF : 0x1FF;
    record.bgScrollX = {static_cast<uint16_t>(sprite[kBgScrollWord] & scrollMask),
                        static_cast<uint16_t>(sprite[kBgScrollWord + 2] & scrollMask)};
    record.bgScrollY = {static_cast<uint16_t>(sprite[kBgScrollWord + 1] & scrollMask),
                        static_cast<uint16_t>(sprite[kBgScrollWord + 3] & scrollMask)};
    record.contrast = static_cast<int8_t>(video_.contrast());
    LineState::putBe16(&record.videoRegisters[0], video_.memoryMode());
    LineState::putBe16(&record.videoRegisters[2], video_.priority());
    LineState::putBe16(&record.videoRegisters[4], video_.control());
    // These copies are unmasked, so even a scroll bit that the mask above drops makes the record
    // differ.
    for (uint32_t i = 0; i < 4; ++i) LineState::putBe16(&record.bgScrollRegisters[2 * i], sprite[kBgScrollWord + i]);
    for (uint32_t i = 0; i < 5; ++i) LineState::putBe16(&record.spriteControl[2 * i], sprite[kBgControlWord + i]);
}

// Returns true when the line must be drawn again. The new entry is stored by then, so a caller
// that skips the drawing leaves old pixels that later calls take as current.
bool Machine::lineStateHash(const LineState& record, int32_t line) {
    LineCacheEntry& entry = lineCache_[static_cast<std::size_t>(line)];
    const int32_t changes = video_.changeCount();
    const bool sameInput =
        entry.valid && entry.paletteChanges == changes && std::memcmp(&entry.record, &record, sizeof record) == 0;
    // The palette change count goes into the upper 32 bits, through uint32_t so that no sign
    // extension occurs.
    const uint64_t hash =
        sameInput ? entry.hash : fnv1a(record) ^ (static_cast<uint64_t>(static_cast<uint32_t>(changes)) << 32);
    if (entry.valid && entry.hash == hash) {
        const uint64_t g = entry.generation;
        const uint32_t r20Low = record.crtcRegisters[2 * 20 + 1];
        const uint32_t base = (r20Low & 0x1C) == 0x1C ? 2u * record.line : record.line;
        bool sourceChanged = bus_.textLineStamps()[(record.textScrollY + base) & 0x3FF] > g;
        for (uint32_t page = 0; page < 4 && !sourceChanged; ++page) {
            sourceChanged = bus_.graphicLineStamps()[(record.graphicScrollY[page] + base) & 0x1FF] > g;
        }
        // One stamp covers the sprite memory, so a newer one redraws the line wherever the sprite
        // lies.
        if (!sourceChanged && bus_.spriteStamp() <= g) return false;
    }
    entry = LineCacheEntry{true, hash, bus_.generation(), record, changes};
    return true;
}

void Machine::composeLine(const LineState& record, uint16_t* destination) {
    compositor_.convertPalettes(record.contrast, video_.changeCount());
    compositor_.compose(record, destination);
}

void Machine::renderScanline(int32_t line) {
    LineState record;
    buildLineState(record, line);
    uint16_t* destination = nullptr;
    if (line >= 0 && line < kFrameBufferLines && !compositionOff_) {
        destination = frameBuffer_.data() + static_cast<std::size_t>(line) * kFrameBufferWidth;
        if (lineStateHash(record, line)) {
            composeLine(record, destination);
            lineFlags_[static_cast<std::size_t>(line)] = 1;
        }
    }
    // Has to follow lineStateHash, which stores the current generation: only greater stamps count
    // as changes, so later writes need a higher number.
    bus_.nextGeneration();
    // The observer also gets lines outside the frame buffer or with composition off, then with a
    // null destination.
    if (lineObserver_) lineObserver_(lineObserverContext_, record, destination);
}

}  // namespace x68k
