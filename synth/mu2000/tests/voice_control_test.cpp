// Voice control: the rate steps, glide, LFO, position stepping, envelope and gains, and the pitch a voice sounds at.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "synth/mu2000/tests/kit/tone_generator_rig.hpp"
#include "synth/mu2000/tone_generator/lfo_progression.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {
namespace {

using testing::tone_generator_rig;

TEST(RateStep, GlideRatesSpanTheirPatterns) {
    // Glide rate 127 (index 111): 63 per frame, 31 when the clock is a multiple of 8.
    for (uint32_t t = 0; t < 16; ++t) EXPECT_EQ(rate_step(127 - 16, t), t % 8 == 0 ? 31 : 63) << t;
    // Glide rate 0 (index -16): one unit on every second multiple of 1024, nothing otherwise.
    int32_t moved = 0;
    for (uint32_t t = 0; t < 8 * 1024; ++t) {
        const int32_t step = rate_step(-16, t);
        if (t % 2048 == 0) {
            EXPECT_EQ(step, 1) << t;
        } else {
            EXPECT_EQ(step, 0) << t;
        }
        moved += step;
    }
    EXPECT_EQ(moved, 4);
    // Glide rate 8 (index -8): every 512 frames, pattern 0x5555 for index -8 mod 8 = 0.
    EXPECT_EQ(rate_step(-8, 512), 0);
    EXPECT_EQ(rate_step(-8, 1024), 1);
    EXPECT_EQ(rate_step(-8, 1025), 0);
    EXPECT_EQ(rate_step(120, 3), 127);
    EXPECT_EQ(rate_step(71, 1), 1) << "mid rates step 1 on odd clocks";
}

TEST(LevelGain, HalvesEvery1024Steps) {
    EXPECT_EQ(level_gain(0), 1.0f);
    EXPECT_EQ(level_gain(1024), 0.5f);
    EXPECT_EQ(level_gain(512), 0.75f);
    EXPECT_EQ(level_gain(16382), (1.0f - 1022.0f / 2048.0f) / 32768.0f);
    EXPECT_EQ(level_gain(16383), 0.0f);
    EXPECT_EQ(level_gain(20000), 0.0f);
}

TEST(Glide, ArrivesInTheFramesTheRateGives) {
    // From 0 to 1000 at rate 127 from clock 0: 31 + 7 x 63 = 472 per eight frames; 944 after 16 frames, then 63.
    tone_generator_rig rig;
    tone_generator& tg = rig.tg();
    tg.write_register(0, glide_rate_reg, 127 << 8);
    tg.write_register(0, glide_target_reg, 1000);
    std::vector<int32_t> values(32);
    tg.step_glide(0, 32, 0, values.data());
    EXPECT_EQ(values[0], 31);
    EXPECT_EQ(values[7], 472);
    EXPECT_EQ(values[15], 944);
    EXPECT_EQ(values[16], 975) << "clock 16 is a multiple of 8";
    EXPECT_EQ(values[17], 1000);
    EXPECT_EQ(values[31], 1000);
    tg.write_register(0, glide_target_reg, uint16_t(-40 & 0x3FFF));
    tg.step_glide(0, 1, 3, values.data());
    EXPECT_EQ(values[0], 937);
}

// A voice on a looped sine cycle of n samples at pitch register `pitch`.
struct sine_voice {
    explicit sine_voice(int32_t n, uint16_t pitch, int32_t voice = 0) : voice(voice) {
        rig.waves().put_16bit(0x1000, testing::sine_cycle(n, 20000));
        rig.set_wave(voice, 0x1000, n, 0);
        rig.set_plain_envelope(voice);
        rig.route_to_all_buses(voice);
        rig.tg().write_register(voice, pitch_reg, pitch);
    }

