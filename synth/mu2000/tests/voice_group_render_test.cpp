// Voice rendering: which voices sound, the filter chains of the render classes, bus mixing and retiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "synth/mu2000/tests/kit/tone_generator_rig.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {
namespace {

using testing::tone_generator_rig;

// A voice on its own looped sine cycle of n samples.
void sine_voice(tone_generator_rig& rig, int32_t voice, int32_t n = 64) {
    const auto word = uint32_t(0x10000 + 0x1000 * voice);
    rig.waves().put_16bit(word, testing::sine_cycle(n, 20000));
    rig.set_wave(voice, word, n, 0);
    rig.set_plain_envelope(voice);
    rig.route_to_all_buses(voice);
}

bool in_mask(const std::array<uint64_t, 2>& mask, int32_t v) {
    return (mask[size_t(v / 64)] >> (v % 64)) & 1;
}

TEST(VoiceRender, WithoutVoicesOnlyTheSubBlockIsCleared) {
    tone_generator_rig rig;
    mix_buses buses;
    for (auto& area : buses) {
        for (auto& row : area.rows) row.fill(3.0f);
    }
    rig.tg().render(5, 0, buses[0], buses[1]);
    for (auto& area : buses) {
        for (auto& row : area.rows) {
            for (size_t i = 0; i < 32; ++i) ASSERT_EQ(row[i], i < 5 ? 0.0f : 3.0f);
        }
    }
}

TEST(VoiceRender, VoicesOfTheTwoGroupsLandInTheirOwnArea) {
    tone_generator_rig rig;
    sine_voice(rig, 3);
    sine_voice(rig, 70);
    rig.key_on(3);
    rig.render(64);
    double area0 = 0, area1 = 0;
    for (size_t i = 0; i < 32; ++i) area0 += std::fabs(rig.buses()[0].rows[6][i]);
    for (size_t i = 0; i < 32; ++i) area1 += std::fabs(rig.buses()[1].rows[6][i]);
    EXPECT_GT(area0, 0.0);
    EXPECT_EQ(area1, 0.0);
    tone_generator_rig both;
    sine_voice(both, 3);
    sine_voice(both, 70);
    both.key_on(3);
    both.key_on(70);
    both.render(64);
    for (size_t row = 0; row < 8; ++row) {
        EXPECT_EQ(both.buses()[0].rows[row], both.buses()[1].rows[row]) << "same wave and sends, separate areas";
    }
    EXPECT_NE(both.buses()[0].rows[0][20], 0.0f);
}

TEST(VoiceRender, OutputModeZeroRendersButSendsNothing) {
    tone_generator_rig rig;
    sine_voice(rig, 0);
    rig.tg().write_register(0, output_select_regs, 0);
    rig.key_on(0);
    const auto out = rig.render(96);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(in_mask(rig.tg().render_mask(), 0));
    EXPECT_NE(rig.tg().voice_out(0)[10], 0.0f);
    EXPECT_EQ(rig.tg().voice(0).eg_stage, 2) << "the envelope ran";
}

TEST(VoiceRender, AReleasedVoiceStillGlidingStaysActiveUnmixedUntilItsGlideArrives) {
    tone_generator_rig rig;
    sine_voice(rig, 1);
    rig.key_on(1);
    rig.render(32);
    rig.tg().write_register(1, release_reg, 0xFF00);  // stage 3 at once, key_off at rate 127... then silent
    rig.tg().voice(1).eg_level = eg_silent;
    rig.tg().write_register(1, glide_rate_reg, 127 << 8);
    rig.tg().write_register(1, glide_target_reg, 1000);  // 18 frames from clock 32, as from clock 0
    rig.render(8);
    EXPECT_TRUE(in_mask(rig.tg().active_mask(), 1));
    EXPECT_FALSE(in_mask(rig.tg().render_mask(), 1));
    EXPECT_FALSE(rig.tg().voice_register_settled(1));
    const auto out = rig.render(8);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(in_mask(rig.tg().active_mask(), 1));
    rig.render(1);
    EXPECT_FALSE(rig.tg().voice_register_settled(1));
    rig.render(1);  // the 18th frame: the glide arrives and the voice retires
    EXPECT_TRUE(rig.tg().voice_register_settled(1));
    EXPECT_FALSE(in_mask(rig.tg().active_mask(), 1));
}

// A voice leaves the active voices in the sub-block in which it falls silent with its glide settled, whether it was
// released while it sounded steady or while it was still planned in full; the voices left sounding steady stay.
TEST(VoiceRender, AVoiceRetiresInTheSubBlockItFallsSilent) {
    tone_generator_rig rig;
    for (int32_t v = 0; v < 6; ++v) {
        sine_voice(rig, v);
        rig.key_on(v);
    }
    rig.render(64);
    // Released after sounding steady at the fastest rate and at slower ones, and during its attack; voice 5 also
    // glides.
    rig.tg().write_register(1, release_reg, 0xFF00);
    rig.tg().write_register(2, release_reg, 0xE800);
    rig.tg().write_register(5, release_reg, 0xF000);
    rig.tg().write_register(5, glide_rate_reg, 100 << 8);
    rig.tg().write_register(5, glide_target_reg, 2000);
    rig.tg().write_register(4, attack_reg, 0x10FF);
    rig.key_on(4);
    constexpr std::array<int32_t, 5> lengths = {1, 32, 7, 32, 19};
    std::array<int32_t, 6> retired_at{-1, -1, -1, -1, -1, -1};
    for (int32_t block = 0; block < 400; ++block) {
        if (block == 20) rig.tg().write_register(4, release_reg, 0xE000);
        rig.render(lengths[size_t(block) % lengths.size()]);
        for (int32_t v = 0; v < 6; ++v) {
            const bool silent = !rig.tg().voice_active(v) && rig.tg().voice_register_settled(v);
            ASSERT_EQ(in_mask(rig.tg().active_mask(), v), !silent) << "voice " << v << " sub-block " << block;
            if (silent && retired_at[size_t(v)] < 0) retired_at[size_t(v)] = block;
        }
    }
    for (const int32_t v : {1, 2, 4, 5}) EXPECT_GE(retired_at[size_t(v)], 0) << "voice " << v << " fell silent";
    for (const int32_t v : {0, 3}) {
        EXPECT_TRUE(in_mask(rig.tg().active_mask(), v)) << "voice " << v;
        EXPECT_TRUE(rig.tg().voice(v).steady) << "voice " << v;
    }
}

TEST(VoiceRender, AVoiceSwitchedToSectionsContinuesFromItsLastFilterOutput) {
    // Section 0: s0 = y + x1 / 2 (a0 0x2000, a1 0x1000, b1 0); on a slow sine the first frame after the switch
    // is about 1.5 times the last before it only when x1 holds that last output.
    tone_generator_rig rig;
    sine_voice(rig, 0, 4096);
    rig.key_on(0);
    rig.render(1000);
    const float before = rig.tg().voice_out(0)[size_t(1000 % 32 - 1)];
    rig.tg().write_register(0, 18, 0x1000);
    rig.tg().write_register(0, 19, 0);
    rig.tg().write_register(0, 20, 0x2000);
    rig.render(1);
    const float after = rig.tg().voice_out(0)[0];
    EXPECT_NEAR(after / before, 1.5, 0.02);
}

TEST(VoiceRender, ALowPassOutputBeyondHalfIsClampedBeforeTheGain) {
    // A resonant low-pass (damping 0.1) driven by a square at its resonance rings far past the input.
    tone_generator_rig rig;
    std::vector<int16_t> square(64);
    for (size_t i = 0; i < 64; ++i) square[i] = i < 32 ? 32767 : -32768;
    rig.waves().put_16bit(0x2000, square);
    rig.set_wave(0, 0x2000, 64, 0);
    rig.set_plain_envelope(0);
    rig.route_to_all_buses(0);
    rig.tg().write_register(0, lp_damping_reg, 31 << 11);
    rig.tg().write_register(0, lp_freq_reg, 0x02FF);  // (255 + 257) << 2 / 65536 = 1/32: about 220 Hz
    // The Chamberlin filter resonates at 44100 / pi x asin(1/64) = 219.3 Hz; 689.06 Hz x 2^(-1693 / 1024) = 219.0.
    rig.tg().write_register(0, pitch_reg, uint16_t(-1693 & 0x3FFF));
    rig.key_on(0);
    const auto out = rig.render(44100);
    const float peak = *std::max_element(out.begin(), out.end());
    EXPECT_EQ(peak, 0.5f);
}

// Voice v of a crowd: its own wave and pitch, every third with the high-pass, every fourth with sections.
void crowd_voice(tone_generator_rig& rig, int32_t v) {
    sine_voice(rig, v, 64 + 8 * v);
    tone_generator& tg = rig.tg();
    tg.write_register(v, pitch_reg, uint16_t(100 * v));
    if (v % 3 == 0) tg.write_register(v, hp_freq_reg, 0x0110);
    if (v % 4 == 0) {
        tg.write_register(v, 18, 0x0800);
        tg.write_register(v, 19, 0x0400);
        tg.write_register(v, 20, 0x1C00);
    }
    rig.key_on(v);
}

// Voices are filtered in groups of four, up to four groups of a class side by side, and planned in batches of eight
// groups: a group short of four voices, a batch filtered in two parts, a class of more than one batch and classes of
// every size give each voice what it gives alone.
TEST(VoiceRender, GroupsAndBatchesGiveTheSameResultAsVoicesAlone) {
    for (const int32_t count : {5, 21, 40}) {
        SCOPED_TRACE(count);
        const auto voices = size_t(count);
        std::vector<std::array<float, 32>> together(voices), alone(voices);
        {
            tone_generator_rig rig;
            for (int32_t v = 0; v < count; ++v) crowd_voice(rig, v);
            rig.render(96);
            for (int32_t v = 0; v < count; ++v) together[size_t(v)] = rig.tg().voice_out(v);
        }
        for (int32_t v = 0; v < count; ++v) {
            tone_generator_rig rig;
            crowd_voice(rig, v);
            rig.render(96);
            alone[size_t(v)] = rig.tg().voice_out(v);
        }
        for (int32_t v = 0; v < count; ++v) {
            EXPECT_EQ(together[size_t(v)], alone[size_t(v)]) << v;
            EXPECT_NE(alone[size_t(v)][20], 0.0f) << v;
        }
    }
}

// A render looks for idle voices only among those that the last one could have left idle and those planned in full
// since: against every active voice looked at, the voices rendered are the same through releases, retires, key-ons
// of retired and of idle gliding voices, a key-off written to a steady voice and a voice planned between renders.
TEST(VoiceRender, TheVoicesRenderedAreTheActiveOnesNotIdle) {
    tone_generator_rig rig;
    tone_generator& tg = rig.tg();
    for (int32_t v = 0; v < 8; ++v) {
        sine_voice(rig, v);
        rig.key_on(v);
    }
    sine_voice(rig, 70);
    rig.key_on(70);
    constexpr std::array<int32_t, 5> lengths = {32, 7, 32, 1, 19};
    group_buffer buffer{};
    uint32_t clock = 0;
    int32_t idle_active = 0;
    for (int32_t block = 0; block < 120; ++block) {
        SCOPED_TRACE(::testing::Message() << "sub-block " << block);
        const int32_t n = lengths[size_t(block) % lengths.size()];
        if (block == 10) {
            tg.write_register(1, release_reg, 0xFF00);
            tg.write_register(2, release_reg, 0xE800);
            tg.write_register(70, release_reg, 0xFF00);
        }
        if (block == 12) {
            tg.write_register(3, release_reg, 0xFF00);
            tg.write_register(3, glide_rate_reg, 100 << 8);
            tg.write_register(3, glide_target_reg, 3000);
        }
        if (block == 30) rig.key_on(1);
        if (block == 35) rig.key_on(3);
        if (block == 40) tg.write_register(5, release_reg, 0xE000);  // a key-off written to a steady voice
        if (block == 50) tg.write_register(4, release_reg, 0xFF00);
        if (block == 55) {
            // Released and planned between renders until it falls silent.
            tg.write_register(6, release_reg, 0xFF00);
            for (int32_t k = 0; k < 8; ++k) clock += uint32_t(tg.control_voice(6, 32, clock, 0, buffer));
            EXPECT_FALSE(tg.voice_active(6));
        }
        if (block == 60) rig.key_on(70);
        std::array<uint64_t, 2> expected{};
        for (int32_t v = 0; v < tg_voice_count; ++v) {
            const tg_voice& x = tg.voice(v);
            const bool idle = x.eg_level == eg_silent && x.eg_stage == 3;
            idle_active += in_mask(tg.active_mask(), v) && idle;
            if (in_mask(tg.active_mask(), v) && !idle) expected[size_t(v / 64)] |= uint64_t{1} << (v % 64);
        }
        mix_buses buses{};
        tg.render(n, clock, buses[0], buses[1]);
        clock += uint32_t(n);
        ASSERT_EQ(tg.render_mask(), expected);
        if (block == 30 || block == 35 || block == 60) {
            EXPECT_TRUE(in_mask(tg.render_mask(), block == 35 ? 3 : block == 30 ? 1 : 70)) << "keyed on again";
        }
    }
    EXPECT_GT(idle_active, 0) << "a voice idle while it glides";
    EXPECT_TRUE(in_mask(tg.render_mask(), 0));
    for (const int32_t v : {2, 4, 6}) EXPECT_FALSE(in_mask(tg.active_mask(), v)) << v;
}

// A sub-block of n frames rendered by the generator and by its copy made just before it, which lists its voices
// afresh: every bus row must be bit for bit the same.
void render_beside_a_fresh_copy(tone_generator& tg, tone_generator& listed_afresh, int32_t n, uint32_t clock,
                                mix_buses& kept, mix_buses& fresh) {
    tg.render(n, clock, kept[0], kept[1]);
    listed_afresh.render(n, clock, fresh[0], fresh[1]);
    for (size_t area = 0; area < 2; ++area) {
        for (size_t row = 0; row < bus_rows; ++row) {
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(kept[area].rows[row][size_t(i)], fresh[area].rows[row][size_t(i)])
                    << "area " << area << " row " << row << " frame " << i;
            }
        }
    }
}

