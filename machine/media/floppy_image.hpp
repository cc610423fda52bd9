#pragma once
// One floppy drive's whole image file in memory, with its sectors indexed by ID per track (track = cylinder x 2
// + head) so that the floppy controller finds a sector by (C, H, R, N). Sector data stays in place inside the
// image bytes: a changed image is written back as the same file form, byte for byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace x68k {

struct SectorEntry {
    uint8_t c;
    uint8_t h;
    uint8_t r;
    uint8_t n;
    uint32_t offset;  // of the data in the image
    uint16_t size;    // of the data in bytes
    uint8_t deleted;  // deleted-data mark
    uint8_t spare;
};
static_assert(sizeof(SectorEntry) == 12);
static_assert(offsetof(SectorEntry, offset) == 4);
static_assert(offsetof(SectorEntry, size) == 8);
static_assert(offsetof(SectorEntry, deleted) == 10);

class FloppyImage {
public:
    static constexpr uint32_t kMaxBytes = 0x1A0000;
    static constexpr int kTracks = 168;
    static constexpr int kSectorsPerTrack = 32;
    // Uniform layouts stop here: cylinders 0..83.
    static constexpr int kMaxLayoutCylinders = 84;

    // Recognises the form by content, size and file name (extensions "dim", "d88", "88d", "d8u"; anything
    // else is raw 2HD) and indexes the sectors. False, with the image left empty, when the form rejects it.
    bool load(std::span<const uint8_t> file, const char* name);
    // No disk: size 0, no sectors, flags cleared.
    void clear();

    // The first entry on track whose C, H, R and N all match; null when there is none.
    const SectorEntry* findSector(int track, uint8_t c, uint8_t h, uint8_t r, uint8_t n) const;

    // Builders for images made in memory and for the format readers. addSector refuses a full track, a track
    // out of range and data outside the image.
    bool addSector(int track, const SectorEntry& entry);
    // cylinders of two heads with count sectors of 128 << n bytes each, consecutive from offset 0, records from
    // 1; false when the image is too short for them.
    bool layOut(int cylinders, int count, uint8_t n);
    // Makes the image size bytes long (zero-filled) without any sector; false above kMaxBytes.
    bool setBlank(uint64_t size);

    bool empty() const { return size_ == 0; }
    uint64_t size() const { return size_; }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    std::span<const uint8_t> bytes() const { return {bytes_.data(), static_cast<std::size_t>(size_)}; }
    int sectorCount(int track) const;
    const SectorEntry& sector(int track, int index) const;
    uint32_t totalSectors() const;

    bool writeProtected() const { return writeProtect_ != 0; }
    void setWriteProtected(bool on) { writeProtect_ = on ? 1 : 0; }
    bool changed() const { return changed_ != 0; }
    void clearChanged() { changed_ = 0; }
    // A sector was written: the image must go back to its file.
    void markChanged() {
        changed_ = 1;
        ++changeCounter_;
    }
    uint32_t changeCounter() const { return changeCounter_; }

private:
    void clearTables();

    std::array<uint8_t, kMaxBytes> bytes_{};
    uint64_t size_ = 0;
    std::array<std::array<SectorEntry, kSectorsPerTrack>, kTracks> sectors_{};
    std::array<uint8_t, kTracks> counts_{};
    uint8_t writeProtect_ = 0;
    uint8_t changed_ = 0;
    uint32_t changeCounter_ = 0;
};

// True when name ends in a dot and the three letters of extension, in any case.
bool hasExtension(const char* name, const char* extension);

}  // namespace x68k
