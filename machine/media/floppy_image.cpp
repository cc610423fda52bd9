/*
 * Copies a file into a fixed buffer, picks a reader by name and signature, and lets the reader
 * fill per-track tables whose entries refer to the data by offset. load sets size_ before the
 * reader runs, because addSector measures entries against it. counts_ says how many entries of a
 * track are valid, so zeroing it forgets the sectors. setBlank followed by layOut or addSector
 * builds an image without a file.
 */
#include "machine/media/floppy_image.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "machine/media/d88_format.hpp"
#include "machine/media/dim_format.hpp"
#include "machine/media/raw_2hd_format.hpp"

namespace x68k {

namespace {

constexpr const char* kD88Extensions[] = {"d88", "88d", "d8u"};

bool hasD88Extension(const char* name) {
    return std::any_of(std::begin(kD88Extensions), std::end(kD88Extensions),
                       [name](const char* extension) { return hasExtension(name, extension); });
}

using Indexer = bool (*)(FloppyImage&);

// DIM is told by its extension or its signature, but a D88-family name wins over the signature.
Indexer indexerFor(std::span<const uint8_t> file, const char* name) {
    // A null name fails both extension tests, so the signature alone decides between DIM and raw
    // 2HD.
    const bool d88Name = hasD88Extension(name);
    if (hasExtension(name, "dim") || (hasDimSignature(file) && !d88Name)) return &indexDim;
    if (d88Name) return &indexD88;
    return &indexRaw2hd;
}

}  // namespace

bool hasExtension(const char* name, const char* extension) {
    if (!name) return false;
    const std::size_t length = std::strlen(name);
    // The length test comes first so that length - 4 cannot wrap.
    if (length < 4 || name[length - 4] != '.') return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto a = static_cast<unsigned char>(name[length - 3 + i]);
        const auto b = static_cast<unsigned char>(extension[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

bool FloppyImage::load(std::span<const uint8_t> file, const char* name) {
    clear();
    if (file.empty() || file.size() > kMaxBytes) return false;
    std::copy(file.begin(), file.end(), bytes_.begin());
    size_ = file.size();
    if (indexerFor(file, name)(*this)) return true;
    // A reader may fail after adding some sectors; they go, along with the size.
    clear();
    return false;
}

// changeCounter_ keeps running and the bytes stay in place; size 0 and zero counts are what make
// the image empty.
void FloppyImage::clear() {
    size_ = 0;
    clearTables();
    writeProtect_ = 0;
    changed_ = 0;
}

void FloppyImage::clearTables() {
    counts_.fill(0);
}

bool FloppyImage::setBlank(uint64_t size) {
    clear();
    if (size > kMaxBytes) return false;
    // clear leaves the previous image's bytes behind, so they are overwritten here.
    std::fill_n(bytes_.begin(), static_cast<std::size_t>(size), uint8_t{0});
    size_ = size;
    return true;
}

const SectorEntry* FloppyImage::findSector(int track, uint8_t c, uint8_t h, uint8_t r, uint8_t n) const {
    if (track < 0 || track >= kTracks) return nullptr;
    const auto& entries = sectors_[static_cast<std::size_t>(track)];
    for (int i = 0; i < counts_[static_cast<std::size_t>(track)]; ++i) {
        const SectorEntry& e = entries[static_cast<std::size_t>(i)];
        if (e.c == c && e.h == h && e.r == r && e.n == n) return &e;
    }
    return nullptr;
}

bool FloppyImage::addSector(int track, const SectorEntry& entry) {
    if (track < 0 || track >= kTracks) return false;
    uint8_t& count = counts_[static_cast<std::size_t>(track)];
    if (count >= kSectorsPerTrack) return false;
    // Subtracting avoids a 32-bit wrap in offset + size: in a 1,000-byte image, offset 900 with
    // size 101 fails because 101 > 100.
    if (entry.offset > size_ || entry.size > size_ - entry.offset) return false;
    sectors_[static_cast<std::size_t>(track)][count++] = entry;
    return true;
}

// Appends to what the tracks already hold, so it expects empty tables; on failure the sectors
// added so far remain.
bool FloppyImage::layOut(int cylinders, int count, uint8_t n) {
    if (n > 7 || count > kSectorsPerTrack) return false;
    // n = 7 gives 16,384 bytes, which still fits the 16-bit size field.
    const uint32_t sectorBytes = 128u << n;
    uint32_t offset = 0;
    for (int cylinder = 0; cylinder < std::min(cylinders, kMaxLayoutCylinders); ++cylinder) {
        for (int head = 0; head < 2; ++head) {
            for (int r = 1; r <= count; ++r) {
                const SectorEntry e{static_cast<uint8_t>(cylinder),
                                    static_cast<uint8_t>(head),
                                    static_cast<uint8_t>(r),
                                    n,
                                    offset,
                                    static_cast<uint16_t>(sectorBytes),
                                    0,
                                    0};
                // With 8 sectors of 1,024 bytes, cylinder 1 head 0 is track 2 and starts at offset
                // 16,384.
                if (!addSector(cylinder * 2 + head, e)) return false;
                offset += sectorBytes;
            }
        }
    }
    return true;
}

int FloppyImage::sectorCount(int track) const {
    return track >= 0 && track < kTracks ? counts_[static_cast<std::size_t>(track)] : 0;
}

// track must be in range and index below sectorCount(track); slots past the count may hold an
// earlier image's entries.
const SectorEntry& FloppyImage::sector(int track, int index) const {
    return sectors_[static_cast<std::size_t>(track)][static_cast<std::size_t>(index)];
}

uint32_t FloppyImage::totalSectors() const {
    uint32_t total = 0;
    for (uint8_t count : counts_) total += count;
    return total;
}

}  // namespace x68k