// The class lists are kept from sub-block to sub-block while the same voices render in the same classes. Against a
// copy of the generator made before each sub-block, which lists its voices afresh, the buses and the voices' outputs
// stay bit for bit the same while voices change class, write a filter register that keeps it, start and fall silent.
TEST(VoiceRender, KeptClassListsRenderAsListsMadeAfresh) {
    tone_generator_rig rig;
    tone_generator& tg = rig.tg();
    for (int32_t v = 0; v < 40; ++v) crowd_voice(rig, v);
    for (int32_t v = 64; v < 75; ++v) crowd_voice(rig, v);
    struct change {
        int32_t block, voice, reg;
        uint16_t value;
    };
    // A register of -1 starts the voice as one of the crowd.
    const std::array<change, 13> changes = {{
        {3, 1, hp_freq_reg, 0x0110},  // class 0 to 1
        {6, 3, hp_freq_reg, 0x0180},  // the high-pass stays on: class 1 kept
        {9, 8, 18, 0},                // sections back to identity: class 2 to 0
        {9, 8, 19, 0},
        {9, 8, 20, 0x2000},
        {12, 6, hp_freq_reg, 0},       // the high-pass off: class 1 to 0
        {15, 50, -1, 0},               // a new voice in the first half
        {15, 100, -1, 0},              // and in the second
        {18, 2, release_reg, 0xFF00},  // falling silent
        {18, 70, release_reg, 0xFF00},
        {21, 13, 18, 0x0800},  // sections on: class 1 to 3, in a batch of their own
        {24, 41, -1, 0},
        {27, 0, lp_freq_reg, 0x0300},  // a low-pass: class kept
    }};
    constexpr std::array<int32_t, 5> lengths = {32, 7, 32, 1, 29};
    mix_buses kept{}, fresh{};
    uint32_t clock = 0;
    for (int32_t block = 0; block < 60; ++block) {
        SCOPED_TRACE(::testing::Message() << "sub-block " << block);
        for (const change& c : changes) {
            if (c.block != block) continue;
            if (c.reg < 0) {
                crowd_voice(rig, c.voice);
            } else {
                tg.write_register(c.voice, c.reg, c.value);
            }
        }
        const int32_t n = lengths[size_t(block) % lengths.size()];
        tone_generator listed_afresh = tg;
        ASSERT_NO_FATAL_FAILURE(render_beside_a_fresh_copy(tg, listed_afresh, n, clock, kept, fresh));
        clock += uint32_t(n);
        for (int32_t v = 0; v < tg_voice_count; ++v) ASSERT_EQ(tg.voice_out(v), listed_afresh.voice_out(v)) << v;
        ASSERT_EQ(tg.render_mask(), listed_afresh.render_mask());
    }
    EXPECT_FALSE(in_mask(tg.render_mask(), 2)) << "a released voice fell silent";
    EXPECT_TRUE(in_mask(tg.render_mask(), 100)) << "a started voice renders";
}

