/*
 * Checks how note-offs, pedals and mode changes move notes through the note and voice tables. The
 * tests take notes from a fresh Table, call the release functions with a part number and that
 * part's sostenuto record, and then look at two separate facts: the state in the note slot and the
 * release mark in the voice. A note can be marked released while its voices still sound, because
 * hold or sostenuto keeps them. The order of calls therefore matters: a pedal has to go down
 * before the key-off it should catch.
 */
#include <gtest/gtest.h>

#include <memory>

#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"
#include "synth/sc55/voices/sc55_note_off.hpp"
#include "synth/sc55/voices/sc55_note_release.hpp"

namespace {

struct Table {
    std::unique_ptr<Sc55NoteTable> table = std::make_unique<Sc55NoteTable>();
    std::unique_ptr<Sc55VoiceRequests> requests = std::make_unique<Sc55VoiceRequests>();
    std::array<Sc55SostenutoRecord, 16> sostenuto{};
    sc55test::GeneratorRig rig;

    Table() {
        sc55_note_table_clear(*table, sostenuto);
        // The mode-change test counts its free voices down from this 24.
        sc55_note_table_init(*table, 24, 24);
    }
    Sc55TakenNote note(uint8_t part, uint8_t key, uint8_t partials = 1, uint8_t held = 1) {
        return sc55_take_note_and_voices(*table, {part, 0x80, key, held, partials});
    }
    // Reads the first voice only, so a test of a two-partial note has to look at voice2 itself.
    // Both the release flag and the 0xFF tag must be set.
    bool releasing(const Sc55TakenNote& n) const {
        return table->voices[n.voice1].release == 1 && table->voices[n.voice1].release_tag == 0xFF;
    }
    Sc55NoteSlot& slot(const Sc55TakenNote& n) { return table->notes[n.note]; }
};

// With hold down, one note is let go by its own key-off and the other by the all-notes call. Both
// calls succeed, yet the voices start their release only when controller 64 returns to 0.
TEST(Sc55NoteRelease, HoldSustainsUntilItGoesUp) {
    Table t;
    const Sc55TakenNote a = t.note(1, 60);
    const Sc55TakenNote b = t.note(1, 64, 2);
    ASSERT_TRUE(sc55_hold_sostenuto(*t.table, t.sostenuto[1], 1, 64, 127));
    ASSERT_TRUE(sc55_release_key(*t.table, t.sostenuto[1], 1, 60, 0x80));
    ASSERT_TRUE(sc55_release_all_notes(*t.table, t.sostenuto[1], 1, false));
    EXPECT_FALSE(t.releasing(a));
    EXPECT_FALSE(t.releasing(b));
    EXPECT_EQ(t.slot(a).state, kSc55NoteReleased);
    EXPECT_EQ(t.slot(a).flags & kSc55SustainedByHold, kSc55SustainedByHold);
    ASSERT_TRUE(sc55_hold_sostenuto(*t.table, t.sostenuto[1], 1, 64, 0));
    EXPECT_TRUE(t.releasing(a));
    EXPECT_TRUE(t.releasing(b));
    EXPECT_EQ(t.table->voices[b.voice2].release, 1);  // the partner too
}

// The sostenuto list is filled from the keys down at the moment of the pedal press. Key 48 is in
// it and survives its note-off; key 50 is struck afterwards, so its note-off takes effect at once.
TEST(Sc55NoteRelease, SostenutoKeepsItsKeysThroughNoteOffAndHold) {
    Table t;
    const Sc55TakenNote kept = t.note(2, 48);
    ASSERT_TRUE(sc55_hold_sostenuto(*t.table, t.sostenuto[2], 2, 66, 100));
    EXPECT_EQ(t.sostenuto[2].keys[0], 48);
    EXPECT_EQ(t.sostenuto[2].on, 1);
    const Sc55TakenNote later = t.note(2, 50);
    ASSERT_TRUE(sc55_release_key(*t.table, t.sostenuto[2], 2, 48, 0x80));
    ASSERT_TRUE(sc55_release_key(*t.table, t.sostenuto[2], 2, 50, 0x80));
    EXPECT_FALSE(t.releasing(kept));
    EXPECT_TRUE(t.releasing(later));
    ASSERT_TRUE(sc55_hold_sostenuto(*t.table, t.sostenuto[2], 2, 64, 127));
    ASSERT_TRUE(sc55_release_hold(*t.table, t.sostenuto[2], 2));  // hold release releases the sostenuto notes too
    EXPECT_TRUE(t.releasing(kept));
    EXPECT_EQ(t.sostenuto[2].keys[0], 0xFF);
    EXPECT_EQ(t.sostenuto[2].on, 0);
}

TEST(Sc55NoteRelease, SostenutoReleaseOnItsOwn) {
    Table t;
    const Sc55TakenNote n = t.note(3, 70);
    ASSERT_TRUE(sc55_hold_sostenuto(*t.table, t.sostenuto[3], 3, 66, 127));
    ASSERT_TRUE(sc55_release_all_notes(*t.table, t.sostenuto[3], 3, false));
    EXPECT_EQ(t.slot(n).state, kSc55NoteReleased);
    EXPECT_FALSE(t.releasing(n));
    ASSERT_TRUE(sc55_hold_sostenuto(*t.table, t.sostenuto[3], 3, 66, 0));
    EXPECT_TRUE(t.releasing(n));
}

// Seventeen keys, 40 to 56, meet a list of sixteen. The capture still reports success: index 15
// holds key 55, and key 56 is left out.
TEST(Sc55NoteRelease, SostenutoListHoldsSixteenKeys) {
    Table t;
    for (uint8_t k = 0; k < 17; ++k) t.note(4, uint8_t(40 + k));
    ASSERT_TRUE(sc55_sostenuto_capture(*t.table, t.sostenuto[4], 4));
    EXPECT_EQ(t.sostenuto[4].keys[15], 55);
    EXPECT_FALSE(sc55_in_sostenuto(t.sostenuto[4], 56));
}

// The last argument of the release call selects the rhythm behaviour. A drum whose key is already
// up is passed over and plays on, so its slot stays in the held state.
TEST(Sc55NoteRelease, RhythmAllNotesOffReleasesOnlyKeysStillDown) {
    Table t;
    const Sc55TakenNote down = t.note(0, 36, 1, 1);
    const Sc55TakenNote up = t.note(0, 38, 1, 0);
    ASSERT_TRUE(sc55_release_all_notes(*t.table, t.sostenuto[0], 0, true));
    EXPECT_TRUE(t.releasing(down));
    EXPECT_FALSE(t.releasing(up));
    EXPECT_EQ(t.slot(up).state, kSc55NoteHeld);
}

TEST(Sc55NoteRelease, NoteOffClassesAndUnknownKeys) {
    EXPECT_EQ(sc55_note_off_class(true, 60), 0);
    EXPECT_EQ(sc55_note_off_class(false, 124), 0x80);
    EXPECT_EQ(sc55_note_off_class(false, 125), 0x81);
    Table t;
    // A key without a note is an ordinary case and succeeds; only a key above 127 or a part above
    // 15 makes the call fail.
    EXPECT_TRUE(sc55_release_key(*t.table, t.sostenuto[1], 1, 61, 0x80));  // nothing held there: no failure
    EXPECT_FALSE(sc55_release_key(*t.table, t.sostenuto[1], 1, 128, 0x80));
    EXPECT_FALSE(sc55_release_key(*t.table, t.sostenuto[1], 16, 60, 0x80));
}

TEST(Sc55NoteRelease, MonoNoteOffReturnsToAHeldKey) {
    Table t;
    const Sc55TakenNote n = t.note(5, 64);
    std::array<uint32_t, 4> keys{};
    // One bit per key in four 32-bit words: key 60 is bit 28 of word 1, key 64 is bit 0 of word 2.
    keys[60 >> 5] |= 1u << (60 & 31);
    keys[64 >> 5] |= 1u << (64 & 31);
    const Sc55MonoNoteOff other = sc55_mono_note_off(*t.table, t.sostenuto[5], keys, 64, 5, 60);
    EXPECT_EQ(other.state, 0);  // not the sounding key
    // Key 60 is pressed again, since its note-off above took it out of the held keys.
    keys[60 >> 5] |= 1u << (60 & 31);
    const Sc55MonoNoteOff back = sc55_mono_note_off(*t.table, t.sostenuto[5], keys, 64, 5, 64);
    EXPECT_EQ(back.state, 2);
    EXPECT_EQ(back.key, 60);
    EXPECT_FALSE(t.releasing(n));
    // Key 60 is now the sounding key and no other is held, so the same note, taken at key 64, is
    // released at last.
    const Sc55MonoNoteOff last = sc55_mono_note_off(*t.table, t.sostenuto[5], keys, 60, 5, 60);
    EXPECT_EQ(last.state, 1);
    EXPECT_TRUE(t.releasing(n));
}

TEST(Sc55NoteRelease, ModeChangeKillsEveryNoteOfThePart) {
    Table t;
    for (uint8_t k = 0; k < 3; ++k) t.note(6, uint8_t(60 + k), 2);
    t.note(7, 60);
    // Three notes of two voices on part 6 and one single voice on part 7 make seven. The kill must
    // give back the six at once and leave part 7 alone.
    ASSERT_EQ(t.table->free_voice_count, 24 - 7);
    ASSERT_TRUE(sc55_kill_part_notes(*t.table, *t.requests, 6, t.rig.generator()));
    EXPECT_EQ(t.table->free_voice_count, 24 - 1);
    EXPECT_EQ(t.table->part_head[6], 0xFF);
    EXPECT_EQ(t.table->part_voice_count[6], 0);
    EXPECT_EQ(t.table->part_voice_count[7], 1);
}

}  // namespace
