// Note-off and release: the oldest note of a key, release before key-on, hold and all notes or sound off, the drum
// receive-note-off switch, the release word and the controller amounts.
#include <gtest/gtest.h>

#include "synth/mu2000/notes/note_off.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

// A ROM whose release-rate code for rate r is 0x40 + r.
synthetic_rom_set roms_with_release_codes() {
    synthetic_rom_set roms;
    // The codes stand two bytes apart, and each differs from its rate, so rate 20 must show up as
    // 0x54 in a release word and a raw 0x14 would fail.
    for (uint32_t r = 0; r < 64; ++r) roms.program().put_u8(0x1F4EB8 + 2 * r, uint8_t(0x40 + r));
    return roms;
}

class NoteOff : public ::testing::Test {
protected:
    // The fill comes first, since it would overwrite the two bytes that the tests depend on.
    NoteOff() {
        element_.fill(64);
        element_[76] = 20;  // release rate
        element_[70] = 64;  // no key scaling
    }
    // A keyed sounding voice of the part with the element.
    int32_t sounding(int32_t part, int32_t key, uint32_t serial, bool keyed = true) {
        // The serial has to be set before the allocation, which stamps it into the voice. Two
        // calls with the same serial therefore make two voices of one note, and a higher serial
        // makes a later note.
        engine_core& core = e_->core;
        core.note_serial = serial;
        // The last argument is the key-on time, not a velocity.
        const int32_t v = core.allocate_voice(part, key, 100);
        // The voice keeps a pointer, so a test that changes element_ afterwards changes what this
        // voice's release reads.
        core.voices[size_t(v)].element = element_.data();
        core.voices[size_t(v)].element_level = 100;
        core.voices[size_t(v)].keyed = keyed ? 1 : 0;
        return v;
    }
    const tg_voice& tg_voice_of(int32_t v) { return e_->tg.voice(v); }

    synthetic_rom_set roms_ = roms_with_release_codes();
    // Built from roms_, so it must stay declared after it: members are initialised in declaration
    // order.
    loaded_engine e_{roms_};
    std::array<uint8_t, 84> element_{};
};

TEST_F(NoteOff, EndsOnlyTheOldestNoteOfItsKey) {
    const int32_t first = sounding(2, 60, 1);
    const int32_t first_b = sounding(2, 60, 1);
    const int32_t second = sounding(2, 60, 2);
    e_->core.note_off(2, 60);
    EXPECT_EQ(e_->core.voices[size_t(first)].state, 0);
    EXPECT_EQ(e_->core.voices[size_t(first_b)].state, 0) << "both element voices of the note";
    EXPECT_EQ(e_->core.voices[size_t(second)].state, 1);
    EXPECT_EQ(tg_voice_of(first).key_off, 1);
    // With serial 1 ended, the same key now reaches serial 2.
    e_->core.note_off(2, 60);
    EXPECT_EQ(e_->core.voices[size_t(second)].state, 0);
}

TEST_F(NoteOff, ANoteOffBeforeTheKeyOnLeavesAReleaseForTheKeyOn) {
    const int32_t v = sounding(3, 64, 1, false);
    // The voice is not keyed yet, so the note-off only marks it and it stays in state 1.
    e_->core.note_off(3, 64);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 1);
    EXPECT_EQ(e_->core.voices[size_t(v)].release_pending, 1);
}

TEST_F(NoteOff, TheReleaseWordCarriesRateAndLevelOrTheCutAndForcedForms) {
    const int32_t v = sounding(4, 60, 1);
    const uint16_t normal = e_->core.release_register_value(v, 4, 60);
    const int32_t level = e_->core.voice_total_level(v, 4);
    // Rate 20 gives code 0x54, which shifted and joined with 0x8000 makes 0xD400; the level fills
    // the low bits.
    EXPECT_EQ(normal, 0x8000 | (0x40 + 20) << 8 | level);
    // A cut voice gets a fixed top byte, whatever its element's release rate.
    e_->core.voices[size_t(v)].cut = 1;
    EXPECT_EQ(e_->core.release_register_value(v, 4, 60), 0xD900 | level);
    // The cut flag is still set here, so this also shows that the forced form takes precedence
    // over it.
    e_->core.voices[size_t(v)].forced_release = 1;
    EXPECT_EQ(e_->core.release_register_value(v, 4, 60), 0xF000 | level);
}

