// The register values of a voice: the controller sums at rest and moved, the LFO register, and the pitch register
// from key, bend, tunings and the element.
#include <gtest/gtest.h>

#include "synth/mu2000/notes/voice_values.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

class VoiceValues : public ::testing::Test {
protected:
    VoiceValues() {
        element_.fill(64);
        element_[0x13] = 6;   // key-follow class above 5: 100 %
        element_[0x14] = 60;  // key-follow centre
        zone_.fill(0);
        zone_[1] = 60;  // root key
        voice_ = e_->core.allocate_voice(3, 60, 0);
        slot().element = element_.data();
        slot().key_zone = zone_.data();
    }
    voice_slot& slot() { return e_->core.voices[size_t(voice_)]; }
    int32_t cents() { return e_->core.voice_pitch_cents(voice_); }

    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
    std::array<uint8_t, 84> element_{};
    std::array<uint8_t, 16> zone_{};
    int32_t voice_ = 0;
};

TEST_F(VoiceValues, EveryControllerSumIsZeroAtRest) {
    for (int32_t key : {20, 40, 60, 100}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(e_->core.lfo_pitch_depth_sum(3, key), 0);
        EXPECT_EQ(e_->core.lfo_filter_depth_sum(3, key), 0);
        EXPECT_EQ(e_->core.lfo_amp_depth_sum(3, key), 0);
        EXPECT_EQ(e_->core.cutoff_mod_sum(3, key), 0);
        EXPECT_EQ(e_->core.pitch_mod_cents(3, key), 0);
        EXPECT_EQ(e_->core.lfo_register_value(0x4A37, 3, key), 0x4A37);
    }
}

TEST_F(VoiceValues, MovedControllersAddTheirTerms) {
    e_->params.parts[3].bytes[part_byte::modulation_wheel] = 100;
    e_->params.parts[3].bytes[0x1D] = 74;  // wheel to pitch: 100 x 10 x 51527 >> 16 = 786 cents
    e_->params.parts[3].bytes[0x1E] = 54;  // wheel to cutoff: (100 x -10) >> 2 = -250
    EXPECT_EQ(e_->core.pitch_mod_cents(3, 60), 786);
    EXPECT_EQ(e_->core.cutoff_mod_sum(3, 60), -250);
    e_->core.poly_pressure[3][30] = 90;
    e_->params.parts[3].bytes[0x54] = 68;
    EXPECT_EQ(e_->core.cutoff_mod_sum(3, 30), -250) << "key pressure counts only from key 36";
    e_->core.poly_pressure[3][40] = 90;
    EXPECT_EQ(e_->core.cutoff_mod_sum(3, 40), -250 + 90);
}

TEST_F(VoiceValues, TheRootKeyOfANeutralVoicePlaysTheWaveAtItsOwnRate) {
    // 100 x (0 + 64 + 60 - 60) + element fine 64 + scale tuning 64 = 6,528 cents: register 0.
    EXPECT_EQ(cents(), 6528);
    EXPECT_EQ(e_->core.voice_pitch_value(voice_), 0);
    zone_[12] = 192;
    EXPECT_EQ(e_->core.voice_pitch_value(voice_), 0x4000);
}

TEST_F(VoiceValues, KeysCoarseOffsetAndBendMoveThePitchTheirCents) {
    const int32_t root = cents();
    slot().key = 72;
    EXPECT_EQ(cents() - root, 1200) << "twelve keys up";
    slot().key = 48;
    EXPECT_EQ(cents() - root, -1200);
    slot().key = 60;
    element_[0x11] = 76;
    EXPECT_EQ(cents() - root, 1200) << "coarse 76 is one octave";
    element_[0x11] = 64;
    e_->core.parts[3].pitch_bend = 16383;
    e_->params.parts[3].bytes[0x23] = 0x42;
    EXPECT_EQ(cents() - root, 200) << "bend range of two semitones";
    e_->core.parts[3].pitch_bend = 0;
    EXPECT_EQ(cents() - root, -200);
    e_->core.parts[3].pitch_bend = 8192;
    EXPECT_EQ(cents(), root);
}