    tone_generator_rig rig;
    int32_t voice;
};

TEST(VoicePitch, PitchRegisterSetsTheOctaves) {
    struct pitch_case {
        uint16_t reg;
        double ratio;
        int32_t frames;
    };
    const pitch_case cases[] = {{0, 1.0, 44100},
                                {1024, 2.0, 44100},
                                {512, 5792.0 / 4096.0, 44100},
                                {0x3C00, 0.5, 44100},
                                {0x2000, 1.0 / 256.0, 44100 * 40}};
    for (const pitch_case& c : cases) {
        SCOPED_TRACE(c.reg);
        sine_voice s(64, c.reg);
        s.rig.key_on(0);
        const auto out = s.rig.render(c.frames);
        const double expected = 44100.0 / 64.0 * c.ratio;
        EXPECT_NEAR(testing::rendered_frequency(out, 2000), expected, expected * 2e-4);
    }
}

TEST(VoicePitch, ATriangleLfoSweepsThePitchByItsDepth) {
    // Wide depth 127: ((4094 - 2048) x 127) >> 9 = 507 up and ((0 - 2048) x 127) >> 9 = -508 down, in 1/1024
    // octave; at rate 1 the LFO takes 2^18 frames for a cycle, so single periods show the sweep.
    sine_voice s(64, 0);
    s.rig.tg().write_register(0, lfo_reg, 0x4000 | 0x0100 | 0x80 | 127);
    s.rig.key_on(0);
    const auto out = s.rig.render(1 << 18);
    double highest = 0, lowest = 1e9;
    double previous = -1;
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i - 1] < 0 && out[i] >= 0) {
            const double t = double(i - 1) + out[i - 1] / (out[i - 1] - out[i]);
            if (previous >= 0) {
                highest = std::max(highest, 44100.0 / (t - previous));
                lowest = std::min(lowest, 44100.0 / (t - previous));
            }
            previous = t;
        }
    }
    const double base = 44100.0 / 64.0;
    EXPECT_NEAR(highest / base, std::exp2(507.0 / 1024.0), 0.01);
    EXPECT_NEAR(lowest / base, std::exp2(-508.0 / 1024.0), 0.01);
}

TEST(VoiceLfo, ThePhaseNeverRestsInTheSkippedWindow) {
    sine_voice s(64, 0);
    s.rig.key_on(0);
    s.rig.tg().voice(0).lfo_phase = 0x2000;
    s.rig.render(1);
    EXPECT_EQ(s.rig.tg().voice(0).lfo_phase, 0x2040);
    s.rig.render(40);
    EXPECT_EQ(s.rig.tg().voice(0).lfo_phase, 0x2040);
}

TEST(VoicePosition, AZeroLengthLoopWrapsEvery1024Samples) {
    tone_generator_rig rig;
    rig.set_wave(0, 0x2000, 0, 0);
    rig.set_plain_envelope(0);
    rig.key_on(0);
    rig.render(1025);  // -1 after key-on, then one sample per frame
    EXPECT_EQ(rig.tg().voice(0).position, 0);
    rig.render(1023);
    EXPECT_EQ(rig.tg().voice(0).position, 1023);
    rig.render(1);
    EXPECT_EQ(rig.tg().voice(0).position, 0);
}

TEST(VoicePosition, AShortLoopAtHighPitchStaysNearItsLoop) {
    // A one-sample loop at +7 octaves: each frame advances about 256 samples but wraps by one only. The position
    // runs on, far past any 32-bit range in a long note, and every read stays inside the wave memory.
    tone_generator_rig rig;
    rig.set_wave(0, 0x3000, 1, 0);
    rig.set_plain_envelope(0);
    rig.route_to_all_buses(0);
    rig.tg().write_register(0, pitch_reg, 0x1FFF);
    rig.key_on(0);
    rig.render(3200);
    EXPECT_GT(rig.tg().voice(0).position, 3200 * 200);
    rig.tg().voice(0).position = (int64_t{1} << 40);
    rig.render(64);
    EXPECT_GT(rig.tg().voice(0).position, int64_t{1} << 40);
}

TEST(VoiceEnvelope, AttackLevelZeroSoundsAtOnceWhileTheLevelCountsDown) {
    tone_generator_rig rig;
    tone_generator& tg = rig.tg();
    tg.write_register(0, attack_reg, 0x4000);  // rate 64, level 0
    tg.write_register(0, decay1_reg, 0x7F10);  // towards 0x400
    rig.key_on(0);
    group_buffer buffer;
    const int32_t d = tg.control_voice(0, 32, 0, 0, buffer);
    EXPECT_EQ(d, 32);
    for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(buffer.gain[0][size_t(i)], 1.0f) << i;
    EXPECT_LT(tg.voice(0).eg_level, 0x2000);
    EXPECT_GT(tg.voice(0).eg_level, 0);
    EXPECT_EQ(tg.voice(0).eg_stage, 0) << "decay 1 starts only when the attack reaches 0";
}

