#pragma once
// Floppy image files built in memory for the tests, the fuzz corpus and the benchmark: raw 2HD, DIM and D88
// with every data byte a known function of its position, so that a read can be checked byte for byte.

#include <cstdint>
#include <vector>

namespace x68k::test {

// The byte the builders store at offset of an image's sector data.
uint8_t imageByte(uint32_t offset);

// A raw 2HD image of size bytes (1,261,568 for a whole disk).
std::vector<uint8_t> raw2hdImage(uint32_t size = 1'261'568);

// A DIM image of mediaType with the listed tracks present (all 154 when empty), data after the header.
std::vector<uint8_t> dimImage(uint8_t mediaType, const std::vector<int>& presentTracks = {});

struct D88Sector {
    uint8_t c, h, r, n;
    uint16_t dataSize;
    bool deleted = false;
};
struct D88Track {
    int tableIndex;
    std::vector<D88Sector> sectors;
};

// A D88 image whose track table names the given tracks in order; every header carries the track's count.
std::vector<uint8_t> d88Image(const std::vector<D88Track>& tracks, uint8_t mediaType = 0x20, bool protect = false);
// One track of count sectors of 128 << n bytes, records 1..count, on table index (cylinder x 2 + head).
D88Track d88UniformTrack(int tableIndex, int count, uint8_t n);

}  // namespace x68k::test
