/*
 * Builds the sector index by calculation, as the tracks hold bare sector data: the file's first
 * byte selects a geometry, which gives each sector's record number, size and place. indexDim takes
 * the tracks in order, with one running offset shared by all of them. It does not test the
 * signature itself; that is left to hasDimSignature and its caller.
 */
#include "machine/media/dim_format.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "machine/media/byte_reader.hpp"

namespace x68k {

namespace {

constexpr std::size_t kHeaderBytes = 256;
constexpr std::size_t kSignatureOffset = 171;
constexpr char kSignature[] = "DIFC HEADER";
constexpr std::size_t kSignatureLength = sizeof kSignature - 1;
constexpr std::size_t kPresentFlagsOffset = 1;
constexpr int kTracks = 154;

struct DimGeometry {
    uint8_t mediaType;
    int sectors;
    uint8_t n;
    uint8_t firstRecord;
};

// Type 1 numbers its sectors 10-18, except that track 0 starts with record 1 followed by 11-18.
constexpr uint8_t kType1FirstRecord = 10;

constexpr std::array<DimGeometry, 5> kGeometries{{
    {1, 9, 3, kType1FirstRecord},
    {2, 15, 2, 1},
    {3, 9, 3, 1},
    {9, 18, 2, 1},
    {17, 26, 1, 1},
}};
// Serves every type not in the table, 0 included: records 1 to 8 of 1024 bytes each.
constexpr DimGeometry kDefaultGeometry{0, 8, 3, 1};

const DimGeometry& geometryOf(uint8_t mediaType) {
    const auto it = std::find_if(kGeometries.begin(), kGeometries.end(),
                                 [mediaType](const DimGeometry& g) { return g.mediaType == mediaType; });
    return it != kGeometries.end() ? *it : kDefaultGeometry;
}

uint8_t recordOf(const DimGeometry& g, int track, int index) {
    if (g.firstRecord == kType1FirstRecord && track == 0 && index == 0) return 1;
    return static_cast<uint8_t>(g.firstRecord + index);
}

}  // namespace

bool hasDimSignature(std::span<const uint8_t> file) {
    return fitsIn(file, kSignatureOffset, kSignatureLength) &&
           std::memcmp(file.data() + kSignatureOffset, kSignature, kSignatureLength) == 0;
}

bool indexDim(FloppyImage& image) {
    const std::span<const uint8_t> file = image.bytes();
    // Makes the unchecked reads below valid: the type at byte 0 and the flags at bytes 1 to 154.
    if (file.size() < kHeaderBytes) return false;
    const DimGeometry& g = geometryOf(file[0]);
    // For example, n = 3 gives 1024 bytes and n = 1 gives 256.
    const uint32_t sectorBytes = 128u << g.n;
    uint64_t offset = kHeaderBytes;
    for (int track = 0; track < kTracks; ++track) {
        // An absent track takes no file space, so the offset stays put: with track 0 absent, track
        // 1's data starts at 256.
        if (file[kPresentFlagsOffset + static_cast<std::size_t>(track)] == 0) continue;
        // Covers the whole track at once, so the sector loop needs no bounds check.
        if (!fitsIn(file, offset, uint64_t{sectorBytes} * static_cast<uint64_t>(g.sectors))) return false;
        for (int i = 0; i < g.sectors; ++i) {
            // Track 5 becomes cylinder 2, head 1.
            const SectorEntry e{static_cast<uint8_t>(track / 2),
                                static_cast<uint8_t>(track & 1),
                                recordOf(g, track, i),
                                g.n,
                                static_cast<uint32_t>(offset),
                                static_cast<uint16_t>(sectorBytes),
                                0,
                                0};
            if (!image.addSector(track, e)) return false;
            offset += sectorBytes;
        }
    }
    return true;
}

}  // namespace x68k