TEST(VoiceEnvelope, AReleaseWithoutKeyOffStepsAtFullRate) {
    tone_generator_rig rig;
    tone_generator& tg = rig.tg();
    tg.write_register(0, attack_reg, 0xFF00);
    rig.key_on(0);
    tg.write_register(0, release_reg, 0x8100);  // release at rate 1: hardly moves
    group_buffer buffer;
    tg.control_voice(0, 4, 0, 0, buffer);
    const int32_t held = tg.voice(0).eg_level;
    tg.write_register(0, release_reg, 0x0100);  // key_off cleared: 127 per frame
    tg.control_voice(0, 4, 1, 0, buffer);
    EXPECT_EQ(tg.voice(0).eg_level, std::min(held + 4 * 127, 0x3FFF));
}

TEST(VoiceEnvelope, AOneShotWaveHoldsItsLastValueAndReleasesFromItsEnd) {
    // Samples 1000, 2000, ... from the wave's first sample; one sample per frame. Key-on stands one before the
    // first sample, so the end (position 5 reaching the loop length) comes at frame 5.
    tone_generator_rig rig;
    tone_generator& tg = rig.tg();
    std::vector<int16_t> ramp;
    for (int32_t i = 1; i <= 16; ++i) ramp.push_back(int16_t(1000 * i));
    rig.waves().put_16bit(0x4000, ramp);
    rig.set_wave(0, 0x4000, 5, 0);
    tg.write_register(0, start_offset_hi_reg, 0x4000);  // one-shot
    rig.set_plain_envelope(0);
    rig.key_on(0);
    group_buffer buffer;
    EXPECT_EQ(tg.control_voice(0, 32, 0, 0, buffer), 32);
    const auto& s = buffer.sample[0];
    // Phase 0: frame j reads s1, the sample at position j, that is ramp[j] (position -1 + j + 1).
    for (int32_t j = 0; j <= 5; ++j) EXPECT_EQ(s[size_t(j)], float(1000 * (j + 1)) / 131072.0f) << j;
    for (int32_t j = 6; j < 32; ++j) EXPECT_EQ(s[size_t(j)], s[5]) << j;
    EXPECT_EQ(tg.voice(0).ended, 1);
    EXPECT_EQ(tg.voice(0).eg_stage, 3);
    EXPECT_EQ(tg.voice(0).release_rate, 127);
    // The attack fell 127 per frame in frames 0-4; from frame 5 the release rises 127 per frame, 27 steps.
    EXPECT_EQ(tg.voice(0).eg_level, 0x2000 - 5 * 127 + 27 * 127);
    tg.control_voice(0, 32, 32, 0, buffer);
    EXPECT_EQ(buffer.sample[0][0], s[5]) << "an ended wave keeps its held value";
}

// A steady voice (in its loop, envelope and gain holding, no glide) skips most of a sub-block's planning until a
// register write or key-on. Against a twin whose voices are kept from the steady path, and so are planned in full
// every sub-block, the buses and the voices' states stay bit for bit the same, also when a pitch, a loop length, a
// key-off, an LFO, a glide, an envelope level or a key-on comes mid-note.
// A voice of the steady-path twins: its loop, pitch, start (loop fraction and one-shot), loop word (reverse and
// tuning) and LFO registers.
struct twin_voice {
    int32_t loop_length;
    uint16_t pitch, start_hi, loop_hi, lfo;
};

// Both twins sound the voices from key-on on a 4096-sample sine.
template <size_t X_count>
void set_up_twins(std::array<tone_generator_rig, 2>& rigs, const std::array<twin_voice, X_count>& voices) {
    for (tone_generator_rig& rig : rigs) {
        rig.waves().put_16bit(0x1000, testing::sine_cycle(4096, 20000));
        for (size_t v = 0; v < voices.size(); ++v) {
            const auto voice = int32_t(v);
            rig.set_wave(voice, 0x1000, voices[v].loop_length, 0);
            rig.set_plain_envelope(voice);
            rig.route_to_all_buses(voice);
            rig.tg().write_register(voice, start_offset_hi_reg, voices[v].start_hi);
            rig.tg().write_register(voice, loop_length_hi_reg, voices[v].loop_hi);
            rig.tg().write_register(voice, pitch_reg, voices[v].pitch);
            rig.tg().write_register(voice, lfo_reg, voices[v].lfo);
            rig.key_on(voice);
        }
    }
}

