/*
 * Turns offered images into one buffer per slot and picks a model from the slots that end up
 * filled. Each image is hashed and looked up in the digest table, and the row found decides
 * whether it goes straight to a slot or waits as half of a pair. Offers may come in any order,
 * because joining and deriving wait for cm64_rom_set_take, which sends each joined pair through
 * the same recognition again. The model choice and the texts read the slots that the take returns.
 */
#include "synth/cm64/cm64_rom_set.hpp"

#include <cstdio>

#include "synth/cm64/la/la_control_rom_variants.hpp"

namespace {

constexpr uint8_t kPcmPairGroup = 1;

bool isWhole(size_t row) {
    return cm64_rom_digests()[row].pair_group == kCm64WholeImage;
}

// Row 0 gives the bit of its slot, while row 13, the first half of group 2, gives bit 16 + 2 * 2 +
// 0 = 20.
uint32_t rowBit(size_t row) {
    const Cm64RomDigest& entry = cm64_rom_digests()[row];
    return isWhole(row) ? cm64_slot_bit(entry.slot) : cm64_half_bit(entry.pair_group, entry.half);
}

bool isPcmHalf(size_t row, uint8_t half) {
    // The unknown value equals the row count, so it must be caught before it indexes the table.
    if (row == kCm64UnknownRom) return false;
    const Cm64RomDigest& entry = cm64_rom_digests()[row];
    return entry.pair_group == kPcmPairGroup && entry.half == half;
}

// Each store takes the image over only when it keeps it, and says whether it did.
bool storeWhole(Cm64RomSet& set, size_t row, std::vector<uint8_t>& image) {
    // Several rows can share a slot, as the five MT-32 control images do: row 12 offered after row
    // 18 replaces it, but row 18 offered after row 12 is refused.
    const int32_t slot = cm64_rom_digests()[row].slot;
    // The lower row wins whatever the order of the offers, so a set's content does not depend on file order.
    if (!set.images[slot].empty() && set.kept_rows[slot] <= row) return false;
    set.kept_rows[slot] = row;
    set.images[slot] = std::move(image);
    return true;
}

bool storeHalf(Cm64RomSet& set, size_t row, std::vector<uint8_t>& image) {
    const Cm64RomDigest& entry = cm64_rom_digests()[row];
    std::vector<uint8_t>& held = set.halves[entry.pair_group][entry.half];
    // Each half of a group has a single row in the table, so a second offer is a duplicate and no
    // row comparison is needed.
    if (!held.empty()) return false;
    held = std::move(image);
    return true;
}

bool store(Cm64RomSet& set, size_t row, std::vector<uint8_t>& image) {
    return isWhole(row) ? storeWhole(set, row, image) : storeHalf(set, row, image);
}

std::vector<uint8_t> copyOf(const std::vector<uint8_t>& image, size_t from, size_t to) {
    return std::vector<uint8_t>(image.begin() + ptrdiff_t(from), image.begin() + ptrdiff_t(to));
}

std::vector<uint8_t> joinPair(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, int group) {
    // Groups 0 and 1 are consecutive parts of the PCM ROM, so their halves are simply appended.
    if (group <= kPcmPairGroup) {
        std::vector<uint8_t> joined(first);
        joined.insert(joined.end(), second.begin(), second.end());
        return joined;
    }
    // Even and odd bytes of a 16-bit wide ROM; a shorter second half reads as erased.
    std::vector<uint8_t> joined(first.size() * 2, 0xFF);
    // The first half sets the length: A B with C gives A C B FF, and bytes of the second half
    // beyond the first's size are dropped.
    for (size_t k = 0; k < first.size(); ++k) {
        joined[2 * k] = first[k];
        if (k < second.size()) joined[2 * k + 1] = second[k];
    }
    return joined;
}

uint32_t presentSlots(const Cm64SlotImages& slots) {
    uint32_t bits = 0;
    for (int slot = 0; slot < kCm64SlotCount; ++slot) {
        if (!slots[slot].empty()) bits |= cm64_slot_bit(slot);
    }
    return bits;
}

// Indexed by slot number, so the order must follow the slots 0 to 6, the same seven that a CM-64
// needs.
constexpr std::array<const char*, 7> kMissingText = {
    "CM-32L control ROM (64 KiB) not found",      "CM-32L PCM ROM (1 MiB, or ic9 + ic8 at 512 KiB each) not found",
    "CM-32L reverb ROM (ic19, 32 KiB) not found", "CM-32P program ROM (64 KiB) not found",
    "CM-32P wave ROM ic18 (512 KiB) not found",   "CM-32P wave ROM ic19 (512 KiB) not found",
    "CM-32P wave ROM ic20 (512 KiB) not found",
};

const char* mt32ControlLabel(const std::vector<uint8_t>& image) {
    const size_t variant = la_identify_control_rom(image);
    return variant < kLaControlRomVariantCount ? kLaControlRomVariants[variant].label : "?";
}

const char* reverbSource(const Cm64SlotImages& slots) {
    if (!slots[kCm64SlotMt32Reverb].empty()) return "MT-32 ROM";
    if (!slots[kCm64SlotCm32lReverb].empty()) return "CM-32L ROM";
    return "none";
}

}  // namespace

