/*
 * Builds the ROM set in one call: the sizes of the required images are tested before anything is
 * copied, then each wave image is descrambled into its place, and an accepted card is copied last.
 */
#include "synth/cm64/cm32p/roms/cm32p_rom_set.hpp"

#include <algorithm>

#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"

bool cm32p_rom_set_load(Cm32pRomSet& set, const Cm32pSlotImages& images, std::span<const uint8_t> card) {
    set.program.clear();
    set.waves.clear();
    set.card_present = 0;
    if (images[kCm32pSlotProgram].size() != kCm32pProgramRomSize) return false;
    for (int slot : kCm32pSlotWaves) {
        if (images[slot].size() != kCm32pWaveRomSize) return false;
    }
    set.program = images[kCm32pSlotProgram];
    set.waves.assign(kCm32pWaveSpaceSize, 0xFF);
    for (size_t k = 0; k < kCm32pSlotWaves.size(); ++k) {
        const std::vector<uint8_t> natural =
            cm32p_descramble_wave_rom(images[kCm32pSlotWaves[k]], kCm32pWaveAddressLines);
        std::copy(natural.begin(), natural.end(), set.waves.begin() + ptrdiff_t(kCm32pInternalWaveOffsets[k]));
    }
    // An empty result leaves card_present at 0, and the load still succeeds.
    const std::vector<uint8_t> accepted = cm32p_check_card(card);
    if (!accepted.empty()) {
        std::copy(accepted.begin(), accepted.end(), set.waves.begin() + ptrdiff_t(kCm32pCardOffset));
        set.card_present = 1;
    }
    return true;
}