TEST(NoteOffRelease, ALongReleaseTimeTakesTheSmallerOfTheElementRateAndTheTable) {
    synthetic_rom_set roms = roms_with_release_codes();
    // The table yields 12 against the element's 20, so the smaller gives 0x80 | 0x4C = 0xCC.
    roms.program().put_u8(0x1E54E4 + 1 + 127 - 64, 12);  // XG column 1, release time 127
    loaded_engine e(roms);
    std::array<uint8_t, 84> element;
    element.fill(64);
    element[76] = 20;
    const int32_t v = e->core.allocate_voice(4, 60, 0);
    e->core.voices[size_t(v)].element = element.data();
    e->params.parts[4].bytes[0x1C] = 127;
    EXPECT_EQ(e->core.release_register_value(v, 4, 60) >> 8, 0x80 | (0x40 + 12));
    // Now the element is the smaller, 8 against 12, and the word follows without a new voice being
    // allocated.
    element[76] = 8;
    EXPECT_EQ(e->core.release_register_value(v, 4, 60) >> 8, 0x80 | (0x40 + 8));
}

TEST_F(NoteOff, AShortReleaseTimeRaisesTheRateUpToFiftyFive) {
    const int32_t v = sounding(5, 60, 1);
    e_->params.parts[5].bytes[0x1C] = 1;  // (65 - 1) / 2 = 32 added: 20 + 32 = 52
    EXPECT_EQ(e_->core.release_register_value(v, 5, 60) >> 8 & 0x7F, (0x40 + 52) & 0x7F);
    // 50 + 32 = 82 is held at 55, so the code is 0x77. The mask drops only the top bit of the
    // word, which the rate code does not reach.
    element_[76] = 50;
    EXPECT_EQ(e_->core.release_register_value(v, 5, 60) >> 8 & 0x7F, (0x40 + 55) & 0x7F);
}

TEST_F(NoteOff, HoldKeepsAVoiceThroughAllNotesOffAndAllSoundOffEndsIt) {
    const int32_t v = sounding(6, 62, 1);
    e_->core.parts[6].hold = 1;
    // Under hold the note-off marks the voice as held instead of ending it.
    e_->core.note_off(6, 62);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 1);
    EXPECT_EQ(e_->core.voices[size_t(v)].held_by_hold, 1);
    e_->core.release_part_voices(6, false);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 1) << "all notes off leaves it held";
    // Read while the voice still sounds, to compare with the level that the release writes to the
    // tone generator.
    const int32_t level = e_->core.voice_total_level(v, 6);
    e_->core.release_part_voices(6, true);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 0);
    EXPECT_EQ(tg_voice_of(v).key_off, 1);
    // The top byte of the word is 0xF0; its highest bit is not part of the rate, which leaves
    // 0x70.
    EXPECT_EQ(tg_voice_of(v).release_rate, 0x70) << "0xF000 | level";
    EXPECT_EQ(tg_voice_of(v).total_level, level);
}

TEST_F(NoteOff, ADrumKeyWithoutReceiveNoteOffChangesStateButWritesNoRelease) {
    // Part 9 uses drum setup 0; its note 38 entry says receive note off = 0.
    e_->drum_setups[0][38 - 13][9] = 0;
    // The setup's rows begin at key 13, so key 38 is row 25, and byte 9 of the row is the switch.
    const int32_t v = sounding(9, 38, 1);
    e_->core.voices[size_t(v)].drum_voice = 1;
    e_->core.note_off(9, 38);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 0);
    EXPECT_EQ(e_->core.voices[size_t(v)].released, 1);
    // The engine counts the voice as released while the tone generator never receives a key-off,
    // so the drum sound is left to run out.
    EXPECT_EQ(tg_voice_of(v).key_off, 0);
    e_->drum_setups[0][40 - 13][9] = 1;
    const int32_t w = sounding(9, 40, 2);
    e_->core.voices[size_t(w)].drum_voice = 1;
    e_->core.note_off(9, 40);
    EXPECT_EQ(tg_voice_of(w).key_off, 1);
}

TEST_F(NoteOff, PolyPressureCountsFromKeyThirtySixOn) {
    // Both depths used below, 127 and 1, lie 63 steps from the centre 64, so this one entry serves
    // both signs.
    roms_.program().put_u8(0x1E6899 + 63, 128);
    loaded_engine e(roms_);
    e->params.parts[1].bytes[0x53 + 2] = 127;  // poly pressure to amplitude, full depth
    e->core.poly_pressure[1][30] = 100;
    e->core.poly_pressure[1][36] = 100;
    // Key 30 has a stored pressure of 100 too, yet contributes nothing because it is below 36.
    EXPECT_EQ(e->core.controller_amount(1, 30, 2, 0), 0);
    EXPECT_EQ(e->core.controller_amount(1, 36, 2, 0), 100 * 128 / 256);
    e->params.parts[1].bytes[0x1D + 2] = 1;  // the wheel, negative full depth
    // The last argument is the wheel's value. Key 30 keeps the poly pressure out of the sum,
    // leaving -50 from the wheel alone.
    EXPECT_EQ(e->core.controller_amount(1, 30, 2, 100), -(100 * 128 / 256));
}

}  // namespace
}  // namespace smu2000
