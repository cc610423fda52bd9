// The tone generator and the engine with its effect section, each on a fixed synthetic scene, against the
// checksum of their output when they were built: a change for speed must leave every sample as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/mu2000/tests/kit/busy_effect_scene.hpp"
#include "synth/mu2000/tests/kit/tone_generator_rig.hpp"

namespace smu2000 {
namespace {

using testing::hash_sample;

// Renders fixed scenes and folds their output into a running checksum, which must equal a stored
// constant. The first test fills a synthetic wave memory, programs the voices register by register
// and hashes the mix buses. The second renders a complete engine scene per case, with or without
// events. Register values, block sizes and event times come only from voice, block and call
// numbers, so a run repeats exactly. The order of hashing is part of the result: reordering the
// loops changes the constants even when the sound stays the same.
constexpr uint32_t wave_words[4] = {0x20000, 0x30000, 0x40000, 0x50000};
constexpr int32_t wave_length = 3000;

// Puts the waves at the addresses in the order of the format number v % 4 used by set_up_voice:
// 16-bit, 12-bit, 8-bit, then codes. The first three hold the same sine, the last one noise.
void fill_waves(testing::synthetic_wave_memory& waves) {
    const std::vector<int16_t> cycle = testing::sine_cycle(wave_length, 20000);
    waves.put_16bit(wave_words[0], cycle);
    waves.put_12bit(wave_words[1], cycle);
    waves.put_8bit(wave_words[2], cycle);
    std::vector<uint8_t> codes(wave_length);
    uint32_t noise = 7;
    for (uint8_t& c : codes) {
        // The unsigned product wraps modulo 2^32, so the sequence is the same on each platform.
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        noise = noise * 1664525u + 1013904223u;
        c = uint8_t(noise >> 24);
    }
    waves.put_codes(wave_words[3], codes);
}

// Voice v of the scene: every format, render class, direction, loop kind, predictor, LFO shape and envelope
// speed in some combination, over the whole pitch range.
void set_up_voice(testing::tone_generator_rig& rig, int32_t v) {
    tone_generator& tg = rig.tg();
    // The three selectors are the base-4 digits of v, so 64 consecutive voices meet all 64
    // combinations once. Voice 37 gives format 1, render class 1 and direction 2.
    const int32_t format = v % 4;
    const int32_t render_class = (v / 4) % 4;
    const int32_t direction = (v / 16) % 4;  // 0 looped, 1 reverse, 2 one-shot, 3 looped with a start offset
    // One-shot voices vary by voice number (voice 37 gets 700 + 481 = 1181), while looped and
    // reverse ones stay between 2744 and 3000.
    const int32_t loop = direction == 2 ? 700 + 13 * v : direction == 3 ? 0 : wave_length - 64 * (v % 5);
    rig.set_wave(v, wave_words[format], loop, format, direction == 3 ? uint32_t(40 + v) : 0);
    tg.write_register(v, loop_length_hi_reg, uint16_t((direction == 1 ? 0x8000 : 0) | (v % 7) << 8));
    // v % 50 is at most 49, or 0x3100 once shifted, so it cannot reach the one-shot flag at
    // 0x4000. Voice 37 writes 0x6500.
    tg.write_register(v, start_offset_hi_reg, uint16_t((direction == 2 ? 0x4000 : 0) | (v % 50) << 8));
    // Format 3 packs two more selectors beside the top address bits. This has to come after
    // set_wave so that this word is the last one written. Voice 7 gives 0xC000 + 0x0800 + 5 =
    // 0xC805.
    if (format == 3) {
        tg.write_register(v, wave_address_hi_reg,
                          uint16_t(3 << 14 | (v / 4 % 6) << 11 | (v / 8 % 4) << 9 | (wave_words[3] >> 16)));
    }
    tg.write_register(v, attack_reg, uint16_t((40 + v % 80) << 8 | (v % 3 == 0 ? 0 : 0x80)));
    tg.write_register(v, decay1_reg, uint16_t((50 + v % 60) << 8 | 0x20));
    tg.write_register(v, decay2_reg, uint16_t((30 + v % 90) << 8 | 0x40));
    tg.write_register(v, release_reg, uint16_t((60 + v % 60) << 8 | (v % 32)));
    tg.write_register(v, lp_freq_reg, uint16_t(0x0100 * (1 + v % 7) | (v * 11) % 256));
    tg.write_register(v, lp_damping_reg, uint16_t((v % 32) << 11));
    tg.write_register(v, lfo_amp_depth_reg, uint16_t(v % 3 == 1 ? 60 : 0));
    // 1 + v % 60 is at most 60 and fits bits 8 to 13, and v % 128 fits bits 0 to 6, so the flags
    // at bits 14 and 7 stay independent. Voice 4 writes 0x0584.
    tg.write_register(v, lfo_reg, uint16_t((v % 2) << 14 | (1 + v % 60) << 8 | (v % 4 == 0 ? 0x80 : 0) | (v % 128)));
    // A register group whose class bit is clear is not written at all. The class depends on v
    // alone, so setting up a voice again cannot leave values from another class behind.
    if (render_class & 1) tg.write_register(v, hp_freq_reg, uint16_t(0x0010 + 0x100 * (v % 3)));
    if (render_class & 2) {
        tg.write_register(v, 18, 0x0800);
        tg.write_register(v, 19, 0x0400);
        tg.write_register(v, 20, 0x1C00);
        tg.write_register(v, 21, uint16_t(-0x0300));
        tg.write_register(v, 22, 0x0600);
        tg.write_register(v, 23, 0x1800);
    }
    // The pitch is a signed 14-bit value in two's complement. Voice 0 gives -8192, stored as
    // 0x2000, voice 63 gives 61, and at voice 126 the product passes 16384 and the pitch starts
    // again near the bottom.
    tg.write_register(v, pitch_reg, uint16_t(v * 131 % 16384 - 8192) & 0x3FFF);
    if (v % 5 == 0) {
        tg.write_register(v, glide_rate_reg, uint16_t((20 + v % 100) << 8));
        tg.write_register(v, glide_target_reg, uint16_t(v % 2 == 0 ? 2000 : -3000) & 0x3FFF);
    }
    tg.write_register(v, pan_reg, uint16_t((v % 16) << 8 | (15 - v % 16)));
    tg.write_register(v, send01_reg, uint16_t(v % 9 << 8 | v % 5));
    tg.write_register(v, send23_reg, uint16_t(v % 4 << 8 | v % 6));
    constexpr uint16_t routes[7][3] = {{0x4D00, 0x4800, 0x4400},
                                       {0x4000, 0x4000, 0x4000},
                                       {0x1000, 0x1000, 0x1000},
                                       {1, 1, 1},
                                       {2, 2, 2},
                                       {4, 4, 4},
                                       {0, 0, 0}};
    for (int32_t r = 0; r < 3; ++r) tg.write_register(v, output_select_regs + r, routes[v % 7][r]);
}

TEST(RenderChecksum, ToneGeneratorRendersTheSceneAsBuilt) {
    testing::tone_generator_rig rig;
    fill_waves(rig.waves());
    for (int32_t v = 0; v < tg_voice_count; ++v) {
        set_up_voice(rig, v);
        rig.key_on(v);
    }
    tone_generator& tg = rig.tg();
    mix_buses buses{};
    uint32_t checksum = 2166136261u;
    float peak = 0.0f;
    // One cycle is 155 frames, so 1400 blocks render 31000. The uneven sizes, down to a single
    // frame, also exercise starts at odd positions.
    constexpr int32_t block_sizes[] = {32, 7, 1, 32, 19, 32, 32};
    uint32_t clock = 0;
    for (int32_t block = 0; block < 1400; ++block) {
        const int32_t n = block_sizes[block % 7];
        if (block == 500) {
            // 0xDA00 has bit 15 set, which set_up_voice never does for this register.
            for (int32_t v = 0; v < tg_voice_count; v += 3)
                tg.write_register(v, release_reg, uint16_t(0x8000 | 90 << 8));
        }
        if (block == 900) {
            // Every second voice is set up and keyed again while the others sound on. Voices
            // divisible by 6 were also changed at block 500, and the setup replaces their release
            // word before the key-on.
            for (int32_t v = 0; v < tg_voice_count; v += 2) {
                set_up_voice(rig, v);
                rig.key_on(v);
            }
        }
        tg.render(n, clock, buses[0], buses[1]);
        clock += uint32_t(n);
        for (const bus_area& area : buses) {
            for (const auto& row : area.rows) {
                for (int32_t i = 0; i < n; ++i) {
                    checksum = hash_sample(checksum, row[size_t(i)]);
                    // A NaN leaves the peak unchanged, since the comparison inside max is then
                    // false, so it could show up only in the checksum.
                    peak = std::max(peak, std::fabs(row[size_t(i)]));
                }
            }
        }
    }
    // Guards against a checksum that merely confirms silence.
    EXPECT_GT(peak, 0.05f) << "the scene sounds";
    EXPECT_EQ(checksum, 0xada3ad9eu);
}

struct engine_case {
    const char* name;
    const testing::block_kinds& kinds;
    bool events;
    bool sounding_insertions;
    uint32_t checksum;
};

TEST(RenderChecksum, EngineRendersTheBusySceneAsBuilt) {
    const engine_case cases[] = {
        {"reset types", testing::reset_block_kinds, false, false, 0xdbdcfdddu},
        {"reset types with events", testing::reset_block_kinds, true, false, 0x854891e6u},
        {"heaviest kinds with events", testing::heaviest_block_kinds, true, false, 0x269b602du},
        {"sounding insertions, reset types with events", testing::reset_block_kinds, true, true, 0x087155b9u},
        {"sounding insertions, heaviest kinds with events", testing::heaviest_block_kinds, true, true, 0x24cd6a88u}};
    for (const engine_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::busy_effect_scene scene(c.kinds, c.sounding_insertions);
        uint32_t checksum = 2166136261u;
        for (int32_t call = 0; call < 600; ++call) {
            // Events come before calls 15, 31 and so on up to 591, numbered 0 to 36, so an event
            // already acts on the audio of its own call.
            if (c.events && call % 16 == 15) scene.event(call / 16);
            scene.render_call();
            checksum = scene.hash(checksum);
        }
        EXPECT_EQ(checksum, c.checksum);
    }
}

}  // namespace
}  // namespace smu2000
