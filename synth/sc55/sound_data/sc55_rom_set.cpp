/*
 * Recognises ROM images by hashing their whole content and looking the digest up in a table of
 * known entries, then files a recognised image in the slot its entry names. Filing and the pair
 * check consult the same table, so an override changes both at once. The single-entry check goes
 * by position in the table, while filing goes by the entry's slot field.
 */
#include "synth/sc55/sound_data/sc55_rom_set.hpp"

#include <algorithm>

#include "synth/sc55/sound_data/sc55_sha256.hpp"

namespace {

// Shared by the whole program and kept as a pointer, so an override table must outlive its use
// here.
const Sc55KnownImageTable* activeTable = nullptr;

const Sc55KnownImageTable& knownImages() {
    return activeTable ? *activeTable : sc55_known_images;
}

std::array<uint8_t, 32> digestOf(std::span<const uint8_t> image) {
    Sc55Sha256Context context;
    std::array<uint8_t, 32> digest{};
    sc55_sha256_reset(&context);
    sc55_sha256_input(&context, image.data(), int32_t(image.size()));
    sc55_sha256_result(&context, digest.data());
    return digest;
}

bool isKnown(const Sc55KnownImage& entry) {
    return std::any_of(entry.digest.begin(), entry.digest.end(), [](uint8_t b) { return b != 0; });
}

}  // namespace

bool sc55_matches_known_image(std::span<const uint8_t> image, uint32_t entry) {
    if (entry >= kSc55RomSlots) return false;
    const Sc55KnownImage& known = knownImages()[entry];
    return isKnown(known) && digestOf(image) == known.digest;
}

Sc55RomSet::Sc55RomSet(Sc55RomSet&& other) noexcept {
    for (size_t i = 0; i < kSc55RomSlots; ++i) slots[i].swap(other.slots[i]);
}

Sc55RomSet& Sc55RomSet::operator=(Sc55RomSet&& other) noexcept {
    if (this != &other) {
        for (size_t i = 0; i < kSc55RomSlots; ++i) {
            // Drops the old image first, so the swap hands the source an empty vector.
            slots[i] = std::vector<uint8_t>();
            slots[i].swap(other.slots[i]);
        }
    }
    return *this;
}

void sc55_override_known_images(const Sc55KnownImageTable* table) {
    activeTable = table;
}

bool sc55_rom_set_add(Sc55RomSet& set, std::vector<uint8_t>& image) {
    if (image.empty() || image.size() > kSc55LargestRom) return false;
    const std::array<uint8_t, 32> digest = digestOf(image);
    for (const Sc55KnownImage& entry : knownImages()) {
        // The slot test keeps an override table from indexing past the slots.
        if (!isKnown(entry) || entry.digest != digest || entry.slot >= kSc55RomSlots) continue;
        set.slots[entry.slot] = std::move(image);
        // A moved-from vector has unspecified content; this makes it certainly empty.
        image = std::vector<uint8_t>();
        return true;
    }
    return false;
}

bool sc55_verify_rom_pair(std::span<const uint8_t> table_rom, std::span<const uint8_t> control_rom) {
    if (table_rom.size() != kSc55TableRomSize || control_rom.size() != kSc55ControlRomSize) return false;
    return sc55_matches_known_image(table_rom, kSc55TableRom) && sc55_matches_known_image(control_rom, kSc55ControlRom);
}
