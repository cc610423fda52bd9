/*
 * Follows pitch from the key to the playback step, by way of base pitch, modulation and the pitch
 * envelope, and measures the resulting tone once as rendered audio. Pitch is counted in
 * thousandths of a semitone, so key 60 is 60000 and an octave is 12000. A step of 0x4000 plays a
 * sample at its root, and each octave doubles or halves it. Pitches are kept in 24 bits, with
 * negative glides in two's complement, and out-of-range input is either limited or refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/generator/sc55_resampler.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"
#include "synth/sc55/tests/kit/sc55_wave_builder.hpp"
#include "synth/sc55/voices/sc55_pitch.hpp"

namespace {

using sc55test::ControllerRig;

class Sc55PitchTest : public testing::Test {
protected:
    Sc55PitchTables tables() {
        const Sc55Controller& c = rig_.controller();
        return {c.pitch_coarse, c.pitch_fine};
    }
    // The pitch is taken by value because sc55_pitch_step writes the new pitch back; here that
    // lands in the local copy. Offset 128 is neutral.
    uint16_t stepAt(uint32_t pitch, uint32_t root, uint8_t offset = 128) {
        return sc55_pitch_step(pitch, 0, root, offset, tables());
    }
    ControllerRig rig_;
};

TEST_F(Sc55PitchTest, StepsByOctave) {
    const uint32_t root = 60000;
    EXPECT_EQ(stepAt(root, root), 0x4000);
    EXPECT_EQ(stepAt(root + 12000, root), 0x8000);
    EXPECT_EQ(stepAt(root - 12000, root), 0x2000);
    // Two octaves up would need 0x10000, one more than 16 bits hold, so the step stays at 0xFFFF
    // from there on.
    EXPECT_EQ(stepAt(root + 24000, root), 0xFFFF);
    EXPECT_EQ(stepAt(root + 30000, root), 0xFFFF);
    EXPECT_NEAR(stepAt(0, 127000), 16384 * std::pow(2.0, -127.0 / 12.0), 1.0);  // 10.6 octaves down
    EXPECT_EQ(stepAt(0, 0xFFFFFF & (200000)), 0);                               // more than 15 octaves down
    // A fifth up: 2^(7/12) of the root's step, to the table's 0.1-cent grid.
    EXPECT_NEAR(stepAt(root + 7000, root), 16384 * std::pow(2.0, 7.0 / 12.0), 2.0);
    // 100 units are a tenth of a semitone, hence the exponent 0.1 / 12.
    EXPECT_NEAR(stepAt(root + 100, root), 16384 * std::pow(2.0, 0.1 / 12.0), 1.0);
}

TEST_F(Sc55PitchTest, StepStoresThePitchWithItsDelta) {
    uint32_t pitch = 60000;
    EXPECT_EQ(sc55_pitch_step(pitch, 12000, 60000, 128, tables()), 0x8000);
    EXPECT_EQ(pitch, 72000u);
    pitch = 100;
    // 100 - 200 = -100, stored as 0x1000000 - 100.
    sc55_pitch_step(pitch, -200, 60000, 128, tables());
    EXPECT_EQ(pitch, 0xFFFFFFu - 99);  // 24-bit arithmetic
}

TEST_F(Sc55PitchTest, MeasuredFrequencyAfterTheResampler) {
    // A 64-sample sine looped: 500 Hz at the sample's root; a fifth and an octave above.
    sc55test::WaveImageBuilder builder;
    constexpr uint32_t kStart = 0x10000;
    builder.place(kStart, sc55test::sine_samples(64 * 4 + 1, 64, 200000, 9));
    sc55test::GeneratorRig gen(builder.image());
    gen.warm_up();
    for (int semitones : {0, 7, 12}) {
        SCOPED_TRACE(semitones);
        const uint16_t step = stepAt(60000 + 1000 * uint32_t(semitones), 60000);
        gen.start_plain_voice(0, gen.generator().wave_banks[0].data(), kStart, step);
        // The loop covers one 64-sample period, so the wave runs on without a jump and the
        // measured frequency depends only on the step.
        gen.set_loop(0, kStart + 1, kStart + 64);
        const std::vector<Sc55Frame> frames = gen.render(6400);
        std::vector<float> left(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) left[i] = float(frames[i][0]) / 2147483648.0f;
        // Dividing by 2^31 brings the 32-bit frames to the range of -1 to 1.
        Sc55Resampler resampler;
        sc55_resampler_design(&resampler);
        // Two frames in give three out, and each output frame holds two channels: 6400 frames
        // become 9600, or 19200 values.
        std::vector<int16_t> out(frames.size() / 2 * 3 * 2);
        const int32_t written =
            sc55_resample_2_to_3(&resampler, left.data(), left.data(), int32_t(left.size()), out.data());
        ASSERT_EQ(written, 9600);
        std::vector<double> signal;
        // Takes the left channel of the interleaved pairs and skips the first 200 frames, so that
        // the start of the sound does not disturb the count of zero crossings.
        for (int32_t i = 200; i < written; ++i) signal.push_back(out[size_t(2 * i)]);
        const double expected = 500.0 * std::pow(2.0, semitones / 12.0);
        // A tolerance of 0.1 percent is under 2 cents.
        EXPECT_NEAR(sc55test::zero_crossing_frequency(signal, 48000.0), expected, expected * 0.001);
    }
}

TEST_F(Sc55PitchTest, FrequencyOffsetShiftsTheStep) {
    const uint32_t root = 60000;
    const uint16_t centre = stepAt(root, root, 128);
    EXPECT_GT(stepAt(root, root, 140), centre);
    EXPECT_LT(stepAt(root, root, 116), centre);
    // 116 and 140 lie 12 either side of the neutral 128, and must move the step by equal amounts.
    EXPECT_EQ(int(stepAt(root, root, 140)) - centre, centre - int(stepAt(root, root, 116)));
}

TEST_F(Sc55PitchTest, BasePitch) {
    Sc55SoundData& data = **rig_.controller().sound_data;
    // Key table entries are offsets around 0x8000, so key 60 is unchanged and key 61 is raised by
    // 250. The setup is reused below, and each check builds on the fields changed before it.
    data.tables.pitch_key_tables[5][60] = 0x8000;
    data.tables.pitch_key_tables[5][61] = 0x8000 + 250;
    Sc55Pitch pitch{};
    Sc55PitchSetup setup{60, 0, 60, 1024, 1024, 5, 64, 0, 0, 255};
    ASSERT_TRUE(sc55_pitch_base(pitch, setup, data.tables, 0));
    EXPECT_EQ(pitch.pitch, 60000u);  // table entry 0x8000: no offset
    EXPECT_EQ(pitch.root_pitch, 60000u);
    setup.key = 61;
    ASSERT_TRUE(sc55_pitch_base(pitch, setup, data.tables, 0));
    EXPECT_EQ(pitch.pitch, 61250u);
    setup.pitch_table = 0;
    setup.fine_byte = 74;  // +10 cents
    ASSERT_TRUE(sc55_pitch_base(pitch, setup, data.tables, 0));
    // One step of the fine byte is 10 units around 64: 61000 + (74 - 64) * 10 = 61100.
    EXPECT_EQ(pitch.pitch, 61100u);
    setup.key = 0;
    setup.fine_byte = 0;
    ASSERT_TRUE(sc55_pitch_base(pitch, setup, data.tables, 0));
    // Fine byte 0 means -640, which on key 0 would go below zero.
    EXPECT_EQ(pitch.pitch, 0u);  // clamped at 0
    setup.sample_fine = 1024 + 30;
    ASSERT_TRUE(sc55_pitch_base(pitch, setup, data.tables, 0));
    // The sample's own tuning moves the root and not the played pitch: 30 above the neutral 1024
    // lowers the root by 30.
    EXPECT_EQ(pitch.root_pitch, 60000u - 30);
    setup.pitch_table = 40;
    // A table number out of range is refused; no fallback table is used.
    EXPECT_FALSE(sc55_pitch_base(pitch, setup, data.tables, 0));
}

TEST_F(Sc55PitchTest, RandomPitchDepth) {
    const Sc55SoundData& data = **rig_.controller().sound_data;
    Sc55Pitch pitch{};
    Sc55PitchSetup setup{60, 0, 60, 1024, 1024, 0, 64, 127, 0, 255};
    // Noise 0x7F00: high byte 127, (127 x 127 + 128) >> 7 = 127, even 126, x 5 = 630 units up.
    ASSERT_TRUE(sc55_pitch_base(pitch, setup, data.tables, 0x7F00));
    EXPECT_EQ(pitch.pitch, 60630u);
    ASSERT_TRUE(sc55_pitch_base(pitch, setup, data.tables, 0x8100));  // 256 - 129 = 127: down
    EXPECT_EQ(pitch.pitch, 59370u);
    // The raw high byte of the noise is kept, not the signed or scaled result.
    EXPECT_EQ(pitch.random, 0x81);
}

TEST_F(Sc55PitchTest, ModulatedPitchLimits) {
    Sc55PitchModulation m{};
    m.fine = 1024;
    m.controller = 30000;
    EXPECT_EQ(sc55_pitch_modulated(120000, m), 127000u);  // never above key 127
    m.controller = -30000;
    EXPECT_EQ(sc55_pitch_modulated(1000, m), 0u);
    m.controller = 0;
    m.lfo1_depth = 4000;
    // The two depths add to 8000 and are then limited.
    m.lfo1_controller_depth = 4000;  // same signs: limited to 6000
    m.lfo1_output = 32767;
    // The added 0x8000 rounds the shift: 5999.8 becomes 6000, so the pitch reaches 66000. The
    // downward case below rounds the magnitude in the same way and reaches 54000.
    EXPECT_EQ(sc55_pitch_modulated(60000, m), 60000u + ((6000u * 2 * 32767 + 0x8000) >> 16));
    m.lfo1_output = -32767;
    EXPECT_EQ(sc55_pitch_modulated(60000, m), 60000u - ((6000u * 2 * 32767 + 0x8000) >> 16));
    m.lfo1_output = 0;
    m.fine = 1024 + 500;
    m.offset = -100;
    // 1024 is the neutral fine value, so 500 - 100 = 400 units are added.
    EXPECT_EQ(sc55_pitch_modulated(60000, m), 60400u);
}

TEST_F(Sc55PitchTest, EnvelopeRampsHoldsAndGlides) {
    Sc55PitchModulation m{};
    m.fine = 1024;
    std::array<uint16_t, 128> portamento{};
    portamento.fill(100);
    const Sc55PitchContext context{&m, 0x80, portamento, 60000, 128, tables()};
    Sc55PitchEnvelope env{};
    env.stage = 4;
    env.from = 60000;
    env.to = 72000;
    env.rate = 0x100;  // 256 ticks
    env.level = {72000, 66000, 61000};
    env.durations = {0x100, 0x1000, 0x1000, 0x100};
    // 128 ticks at 0x100 reach position 0x8000, halfway from 60000 to 72000. A result of 2 means
    // the envelope advanced; 0 means it was refused.
    ASSERT_EQ(sc55_pitch_env_advance(env, 128, false, context), 2u);
    EXPECT_EQ(env.value, 66000u);
    EXPECT_EQ(env.step, stepAt(66000, 60000));
    // 128 + 200 ticks overshoot the 256-tick segment. The position stops at 0xFFFF, and the change
    // of stage waits for the next call.
    ASSERT_EQ(sc55_pitch_env_advance(env, 200, false, context), 2u);
    EXPECT_EQ(env.position, 0xFFFF);
    EXPECT_EQ(env.value, 71999u);  // 0xFFFF / 65536 of the way: one unit short of the level
    ASSERT_EQ(sc55_pitch_env_advance(env, 1, false, context), 2u);  // on into stage 6, toward level 2
    EXPECT_EQ(env.stage, 6);
    EXPECT_EQ(env.to, 66000u);
    EXPECT_TRUE(env.falling == 2);
    env.stage = 10;
    env.position = 0;
    ASSERT_EQ(sc55_pitch_env_advance(env, 5, false, context), 2u);
    // Stage 10 holds: the value is the target at once, although the position was just reset to 0.
    EXPECT_EQ(env.value, env.to);
    env.stage = 3;
    // Stage 3 is not one the envelope can advance from.
    EXPECT_EQ(sc55_pitch_env_advance(env, 1, false, context), 0u);

    // Portamento: the glide shrinks by the rate per tick and keeps its sign; none allowed with bit 7.
    Sc55PitchEnvelope glide{};
    glide.stage = 10;
    glide.to = 60000;
    // A glide of -1000 in 24-bit two's complement: the sound starts a semitone below its target.
    glide.glide = uint32_t(-1000) & 0xFFFFFF;
    const Sc55PitchContext gliding{&m, 5, portamento, 60000, 128, tables()};
    ASSERT_EQ(sc55_pitch_env_advance(glide, 3, false, gliding), 2u);
    // Three ticks at a rate of 100 bring -1000 to -700, so the pitch is 60000 - 700 = 59300.
    EXPECT_EQ(glide.glide, uint32_t(-700) & 0xFFFFFF);
    EXPECT_EQ(glide.modulated, 59300u);
    EXPECT_EQ(sc55_pitch_env_advance(glide, 3, false, context), 0u);
}

}  // namespace
