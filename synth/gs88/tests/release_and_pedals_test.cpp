// Key release, mono playing's return to a held key, the pedals, all notes off and all sound off.

#include <gtest/gtest.h>

#include "synth/gs88/tests/kit/control_rig.hpp"

namespace gs88 {
namespace {

using testkit::ControlRig;
using testkit::PartialSpec;

// Tones are named by these two values from placement to use. Tests that only watch the note slots
// can take either, while those on the release partial need the second.
constexpr uint32_t kPlain = 0x50000;
constexpr uint32_t kWithReleasePartial = 0x50200;  // partial 1 at key press, partial 2 at key release

// All tones must be placed before build(), and the parts are set up after it. Parts 0 to 2 each
// start with the two-partial tone, so a test that wants the plain one switches its part itself, as
// the mono test does.
struct Rig {
    ControlRig rig;
    Rig() {
        rig.placeTone(kPlain, 1, {});
        rig.placeTone(kWithReleasePartial, 3, {}, {.triggerByte = 0x80});
        rig.build();
        for (int p = 0; p < 3; ++p) {
            rig.useTone(p, kWithReleasePartial);
            rig.layer().part(p).velocitySenseDepth = 64;
        }
    }
    ControlLayer& layer() { return rig.layer(); }
    // Voices of the part's slots for key, oldest slot first.
    std::vector<const NoteSlot*> slotsOf(int part, int key) {
        // The pointers look straight into the layer's slots, so a result fetched once shows what
        // later calls change. Which slots belong to the part can change too, so fetch again where
        // that matters.
        std::vector<const NoteSlot*> found;
        for (uint8_t s : layer().part(part).noteSlots) {
            if (layer().slot(s).key == key) found.push_back(&layer().slot(s));
        }
        return found;
    }
    // voices[1] is the voice of partial 2, which stays kNone until the key release is acted on. A
    // pedal that holds the note therefore keeps this false after the key is up.
    bool releasePartialSounds(int part, int key) {
        for (const NoteSlot* slot : slotsOf(part, key)) {
            if (slot->voices[1] != kNone) return true;
        }
        return false;
    }
};

// A released note keeps its slot, so both are still listed after the first stopNote. The second
// stopNote must pass over slot 0, whose key is already up, and reach slot 1.
TEST(NoteRelease, AKeyWithTwoNotesReleasesTheOldestHeldOne) {
    Rig r;
    r.layer().startNote(0, 60, 100, kNone);
    r.layer().startNote(0, 60, 100, kNone);
    r.layer().stopNote(0, 60);
    auto slots = r.slotsOf(0, 60);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0]->keyHeld, 0);
    EXPECT_EQ(slots[1]->keyHeld, 1);
    EXPECT_EQ(r.layer().voice(slots[0]->voices[0]).released, 1);
    EXPECT_EQ(r.layer().voice(slots[1]->voices[0]).released, 0);
    EXPECT_TRUE(slots[0]->voices[1] != kNone);  // its key-release partial sounds at once
    r.layer().stopNote(0, 60);
    EXPECT_EQ(slots[1]->keyHeld, 0);
}

// Each step carries what must hold right after it, so a partial that starts too early fails at
// that step. In the damper case, pressing the pedal leaves held false because the key is still
// down; the key going up turns it true, and the pedal's lift clears it and starts the release
// partial.
TEST(NoteRelease, PedalsHoldTheKeyReleasePartialsUntilTheyLift) {
    struct Step {
        enum Kind { kNoteOn, kNoteOff, kDamperDown, kDamperUp, kSostenutoDown, kSostenutoUp } kind;
        bool releasePartial;  // sounding after the step
        bool held;            // the slot still counts as held by a pedal
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"damper",
         {{Step::kNoteOn, false, false},
          {Step::kDamperDown, false, false},
          {Step::kNoteOff, false, true},
          {Step::kDamperUp, true, false}}},
        {"sostenuto after the key went up holds nothing",
         {{Step::kNoteOn, false, false}, {Step::kNoteOff, true, false}, {Step::kSostenutoDown, true, false}}},
        {"sostenuto",
         {{Step::kNoteOn, false, false},
          {Step::kSostenutoDown, false, false},
          {Step::kNoteOff, false, true},
          {Step::kSostenutoUp, true, false}}},
        {"both pedals",
         {{Step::kNoteOn, false, false},
          {Step::kSostenutoDown, false, false},
          {Step::kDamperDown, false, false},
          {Step::kNoteOff, false, true},
          {Step::kDamperUp, false, true},
          {Step::kSostenutoUp, true, false}}},
        {"both pedals, sostenuto first up",
         {{Step::kNoteOn, false, false},
          {Step::kSostenutoDown, false, false},
          {Step::kDamperDown, false, false},
          {Step::kNoteOff, false, true},
          {Step::kSostenutoUp, false, true},
          {Step::kDamperUp, true, false}}},
    };
    // A new rig for each case keeps pedals and notes of one case out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Step::kNoteOn:
                    r.layer().startNote(0, 64, 100, kNone);
                    break;
                case Step::kNoteOff:
                    r.layer().stopNote(0, 64);
                    break;
                case Step::kDamperDown:
                    r.layer().pressDamper(0);
                    break;
                case Step::kDamperUp:
                    r.layer().releaseDamper(0);
                    break;
                case Step::kSostenutoDown:
                    r.layer().pressSostenuto(0);
                    break;
                case Step::kSostenutoUp:
                    r.layer().releaseSostenuto(0);
                    break;
            }
            // The note must keep its single slot through every step, also after its release; the
            // lookup of element 0 below relies on it.
            ASSERT_EQ(r.slotsOf(0, 64).size(), 1u);
            const NoteSlot& slot = *r.slotsOf(0, 64)[0];
            EXPECT_EQ(r.releasePartialSounds(0, 64), step.releasePartial);
            // Either pedal is enough to hold the note. With both down, lifting the damper leaves
            // heldBySostenuto set, so held stays true until the sostenuto lifts as well.
            EXPECT_EQ(slot.heldByDamper != 0 || slot.heldBySostenuto != 0, step.held);
        }
    }
}

