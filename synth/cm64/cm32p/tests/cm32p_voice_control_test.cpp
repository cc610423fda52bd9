#include "synth/cm64/cm32p/controller/cm32p_voice_control.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"
#include "synth/cm64/cm32p/controller/cm32p_program_tables.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_parse_fixture.hpp"

namespace {

using Cm32pVoiceControl = cm32p_kit::ParseFixture;

TEST(Cm32pEnvelopeTables, LevelsAndRatesFollowTheirDefinitions) {
    struct Case {
        int index;
        int32_t level;
        int32_t rate;
    };
    // Levels: (16 + m) x 2^(e + 6) to a multiple of 8192. Rates: (8 + i mod 8) x 2^(i / 8 + 3) rising,
    // (16 - k mod 8) x 2^(14 - k / 8) falling from 128, 256 - i from 248, frozen at 0 and 255.
    const Case cases[] = {{0, 0, 0},
                          {1, 0, 72},
                          {47, 0, 3840},
                          {48, 8192, 4096},
                          {63, 8192, 15360},
                          {127, 253952, 3932160},
                          {128, 262144, 262144},
                          {247, 48234496, 9},
                          {248, 50331648, 8},
                          {254, 62914560, 2},
                          {255, 65011712, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(cm32p_level_table()[size_t(c.index)], c.level);
        EXPECT_EQ(cm32p_rate_table()[size_t(c.index)], c.rate);
    }
}

TEST(Cm32pEnvelopeTables, LevelBytesInvertTheLevelTable) {
    // Exact from 112 up, where the table's rounding to 8192 loses nothing.
    for (int i = 112; i < 256; ++i) EXPECT_EQ(cm32p_level_byte(cm32p_level_table()[size_t(i)]), i) << i;
    EXPECT_EQ(cm32p_level_byte(8192), 48);
    EXPECT_EQ(cm32p_level_byte(63), 0);
    EXPECT_EQ(cm32p_level_byte(0x3C0), 15);
}

TEST_F(Cm32pVoiceControl, AnEnvelopeAlreadyAtItsTargetTakesOneSampleWhenKeyed) {
    Cm32pSound& sound = *part_.sound;
    Cm32pPcmGenerator& g = sound.generators[0];
    g.level[7] = cm32p_level_table()[200];
    g.key_on = 1u << 7;
    EXPECT_EQ(cm32p_sound_set_envelope(sound, 0, 7, 200, 30, true), 1);
    EXPECT_EQ(sound.watch_mask, uint64_t(1) << 7);
    EXPECT_EQ(cm32p_sound_set_envelope(sound, 0, 7, 200, 255, true), kCm32pNever);
    g.key_on = 0;
    EXPECT_EQ(cm32p_sound_set_envelope(sound, 0, 7, 200, 30, true), kCm32pNever);
    // Not at the target: the distance over the rate, rounded up.
    g.level[7] = 0;
    g.key_on = 1u << 7;
    EXPECT_EQ(cm32p_sound_set_envelope(sound, 0, 7, 64, 1, false), (8192 * 2 + 71) / 72);
}

TEST_F(Cm32pVoiceControl, WatchDecisionsFollowTheGeneratorFromAReset) {
    uint32_t x = 0;
    for (int k = 0; k < 500; ++k) {
        x = x * 1103515245u + 12345u;
        EXPECT_EQ(cm32p_watch_decision(state()), ((x >> 16) % 125) > 85) << k;
    }
}

TEST_F(Cm32pVoiceControl, AReleaseFromALowLevelGoesStraightToZeroAtRate144) {
    const std::array<uint8_t, 9> env{127, 127, 127, 64, 127, 64, 0, 64, 0};
    for (int32_t level : {1, 63, 0}) {
        const Cm32pSegment seg = cm32p_release_segment(state(), env, 60, 255, 0, level);
        EXPECT_EQ(seg.target, 0) << level;
        EXPECT_EQ(seg.rate, 144) << level;
    }
    // From full level the target steps 16 down the level bytes.
    EXPECT_EQ(cm32p_release_segment(state(), env, 60, 255, 0, cm32p_level_table()[255]).target, 239);
}

TEST_F(Cm32pVoiceControl, FullBendAtRange12RaisesTheWordByAnOctave) {
    feed({0x90, 60, 100});
    parse_all();
    const int v = newest_voice(0);
    state().bend_range[0] = 12;
    state().bend[0] = 8192;
    const int16_t centre = cm32p_pitch_modulation(state(), v);
    state().bend[0] = 16383;
    EXPECT_EQ(cm32p_pitch_modulation(state(), v) - centre, 3072);
    state().bend[0] = 0;
    EXPECT_EQ(cm32p_pitch_modulation(state(), v) - centre, -3072);
}

TEST_F(Cm32pVoiceControl, AModulationFadeOfZeroMeansTheFadeIsOver) {
    feed({0x90, 60, 100});
    parse_all();
    const int v = newest_voice(0);
    state().modulation[0] = 100;
    state().part_records[0][17] = 50;
    state().lfo_value[0] = 95;
    state().accumulated_ticks = 1;
    // A fade counter still running from an earlier fade, the part's fade now 0.
    state().part_records[0][16] = 0;
    state().voice_mod_state[size_t(v)][0] = 300;
    const int16_t faded = cm32p_pitch_modulation(state(), v);
    EXPECT_EQ(state().voice_mod_state[size_t(v)][0], 0);
    state().modulation[0] = 0;
    const int16_t none = cm32p_pitch_modulation(state(), v);
    // The full depth: LFO 95 x (50 x 100) >> 17.
    EXPECT_EQ(faded - none, (95 * 5000) >> 17);
}

TEST_F(Cm32pVoiceControl, AOneShotSampleIsForcedOffAtItsLoopWhileItsKeyIsHeld) {
    state().part_records[0][1] = cm32p_kit::kOneShotSample;
    cm32p_select_tone(state(), 0);
    feed({0x90, 60, 100});
    parse_all();
    const int v = newest_voice(0);
    ASSERT_EQ(state().voice_oneshot[size_t(v)], 1);
    // The modulation pass, run by the idle pass after each timer tick, looks at each voice's address; the key
    // is never let go.
    part_.controller->next_tick = clock().time + 20058;
    int blocks = 0;
    while (state().voice_state[size_t(v)] != kCm32pVoiceFree && blocks < 200) {
        cm32p_idle_pass(state(), clock());
        blocks = int(clock().time / 4000);
    }
    EXPECT_EQ(state().voice_state[size_t(v)], kCm32pVoiceFree);
    // It reaches its loop 1023 samples in, about 32 blocks after the note; the fade then takes a few more.
    EXPECT_GT(clock().time / 125, 1023u);
    EXPECT_LT(clock().time / 125, 1023u + 800u);
}

class StepWriteCounter : public Cm32pSoundObserver {
public:
    explicit StepWriteCounter(uint8_t step) : step_(step) {}
    void register_written(uint64_t, uint32_t, const Cm32pRegisterWrite& w) override {
        if (w.kind == kCm32pWriteStep && w.index == step_) {
            ++writes;
            last_level = uint8_t(w.value);
        }
    }
    void voices_ended(uint64_t, uint32_t, uint32_t) override {}
    int writes = 0;
    uint8_t last_level = 0;

private:
    uint8_t step_;
};

TEST_F(Cm32pVoiceControl, AMixLevelThreeAwayArrivesInThreeRampPassesOneWriteEach) {
    feed({0x90, 60, 100});
    parse_all();
    const int v = newest_voice(0);
    const uint8_t start = state().ramp_a[size_t(v)];
    state().ramp_a_target[size_t(v)] = uint8_t(start + 3);
    StepWriteCounter counter(cm32p_program_byte(state(), int64_t(cm32p_table::kLevelStepsA) + (v & 31)));
    part_.sound->observer = &counter;
    for (int pass = 1; pass <= 4; ++pass) {
        cm32p_ramp_pass(state(), clock());
        EXPECT_EQ(state().ramp_a[size_t(v)], uint8_t(start + std::min(pass, 3))) << pass;
        EXPECT_EQ(counter.writes, std::min(pass, 3)) << pass;
    }
    EXPECT_EQ(counter.last_level, uint8_t(start + 3));
    part_.sound->observer = nullptr;
}

TEST_F(Cm32pVoiceControl, VolumeAndExpressionReachTheVoicesThroughTheirRamps) {
    feed({0x90, 60, 100});
    parse_all();
    const int v = newest_voice(0);
    const uint8_t before = state().ramp_a_target[size_t(v)];
    feed({0xB0, 7, 64});  // volume 64 of 127
    parse_all();
    const uint8_t after = state().ramp_a_target[size_t(v)];
    EXPECT_LT(after, before);
    EXPECT_EQ(state().ramp_a[size_t(v)], before);  // not there yet
    for (int pass = 0; pass < 300 && state().ramp_a[size_t(v)] != after; ++pass) cm32p_ramp_pass(state(), clock());
    EXPECT_EQ(state().ramp_a[size_t(v)], after);
    feed({0xB0, 11, 0});  // expression 0: silence
    parse_all();
    EXPECT_EQ(state().ramp_a_target[size_t(v)], 0);
}

}  // namespace

namespace {

TEST_F(Cm32pVoiceControl, PanMovesTheTwoMixLevelsApart) {
    feed({0x90, 60, 100});
    parse_all();
    const int v = newest_voice(0);
    EXPECT_EQ(state().ramp_a_target[size_t(v)], state().ramp_b_target[size_t(v)]);  // centre
    feed({0xB0, 10, 0});                                                            // hard to the first side
    parse_all();
    EXPECT_GT(state().ramp_a_target[size_t(v)], 2 * state().ramp_b_target[size_t(v)]);
    feed({0xB0, 10, 127});
    parse_all();
    EXPECT_LT(2 * state().ramp_a_target[size_t(v)], state().ramp_b_target[size_t(v)]);
}

TEST_F(Cm32pVoiceControl, VibratoSwingsThePitchAroundTheNote) {
    // LFO rate value 1 (speed 1024) moves the LFO by one of its +-96 steps per tick; depth 255, no delay or fade.
    roms.program.byte(cm32p_table::kLfoRates + 3, 4);
    for (int p = 0; p < 6; ++p) {
        roms.program.part_record(p, 12, 1);
        roms.program.part_record(p, 15, 255);
    }
    build();
    part_.controller->next_tick = clock().time + 20058;
    feed({0x90, 72, 100});  // an octave over the root: pitch register 32768
    parse_all();
    const int v = newest_voice(0);
    uint16_t low = 0xFFFF, high = 0;
    for (int pass = 0; pass < 4000; ++pass) {
        cm32p_idle_pass(state(), clock());
        const uint16_t pitch = part_.sound->generators[size_t(v >> 5)].pitch[size_t(v & 31)];
        low = std::min(low, pitch);
        high = std::max(high, pitch);
    }
    // The LFO's +-95 times depth 255 >> 10 is 23 of the 256 steps of a semitone each way: 32768 x 2^(23 / 3072)
    // is 170 above the rest and about as far below.
    EXPECT_LT(low, 32768);
    EXPECT_GT(high, 32768);
    EXPECT_NEAR(high - low, 340, 20);
}

}  // namespace