// The mix's row lists are kept from sub-block to sub-block: only the rows of a voice that starts or stops rendering
// or whose sends change are brought up to date, in place where few voices come or go. Against a copy of the generator
// made before each sub-block, which lists every row afresh, the buses stay bit for bit the same while voices move
// between buses, change their pans and sends, send nowhere, start and fall silent, in both halves of the voices.
TEST(VoiceRender, KeptMixRowsMixAsRowsListedAfresh) {
    tone_generator_rig rig;
    tone_generator& tg = rig.tg();
    for (int32_t v = 0; v < 30; ++v) crowd_voice(rig, v);
    for (int32_t v = 64; v < 90; ++v) crowd_voice(rig, v);
    const auto send_to_one_bus = [&tg](int32_t v, uint16_t select) {
        for (int32_t r = 0; r < 3; ++r) tg.write_register(v, output_select_regs + r, select);
    };
    // Voices alone on buses 3 to 7, whose rows no other voice's change touches.
    const std::array<uint16_t, 5> one_bus_selects = {0x4000, 0x1000, 1, 2, 4};
    for (size_t k = 0; k < one_bus_selects.size(); ++k) {
        send_to_one_bus(int32_t(20 + k), one_bus_selects[k]);
        send_to_one_bus(int32_t(80 + k), one_bus_selects[k]);
    }
    struct change {
        int32_t block, voice, reg;
        uint16_t value;
    };
    // A register of -1 starts the voice as one of the crowd, of -2 sends it to one bus by that select value.
    const std::array<change, 28> changes = {{
        {2, 3, pan_reg, 0x1000},              // a pan on buses 0-3
        {4, 21, pan_reg, 0x0030},             // a pan on bus 4 alone
        {6, 70, send01_reg, 0xFF00},          // bus 0 off
        {8, 5, -2, 0x4000},                   // from buses 0-3 to bus 3
        {8, 83, -2, 0},                       // sends nowhere
        {10, 40, -1, 0},                      // a new voice sending to buses 0-3
        {12, 22, release_reg, 0xFF00},        // the voice alone on bus 5 falls silent
        {14, 100, -1, 0},                     // a new voice in the second half
        {14, 100, -2, 2},                     // moved to bus 6 before it renders
        {16, 84, release_reg, 0xFF00},        // the second half's voice alone on bus 7 falls silent
        {18, 5, output_select_regs, 0x4D00},  // back to buses 0-3, through incomplete selects
        {18, 5, output_select_regs + 1, 0x4800},
        {18, 5, output_select_regs + 2, 0x4400},
        {20, 9, send23_reg, 0x0020},  // buses 2 and 3 two halvings
        {22, 23, pan_reg, 0x0010},    // bus 6's voice
        {24, 83, -2, 0x1000},         // from nowhere to bus 4
        {26, 50, -1, 0},
        {28, 64, release_reg, 0xFF00},
        {30, 51, -1, 0},  // more voices starting together than the lists take one by one
        {30, 52, -1, 0},
        {30, 53, -1, 0},
        {30, 54, -1, 0},
        {30, 55, -1, 0},
        {30, 56, -1, 0},
        {32, 101, -1, 0},  // a few starting together while others stop
        {32, 102, -1, 0},
        {32, 65, release_reg, 0xFF00},
        {32, 66, release_reg, 0xFF00},
    }};
    constexpr std::array<int32_t, 4> lengths = {32, 9, 1, 23};
    mix_buses kept{}, fresh{};
    uint32_t clock = 0;
    for (int32_t block = 0; block < 50; ++block) {
        SCOPED_TRACE(::testing::Message() << "sub-block " << block);
        for (const change& c : changes) {
            if (c.block != block) continue;
            if (c.reg == -1) {
                crowd_voice(rig, c.voice);
            } else if (c.reg == -2) {
                send_to_one_bus(c.voice, c.value);
            } else {
                tg.write_register(c.voice, c.reg, c.value);
            }
        }
        const int32_t n = lengths[size_t(block) % lengths.size()];
        tone_generator listed_afresh = tg;
        ASSERT_NO_FATAL_FAILURE(render_beside_a_fresh_copy(tg, listed_afresh, n, clock, kept, fresh));
        clock += uint32_t(n);
    }
    // The changes reached the buses: bus 5 (row 10) fell silent in the first half and bus 7 (row 14) in the second,
    // where bus 6 (row 12) sounds from voice 100 alone.
    const auto peak = [](const bus_area& area, size_t row) {
        float p = 0.0f;
        for (const float x : area.rows[row]) p = std::max(p, std::fabs(x));
        return p;
    };
    EXPECT_EQ(peak(kept[0], 10), 0.0f);
    EXPECT_EQ(peak(kept[1], 14), 0.0f);
    EXPECT_GT(peak(kept[1], 12), 0.0f);
}