// The order matters: the pedal goes down while no note sounds, so it has nothing to catch. The
// later key is then released as if no pedal were down, and its release partial starts at once.
TEST(NoteRelease, KeysPressedAfterTheSostenutoAreNotHeldByIt) {
    Rig r;
    r.layer().pressSostenuto(0);
    r.layer().startNote(0, 62, 100, kNone);
    r.layer().stopNote(0, 62);
    EXPECT_EQ(r.slotsOf(0, 62)[0]->heldBySostenuto, 0);
    EXPECT_TRUE(r.releasePartialSounds(0, 62));
}

// Two keys share one slot here. Letting go of the newer key hands the slot back to the older one,
// and only the last key's release ends the note.
TEST(NoteRelease, MonoReturnsToTheKeyStillHeld) {
    Rig r;
    r.rig.useTone(1, kPlain);
    ControlPart& mono = r.layer().part(1);
    mono.monoMode = 1;
    mono.velocitySenseDepth = 64;
    r.layer().startNote(1, 60, 80, kNone);
    r.layer().startNote(1, 64, 110, kNone);
    ASSERT_EQ(mono.noteSlots.size(), 1);
    // Kept as an index so that the checks below can show the same slot being reused, not a new one
    // started.
    const int s = mono.noteSlots[0];
    EXPECT_EQ(r.layer().slot(s).key, 64);
    r.layer().stopNote(1, 64);
    ASSERT_EQ(mono.noteSlots.size(), 1);
    EXPECT_EQ(mono.noteSlots[0], s);
    EXPECT_EQ(r.layer().slot(s).key, 60);
    // The slot goes back to key 60 but keeps the velocity of the latest press, 110, not the 80
    // that key 60 was struck with.
    EXPECT_EQ(r.layer().slot(s).velocity, 110);
    EXPECT_EQ(r.layer().slot(s).keyHeld, 1);
    r.layer().stopNote(1, 60);
    EXPECT_EQ(r.layer().slot(s).keyHeld, 0);
    EXPECT_EQ(r.layer().voice(r.layer().slot(s).voices[0]).released, 1);
}

TEST(NoteRelease, AllNotesOffReleasesEveryHeldNote) {
    Rig r;
    for (int key : {60, 64, 67}) r.layer().startNote(0, key, 100, kNone);
    r.layer().allNotesOff(0);
    for (uint8_t s : r.layer().part(0).noteSlots) EXPECT_EQ(r.layer().slot(s).keyHeld, 0);
    // Released notes keep their slots. Without this count the loop above would also pass on an
    // emptied list.
    EXPECT_EQ(r.layer().part(0).noteSlots.size(), 3);
}

// The note on part 2 shows that other parts are left alone. Of the two pedals, only the sostenuto
// is cleared.
TEST(NoteRelease, AllSoundOffFreesThePartAndKeepsTheDamper) {
    Rig r;
    r.layer().pressDamper(0);
    r.layer().pressSostenuto(0);
    for (int key : {60, 64, 67}) r.layer().startNote(0, key, 100, kNone);
    r.layer().startNote(2, 50, 100, kNone);
    const int activeBefore = r.layer().activeVoices().size();
    r.layer().allSoundOff(0);
    EXPECT_TRUE(r.layer().part(0).noteSlots.empty());
    // Three keys, each still down, have one voice apiece: their release partials have not started,
    // so the count falls by 3 and not 6.
    EXPECT_EQ(r.layer().activeVoices().size(), activeBefore - 3);
    EXPECT_EQ(r.layer().part(2).noteSlots.size(), 1);
    EXPECT_EQ(r.layer().part(0).damperOn, 1);
    EXPECT_EQ(r.layer().part(0).sostenutoOn, 0);
}

}  // namespace
}  // namespace gs88