// One sub-block of n frames on both twins, the first planned in full throughout: their buses bit for bit and the
// first voices' states the same.
void render_twins(std::array<tone_generator_rig, 2>& rigs, int32_t voices, int32_t n) {
    for (int32_t v = 0; v < voices; ++v) rigs[0].tg().voice(v).steady = 0;
    for (tone_generator_rig& rig : rigs) rig.render(n);
    for (size_t area = 0; area < 2; ++area) {
        for (size_t row = 0; row < 16; ++row) {
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(rigs[0].buses()[area].rows[row][size_t(i)], rigs[1].buses()[area].rows[row][size_t(i)])
                    << "area " << area << " row " << row << " frame " << i;
            }
        }
    }
    for (int32_t v = 0; v < voices; ++v) {
        const tg_voice& a = rigs[0].tg().voice(v);
        const tg_voice& b = rigs[1].tg().voice(v);
        ASSERT_EQ(a.position, b.position) << "voice " << v;
        ASSERT_EQ(a.fraction, b.fraction) << "voice " << v;
        ASSERT_EQ(a.eg_level, b.eg_level) << "voice " << v;
        ASSERT_EQ(a.eg_stage, b.eg_stage) << "voice " << v;
        ASSERT_EQ(a.lfo_phase, b.lfo_phase) << "voice " << v;
        ASSERT_EQ(a.ended, b.ended) << "voice " << v;
    }
}

