/*
 * Assembles floppy images in byte vectors, header first and sector data appended in file order.
 * The data pattern depends on a byte's offset in the finished file, headers included, so a change
 * of layout changes the data too. The D88 builder reserves its header and track table up front and
 * fills in offsets and total size as they become known.
 */
#include "machine/tests/kit/floppy_builders.hpp"

#include <cstring>

namespace x68k::test {

namespace {

void putLe16(std::vector<uint8_t>& v, std::size_t at, uint32_t value) {
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(std::vector<uint8_t>& v, std::size_t at, uint32_t value) {
    putLe16(v, at, value & 0xFFFF);
    putLe16(v, at + 2, value >> 16);
}

void appendData(std::vector<uint8_t>& v, uint32_t bytes) {
    const uint32_t start = static_cast<uint32_t>(v.size());
    for (uint32_t i = 0; i < bytes; ++i) v.push_back(imageByte(start + i));
}

}  // namespace

// The shifted terms keep blocks 256 bytes apart from looking alike: offset 0 gives 0x00 and offset
// 256 gives 0x01, where the product alone would give 0x00 for both.
uint8_t imageByte(uint32_t offset) {
    return static_cast<uint8_t>((offset * 7u) ^ (offset >> 8) ^ (offset >> 16));
}

std::vector<uint8_t> raw2hdImage(uint32_t size) {
    std::vector<uint8_t> v;
    v.reserve(size);
    appendData(v, size);
    return v;
}

std::vector<uint8_t> dimImage(uint8_t mediaType, const std::vector<int>& presentTracks) {
    struct Geometry {
        uint8_t type;
        uint32_t trackBytes;
    };
    constexpr Geometry kGeometries[] = {{1, 9 * 1024}, {2, 15 * 512}, {3, 9 * 1024}, {9, 18 * 512}, {17, 26 * 256}};
    // Media types not in the table keep this track size.
    uint32_t trackBytes = 8 * 1024;
    for (const Geometry& g : kGeometries) {
        if (g.type == mediaType) trackBytes = g.trackBytes;
    }
    std::vector<uint8_t> v(256, 0);
    v[0] = mediaType;
    std::memcpy(v.data() + 171, "DIFC HEADER", 11);
    if (presentTracks.empty()) {
        for (int t = 0; t < 154; ++t) v[1 + static_cast<std::size_t>(t)] = 1;
    }
    for (int t : presentTracks) v[1 + static_cast<std::size_t>(t)] = 1;
    // Data goes out in ascending track order whatever the order of the list, and a repeated track
    // is stored once: {5, 2, 5} puts track 2 at offset 256 and track 5 after it.
    for (int t = 0; t < 154; ++t) {
        if (v[1 + static_cast<std::size_t>(t)]) appendData(v, trackBytes);
    }
    return v;
}

std::vector<uint8_t> d88Image(const std::vector<D88Track>& tracks, uint8_t mediaType, bool protect) {
    std::vector<uint8_t> v(688, 0);
    std::memcpy(v.data(), "TEST DISK", 9);
    v[0x1A] = protect ? 0x10 : 0;
    v[0x1B] = mediaType;
    for (const D88Track& track : tracks) {
        // The current length is where this track's first sector header will land; unlisted tracks
        // keep a zero entry.
        putLe32(v, 0x20 + 4 * static_cast<std::size_t>(track.tableIndex), static_cast<uint32_t>(v.size()));
        for (const D88Sector& s : track.sectors) {
            const std::size_t at = v.size();
            v.resize(at + 16, 0);
            v[at] = s.c;
            v[at + 1] = s.h;
            v[at + 2] = s.r;
            v[at + 3] = s.n;
            putLe16(v, at + 4, static_cast<uint32_t>(track.sectors.size()));
            v[at + 7] = s.deleted ? 0x10 : 0;
            putLe16(v, at + 14, s.dataSize);
            appendData(v, s.dataSize);
        }
    }
    putLe32(v, 0x1C, static_cast<uint32_t>(v.size()));
    return v;
}

D88Track d88UniformTrack(int tableIndex, int count, uint8_t n) {
    D88Track track{tableIndex, {}};
    for (int r = 1; r <= count; ++r) {
        // Table index 5 gives cylinder 2, head 1; n = 3 gives 1024 bytes.
        track.sectors.push_back({static_cast<uint8_t>(tableIndex / 2), static_cast<uint8_t>(tableIndex & 1),
                                 static_cast<uint8_t>(r), n, static_cast<uint16_t>(128u << n), false});
    }
    return track;
}

}  // namespace x68k::test
