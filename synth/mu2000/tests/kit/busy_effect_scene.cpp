/*
 * Sets up an engine whose voices and effect blocks are busy at once, and renders it in short calls
 * whose output can be measured or hashed. The constructor first writes records and kind tables
 * into the synthetic program ROM and four waves into the wave memory, then loads the engine from
 * both, picks the chorus by a message and starts the voices by register writes. Each render call
 * leaves its samples and their count in the scene, and the peak and the hash read just those.
 * Events change the effects between calls by messages.
 */
#include "synth/mu2000/tests/kit/busy_effect_scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::testing {
namespace {

namespace fx = smu2000::native_fx::testing;

constexpr int32_t wave_length = 4096;
// Indexed by sample format, 0 to 3: 16-bit, 12-bit, 8-bit and codes. start_voices uses one number
// both as the format and as the index here, so the constructor must fill each address in the
// matching format.
constexpr uint32_t wave_words[4] = {0x20000, 0x30000, 0x40000, 0x50000};
// Both tables hold one byte per type MSB, the kind which that type runs: variation MSB 0x05 is the
// byte at 0x162FFD.
constexpr uint32_t variation_kind_table = 0x162FF8;
constexpr uint32_t insertion_kind_table = 0x163858;
constexpr uint8_t reset_variation_msb = 0x05;
constexpr uint8_t reset_insertion_msb = drive_delay_insertion_msb;
constexpr int32_t plain_kind = 0;
constexpr int32_t distortion_delay_kind = 14;
constexpr int32_t v_flanger_kind = 20;

// A reverb of six damped tank lines, every allpass on, reached by the reset's reverb type.
void put_busy_reverb(fx::synthetic_program_rom& rom) {
    rom.put_u8(0x162E74 + 20, 1);
    rom.put_u16(0x181B88 + 32 + 2 * 4, 60);
    rom.put_s16(0x181718 + 4, 0x2000);
    // The two words of a line grow with j, from 700 and 2300 to 1550 and 4350, so no two lines
    // share a value.
    for (uint32_t j = 0; j < 6; ++j) {
        rom.put_u16(0x18F498 + 4 * j, uint16_t(700 + 170 * j));
        rom.put_u16(0x18F498 + 4 * j + 2, uint16_t(2300 + 410 * j));
        rom.put_u8(0x18F479 + j, 60);
    }
    rom.put_u16(0x18F06E + 16, 0x6000);
    rom.put_s16(0x18F070 + 16, 0x3000);
    rom.put_float(0x18A5E8, 0.5f);
    rom.put_float(0x18A70C, 1.0f);
    rom.put_s16(0x18AE1A, 0x2000);
    rom.put_u8(0x18B29E + 1, 0x20);
    for (uint32_t pair = 0; pair < 6; ++pair) {
        rom.put_u16(0x18F510 + 4 * pair, uint16_t(300 + 90 * pair));
        rom.put_s16(0x18F510 + 4 * pair + 2, 0x3000);
    }
    rom.put_u8(0x18F589, 0x3F);
}

// Insertion records of the drive-and-delay kind (input filter, follower, ladder, cabinets and an echo of 100, 200
// and 300 samples), of the V flanger, and of the plain kind (input chains with a biquad, heard through the dry
// mix), for insertion 1 and for insertions 2-4.
void put_sounding_insertion_records(fx::synthetic_program_rom& rom) {
    using fx::type_directory;
    constexpr type_directory directories[] = {type_directory::insertion, type_directory::extended};
    // Writes the same values to both directories, so an insertion finds them whichever one it
    // reads. The calls for one kind add up; no index is given twice, so their order is free.
    const auto values = [&](int32_t kind, std::initializer_list<std::pair<int32_t, double>> set) {
        for (type_directory d : directories) {
            for (const auto& [j, v] : set) rom.set_type_value(d, kind, 0, j, v);
        }
    };
    const auto words = [&](int32_t kind, std::initializer_list<std::pair<int32_t, uint16_t>> set) {
        for (type_directory d : directories) {
            for (const auto& [k, w] : set) rom.set_type_word(d, kind, 0, k, w);
        }
    };
    constexpr double unit_stage = 1.0 / 16;
    values(distortion_delay_kind, {{1, 0.25}, {2, 0.25}, {5, 0.5}, {10, 0.5}, {16, 0.1}, {19, 0.5}, {20, 0.99}});
    values(distortion_delay_kind, {{31, 0.2}, {32, 0.3}, {33, 0.9}, {34, 0.05}, {42, 0.5}, {94, 0.5}, {23, 0.03}});
    values(distortion_delay_kind, {{24, 0.02}, {28, 0.5}, {12, 0.1}, {13, 0.1}, {14, 0.8}, {44, 0.5}});
    values(distortion_delay_kind, {{0, unit_stage}, {8, unit_stage}, {11, unit_stage}, {15, unit_stage}});
    values(distortion_delay_kind, {{18, 0.03}, {21, 0.04}, {26, 0.05}, {35, 0.06}, {37, 0.2}, {38, 0.2}});
    values(distortion_delay_kind, {{39, 0.2}, {40, 0.2}, {41, 0.2}, {47, 0.3}, {48, 0.4}, {52, 0.3}, {57, 0.03}});
    values(distortion_delay_kind, {{60, 0.25}, {62, 0.2}, {63, 0.2}, {64, 0.2}, {65, 0.2}, {66, 0.2}, {67, 0.9}});
    values(distortion_delay_kind, {{70, 0.9}, {71, 0.25}, {72, 0.25}, {73, 0.4}, {74, 0.2}, {75, 0.25}});
    values(distortion_delay_kind, {{76, 0.2}, {77, 0.25}, {78, -0.1}, {86, 0.1}, {89, 0.2}});
    words(distortion_delay_kind, {{0, 300}, {1, 200}, {3, 100}, {25, 0}});
    values(v_flanger_kind, {{4, 0.99}, {17, 0.99}, {7, 0.5}, {20, 0.5}, {10, 0.25}, {23, 0.25}, {15, unit_stage}});
    values(v_flanger_kind, {{28, unit_stage}, {31, -0.5}, {37, -0.5}, {36, 0.99}, {44, 0.99}, {0, 0.01}, {1, 0.01}});
    values(v_flanger_kind, {{54, 0.99}, {60, 0.99}, {66, 0.5}, {67, 0.5}, {64, 0.3}, {65, 0.3}, {42, 0.3}});
    values(v_flanger_kind, {{63, 0.3}, {41, 0.4}, {62, 0.4}, {75, 0.9}, {79, 0.9}, {2, 0.5}, {16, 64 / 32768.0}});
    values(v_flanger_kind, {{33, 0.25}, {45, 0.5}, {49, 400 / 32768.0}, {55, 400 / 32768.0}, {61, 0.2}});
    values(v_flanger_kind, {{91, 0.25}, {92, 0.125}});
    words(v_flanger_kind, {{20, 100}, {23, 200}});
    // Apart from 86 and 89, the indexes of this kind come in pairs 19 apart, such as 10 with 29.
    values(plain_kind, {{10, 0.5}, {29, 0.45}, {15, 0.3}, {34, 0.35}, {11, 0.1}, {30, -0.1}, {13, 0.2}, {32, 0.25}});
    values(plain_kind, {{20, 0.4}, {39, 0.45}, {16, -0.1}, {35, 0.1}, {17, 0.05}, {36, -0.05}, {18, 0.3}, {37, 0.25}});
    values(plain_kind, {{19, -0.1}, {38, -0.12}, {25, unit_stage}, {44, unit_stage}, {21, 0.01}, {40, -0.01}});
    values(plain_kind, {{23, 0.02}, {42, 0.015}, {86, 0.125}, {89, 0.125}});
}

// The tone generator's voices set up by register writes: each voice loops a 4,096-sample wave in its format,
// with an LFO on its pitch.
void start_voices(tone_generator& tg) {
    constexpr uint16_t insertion_routes[4] = {0x1000, 1, 2, 4};
    constexpr uint16_t all_sends[3] = {0x4D00, 0x4800, 0x4400};
    for (int32_t v = 0; v < tg_voice_count; ++v) {
        // The same v % 4 picks the format and, from voice 96 on, the insertion route, so each
        // insertion input hears eight voices of a single format.
        const int32_t format = v % 4;
        tg.write_register(v, loop_length_lo_reg, wave_length);
        // The format sits in the top two bits above the high part of the address: voice 1 writes
        // 0x4003 here and 0 as the low part.
        tg.write_register(v, wave_address_hi_reg, uint16_t(format << 14 | (wave_words[format] >> 16)));
        tg.write_register(v, wave_address_lo_reg, uint16_t(wave_words[format]));
        tg.write_register(v, attack_reg, 0xFF00);
        tg.write_register(v, decay1_reg, 0xFF00);
        tg.write_register(v, decay2_reg, 0xFF00);
        tg.write_register(v, release_reg, 0x7F70);  // quiet enough that 128 voices stay below full scale
        tg.write_register(v, lp_freq_reg, 0x0600);
        // Spreads the voices over -1024 to 1023 as a 14-bit two's complement number: voice 0 gives
        // -1024, written as 0x3C00, and voice 28 gives 12.
        tg.write_register(v, pitch_reg, uint16_t((v * 37) % 2048 - 1024) & 0x3FFF);
        // The middle field runs from 1 to 40 and stays clear of bit 14: voice 0 writes 0x4128,
        // voice 39 writes 0x6828.
        tg.write_register(v, lfo_reg, uint16_t(0x4000 | (1 + v % 40) << 8 | 40));
        tg.write_register(v, pan_reg, 0);
        tg.write_register(v, send01_reg, 0x0808);
        tg.write_register(v, send23_reg, 0x0808);
        const uint16_t route = v < 96 ? 0 : insertion_routes[v % 4];
        for (int32_t r = 0; r < 3; ++r) tg.write_register(v, output_select_regs + r, v < 96 ? all_sends[r] : route);
    }
    // Two masks of 64 voices each cover all 128. The keys come after the loop, so that no voice
    // starts on registers still to be written.
    tg.key_on_voices(0, ~uint64_t{0});
    tg.key_on_voices(1, ~uint64_t{0});
}

}  // namespace