size_t cm64_identify_rom(std::span<const uint8_t> image) {
    const Cm64Digest digest = cm64_sha256(image);
    const auto& rows = cm64_rom_digests();
    for (size_t row = 0; row < kCm64RomDigestCount; ++row) {
        if (cm64_digest_matches(rows[row].digest, digest)) return row;
    }
    return kCm64UnknownRom;
}

Cm64Recognition cm64_recognise_image(std::span<const uint8_t> image) {
    Cm64Recognition found;
    found.whole_row = cm64_identify_rom(image);
    if (found.whole_row != kCm64UnknownRom) {
        found.bits = rowBit(found.whole_row);
        return found;
    }
    // Only a 1 MiB image is tried as two halves; any other unknown size returns with no bits set.
    if (image.size() != kCm64MaxRomFile) return found;
    const size_t first = cm64_identify_rom(image.first(kCm64HalfOfMiB));
    const size_t second = cm64_identify_rom(image.last(kCm64HalfOfMiB));
    // A half counts only in its own position, so an image with the two halves swapped is not
    // recognised. One valid half is enough to set bits.
    if (isPcmHalf(first, 0)) {
        found.first_half_row = first;
        found.bits |= rowBit(first);
    }
    if (isPcmHalf(second, 1)) {
        found.second_half_row = second;
        found.bits |= rowBit(second);
    }
    return found;
}

Cm64RomSet* cm64_rom_set_create() {
    return new Cm64RomSet();
}

void cm64_rom_set_destroy(Cm64RomSet* set) {
    delete set;
}

// True means the image was recognised, not that it was stored: a duplicate also returns true, and
// its buffer stays with the caller.
bool cm64_rom_set_add(Cm64RomSet* set, std::vector<uint8_t>& image) {
    if (!set || image.empty() || image.size() > kCm64MaxRomFile) return false;
    return cm64_rom_set_insert(*set, image) != 0;
}

uint32_t cm64_rom_set_insert(Cm64RomSet& set, std::vector<uint8_t>& image) {
    const Cm64Recognition found = cm64_recognise_image(image);
    if (found.whole_row != kCm64UnknownRom) {
        // A recognised image that is not kept (a lower row holds its slot) stays with the caller.
        if (store(set, found.whole_row, image)) image.clear();
        return found.bits;
    }
    if (found.first_half_row != kCm64UnknownRom) {
        // The halves are copied out, so the caller's 1 MiB buffer stays intact even when both are
        // stored.
        std::vector<uint8_t> half = copyOf(image, 0, kCm64HalfOfMiB);
        store(set, found.first_half_row, half);
    }
    if (found.second_half_row != kCm64UnknownRom) {
        std::vector<uint8_t> half = copyOf(image, kCm64HalfOfMiB, image.size());
        store(set, found.second_half_row, half);
    }
    return found.bits;
}