struct send_change {
    const char* name;
    int32_t reg;
    uint16_t value;
    std::array<float, 4> row_gains;  // rows 0-3 (buses 0 and 1, left and right) after the write
};

// A pan, send or output write while a voice sounds changes its rows from the next sub-block on, the sub-block
// before it mixed as it was.
TEST(VoiceRender, ASendOrPanWrittenWhileAVoiceSoundsTakesEffectAtTheNextSubBlock) {
    const send_change cases[] = {{"left pan one halving", pan_reg, 0x1000, {0.5f, 1.0f, 0.5f, 1.0f}},
                                 {"bus 0 send off", send01_reg, 0xFF00, {0.0f, 0.0f, 1.0f, 1.0f}},
                                 {"bus 1 send two halvings", send01_reg, 0x0020, {1.0f, 1.0f, 0.25f, 0.25f}},
                                 {"output off", output_select_regs, 0, {0.0f, 0.0f, 0.0f, 0.0f}}};
    for (const send_change& c : cases) {
        SCOPED_TRACE(c.name);
        tone_generator_rig changed, kept;
        for (tone_generator_rig* rig : {&changed, &kept}) {
            sine_voice(*rig, 5);
            sine_voice(*rig, 9);
            rig->key_on(5);
            rig->key_on(9);
            rig->render(64);
        }
        changed.tg().write_register(5, c.reg, c.value);
        changed.render(20);
        kept.render(20);
        for (size_t row = 0; row < 4; ++row) {
            SCOPED_TRACE(row);
            // Voice 9 keeps its sends: what voice 5 adds is the row less voice 9's share, half the unchanged row.
            for (size_t i = 0; i < 20; ++i) {
                const float both = kept.buses()[0].rows[row][i];
                EXPECT_FLOAT_EQ(changed.buses()[0].rows[row][i], both / 2 * (1.0f + c.row_gains[row]));
            }
            EXPECT_GT(std::fabs(kept.buses()[0].rows[row][10]), 0.01f);
        }
    }
}

TEST(VoiceRender, RandomRegistersAndKeyOnsReadOnlyInsideTheWaveMemory) {
    tone_generator_rig rig;
    std::mt19937 random(1234);
    for (int32_t round = 0; round < 200; ++round) {
        for (int32_t w = 0; w < 400; ++w) {
            rig.tg().write_register(int32_t(random() % 128), int32_t(random() % 32), uint16_t(random()));
        }
        rig.tg().key_on_voices(int32_t(random() % 2), (uint64_t(random()) << 32) | random());
        if (round % 7 == 0) rig.tg().voice(int32_t(random() % 128)).position = int64_t(random()) << 20;
        rig.render(int32_t(1 + random() % 96), int32_t(random() % 2), int32_t(random() % 16),
                   int32_t(1 + random() % 32));
    }
    SUCCEED();
}

}  // namespace
}  // namespace smu2000
