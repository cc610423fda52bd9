/*
 * Produces ROM images in the byte order of a dump, together with the digests that identify them.
 * Wave data is permuted twice, by address within each 1 MiB block and by bit within each byte,
 * while table and control images are filled with repeatable pseudo-random bytes. The big-endian
 * writers then let callers place their own values in such an image; digests have to be taken after
 * those writes.
 */
#include "synth/sc55/tests/kit/sc55_rom_builder.hpp"

#include <algorithm>

#include "synth/common/sha256.hpp"

namespace sc55test {
namespace {

// 20 address lines select one byte of a 1 MiB block, so the permutation restarts at each block.
constexpr size_t kBlock = size_t(1) << 20;

// The wave ROMs' wiring, kept apart from the module's own tables so that a fault in either shows.
constexpr uint8_t kAddressLines[20] = {2, 0, 3, 4, 1, 9, 13, 10, 18, 17, 6, 15, 11, 16, 8, 5, 12, 7, 14, 19};
constexpr uint8_t kDataLines[8] = {2, 0, 4, 5, 7, 6, 3, 1};

// Bit b of the chip address moves to bit kAddressLines[b]: address 3 sets bits 2 and 0 and becomes
// 5.
uint32_t dumpAddress(uint32_t chipAddress) {
    uint32_t out = 0;
    for (uint32_t b = 0; b < 20; ++b) {
        if ((chipAddress >> b) & 1u) out |= uint32_t(1) << kAddressLines[b];
    }
    return out;
}

// Same scheme for the data bits: 0x81 moves bits 0 and 7 to bits 2 and 1, giving 0x06.
uint8_t dumpByte(uint8_t chipByte) {
    uint32_t out = 0;
    for (uint32_t o = 0; o < 8; ++o) {
        if ((chipByte >> o) & 1u) out |= uint32_t(1) << kDataLines[o];
    }
    return uint8_t(out);
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> image(size);
    // The + 1 gives seed 0 a nonzero state; from zero the shifts and xors below would yield only
    // zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return image;
}

}  // namespace

std::vector<uint8_t> scramble_wave_rom(std::span<const uint8_t> chip_order) {
    std::vector<uint8_t> dump(chip_order.size(), 0);
    for (size_t block = 0; block < chip_order.size(); block += kBlock) {
        const size_t length = std::min(kBlock, chip_order.size() - block);
        for (size_t k = 0; k < length; ++k) {
            const size_t to = block + dumpAddress(uint32_t(k));
            // In a final block shorter than 1 MiB, an address can map past the end; that byte is
            // dropped.
            if (to < dump.size()) dump[to] = dumpByte(chip_order[block + k]);
        }
    }
    return dump;
}

std::vector<uint8_t> table_rom_image(uint32_t seed) {
    return pattern(kSc55TableRomSize, seed);
}
std::vector<uint8_t> control_rom_image(uint32_t seed) {
    // The offset keeps the control pattern apart from the table pattern made with the same small
    // seed.
    return pattern(kSc55ControlRomSize, seed + 0x1000);
}

void put_be16(std::vector<uint8_t>& image, size_t offset, uint16_t value) {
    // at() throws std::out_of_range when the offset lies outside the image.
    image.at(offset) = uint8_t(value >> 8);
    image.at(offset + 1) = uint8_t(value);
}

void put_be32(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    put_be16(image, offset, uint16_t(value >> 16));
    put_be16(image, offset + 2, uint16_t(value));
}

std::array<uint8_t, 32> digest_of(std::span<const uint8_t> image) {
    return synth::sha256(image);
}

SyntheticRomSet build_rom_set(std::span<const uint8_t> wave_a, std::span<const uint8_t> wave_b,
                              std::span<const uint8_t> wave_c) {
    SyntheticRomSet set;
    set.images[kSc55TableRom] = table_rom_image(1);
    set.images[kSc55ControlRom] = control_rom_image(2);
    set.images[kSc55WaveRomA] = scramble_wave_rom(wave_a);
    set.images[kSc55WaveRomB] = scramble_wave_rom(wave_b);
    set.images[kSc55WaveRomC] = scramble_wave_rom(wave_c);
    for (uint32_t slot = 0; slot < kSc55RomSlots; ++slot) set.known[slot] = {digest_of(set.images[slot]), slot};
    return set;
}

}  // namespace sc55test
