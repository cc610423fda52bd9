/*
 * Builds small LA parts that tests can play and measure. Tables and timbres are written into a
 * ControlRomBuilder, its image goes into the ROM slots beside seeded PCM bytes, and the part is
 * built from those slots. Tables and timbres must therefore be set before the slots are made. Once
 * the part exists, MIDI goes in through send and audio comes out through render.
 */
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/tests/kit/la_reverb_rom_builder.hpp"

namespace la_kit {

std::vector<uint8_t> make_pcm_rom(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> rom(size);
    for (auto& b : rom) b = uint8_t(rng());
    return rom;
}

LaSlotImages cm32l_slots(const ControlRomBuilder& builder, bool with_reverb) {
    LaSlotImages slots;
    slots[kLaSlotCm32lControl] = builder.build();
    slots[kLaSlotCm32lPcm] = make_pcm_rom();
    if (with_reverb) slots[kLaSlotCm32lReverb] = make_reverb_rom();
    return slots;
}

std::unique_ptr<LaPart> make_part(const LaSlotImages& slots, bool mt32) {
    auto part = std::make_unique<LaPart>();
    // EXPECT_TRUE records a failure without stopping, so the part is returned even when the build
    // fails; the null check below covers a part left without a controller.
    EXPECT_TRUE(la_part_build(*part, slots, mt32));
    if (part->controller) la_set_partial_count(*part->controller, 32);
    return part;
}

void make_playable(ControlRomBuilder& builder) {
    LaControlRomMap& t = builder.tables();
    t.level_attenuation.fill(0);
    t.master_volume_attenuation.fill(0);
    t.master_volume_gain.fill(0);
    t.tva_bias_table.fill(0);
    t.tvf_bias_table.fill(0);
    t.keyfollow_table.fill(0);
    t.coarse_pitch_table.fill(0);
    t.fine_pitch_table.fill(0);
    t.pitch_keyfollow_table.fill(8192);
    // An octave is 4096 pitch units, truncated to whole units per step: i = 7 gives 28672 / 12 =
    // 2389.
    for (int i = 0; i < 12; ++i) t.semitone_table[size_t(i)] = int16_t(i * 4096 / 12);
    // Indexed by the four mute bits: 0b0111 counts 3 partials.
    for (int m = 0; m < 16; ++m) t.partial_count_table[size_t(m)] = uint8_t(std::popcount(unsigned(m)));
    t.structure_table.fill(0);
    t.structure_table[1] = 0x2000;
    t.structure_table[2] = 0x0001;
    t.structure_table[3] = 0x0101;
    t.reverb_switch_routing.fill(0x1F);
    t.panpot_routing.fill(0x7777);  // where the routing takes the pan from the table (the MT-32's default routing)
    t.envelope_rate_table.fill(4096);
    for (size_t i = 0; i < t.controller_level_table.size(); ++i)
        t.controller_level_table[i] = uint8_t(std::min<size_t>(i, 100));
    // Default timbres: parts 1-8 play preset A 0..7; reserves 4 each, the rhythm part 0.
    for (int part = 0; part < 8; ++part) {
        t.parameter_limits[kLaDefaultTimbresAt + size_t(part)] = uint8_t(part);
        // Eight parts at 4 reserve exactly the 32 partials make_part sets, which leaves none for
        // the rhythm part.
        t.parameter_limits[kLaDefaultPartialReserveAt + size_t(part)] = 4;
    }
    t.parameter_limits[kLaDefaultPartialReserveAt + 8] = 0;
}

LaTimbre plain_timbre(uint8_t partial_mute, uint8_t structure) {
    LaTimbre timbre{};
    std::memcpy(timbre.name, "PLAIN     ", 10);
    timbre.structure_12 = structure;
    timbre.structure_34 = structure;
    timbre.partial_mute = partial_mute;
    timbre.envelope_mode = 0;
    for (auto& p : timbre.partial) {
        std::fill(std::begin(p), std::end(p), uint8_t(0));
        p[3] = 1;   // bender on
        p[6] = 50;  // pulse width
        for (int i = 11; i <= 14; ++i) p[i] = 50;
        for (int i = 15; i <= 19; ++i) p[i] = 50;  // pitch envelope at rest
        p[23] = 100;                               // cutoff
        p[41] = 100;                               // TVA level
        p[42] = 50;                                // no velocity sensitivity
        p[43] = 64;
        p[45] = 64;
        for (int i = 50; i <= 53; ++i) p[i] = 30;
        for (int i = 54; i <= 57; ++i) p[i] = 100;
    }
    return timbre;
}

// Changes the caller's builder: table edits made before this call are overwritten by
// make_playable.
std::unique_ptr<LaPart> make_playable_part(ControlRomBuilder& builder, bool with_reverb) {
    make_playable(builder);
    // The mute masks run 1, 3, 7, 15 and repeat: n = 2 gives (1 << 3) - 1 = 7, three partials, and
    // n = 4 is back at 1.
    for (uint32_t n = 0; n < 8; ++n)
        builder.set_timbre(kLaGroupPresetA, n, plain_timbre(uint8_t((1u << (n % 4 + 1)) - 1)));
    return make_part(cm32l_slots(builder, with_reverb));
}

void send(LaPart& part, const std::vector<uint8_t>& bytes) {
    send_at_clock(part, bytes);
}

void send(LaPart& part, std::initializer_list<uint8_t> bytes) {
    // The explicit vector selects the other overload; passing the list on as it is would call this
    // one again without end.
    send(part, std::vector<uint8_t>(bytes));
}

std::vector<float> render(LaPart& part, uint32_t n) {
    std::vector<float> left(n), right(n);
    // The right channel is rendered because la_render fills both, then dropped: make_playable pans
    // everything left.
    la_render(part, left.data(), right.data(), n);
    return left;
}

}  // namespace la_kit
