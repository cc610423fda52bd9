#pragma once
// Recognition of the user's ROM dumps: each file is known by its digest, whole or as one half of a pair, and
// collected into the ten slots from which the model is chosen.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "synth/cm64/cm64_model.hpp"
#include "synth/cm64/cm64_rom_digests.hpp"

inline constexpr size_t kCm64MaxRomFile = 1048576;
inline constexpr size_t kCm64HalfOfMiB = 524288;
inline constexpr size_t kCm64UnknownRom = kCm64RomDigestCount;

// Bit s (0..9): a whole image of slot s; bit 16 + 2 * group + half: one half of a pair.
inline constexpr uint32_t cm64_slot_bit(int32_t slot) {
    return uint32_t(1) << slot;
}
inline constexpr uint32_t cm64_half_bit(uint32_t group, uint32_t half) {
    return uint32_t(1) << (16 + 2 * group + half);
}

struct Cm64RomSet {
    Cm64SlotImages images;
    std::array<uint64_t, kCm64SlotCount> kept_rows{};
    std::array<std::array<std::vector<uint8_t>, 2>, kCm64PairGroupCount> halves;
};

// What one offered image was recognised as: the whole image as one row, or (a 1 MiB image that no row knows
// whole) its two 512 KiB halves as the halves of pair group 1.
struct Cm64Recognition {
    size_t whole_row = kCm64UnknownRom;
    size_t first_half_row = kCm64UnknownRom;
    size_t second_half_row = kCm64UnknownRom;
    uint32_t bits = 0;
};

// The first row whose digest equals the image's, or kCm64UnknownRom.
size_t cm64_identify_rom(std::span<const uint8_t> image);
Cm64Recognition cm64_recognise_image(std::span<const uint8_t> image);

Cm64RomSet* cm64_rom_set_create();
void cm64_rom_set_destroy(Cm64RomSet* set);

// Offers one file. When the whole image is stored the set takes the buffer over and `image` is left empty;
// otherwise `image` is left as it was.
bool cm64_rom_set_add(Cm64RomSet* set, std::vector<uint8_t>& image);
uint32_t cm64_rom_set_insert(Cm64RomSet& set, std::vector<uint8_t>& image);

// Joins the pairs, derives the MT-32 PCM ROM and moves the ten slot images out, leaving the set empty.
Cm64SlotImages cm64_rom_set_take(Cm64RomSet& set);

// One line per missing slot of 0 to 6, each ending in a newline.
std::string cm64_missing_roms_text(const Cm64SlotImages& slots);

// The model the slots present (bits 0..8 of `slot_bits`) allow.
Cm64Model cm64_model_for_slots(uint32_t slot_bits);
Cm64Model cm64_choose_model(const Cm64SlotImages& slots);

inline constexpr size_t kCm64TextSize = 160;

// The status note of a module load, written into the 160-byte text (cleared first).
void cm64_write_status_note(const Cm64SlotImages& slots, Cm64Model model, char (&text)[kCm64TextSize]);