Cm64SlotImages cm64_rom_set_take(Cm64RomSet& set) {
    // Group 0 joins into group 1's first half, so it goes first.
    for (int group = 0; group < kCm64PairGroupCount; ++group) {
        auto& pair = set.halves[group];
        if (pair[0].empty() || pair[1].empty()) continue;
        // With the whole PCM image already in its slot, joining the halves would add nothing.
        if (group == kPcmPairGroup && !set.images[kCm64SlotCm32lPcm].empty()) continue;
        std::vector<uint8_t> joined = joinPair(pair[0], pair[1], group);
        // The insert has no size limit of its own, so it is applied here. A joined image still has
        // to match a digest row: group 0's result is then filed as group 1's first half, ready for
        // the next pass, and an unknown result is dropped.
        if (joined.size() <= kCm64MaxRomFile) cm64_rom_set_insert(set, joined);
    }
    // No digest row fills the MT-32 PCM slot directly, so it is derived here, and only when an
    // MT-32 control ROM is there to use it.
    if (!set.images[kCm64SlotMt32Control].empty() && set.images[kCm64SlotMt32Pcm].empty()) {
        const std::vector<uint8_t>& pcmFirstHalf = set.halves[kPcmPairGroup][0];
        const std::vector<uint8_t>& pcm = set.images[kCm64SlotCm32lPcm];
        // Joining copies the halves and leaves them in place, so the first half is still available
        // here. When the PCM ROM came as one whole image there may be no halves, and its first 512
        // KiB are copied instead.
        if (!pcmFirstHalf.empty()) {
            set.images[kCm64SlotMt32Pcm] = pcmFirstHalf;
        } else if (pcm.size() == kCm64MaxRomFile) {
            set.images[kCm64SlotMt32Pcm].assign(pcm.begin(), pcm.begin() + kCm64HalfOfMiB);
        }
    }
    // The images must be moved out before the reset, which also discards the leftover halves and
    // kept rows.
    Cm64SlotImages slots = std::move(set.images);
    set = Cm64RomSet();
    return slots;
}

std::string cm64_missing_roms_text(const Cm64SlotImages& slots) {
    std::string text;
    for (size_t slot = 0; slot < kMissingText.size(); ++slot) {
        if (!slots[slot].empty()) continue;
        text += kMissingText[slot];
        text += '\n';
    }
    return text;
}

Cm64Model cm64_model_for_slots(uint32_t slot_bits) {
    // The largest set is tested first, since slots 0 to 6 include those of the CM-32L. The CM-32L
    // test asks only for control and PCM, so a CM-64 set lacking just its reverb ROM falls back to
    // CM-32L. With both CM-32L and MT-32 sets complete, CM-32L wins.
    constexpr uint32_t kCm64Slots = 0x7F;
    constexpr uint32_t kCm32lSlots = cm64_slot_bit(kCm64SlotCm32lControl) | cm64_slot_bit(kCm64SlotCm32lPcm);
    constexpr uint32_t kMt32Slots = cm64_slot_bit(kCm64SlotMt32Control) | cm64_slot_bit(kCm64SlotMt32Pcm);
    if ((slot_bits & kCm64Slots) == kCm64Slots) return Cm64Model::Cm64;
    if ((slot_bits & kCm32lSlots) == kCm32lSlots) return Cm64Model::Cm32l;
    if ((slot_bits & kMt32Slots) == kMt32Slots) return Cm64Model::Mt32;
    return Cm64Model::None;
}

Cm64Model cm64_choose_model(const Cm64SlotImages& slots) {
    return cm64_model_for_slots(presentSlots(slots));
}

void cm64_write_status_note(const Cm64SlotImages& slots, Cm64Model model, char (&text)[kCm64TextSize]) {
    text[0] = '\0';
    bool anyCm32p = false;
    for (int slot = kCm64SlotCm32pProgram; slot <= kCm64SlotCm32pWaveIc20; ++slot) anyCm32p |= !slots[slot].empty();
    // This note takes precedence over the two below, so an MT-32 set with a stray CM-32P ROM
    // reports the CM-32P. Any model other than CM-64 chosen from these slots means one of slots 0
    // to 6 is empty, so there is a first line to quote; the precision stops before its newline.
    if (model != Cm64Model::Cm64 && anyCm32p) {
        const std::string missing = cm64_missing_roms_text(slots);
        const int firstLine = int(missing.find('\n'));
        std::snprintf(text, kCm64TextSize, "CM-32P ROMs found but not a CM-64: %.*s", firstLine, missing.c_str());
    } else if (model == Cm64Model::Cm32l && !slots[kCm64SlotMt32Control].empty()) {
        std::snprintf(text, kCm64TextSize, "CM-32L and MT-32 ROMs both found: CM-32L used");
    } else if (model == Cm64Model::Mt32) {
        std::snprintf(text, kCm64TextSize, "MT-32 control %s, reverb %s", mt32ControlLabel(slots[kCm64SlotMt32Control]),
                      reverbSource(slots));
    }
}