TEST(VoiceSteady, ASteadyVoiceSoundsAsOnePlannedInFullEverySubBlock) {
    const std::array<twin_voice, 10> voices = {{
        {64, 0x0800, 0, 0, 0},                       // wraps every 16 frames
        {4096, 0x0000, 0, 0, 0},                     // far from its loop's end
        {1, 0x1FFF, 0, 0, 0},                        // a loop shorter than the step
        {3000, 0x0400, 0x4000, 0, 0},                // a one-shot wave that ends
        {64, 0x3C00, 0, 0, 0},                       // half a sample a frame
        {64, 0x0123, 0x2A00, 0, 0},                  // a wrap fraction
        {2000, 0x0200, 0, 0x8000, 0},                // reversed, ends
        {100, 0x0C00, 0x3F00, 0, 0},                 // wraps more than once a sub-block
        {64, 0x0300, 0, 0, 40 << 8 | 1 << 7 | 127},  // a wide saw LFO on its pitch
        {64, 0x3E00, 0, 0, 0x4000 | 1 << 8 | 3},     // a slow narrow triangle LFO on its pitch
    }};
    std::array<tone_generator_rig, 2> rigs;
    set_up_twins(rigs, voices);
    struct change {
        int32_t block, voice, reg;
        uint16_t value;
    };
    // The filter's, the sections', the pan's and the outputs' registers leave a steady voice steady.
    const std::array<change, 15> changes = {{
        {10, 0, pitch_reg, 0x0900},
        {15, 0, lp_freq_reg, 0x0480},
        {25, 8, hp_freq_reg, 0x0210},
        {35, 9, 20, 0x1800},
        {55, 1, pan_reg, 0x2000},
        {20, 1, loop_length_lo_reg, 50},
        {30, 4, release_reg, 0xB000},
        {40, 5, lfo_reg, 0x4000 | 5 << 8 | 30},
        {45, 0, lfo_reg, 0x4000 | 10 << 8},  // an LFO moving with no depth
        {50, 0, lfo_amp_depth_reg, 20},
        {60, 1, glide_rate_reg, 100 << 8},
        {61, 1, glide_target_reg, 300},
        {70, 2, decay2_reg, 0xFF40},
        {80, 4, -1, 0},  // key-on
        {90, 7, -1, 0},
    }};
    constexpr std::array<int32_t, 10> lengths = {7, 32, 13, 1, 29, 32, 17, 3, 32, 9};
    int32_t steady_blocks = 0;
    for (int32_t block = 0; block < 100; ++block) {
        SCOPED_TRACE(::testing::Message() << "sub-block " << block);
        for (const change& c : changes) {
            if (c.block != block) continue;
            for (tone_generator_rig& rig : rigs) {
                if (c.reg < 0) {
                    rig.key_on(c.voice);
                } else {
                    rig.tg().write_register(c.voice, c.reg, c.value);
                }
            }
        }
        if (block == 15) {
            EXPECT_TRUE(rigs[1].tg().voice(0).steady) << "a filter write keeps the voice steady";
        }
        for (size_t v = 0; v < voices.size(); ++v) steady_blocks += rigs[1].tg().voice(int32_t(v)).steady;
        const int32_t n = lengths[size_t(block) % lengths.size()];
        render_twins(rigs, int32_t(voices.size()), n);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Most of the voices' sub-blocks were steady in the twin that was left alone.
    EXPECT_GT(steady_blocks, 400);
}

// A steady voice whose LFO moves its pitch within the sub-block: over whole LFO cycles (slopes turning, the saw
// wrapping, sub-blocks spanning more pitches than are taken apart), with wraps mid-block, ends, a tuning and the
// pitch clamped at both ends of its range.
TEST(VoiceSteady, AVoiceWhoseLfoMovesItsPitchSoundsAsOnePlannedInFull) {
    constexpr uint16_t triangle = 0x4000, wide = 1 << 7;
    const std::array<twin_voice, 10> voices = {{
        {64, 0x0800, 0, 0, 64 << 8 | wide | 127},                   // the fastest wide saw: up to eight pitches
        {4096, 0x0000, 0, 0, 20 << 8 | wide | 100},                 // never wraps
        {64, 0x0300, 0, 0, triangle | 64 << 8 | wide | 127},        // the fastest wide triangle
        {100, 0x0C00, 0x2A00, 0, triangle | 33 << 8 | 40},          // a wrap fraction, wraps mid-block
        {3000, 0x0400, 0x4000, 0, 50 << 8 | 127},                   // one-shot: ends
        {2000, 0x0200, 0, 0x8000, triangle | 48 << 8 | wide | 90},  // reversed: ends
        {1, 0x1F00, 0, 0, 7 << 8 | wide | 127},                     // a loop shorter than the step
        {64, 0x1FF0, 0, 0x3F00, 61 << 8 | wide | 120},              // clamped at the highest pitch
        {64, 0x2010, 0, 0x4000, triangle | 60 << 8 | wide | 127},   // clamped at the lowest pitch
        {333, 0x0500, 0, 0x1A00, 9 << 8 | wide | 64},               // a tuning
    }};
    std::array<tone_generator_rig, 2> rigs;
    set_up_twins(rigs, voices);
    constexpr std::array<int32_t, 12> lengths = {7, 32, 13, 1, 29, 31, 17, 3, 32, 9, 5, 11};
    int32_t moving_blocks = 0;
    for (int32_t block = 0; block < 600; ++block) {
        SCOPED_TRACE(::testing::Message() << "sub-block " << block);
        if (block % 150 == 149) {
            for (tone_generator_rig& rig : rigs) {
                rig.key_on(4);
                rig.key_on(5);
            }
        }
        const int32_t n = lengths[size_t(block) % lengths.size()];
        for (size_t v = 0; v < voices.size(); ++v) {
            const tg_voice& x = rigs[1].tg().voice(int32_t(v));
            const lfo_pitch_shape shape{x.lfo_pitch_depth, x.lfo_pitch_wide ? 9 : 12, x.lfo_wave != 0};
            moving_blocks += x.steady && !lfo_steps_land(x.lfo_phase, x.lfo_rate, n) &&
                             !lfo_offset_holds(x.lfo_phase, x.lfo_rate, n, shape);
        }
        render_twins(rigs, int32_t(voices.size()), n);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Most of the steady voices' sub-blocks had the LFO move the pitch within them.
    EXPECT_GT(moving_blocks, 1500);
}

// A steady voice whose LFO steps land among the skipped values moves on past them as the walk does: with rates that
// divide 0x2000 and sub-blocks of 32 frames after a lead of 0, 1 or 2, the landing falls on a sub-block's last step,
// its last frame and the frame before it, as well as within it; the LFO on the pitch or on nothing.
TEST(VoiceSteady, AnLfoLandingAmongTheSkippedValuesSoundsAsOnePlannedInFull) {
    constexpr uint16_t triangle = 0x4000, wide = 1 << 7;
    const std::array<twin_voice, 8> voices = {{
        {64, 0x0800, 0, 0, 64 << 8 | wide | 127},
        {100, 0x0300, 0, 0, 32 << 8 | wide | 127},
        {4096, 0x0000, 0, 0, triangle | 16 << 8 | wide | 127},
        {64, 0x0C00, 0x2A00, 0, triangle | 64 << 8 | 90},
        {64, 0x0500, 0, 0, 8 << 8},
        {333, 0x0400, 0, 0x1A00, 64 << 8},
        {64, 0x1F00, 0, 0, 48 << 8 | wide | 127},
        {64, 0x0600, 0, 0, triangle | 40 << 8 | wide | 64},
    }};
    for (int32_t lead = 0; lead <= 2; ++lead) {
        SCOPED_TRACE(::testing::Message() << "lead " << lead);
        std::array<tone_generator_rig, 2> rigs;
        set_up_twins(rigs, voices);
        int32_t steady_landings = 0;
        for (int32_t block = 0; block < 200; ++block) {
            SCOPED_TRACE(::testing::Message() << "sub-block " << block);
            const int32_t n = block == 0 && lead > 0 ? lead : 32;
            for (size_t v = 0; v < voices.size(); ++v) {
                const tg_voice& x = rigs[1].tg().voice(int32_t(v));
                steady_landings += x.steady && lfo_steps_land(x.lfo_phase, x.lfo_rate, n);
            }
            render_twins(rigs, int32_t(voices.size()), n);
            if (::testing::Test::HasFatalFailure()) return;
        }
        EXPECT_GT(steady_landings, 20);
    }
}

// A steady voice's sub-blocks whose LFO steps stay among its quiet phases skip the LFO's look-ups; the rest find
// those phases anew. Through many LFO cycles (the phase wrapping into the cycle, passing the skipped values, leaving
// the phases that keep a pitch), both kinds sound as the voice planned in full, with or without a depth on the pitch
// and with wraps of the loop among them.
TEST(VoiceSteady, SubBlocksWithinAndBeyondTheQuietPhasesSoundAsOnePlannedInFull) {
    constexpr uint16_t triangle = 0x4000, wide = 1 << 7;
    const std::array<twin_voice, 8> voices = {{
        {4096, 0x0000, 0, 0, 63 << 8},                         // the fastest LFO, on nothing
        {4096, 0x0200, 0, 0, triangle | 1 << 8},               // the slowest, on nothing
        {4096, 0x0100, 0, 0, triangle | 1 << 8 | wide | 127},  // the slowest, each phase met: a pitch held to its end
        {64, 0x0800, 0, 0, triangle | 2 << 8 | 3},             // a slow narrow triangle; wraps every 16 frames
        {100, 0x0C00, 0x2A00, 0, 4 << 8 | 10},                 // a slow saw; a wrap fraction
        {64, 0x0300, 0, 0, 63 << 8 | wide | 127},              // moves the pitch nearly every sub-block
        {333, 0x0500, 0, 0x1A00, triangle | 20 << 8 | wide | 1},  // a tuning; a pitch held over long runs
        {3000, 0x0400, 0x4000, 0, 8 << 8 | 2},                    // one-shot: ends
    }};
    std::array<tone_generator_rig, 2> rigs;
    set_up_twins(rigs, voices);
    constexpr std::array<int32_t, 9> lengths = {32, 32, 7, 32, 29, 1, 32, 17, 32};
    int32_t quiet_blocks = 0, other_blocks = 0;
    for (int32_t block = 0; block < 2000; ++block) {
        SCOPED_TRACE(::testing::Message() << "sub-block " << block);
        if (block % 500 == 499) {
            for (tone_generator_rig& rig : rigs) rig.key_on(7);
        }
        const int32_t n = lengths[size_t(block) % lengths.size()];
        for (size_t v = 0; v < voices.size(); ++v) {
            const tg_voice& x = rigs[1].tg().voice(int32_t(v));
            if (!x.steady) continue;
            (x.lfo_phase + n * x.lfo_rate <= x.steady_quiet_end ? quiet_blocks : other_blocks) += 1;
        }
        render_twins(rigs, int32_t(voices.size()), n);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(quiet_blocks, 5000);
    EXPECT_GT(other_blocks, 1000);
}

// A sub-block in which the LFO moves a steady voice's pitch leaves the voice held at its last frame's pitch: the
// sub-blocks after it that keep that pitch are quiet ones at once, and the next that moves it by one steps at the
// held increment up to the held phases' end and at the next pitch's after it. Narrow LFOs of many rates, which move
// the pitch by one now and then, on the triangle and the saw (whose wrap into the cycle leaves a held phase behind
// the next one), with the loop wrapping among them; both twins sound the same.
TEST(VoiceSteady, TheSubBlocksAfterTheLfoMovesThePitchAreQuietAndSoundAsOnePlannedInFull) {
    constexpr uint16_t triangle = 0x4000, wide = 1 << 7;
    const std::array<twin_voice, 8> voices = {{
        {4096, 0x0000, 0, 0, triangle | 1 << 8 | 40},
        {4096, 0x0200, 0, 0, triangle | 13 << 8 | 40},
        {64, 0x0800, 0, 0, triangle | 27 << 8 | 40},        // wraps every 16 frames
        {100, 0x0C00, 0x2A00, 0, triangle | 40 << 8 | 40},  // a wrap fraction
        {4096, 0x0100, 0, 0, 21 << 8 | 40},
        {333, 0x0500, 0, 0x1A00, 63 << 8 | 9},  // a tuning; the saw wraps often
        {4096, 0x0300, 0, 0, triangle | 5 << 8 | wide | 3},
        {64, 0x0400, 0, 0, triangle | 48 << 8 | 127},
    }};
    std::array<tone_generator_rig, 2> rigs;
    set_up_twins(rigs, voices);
    constexpr std::array<int32_t, 5> lengths = {32, 32, 25, 32, 29};
    std::array<uint8_t, voices.size()> moved_last{};
    int32_t moved_blocks = 0, quiet_after_moved = 0, moved_from_held = 0;
    for (int32_t block = 0; block < 3000; ++block) {
        SCOPED_TRACE(::testing::Message() << "sub-block " << block);
        const int32_t n = lengths[size_t(block) % lengths.size()];
        for (size_t v = 0; v < voices.size(); ++v) {
            const tg_voice& x = rigs[1].tg().voice(int32_t(v));
            const lfo_pitch_shape shape{x.lfo_pitch_depth, x.lfo_pitch_wide ? 9 : 12, x.lfo_wave != 0};
            const bool quiet = x.steady && x.lfo_phase + n * x.lfo_rate <= x.steady_quiet_end;
            if (moved_last[v]) quiet_after_moved += quiet;
            moved_last[v] = x.steady && !quiet && !lfo_steps_land(x.lfo_phase, x.lfo_rate, n) &&
                            !lfo_offset_holds(x.lfo_phase, x.lfo_rate, n, shape);
            moved_blocks += moved_last[v];
            moved_from_held += moved_last[v] && x.lfo_phase >= x.steady_hold_from && x.lfo_phase <= x.steady_hold_end;
        }
        render_twins(rigs, int32_t(voices.size()), n);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(moved_blocks, 1000);
    // Many a pitch the LFO moved to holds through the next sub-block, and many a move starts from held phases.
    EXPECT_GT(quiet_after_moved, moved_blocks / 3);
    EXPECT_GT(moved_from_held, moved_blocks / 3);
}

// What a plan must hold for the finish, which a plan kept from an earlier sub-block or another voice must hold as a
// fresh one does.
void expect_same_plan(const voice_plan& kept, const voice_plan& fresh, int32_t n) {
    EXPECT_EQ(kept.steps.base, fresh.steps.base);
    EXPECT_EQ(kept.steps.any_wrapped, fresh.steps.any_wrapped);
    EXPECT_EQ(kept.steps.end_frame, fresh.steps.end_frame);
    EXPECT_EQ(kept.rendered, fresh.rendered);
    EXPECT_EQ(kept.was_ended, fresh.was_ended);
    EXPECT_EQ(kept.first_pass, fresh.first_pass);
    EXPECT_EQ(kept.steady_gain, fresh.steady_gain);
    EXPECT_EQ(kept.sounds_held, fresh.sounds_held);
    EXPECT_EQ(kept.ahead_count, fresh.ahead_count);
    EXPECT_EQ(kept.lfo_start, fresh.lfo_start);
    EXPECT_EQ(kept.phases_filled, fresh.phases_filled);
    if (fresh.steady_gain) {
        EXPECT_EQ(kept.held_gain, fresh.held_gain);
    }
    for (int32_t i = 0; i < n; ++i) {
        const auto f = size_t(i);
        EXPECT_EQ(kept.steps.offset[f], fresh.steps.offset[f]) << "frame " << i;
        EXPECT_EQ(kept.steps.phase[f], fresh.steps.phase[f]) << "frame " << i;
        EXPECT_EQ(kept.steps.wrapped[f], fresh.steps.wrapped[f]) << "frame " << i;
        if (fresh.phases_filled) {
            EXPECT_EQ(kept.phases[f + 1], fresh.phases[f + 1]) << "frame " << i;
        }
        if (!fresh.steady_gain && i < fresh.rendered) {
            EXPECT_EQ(kept.level[f], fresh.level[f]) << "frame " << i;
        }
    }
}

// One plan kept through sub-block after sub-block, taken by voice after voice: steady ones that wrap or not, whose
// LFO moves their pitch or not, one whose wave ends and one that glides. Against a copy of the generator planning
// into a fresh plan each time, the kept plan holds the same and the voice sounds the same.
TEST(VoiceSteady, APlanKeptAcrossSubBlocksAndVoicesHoldsWhatAFreshOneWould) {
    constexpr uint16_t triangle = 0x4000, wide = 1 << 7;
    const std::array<twin_voice, 6> voices = {{
        {64, 0x0800, 0, 0, 0},                                // wraps every 16 frames
        {4096, 0x0000, 0, 0, 0},                              // far from its loop's end
        {64, 0x0300, 0, 0, 64 << 8 | wide | 127},             // the LFO moves its pitch; wraps
        {100, 0x0C00, 0x2A00, 0, triangle | 33 << 8 | 40},    // a wrap fraction, wraps mid-block
        {3000, 0x0400, 0x4000, 0, 50 << 8 | 127},             // one-shot: ends
        {4096, 0x0100, 0, 0, triangle | 3 << 8 | wide | 20},  // glides
    }};
    tone_generator_rig rig;
    rig.waves().put_16bit(0x1000, testing::sine_cycle(4096, 20000));
    tone_generator& tg = rig.tg();
    for (size_t v = 0; v < voices.size(); ++v) {
        const auto voice = int32_t(v);
        rig.set_wave(voice, 0x1000, voices[v].loop_length, 0);
        rig.set_plain_envelope(voice);
        tg.write_register(voice, start_offset_hi_reg, voices[v].start_hi);
        tg.write_register(voice, loop_length_hi_reg, voices[v].loop_hi);
        tg.write_register(voice, pitch_reg, voices[v].pitch);
        tg.write_register(voice, lfo_reg, voices[v].lfo);
        rig.key_on(voice);
    }
    tg.write_register(5, glide_rate_reg, 40 << 8);
    // Runs of one voice, then voice after voice, so that the plan passes from steady sub-blocks to full ones both ways.
    constexpr std::array<int32_t, 16> order = {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 0, 4, 1, 5, 2, 3};
    constexpr std::array<int32_t, 7> lengths = {32, 32, 7, 32, 29, 1, 32};
    voice_plan kept{};
    group_buffer kept_out{}, fresh_out{};
    uint32_t clock = 0;
    int32_t steady_blocks = 0;
    for (int32_t block = 0; block < 800; ++block) {
        const int32_t voice = order[size_t(block) % order.size()];
        const int32_t n = lengths[size_t(block) % lengths.size()];
        SCOPED_TRACE(::testing::Message() << "sub-block " << block << " voice " << voice);
        if (block == 400) tg.write_register(5, glide_target_reg, 0x0300);
        tone_generator twin = tg;
        voice_plan fresh{};
        steady_blocks += tg.voice(voice).steady;
        twin.plan_voice(voice, n, clock, fresh);
        tg.plan_voice(voice, n, clock, kept);
        expect_same_plan(kept, fresh, n);
        const int32_t rendered = tg.finish_voice(voice, n, kept, 0, kept_out);
        ASSERT_EQ(rendered, twin.finish_voice(voice, n, fresh, 0, fresh_out));
        for (int32_t i = 0; i < rendered; ++i) ASSERT_EQ(kept_out.sample[0][size_t(i)], fresh_out.sample[0][size_t(i)]);
        clock += uint32_t(n);
        if (::testing::Test::HasFailure()) return;
    }
    // Most of the sub-blocks were steady ones.
    EXPECT_GT(steady_blocks, 500);
}

}  // namespace
}  // namespace smu2000