const block_kinds reset_block_kinds = {0, distortion_delay_kind, 0x41, 0};
const block_kinds heaviest_block_kinds = {v_flanger_kind, v_flanger_kind, 0x41, 2};

uint32_t hash_sample(uint32_t hash, float sample) {
    uint32_t bits = std::bit_cast<uint32_t>(sample);
    // Takes the four bytes from the lowest up; the product wraps at 32 bits, as the hash needs.
    // Working on bits tells 0.0 from -0.0.
    for (int32_t b = 0; b < 4; ++b, bits >>= 8) hash = (hash ^ (bits & 0xFFu)) * 16777619u;
    return hash;
}

busy_effect_scene::busy_effect_scene(const block_kinds& kinds, bool sounding_insertions) {
    auto& rom = roms_.program();
    rom.fill_standard_tables();
    put_busy_reverb(rom);
    fx::write_modulated_delay_record(rom);
    fx::write_v_flanger_record(rom);
    fx::fill_v_flanger_tables(rom);
    if (sounding_insertions) put_sounding_insertion_records(rom);
    // The wanted kinds are put behind the types that the reset selects, so no type message is
    // needed for them. The chorus has no such entry here and is set by a message below.
    rom.put_u8(variation_kind_table + reset_variation_msb, uint8_t(kinds.variation));
    rom.put_u8(insertion_kind_table + reset_insertion_msb, uint8_t(kinds.insertion));
    rom.put_u8(insertion_kind_table + flanger_insertion_msb, uint8_t(v_flanger_kind));
    rom.put_u8(insertion_kind_table + plain_insertion_msb, uint8_t(plain_kind));
    const std::vector<int16_t> cycle = sine_cycle(wave_length, 9000);
    waves_.put_16bit(wave_words[0], cycle);
    waves_.put_12bit(wave_words[1], cycle);
    waves_.put_8bit(wave_words[2], cycle);
    waves_.put_codes(wave_words[3], std::vector<uint8_t>(wave_length, 0x13));
    // The ROM and the waves must be complete by now, since the engine loads them as it is built.
    engine_ = std::make_unique<loaded_engine>(roms_, waves_);
    xg(2, 1, 0x20, {kinds.chorus_msb, kinds.chorus_lsb});
    start_voices(engine().tg);
}

