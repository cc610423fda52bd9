/*
 * Puts the sound generator into its starting state and converts PCM ROM images to sample words.
 * la_synth_init rebuilds the whole object and initialises its banks; bank init sets the tables
 * before calling the reset, which derives the resting step from them. A reset alone keeps the
 * tables and a loaded ROM, whereas an init discards the ROM, so loading has to follow it.
 */
#include "synth/cm64/la/la_synth.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace {

void resetRamp(LaRamp& ramp, uint32_t restStep) {
    ramp = LaRamp{};
    ramp.step = restStep;
    ramp.reach_time = kLaNever;
}

// PCM ROM sample word: bits 0-13 a log magnitude, bit 14 the sign.
uint16_t pcmWord(uint8_t b0, uint8_t b1) {
    // Gathers scattered bits: b0 0x81 and b1 0x40 give 0x40 from b0's low bits, 0x2000 from b1 bit
    // 6 and 0x4000 from b0 bit 7, together 0x6040.
    return uint16_t((b1 & 0x3F) | (b0 & 0x7F) << 6 | ((b1 >> 6) & 1) << 13 | ((b0 >> 7) & 1) << 14);
}

}  // namespace

void la_partial_bank_init(LaPartialBank& bank) {
    // Rebuilding in place frees the vectors and zeroes the plain fields; the storage must already
    // hold a live bank.
    std::destroy_at(&bank);
    std::construct_at(&bank);
    bank.tables = &la_build_tables();
    bank.pair_enable = 1;
    la_partial_bank_reset(bank);
}

void la_partial_bank_reset(LaPartialBank& bank) {
    const uint32_t restStep = bank.tables->exp[0] >> 9;
    bank.clock = 0;
    for (auto& ramps : bank.ramp) {
        for (LaRamp& ramp : ramps) resetRamp(ramp, restStep);
    }
    for (int p = 0; p < kLaPartialsPerBank; ++p) {
        bank.level_a[p] = bank.level_b[p] = bank.wave[p] = bank.shape[p] = 0;
        bank.pitch[p] = 0;
        bank.phase_step[p] = restStep;
        bank.phase[p] = 0;
        bank.phase_time[p] = 0;
        bank.end_passed[p] = bank.loop_passed[p] = 0;
        bank.end_time[p] = bank.loop_time[p] = kLaNever;
        bank.next_event[p] = {kLaNever, 0};
    }
    for (LaGroup& group : bank.group) group = LaGroup{};
    std::fill(std::begin(bank.grouping), std::end(bank.grouping), 0);
    bank.test_level = 0;
    // All partials count as active, but with ramp rates of 0 nothing moves.
    bank.mode_mask = ~uint32_t(0);
    bank.event_mask = 0;
    bank.stale_mask = ~uint32_t(0);
    bank.next_key = kLaNever;
    bank.next_valid = 0;
    for (LaGroupTrack& track : bank.track) track.filled = 0;
    std::fill(std::begin(bank.carry), std::end(bank.carry), 0);
    bank.ring_carry = 0;
    bank.sounding_mask = 0;
    bank.silent_mask = 0;
    if (bank.pcm.empty()) la_pcm_rom_load(bank, nullptr, 0);
}

void la_pcm_rom_load(LaPartialBank& bank, const uint8_t* image, size_t size) {
    if (!image || size < 2 || !std::has_single_bit(size)) {
        bank.pcm.assign(1, 0x7FFF);
        // Mask 0 sends every masked index to the single default word.
        bank.pcm_mask = 0;
        return;
    }
    bank.pcm.resize(size / 2);
    for (size_t i = 0; i < size / 2; ++i) bank.pcm[i] = pcmWord(image[2 * i], image[2 * i + 1]);
    // Works as an address mask because the size is a power of two: 8 bytes give 4 words and mask
    // 3.
    bank.pcm_mask = int32_t(size / 2 - 1);
}

void la_synth_init(LaSynth& synth) {
    std::destroy_at(&synth);
    std::construct_at(&synth);
    for (LaPartialBank& bank : synth.bank) la_partial_bank_init(bank);
    // Equal gains and a silent reverb let la_synth_is_idle hold from the start.
    synth.master_gain = synth.master_gain_now = 1.0f;
    synth.items.assign(kLaSynthItemCapacity, LaSynthItem{});
    synth.item_count = 0;
    for (auto& ring : synth.ring) ring.assign(kLaRingSamples, 0.0f);
    synth.ring_read = synth.ring_fill = 0;
    synth.reverb.silent = 1;
    synth.reverb.samples_run = 0;
    synth.observer = nullptr;
}
