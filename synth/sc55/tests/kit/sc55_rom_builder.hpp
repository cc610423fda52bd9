#pragma once
// Synthetic SC-55 ROM images for tests: table and control ROMs of the right sizes with known content, wave
// images scrambled the way the device's wiring scrambles them, and digests injected into recognition.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/sound_data/sc55_rom_set.hpp"

namespace sc55test {

// The dump of a wave ROM whose chip-order content is `chip_order`: the inverse of sc55_unscramble_wave_rom.
std::vector<uint8_t> scramble_wave_rom(std::span<const uint8_t> chip_order);

// Images of the table ROM and control ROM sizes filled with a pattern that differs by `seed`; later tests
// write their tables into them with put_be16 / put_be32.
std::vector<uint8_t> table_rom_image(uint32_t seed);
std::vector<uint8_t> control_rom_image(uint32_t seed);

void put_be16(std::vector<uint8_t>& image, size_t offset, uint16_t value);
void put_be32(std::vector<uint8_t>& image, size_t offset, uint32_t value);

std::array<uint8_t, 32> digest_of(std::span<const uint8_t> image);

// Five images in slot order (the wave ROMs as dumped) and the digest table that recognises them.
struct SyntheticRomSet {
    std::array<std::vector<uint8_t>, kSc55RomSlots> images;
    Sc55KnownImageTable known;
};

// Builds the set from three chip-order wave images (each scrambled here) and seeded table/control ROMs.
SyntheticRomSet build_rom_set(std::span<const uint8_t> wave_a, std::span<const uint8_t> wave_b,
                              std::span<const uint8_t> wave_c);

// While alive, recognition uses `table` in place of the module's own digests.
class KnownImagesOverride {
public:
    explicit KnownImagesOverride(const Sc55KnownImageTable& table) : table_(table) {
        sc55_override_known_images(&table_);
    }
    ~KnownImagesOverride() { sc55_override_known_images(nullptr); }
    KnownImagesOverride(const KnownImagesOverride&) = delete;
    KnownImagesOverride& operator=(const KnownImagesOverride&) = delete;

private:
    Sc55KnownImageTable table_;
};

}  // namespace sc55test