// A call is owed 96 * 147 / 160 = 88.2 frames. The remainder is carried in 160ths, so calls give
// 88, 88, 88, 88 and 89 frames, 441 in five calls with no drift, and fit the 128-sample buffers.
void busy_effect_scene::render_call() {
    owed_ += 96 * 147;
    const auto frames = int32_t(owed_ / 160);
    owed_ %= 160;
    engine().render_block(left_.data(), right_.data(), frames);
    last_frames_ = frames;
}

// Looks at the left channel alone, and gives 0 before the first call. The limit is last_frames_
// because a shorter call leaves older samples behind it in the buffer.
float busy_effect_scene::peak() const {
    float p = 0.0f;
    for (int32_t i = 0; i < last_frames_; ++i) p = std::max(p, std::fabs(left_[size_t(i)]));
    return p;
}

// Chains from h, left before right in each frame, so feeding each result into the next call hashes
// a whole run; before any rendering h comes back unchanged.
uint32_t busy_effect_scene::hash(uint32_t h) const {
    for (int32_t i = 0; i < last_frames_; ++i) h = hash_sample(hash_sample(h, left_[size_t(i)]), right_[size_t(i)]);
    return h;
}

void busy_effect_scene::event(int32_t n) {
    switch (n % 3) {
        case 0:
            // Multiples of 6 select type 0x42 and the other multiples of 3 go back to the reset's
            // type, so successive changes alternate.
            xg(2, 1, 0x40, {uint8_t(n % 2 == 0 ? 0x42 : reset_variation_msb), 0});
            break;
        case 1:
            xg(0, 0, 0x7E, {0});
            break;
        default:
            // The insertion repeats every 4 steps and the parameter every 10, so the 16 messages
            // reach 16 different parameters. The values end at 105, within a 7-bit data byte.
            for (uint8_t p = 0; p < 16; ++p) xg(3, uint8_t(p % 4), uint8_t(0x02 + p % 10), {uint8_t(p * 7)});
            break;
    }
}

}  // namespace smu2000::testing
