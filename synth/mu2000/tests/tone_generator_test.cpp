// The tone generator's registers, their conversions, the send lists, key-on and the queries.
#include <gtest/gtest.h>

#include <memory>

#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {
namespace {

// Drives the tone generator through register writes and reads back the fields each voice derives
// from them. A write decodes its register, and where several registers share a result the whole
// group is derived again from the last written words, which start at 0. Key-on then turns the
// register values into running state for the voices of one mask. Each test gets a new generator,
// so it starts from the reset state.
class ToneGenerator : public ::testing::Test {
protected:
    tg_voice& voice(int32_t v) { return tg_->voice(v); }
    void write(int32_t v, int32_t reg, uint16_t value) { tg_->write_register(v, reg, value); }
    // The mask holds 64 voices to a word: voice 70 is bit 6 of word 1.
    bool active(int32_t v) const { return (tg_->active_mask()[size_t(v / 64)] >> (v % 64)) & 1; }

    std::unique_ptr<tone_generator> tg_ = std::make_unique<tone_generator>();
};

TEST_F(ToneGenerator, FilterFrequencyRegistersSpanTheirRange) {
    // The values fit (257 + the low eight bits) x 2^(bits 8 to 10) / 65536. 0x0100 gives 257 x 2 =
    // 514, and 0x07FF gives 512 x 128 = 65536, so 1.0. Bits 11 to 15 do not count: 0xF800 acts
    // like 0.
    const std::pair<uint16_t, float> cases[] = {{0x0000, 257.0f / 65536.0f},
                                                {0x00FF, 512.0f / 65536.0f},
                                                {0x0100, 514.0f / 65536.0f},
                                                {0x07FF, 1.0f},
                                                {0xF800, 257.0f / 65536.0f},
                                                {0xFFFF, 1.0f}};
    for (auto [value, expected] : cases) {
        SCOPED_TRACE(value);
        write(1, lp_freq_reg, value);
        write(1, hp_freq_reg, value);
        EXPECT_EQ(voice(1).lp_freq, expected);
        EXPECT_EQ(voice(1).hp_freq, expected);
        // The high-pass is switched off by a frequency of 0 in the low eleven bits, even with
        // higher bits set.
        EXPECT_EQ(voice(1).hp_enabled, (value & 0x7FF) != 0);
    }
}

TEST_F(ToneGenerator, DampingFollowsBitsElevenToFifteen) {
    // From 1.0 at code 4 the damping halves every eight codes and falls in a straight line
    // between. Code 31 is three past 28, where it is 0.125, so 0.125 x (1 - 3/16) = 0.1015625.
    const std::pair<uint16_t, float> cases[] = {
        {0 << 11, 1.5f}, {4 << 11, 1.0f}, {12 << 11, 0.5f}, {31 << 11, 0.1015625f}, {(4 << 11) | 0x7FF, 1.0f}};
    for (auto [value, expected] : cases) {
        SCOPED_TRACE(value);
        write(2, lp_damping_reg, value);
        EXPECT_EQ(voice(2).lp_damping, expected);
    }
}

TEST_F(ToneGenerator, AGlideTargetOnlyWakesAVoiceWhenItDiffersFromTheGlide) {
    write(5, glide_target_reg, 0);
    EXPECT_FALSE(active(5)) << "the glide already holds 0";
    write(5, glide_target_reg, 0x3FFF);
    EXPECT_TRUE(active(5));
    EXPECT_EQ(voice(5).glide_target, -1) << "14-bit signed";
    write(70, glide_target_reg, 0x2000);
    EXPECT_EQ(voice(70).glide_target, -8192);
    EXPECT_TRUE(active(70));
}

TEST_F(ToneGenerator, ReleaseBitMovesToStageThreeAndItsClearingOnlyClearsKeyOff) {
    write(3, attack_reg, 0x1000);
    tg_->key_on_voices(0, 1u << 3);
    EXPECT_EQ(voice(3).eg_stage, 0);
    // Bit 15 is the release bit, the bits from 8 up hold the rate 0x2A, and the low byte holds the
    // total level 0x11.
    write(3, release_reg, 0x8000 | 0x2A00 | 0x11);
    EXPECT_EQ(voice(3).eg_stage, 3);
    EXPECT_EQ(voice(3).key_off, 1);
    EXPECT_EQ(voice(3).release_rate, 0x2A);
    EXPECT_EQ(voice(3).total_level, 0x11);
    // Taking the release bit away does not restart the envelope: the voice stays in stage 3.
    write(3, release_reg, 0x2A00);
    EXPECT_EQ(voice(3).key_off, 0);
    EXPECT_EQ(voice(3).eg_stage, 3);
}

TEST_F(ToneGenerator, OutputSelectWordsGiveTheirModes) {
    struct mode_case {
        uint16_t w27, w28, w29;
        int32_t mode;
    };
    // The three words count only as a combination. The words of mode 1 in reverse order give 0,
    // and so do a set of 8s and a set whose last word differs.
    const mode_case cases[] = {{0x4D00, 0x4800, 0x4400, 1}, {0x4400, 0x4800, 0x4D00, 0}, {0x4000, 0x4000, 0x4000, 2},
                               {0x1000, 0x1000, 0x1000, 3}, {1, 1, 1, 4},                {2, 2, 2, 5},
                               {4, 4, 4, 6},                {8, 8, 8, 0},                {0x4000, 0x4000, 1, 0}};
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The mode is checked only after the third write, since until then the voice holds words
        // of the case before.
        write(9, 27, c.w27);
        write(9, 28, c.w28);
        write(9, 29, c.w29);
        EXPECT_EQ(voice(9).output_mode, c.mode);
    }
}

