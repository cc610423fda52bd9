/*
 * Checks the sizes of the four ROM dumps and builds the images from them. Wave dumps are
 * unscrambled in blocks of 1 MiB: one lookup table gives the source offset for each result offset,
 * a second reorders the bits of the byte found there. Both tables are derived from the wire lists,
 * which the two wire accessors also expose.
 */
#include "synth/gs88/rom/rom_images.hpp"

#include <array>
#include <string>

#include "synth/gs88/rom/rom_error.hpp"

namespace gs88 {

namespace {

constexpr uint64_t kBlockSize = 1048576;
// Must match the block size, 2^20 = 1048576. The address list names each bit 0 to 19 once, so
// every source byte of a block is used exactly once.
constexpr int kAddressBits = 20;

constexpr std::array<uint8_t, kAddressBits> kAddressWires{0, 4,  2, 3, 1,  8,  12, 6,  13, 11,
                                                          9, 16, 7, 5, 14, 17, 10, 15, 18, 19};
constexpr std::array<uint8_t, 8> kDataWires{2, 0, 4, 5, 7, 6, 3, 1};

// The source offset of result offset j: each wire moves one bit, so the offset is the OR of the moves of the
// low ten and the high ten bits of j, each taken from a small table.
uint32_t sourceOffset(uint32_t j) {
    uint32_t a = 0;
    for (int k = 0; k < kAddressBits; ++k) a |= ((j >> kAddressWires[k]) & 1u) << k;
    return a;
}

std::vector<uint32_t> addressTable() {
    constexpr uint32_t kHalf = 1024;
    std::array<uint32_t, kHalf> low{};
    std::array<uint32_t, kHalf> high{};
    for (uint32_t j = 0; j < kHalf; ++j) {
        low[j] = sourceOffset(j);
        high[j] = sourceOffset(j << 10);
    }
    std::vector<uint32_t> table(kBlockSize);
    // The halves set different bits, so OR joins them. For j = 1040, low[16] is 2 and high[1] is
    // 65536, giving source offset 65538.
    for (uint32_t j = 0; j < kBlockSize; ++j) table[j] = low[j & (kHalf - 1)] | high[j >> 10];
    return table;
}

std::array<uint8_t, 256> dataTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned d = 0;
        // Result bit k comes from dumped bit kDataWires[k]: the value 1 becomes 2, and 4 becomes
        // 1.
        for (int k = 0; k < 8; ++k) d |= ((v >> kDataWires[k]) & 1u) << k;
        table[v] = static_cast<uint8_t>(d);
    }
    return table;
}

}  // namespace

int waveAddressWire(int bit) {
    // A negative bit turns into a huge index in the cast, so at() throws std::out_of_range for it
    // as for 20 and above.
    return kAddressWires.at(static_cast<size_t>(bit));
}

int waveDataWire(int bit) {
    return kDataWires.at(static_cast<size_t>(bit));
}

void checkRomSize(std::span<const uint8_t> image, uint64_t expected, std::string_view name) {
    if (image.size() == expected) return;
    std::string message(name);
    message +=
        " has wrong size (" + std::to_string(image.size()) + " bytes, expected " + std::to_string(expected) + ")";
    throw RomError(message);
}

std::vector<uint8_t> unscrambleWaveRom(std::span<const uint8_t> dump) {
    if (dump.size() % kBlockSize != 0) throw RomError("wave ROM length is not a multiple of 1 MiB");
    std::vector<uint8_t> result(dump.size());
    if (dump.empty()) return result;
    const std::vector<uint32_t> address = addressTable();
    const std::array<uint8_t, 256> data = dataTable();
    for (uint64_t block = 0; block < dump.size(); block += kBlockSize) {
        const uint8_t* source = dump.data() + block;
        uint8_t* target = result.data() + block;
        for (uint32_t j = 0; j < kBlockSize; ++j) target[j] = data[source[address[j]]];
    }
    return result;
}

RomImages buildRomImages(std::vector<uint8_t> controlRom, std::span<const uint8_t> waveRomA,
                         std::span<const uint8_t> waveRomB, std::span<const uint8_t> waveRomC) {
    RomImages images;
    images.controlRom = std::move(controlRom);
    // All sizes are checked before the costly unscrambling starts, and exact sizes are what make
    // the fixed offsets of B and C hold.
    checkRomSize(images.controlRom, kControlRomSize, "control ROM");
    checkRomSize(waveRomA, kWaveRomABSize, "wave ROM A");
    checkRomSize(waveRomB, kWaveRomABSize, "wave ROM B");
    checkRomSize(waveRomC, kWaveRomCSize, "wave ROM C");
    images.waveRom.reserve(kWaveImageSize);
    // The order A, B, C is part of the image format: B must land at 8388608 and C at 16777216.
    for (std::span<const uint8_t> dump : {waveRomA, waveRomB, waveRomC}) {
        const std::vector<uint8_t> part = unscrambleWaveRom(dump);
        images.waveRom.insert(images.waveRom.end(), part.begin(), part.end());
    }
    return images;
}

}  // namespace gs88
