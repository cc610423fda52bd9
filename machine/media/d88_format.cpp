/*
 * Fills the image's sector index from the track table in the file header; entries hold the file
 * offset and length of their data, so nothing is copied here. indexD88 checks the header size,
 * then hands each used table offset to indexTrack, which walks that track's sectors with headerAt.
 * The first failure stops the scan, and sectors added before it are not removed here.
 */
#include "machine/media/d88_format.hpp"

#include "machine/media/byte_reader.hpp"

namespace x68k {

namespace {

constexpr std::size_t kWriteProtectOffset = 0x1A;
constexpr std::size_t kMediaTypeOffset = 0x1B;
constexpr std::size_t kTrackTableOffset = 0x20;
constexpr int kTrackTableEntries = 164;
constexpr std::size_t kHeaderBytes = kTrackTableOffset + 4 * kTrackTableEntries;  // 688
constexpr std::size_t kSectorHeaderBytes = 16;

// Media types whose table entry i is track 2i (one head).
constexpr uint8_t kSingleSided1D = 0x30;
constexpr uint8_t kSingleSided1DD = 0x40;

// Some writers store the sector count in the wrong byte order; 0x1000 stands for 16.
constexpr uint16_t kSwappedSixteen = 4096;

struct SectorHeader {
    uint8_t c, h, r, n;
    uint16_t count;
    bool deleted;
    uint16_t dataSize;
};

SectorHeader headerAt(std::span<const uint8_t> file, std::size_t offset) {
    return {readU8(file, offset),       readU8(file, offset + 1),   readU8(file, offset + 2),
            readU8(file, offset + 3),   readLe16(file, offset + 4), readU8(file, offset + 7) != 0,
            readLe16(file, offset + 14)};
}

bool indexTrack(FloppyImage& image, int track, uint64_t offset) {
    const std::span<const uint8_t> file = image.bytes();
    if (offset >= file.size()) return false;
    // Only the first header's count is used; 0 leaves the track empty and still succeeds.
    uint16_t count = headerAt(file, static_cast<std::size_t>(offset)).count;
    // Must precede the limit check, which would refuse 4096.
    if (count == kSwappedSixteen) count = 16;
    if (count > FloppyImage::kSectorsPerTrack) return false;
    for (uint16_t i = 0; i < count; ++i) {
        // Needed before headerAt, whose reads past the end yield 0 and would pass for an empty
        // sector.
        if (!fitsIn(file, offset, kSectorHeaderBytes)) return false;
        const SectorHeader h = headerAt(file, static_cast<std::size_t>(offset));
        const uint64_t data = offset + kSectorHeaderBytes;
        if (!fitsIn(file, data, h.dataSize)) return false;
        const SectorEntry e{
            h.c, h.h, h.r, h.n, static_cast<uint32_t>(data), h.dataSize, h.deleted ? uint8_t{1} : uint8_t{0}, 0};
        if (!image.addSector(track, e)) return false;
        // The stored size, not n, leads to the next header: one at 688 with 256 data bytes puts
        // the next at 960.
        offset = data + h.dataSize;
    }
    return true;
}

}  // namespace

bool indexD88(FloppyImage& image) {
    const std::span<const uint8_t> file = image.bytes();
    if (file.size() < kHeaderBytes) return false;
    image.setWriteProtected(file[kWriteProtectOffset] != 0);
    const uint8_t media = file[kMediaTypeOffset];
    const bool singleSided = media == kSingleSided1D || media == kSingleSided1DD;
    for (int i = 0; i < kTrackTableEntries; ++i) {
        const uint32_t offset = readLe32(file, kTrackTableOffset + 4 * static_cast<std::size_t>(i));
        if (offset == 0) continue;
        const int track = singleSided ? 2 * i : i;
        // Tested after the zero skip, so unused high entries of a one-headed image, such as 163
        // doubled to 326, are harmless.
        if (track >= FloppyImage::kTracks) return false;
        if (!indexTrack(image, track, offset)) return false;
    }
    return true;
}

}  // namespace x68k