TEST_F(ToneGenerator, SendListsFollowModeAndAttenuations) {
    // The pan attenuations start at 255, which produces no send, so they are cleared before a mode
    // is chosen.
    write(4, pan_reg, 0);
    write(4, send01_reg, 0);
    write(4, send23_reg, 0);
    write(4, 27, 0x4D00);
    write(4, 28, 0x4800);
    write(4, 29, 0x4400);
    ASSERT_EQ(voice(4).send_count, 8);
    // The entries run bus by bus with both sides in turn: entry 5 is bus 2, side 1.
    for (int32_t e = 0; e < 8; ++e) {
        EXPECT_EQ(voice(4).sends[size_t(e)].bus(), e / 2);
        EXPECT_EQ(voice(4).sends[size_t(e)].side(), e % 2);
        EXPECT_EQ(voice(4).sends[size_t(e)].gain, 1.0f);
    }
    write(4, 27, 0x4400);
    write(4, 29, 0x4D00);
    EXPECT_EQ(voice(4).send_count, 0);

    // Mode 3 sends on bus 4 through send 3; 240 + 14 = 254 still sounds, 255 does not.
    write(6, 27, 0x1000);
    write(6, 28, 0x1000);
    write(6, 29, 0x1000);
    // The high byte is side 0 and the low byte side 1. Side 0 adds 240 to the 14 of send 3, while
    // side 1 is already at 255, so one entry remains.
    write(6, pan_reg, 0xF0FF);
    write(6, send23_reg, 0x000E);
    ASSERT_EQ(voice(6).send_count, 1);
    EXPECT_EQ(voice(6).sends[0].bus(), 4);
    EXPECT_EQ(voice(6).sends[0].side(), 0);
    EXPECT_EQ(voice(6).sends[0].gain, (1.0f - 14.0f / 32.0f) / 32768.0f);
    // 241 + 14 = 255, which drops the last entry.
    write(6, pan_reg, 0xF1FF);
    EXPECT_EQ(voice(6).send_count, 0);
}

TEST_F(ToneGenerator, AttenuationWritesReadTheShadowsNotTheResetValues) {
    EXPECT_EQ(voice(7).pan_att, (std::array<int32_t, 2>{255, 255}));
    // This write derives the pan attenuations again too. The pan register's shadow is still 0, so
    // they fall from 255 to 0 without a write of their own.
    write(7, send01_reg, 0x1020);
    EXPECT_EQ(voice(7).pan_att, (std::array<int32_t, 2>{0, 0}));
    EXPECT_EQ(voice(7).send_att, (std::array<int32_t, 4>{0x10, 0x20, 0, 0}));
}

TEST_F(ToneGenerator, SectionsAreExactIdentitiesOnlyForTheirIdentityWords) {
    write(8, 18, 100);     // a1
    EXPECT_FALSE(voice(8).section_identity[0]);
    EXPECT_EQ(voice(8).section_a0[0], 0.0f) << "a0 comes from register 20's shadow";
    write(8, 19, uint16_t(-100));  // b1
    // 0x2000 stands for 1.0. With a0 at 1.0 and b1 = -a1 the section changes nothing, so a1 and b1
    // are stored as 0 in place of the scaled 100 and -100.
    write(8, 20, 0x2000);          // a0
    EXPECT_TRUE(voice(8).section_identity[0]);
    EXPECT_EQ(voice(8).section_a0[0], 1.0f);
    EXPECT_EQ(voice(8).section_a1[0], 0.0f);
    EXPECT_EQ(voice(8).section_b1[0], 0.0f);
    // Section 1 takes b1 before a1, the other way round from section 0. Its a1 and b1 cancel as
    // well, but a0 = 0x1000 / 0x2000 = 0.5 keeps it from being an identity.
    write(8, 21, 0x4000);  // section 1 b1
    write(8, 22, 0xC000);  // a1
    write(8, 23, 0x1000);  // a0
    EXPECT_TRUE(voice(8).section_identity[0]);
    EXPECT_FALSE(voice(8).section_identity[1]);
    EXPECT_EQ(voice(8).section_a0[1], 0.5f);
    EXPECT_EQ(voice(8).section_a1[1], -2.0f);
    EXPECT_EQ(voice(8).section_b1[1], 2.0f);
}

