/*
 * Checks what single channel messages do to the controller's notes, partials and patches, and what
 * they cost in controller time. Most tests call the handler directly for a chosen part and move
 * the clock on by the cost of each message; two send raw bytes instead, so that the MIDI channel
 * picks the parts. Where a test depends on notes having started, the part is rendered for a while
 * in between. Results are read straight from the controller state.
 */
#include "synth/cm64/la/la_channel_messages.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"

namespace {

class LaChannelMessages : public ::testing::Test {
protected:
    void SetUp() override {
        part = la_kit::make_playable_part(builder);
        la_kit::render(*part, 4096);
    }
    LaController& c() { return *part->controller; }
    LaControllerState& s() { return *part->memory->state; }

    // Handles one channel message for one part at the controller's time; returns the handler's cost.
    uint64_t handle(int p, uint8_t status, uint8_t d1, uint8_t d2 = 0) {
        // The returned time becomes the new clock, so successive calls follow one another and the
        // cost is the plain difference. Callers give both a part and a status byte for its
        // channel: part 1 goes with 0x92.
        const uint64_t t = c().time;
        const LaMessage m{status, d1, d2, 0, 3};
        c().time = la_channel_message(c(), p, m, t);
        return c().time - t;
    }

    int notesOf(int p) {
        int n = 0;
        // An empty part has kLaListEnd at its head and gives 0.
        for (uint8_t slot = s().part[p].note_head; slot != kLaListEnd; slot = s().notes.next[slot]) ++n;
        return n;
    }

    void settle(uint32_t samples = 3200) { la_kit::render(*part, samples); }