TEST_F(VoiceValues, TheResetsTuningsShiftNothing) {
    // Master tune nibbles 0, 4, 0, 0 and detune 09 = 0x08, 0A = 0x00 are the centre values.
    EXPECT_EQ(e_->params.system.master_tune, (std::array<uint8_t, 4>{0, 4, 0, 0}));
    EXPECT_EQ(e_->params.parts[3].bytes[0x09], 0x08);
    EXPECT_EQ(e_->params.parts[3].bytes[0x0A], 0x00);
    const int32_t root = cents();
    e_->params.system.master_tune = {0, 4, 0, 0};
    e_->params.parts[3].bytes[0x09] = 0x08;
    e_->params.parts[3].bytes[0x0A] = 0x00;
    EXPECT_EQ(cents(), root);
    e_->params.system.master_tune = {0, 5, 0, 0};  // +256 steps: 256 x 26215 >> 18 = 25 cents
    EXPECT_EQ(cents() - root, 25);
}

TEST_F(VoiceValues, ThePartCutoffMovesTheFilterAndTheTopIsKeptWithResonance) {
    element_[35] = 16;  // resonance term 16: bits 0x38 are set
    e_->params.parts[3].bytes[0x18] = 0x50;
    EXPECT_EQ(e_->core.cutoff_register_value(0x1000 | 1000, 3, element_.data(), 64, 0), 0x1000 | (1000 + 256));
    EXPECT_EQ(e_->core.cutoff_register_value(0x1000 | 2000, 3, element_.data(), 64, 0), 0x1000 | 2047);
    element_[35] = 0;  // no resonance: the top of the range reads 0x7C0
    EXPECT_EQ(e_->core.cutoff_register_value(2000, 3, element_.data(), 64, 0), 0x7C0);
    e_->params.parts[3].bytes[0x18] = 64;
    EXPECT_EQ(e_->core.cutoff_register_value(500, 3, element_.data(), 64, -600), 1) << "modulation floors at 1";
}

TEST_F(VoiceValues, APartFeedingAnInsertionGetsCentrePanAndSendThreeAtFullOnEveryRefresh) {
    slot().pan = 20;
    e_->core.refresh_voice(voice_, false);
    EXPECT_NE(e_->tg.voice(voice_).send_att[3], 0x10);
    e_.xg(3, 1, 0x0C, {3});                        // insertion 2 takes part 3
    e_.outside({0x7F, 0x7F, 0x04, 0x01, 0x00, 0x60});  // master volume: every voice refreshed
    EXPECT_EQ(e_->tg.voice(voice_).pan_att, (std::array<int32_t, 2>{0, 0}));
    EXPECT_EQ(e_->tg.voice(voice_).send_att[3], 0x10);
    EXPECT_EQ(e_->tg.voice(voice_).total_level, e_->core.voice_total_level(voice_, 3));
}

TEST(VoiceValuesPan, AnElementPanAndThePartPanAddTheirAttenuations) {
    synthetic_rom_set roms;
    roms.program().put_u8(0x1E68DC + 3, 10);       // element pan code 3 is 10 to the right
    roms.program().put_u8(0x1E6BD1 + 74, 5);       // left for 64 + 10
    roms.program().put_u8(0x1E6CD1 - 74, 9);       // right
    roms.program().put_u8(0x1E6B90 + 70, 7);       // part pan 70, left (the two tables meet at the centre)
    roms.program().put_u8(0x1E6C10 - 70, 2);       // right
    loaded_engine e(roms);
    std::array<uint8_t, 84> element;
    element.fill(64);
    element[69] = 3;
    const int32_t v = e->core.allocate_voice(3, 60, 0);
    e->core.voices[size_t(v)].element = element.data();
    e->params.parts[3].bytes[0x0E] = 70;
    EXPECT_EQ(e->core.pan_register_value(v, 3), (5 + 7) << 8 | (9 + 2));
}

}  // namespace
}  // namespace smu2000
