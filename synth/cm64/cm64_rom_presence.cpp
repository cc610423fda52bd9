/*
 * Gathers the recognition bits of each noted file into one atomic mask and predicts a model from
 * such a mask by bit arithmetic alone, keeping no image. The prediction mirrors the joins of
 * cm64_rom_set_take, so a change to the joining rules there needs its counterpart here. The card
 * test neither reads nor changes the mask.
 */
#include "synth/cm64/cm64_rom_presence.hpp"

#include <atomic>

#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"
#include "synth/cm64/cm64_rom_set.hpp"

namespace {

// Shared between the folder scan (UI or import thread), the module thread and the UI thread's queries.
std::atomic<uint32_t> presence{0};

constexpr size_t kPcmFirstHalfRow = 2;
constexpr size_t kPcmSecondHalfRow = 3;

bool both(uint32_t mask, uint32_t a, uint32_t b) {
    return (mask & a) && (mask & b);
}

}  // namespace

void cm64_clear_rom_presence() {
    presence.store(0);
}

bool cm64_note_rom_file(std::span<const uint8_t> image) {
    if (image.empty() || image.size() > kCm64MaxRomFile) return false;
    const uint32_t bits = cm64_recognise_image(image).bits;
    if (bits == 0) return false;
    presence.fetch_or(bits);
    return true;
}

uint32_t cm64_rom_presence() {
    return presence.load();
}

Cm64Model cm64_predict_model(uint32_t mask) {
    // Group 0 goes first because it yields group 1's first half: bits 16, 17 and 19 give bit 18
    // here, and then 18 with 19 gives the CM-32L PCM slot.
    if (both(mask, cm64_half_bit(0, 0), cm64_half_bit(0, 1))) mask |= cm64_half_bit(1, 0);
    if (both(mask, cm64_half_bit(1, 0), cm64_half_bit(1, 1))) mask |= cm64_slot_bit(kCm64SlotCm32lPcm);
    for (uint32_t group = 2; group < kCm64PairGroupCount; ++group) {
        if (both(mask, cm64_half_bit(group, 0), cm64_half_bit(group, 1))) mask |= cm64_slot_bit(kCm64SlotMt32Control);
    }
    if (mask & (cm64_half_bit(1, 0) | cm64_slot_bit(kCm64SlotCm32lPcm))) mask |= cm64_slot_bit(kCm64SlotMt32Pcm);
    return cm64_model_for_slots(mask & 0x1FF);
}

bool cm64_is_pcm_card(std::span<const uint8_t> image) {
    if (cm64_identify_rom(image) != kCm64UnknownRom) return false;
    if (image.size() == kCm64MaxRomFile) {
        // One known half in its proper place is enough to rule out a card, whatever the other half
        // holds.
        if (cm64_identify_rom(image.first(kCm64HalfOfMiB)) == kPcmFirstHalfRow) return false;
        if (cm64_identify_rom(image.last(kCm64HalfOfMiB)) == kPcmSecondHalfRow) return false;
    }
    return !cm32p_check_card(image).empty();
}