    la_kit::ControlRomBuilder builder;
    std::unique_ptr<LaPart> part;
};

TEST_F(LaChannelMessages, PartsSharingAChannelPlayInOrderWithTheRhythmPartLast) {
    // Status 0x91 carries channel 1, which part 0 has by default, so with these two writes one
    // note on reaches three parts and takes 1 + 2 + 1 partials.
    s().system.midi_channel[1] = 1;
    s().system.midi_channel[kLaRhythmPart] = 1;
    s().rhythm_setup[60 - kLaFirstRhythmKey].timbre = 0x40 | 2;
    la_kit::send(*part, {0x91, 60, 100});
    settle(640);
    EXPECT_EQ(s().part[0].partials_allocated, 1);
    EXPECT_EQ(s().part[1].partials_allocated, 2);
    EXPECT_EQ(s().part[kLaRhythmPart].partials_allocated, 1);
    // Part 1 takes partial 0, part 2 the next free pair, the rhythm part the single left beside partial 0.
    EXPECT_EQ(s().partial.part[0], 0);
    EXPECT_EQ(s().partial.part[2], 1);
    EXPECT_EQ(s().partial.part[3], 1);
    EXPECT_EQ(s().partial.part[1], kLaRhythmPart);
}

TEST_F(LaChannelMessages, VelocityZeroIsANoteOffAtNoteOffCost) {
    handle(1, 0x92, 64, 100);  // part 2: a two-partial timbre
    settle();
    // A note off costs 346 plus 413 for each partial it releases, here 1172.
    EXPECT_EQ(handle(1, 0x92, 64, 0), 346u + 2 * 413u);
    EXPECT_EQ(s().part[1].partials_sounding, 0);
    EXPECT_EQ(s().part[1].partials_allocated, 2) << "released partials fade before they are freed";
    EXPECT_EQ(handle(1, 0x82, 64, 0), 346u) << "nothing left to release";
}

TEST_F(LaChannelMessages, AssignModeDecidesWhetherARepeatedKeyCutsTheFirstNote) {
    for (uint8_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(int(mode));
        // Builds a fresh part for each mode, as notes of the previous mode would otherwise still
        // be counted.
        SetUp();
        s().patch_temp[0].assign_mode = mode;
        handle(0, 0x91, 60, 100);
        settle();
        const uint32_t waits = c().forced_waits;
        handle(0, 0x91, 60, 100);
        settle();
        EXPECT_EQ(notesOf(0), mode < 2 ? 1 : 2);
        EXPECT_EQ(s().part[0].partials_allocated, mode < 2 ? 1 : 2);
        EXPECT_EQ(c().forced_waits, waits) << "the cut partials fade within the wait";
    }
}

TEST_F(LaChannelMessages, HoldKeepsReleasedNotesUntilItIsLifted) {
    handle(0, 0xB1, 64, 127);
    handle(0, 0x91, 62, 100);
    settle();
    const int x = s().notes.first_partial[s().part[0].note_head];
    handle(0, 0x81, 62, 0);
    EXPECT_EQ(s().links.state[x], kLaLinkAllocated);
    // Bit 0x80 of the stored key marks a note whose note off came while the hold was on; its
    // partial stays allocated until the hold is lifted.
    EXPECT_TRUE(s().notes.key[s().part[0].note_head] & 0x80);
    EXPECT_EQ(handle(0, 0x81, 62, 0), 346u) << "a note off of a held key changes nothing";
    EXPECT_EQ(s().links.state[x], kLaLinkAllocated);
    // Lifting the hold costs 292 plus 413 for the one partial it releases, 705 in all.
    EXPECT_EQ(handle(0, 0xB1, 64, 0), 292u + 413u);
    EXPECT_EQ(s().links.state[x], kLaLinkReleased);
}

TEST_F(LaChannelMessages, ResetAllControllersLiftsTheHold) {
    handle(0, 0xB1, 64, 127);
    // The reset comes before the note, so a hold left in force would keep the partial allocated at
    // the note off below.
    handle(0, 0xB1, 121, 0);
    handle(0, 0x91, 62, 100);
    settle();
    const int x = s().notes.first_partial[s().part[0].note_head];
    EXPECT_EQ(handle(0, 0x81, 62, 0), 346u + 413u) << "the note off releases its partial at once";
    EXPECT_EQ(s().links.state[x], kLaLinkReleased);
}

TEST_F(LaChannelMessages, DataEntrySetsTheBenderRangeOnlyUnderRpnZero) {
    LaPatchTemp& patch = s().patch_temp[0];
    // No RPN has been chosen yet, so data entry leaves the range at 12.
    handle(0, 0xB1, 6, 3);
    EXPECT_EQ(patch.bender_range, 12);
    handle(0, 0xB1, 101, 0);
    handle(0, 0xB1, 100, 0);
    // RPN 0, 0 is selected now, and 30 is held to the upper limit of 24.
    handle(0, 0xB1, 6, 30);
    EXPECT_EQ(patch.bender_range, 24);
    // Controller 99 begins an NRPN selection, which takes data entry away from the bender range.
    handle(0, 0xB1, 99, 5);
    handle(0, 0xB1, 6, 2);
    EXPECT_EQ(patch.bender_range, 24);
    handle(0, 0xB1, 100, 1);
    handle(0, 0xB1, 6, 2);
    EXPECT_EQ(patch.bender_range, 24) << "RPN 0, 1 is not the bender range";
}

TEST_F(LaChannelMessages, PitchBendScalesByTheBenderRange) {
    // The 14-bit value is msb * 128 + lsb, with its centre at 8192. It reaches 8191 above the
    // centre and 8192 below it, so the two ends differ by one: 4097 and -4098 at the bender range
    // of 12.
    struct Case {
        uint8_t lsb, msb;
        int16_t bend;
    } cases[] = {{0x00, 0x40, 0}, {0x7F, 0x7F, 4097}, {0x00, 0x00, -4098}};
    for (const Case& k : cases) {
        EXPECT_EQ(handle(0, 0xE1, k.lsb, k.msb), 353u);
        EXPECT_EQ(s().part[0].pitch_bend, k.bend);
    }
}

TEST_F(LaChannelMessages, ProgramChangeLoadsAPatchForPartsOneToEightOnly) {
    s().system.midi_channel[2] = kLaRhythmPart + 1;  // part 3 listens on the rhythm part's channel
    // Copied before the message, because the rhythm part listens on the same channel and must keep
    // its patch byte for byte.
    const LaPatchTemp rhythmBefore = s().patch_temp[kLaRhythmPart];
    la_kit::send(*part, {0xC9, 70});
    settle(320);
    // Each group holds 64 timbres, so program 70 is number 6 of group 1.
    EXPECT_EQ(s().patch_temp[2].timbre_group, 70 >> 6);
    EXPECT_EQ(s().patch_temp[2].timbre_number, 70 & 63);
    EXPECT_EQ(std::memcmp(&rhythmBefore, &s().patch_temp[kLaRhythmPart], sizeof rhythmBefore), 0);
    EXPECT_GE(handle(0, 0xC1, 3), 979u + 17888u);
    EXPECT_EQ(s().patch_temp[0].timbre_number, 3);
}

TEST_F(LaChannelMessages, RhythmKeysOutsideTheSetupAreIgnored) {
    // Every key of the setup gets a timbre, so a key that takes no partial below can only be out
    // of range. Keys 24 and 108 take one each, their outer neighbours 23 and 109 none.
    for (int key = kLaFirstRhythmKey; key < kLaFirstRhythmKey + kLaRhythmKeys; ++key) {
        s().rhythm_setup[key - kLaFirstRhythmKey].timbre = 0x40 | 3;
    }
    handle(kLaRhythmPart, 0x99, 23, 100);
    handle(kLaRhythmPart, 0x99, 109, 100);
    EXPECT_EQ(s().part[kLaRhythmPart].partials_allocated, 0);
    handle(kLaRhythmPart, 0x99, 24, 100);
    handle(kLaRhythmPart, 0x99, 108, 100);
    EXPECT_EQ(s().part[kLaRhythmPart].partials_allocated, 2);
}

TEST_F(LaChannelMessages, RhythmTimbresSixAndSevenCutASoundingSeven) {
    s().rhythm_setup[40 - kLaFirstRhythmKey].timbre = 0x40 | 7;
    s().rhythm_setup[41 - kLaFirstRhythmKey].timbre = 0x40 | 6;
    s().rhythm_setup[42 - kLaFirstRhythmKey].timbre = 0x40 | 5;
    handle(kLaRhythmPart, 0x99, 40, 100);
    // The slot is remembered here, since later notes may change the head of the list.
    const int seven = s().part[kLaRhythmPart].note_head;
    ASSERT_NE(seven, kLaListEnd);
    // The note stores key 0, not the struck key 40.
    EXPECT_EQ(s().notes.key[seven], 0);
    handle(kLaRhythmPart, 0x99, 42, 100);
    EXPECT_FALSE(s().notes.flags[seven] & 0x40) << "another timbre leaves it";
    handle(kLaRhythmPart, 0x99, 41, 100);
    EXPECT_TRUE(s().notes.flags[seven] & 0x40);
}

}  // namespace