TEST_F(ToneGenerator, SharedRegistersDeriveTheirWholeGroup) {
    // Three fields share this word: bit 14 is the one-shot flag, 0x25 the loop fraction, and the
    // low byte 0x12 the top of the start offset.
    write(10, start_offset_hi_reg, 0x4000 | 0x2500 | 0x12);
    write(10, start_offset_lo_reg, 0x3456);
    EXPECT_EQ(voice(10).start_offset, 0x123456);
    EXPECT_EQ(voice(10).loop_fraction, 0x25);
    EXPECT_EQ(voice(10).one_shot, 1);
    // Bit 15 reverses the wave. The seven bits below it are signed, so 0x7F is a tuning of -1.
    write(10, loop_length_hi_reg, 0x8000 | 0x7F00 | 0x01);
    write(10, loop_length_lo_reg, 0x0002);
    EXPECT_EQ(voice(10).loop_length, 0x10002);
    EXPECT_EQ(voice(10).loop_tuning, -1);
    EXPECT_EQ(voice(10).reverse, 1);
    // From the top: two bits of format, three of decode shift, two of predictor, and nine address
    // bits that go above the 16 of the low register.
    write(10, wave_address_hi_reg, 0xC000 | 0x3800 | 0x0400 | 0x1AB);
    write(10, wave_address_lo_reg, 0xCDEF);
    EXPECT_EQ(voice(10).loop_address, 0x1ABCDEF);
    EXPECT_EQ(voice(10).wave_format, 3);
    EXPECT_EQ(voice(10).decode_shift, 7);
    EXPECT_EQ(voice(10).predictor, 2);
    write(11, lfo_reg, 0xC000 | 0x2A00 | 0x80 | 0x33);
    EXPECT_EQ(voice(11).lfo_wave, 3);
    EXPECT_EQ(voice(11).lfo_rate, 0x2A);
    EXPECT_EQ(voice(11).lfo_pitch_wide, 1);
    EXPECT_EQ(voice(11).lfo_pitch_depth, 0x33);
    write(11, 30, 0xFFFF);  // no such register
    write(11, -1, 0xFFFF);
    EXPECT_EQ(voice(11).lfo_rate, 0x2A);
}

TEST_F(ToneGenerator, KeyOnStartsTheRunningStateOfTheMaskedVoices) {
    write(65, attack_reg, 0x3000);
    write(66, attack_reg, 0x3001);
    write(65, start_offset_lo_reg, 100);
    write(65, glide_target_reg, 0x0123);
    // Group 1 begins at voice 64, so bits 1 and 2 start voices 65 and 66.
    tg_->key_on_voices(1, 0b110);
    EXPECT_EQ(voice(65).eg_level, 0x2000) << "attack level 0";
    EXPECT_EQ(voice(66).eg_level, 64);
    EXPECT_EQ(voice(65).eg_stage, 0);
    // The position starts one before the negated start offset, and the decode index at the negated
    // offset itself.
    EXPECT_EQ(voice(65).position, -101);
    EXPECT_EQ(voice(65).decode_index, -100);
    EXPECT_EQ(voice(65).first_pass, 1);
    EXPECT_EQ(voice(65).glide_value, 0x0123);
    EXPECT_EQ(voice(64).eg_stage, 3) << "not in the mask";
    EXPECT_TRUE(tg_->voice_active(65));
    EXPECT_FALSE(tg_->voice_active(64));
    EXPECT_TRUE(tg_->voice_not_decayed(65));
    EXPECT_TRUE(tg_->voice_register_settled(65));
    EXPECT_EQ(tg_->voice_level(66), 64);
}

TEST(PitchExpTable, HoldsTheOctaveCurve) {
    EXPECT_EQ(pitch_exp_table()[0], 4096);
    // The curve is 4096 x 2^(i / 1024), rounded down: 5792.6 becomes 5792, and the last entry
    // stays just below the next octave at 8192.
    EXPECT_EQ(pitch_exp_table()[512], 5792);
    EXPECT_EQ(pitch_exp_table()[1023], 8186);
}

TEST(AttenuationGain, HalvesEverySixteenSteps) {
    EXPECT_EQ(attenuation_gain(0), 1.0f);
    // Between the halvings the gain falls in a straight line: 1 - 15/32 = 0.53125.
    EXPECT_EQ(attenuation_gain(15), 0.53125f);
    EXPECT_EQ(attenuation_gain(16), 0.5f);
    EXPECT_EQ(attenuation_gain(254), (1.0f - 14.0f / 32.0f) / 32768.0f);
}

}  // namespace
}  // namespace smu2000
