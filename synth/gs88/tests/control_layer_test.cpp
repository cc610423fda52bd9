// Lists, limits, the random source and the velocity curve of the control layer, and the allocation rules.

#include "synth/gs88/control/control_layer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "synth/gs88/tests/kit/control_rig.hpp"

namespace gs88 {
namespace {

using testkit::ControlRig;
using testkit::PartialSpec;

// Addresses standardRig writes its tones to; a test hands one to a part with useTone, after
// build() and before the first note.
constexpr uint32_t kOne = 0x50000;     // one partial
constexpr uint32_t kTwo = 0x50200;     // two partials
constexpr uint32_t kEither = 0x50400;  // two partials, one at random
constexpr uint32_t kReleaseOnly = 0x50600;
constexpr uint32_t kOther = 0x50800;

// Leaves the rig built with five tones in its ROM; the tests still choose each part's tone. In the
// switch byte, 1 turns on one partial, 3 turns on two, and bit 7 on top (0x83) leaves a single one
// of the two per note.
ControlRig& standardRig(ControlRig& rig) {
    rig.placeTone(kOne, 1, {});
    rig.placeTone(kTwo, 3, {}, {});
    rig.placeTone(kEither, 0x83, {}, {});
    rig.placeTone(kReleaseOnly, 1, {.triggerByte = 0x80});
    rig.placeTone(kOther, 1, {});
    rig.build();
    return rig;
}

TEST(ControlLayer, RandomSourceIsXorshiftFromItsSeed) {
    ControlRig rig;
    standardRig(rig);
    // The first value equals bits 8 to 23 of the state E124B63Ah named in the next test. The
    // numbers hold only while nothing in the rig's setup draws from the source first.
    EXPECT_EQ(rig.layer().nextRandom(), 0x24B6);
    EXPECT_EQ(rig.layer().nextRandom(), 0x9A74);
}

TEST(ControlLayer, AnAlternatingToneSoundsOnePartialPerNote) {
    ControlRig rig;
    standardRig(rig);
    rig.useTone(0, kEither);
    rig.layer().part(0).velocitySenseDepth = 64;
    for (int note = 0; note < 20; ++note) {
        rig.layer().startNote(0, 60 + note, 100, kNone);
        const NoteSlot& slot = rig.layer().slot(note);
        ASSERT_EQ(slot.voiceCount, 1) << note;
        // The first state after construction, E124B63Ah, has bit 9 set: partial 2 goes.
        if (note == 0) {
            EXPECT_NE(slot.voices[0], kNone);
        }
    }
}

TEST(ControlLayer, VelocityCurve) {
    struct Case {
        uint8_t depth, offset;
        int velocity, expected;
    };
    // With the offset at 64 the results fit velocity x depth / 64: 100 x 32 / 64 = 50. Depth 0
    // would give 0 by that rule, but the expected result is 1; at the top the results stop at 127.
    const Case cases[] = {{64, 64, 1, 1},      {64, 64, 100, 100},   {64, 0, 127, 1}, {127, 127, 1, 127},
                          {127, 127, 64, 127}, {127, 127, 127, 127}, {0, 64, 90, 1},  {32, 64, 100, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.depth) << " " << int(c.offset) << " " << c.velocity);
        ControlRig rig;
        standardRig(rig);
        rig.useTone(0, kOne);
        rig.layer().part(0).velocitySenseDepth = c.depth;
        rig.layer().part(0).velocitySenseOffset = c.offset;
        rig.layer().startNote(0, 60, c.velocity, kNone);
        EXPECT_EQ(rig.layer().slot(0).velocity, c.expected);
    }
}

TEST(ControlLayer, FreeListFollowsTheVoiceLimit) {
    ControlRig rig(32);
    standardRig(rig);
    EXPECT_EQ(rig.layer().freeVoices().front(), 31);
    EXPECT_EQ(rig.layer().freeVoices().size(), 32);
    EXPECT_EQ(rig.generator().voiceCount(), 32);
    rig.useTone(0, kOne);
    rig.layer().part(0).velocitySenseDepth = 64;
    rig.layer().startNote(0, 60, 100, kNone);  // takes voice 31
    rig.layer().setVoiceLimit(40);
    const ByteList& free = rig.layer().freeVoices();
    // Voice 31 is taken, which leaves 31 old entries at indices 0 to 30. The eight voices added by
    // the new limit follow them, from the highest down: index 31 holds voice 39 and index 38 holds
    // voice 32.
    ASSERT_EQ(free.size(), 31 + 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(free[31 + i], 39 - i);
    EXPECT_EQ(rig.generator().voiceCount(), 40);
}

TEST(ControlLayer, LoweringTheLimitKeepsSoundingVoicesAndShrinksOnlyWhenAllAboveAreFree) {
    ControlRig rig(64);
    standardRig(rig);
    rig.useTone(0, kOne);
    rig.layer().part(0).velocitySenseDepth = 64;
    for (int key = 20; key < 60; ++key) rig.layer().startNote(0, key, 100, kNone);
    EXPECT_EQ(rig.soundingVoices(), 40);
    rig.layer().setVoiceLimit(32);
    rig.layer().trimVoiceCount();
    // Forty voices sound over a limit of 32: none is cut, and the generator still runs 64 because
    // voices above 31 are in use. Only the free list obeys the new limit at once.
    EXPECT_EQ(rig.soundingVoices(), 40);
    EXPECT_EQ(rig.generator().voiceCount(), 64);
    for (uint8_t v : rig.layer().freeVoices()) EXPECT_LT(v, 32);
    // The notes took voices 63 down to 24 and slots 0 up to 39: end them one by one.
    for (int key = 20; key < 60; ++key) {
        const uint8_t v = rig.layer().slot(key - 20).voices[0];
        rig.layer().releaseVoice(v);
        rig.layer().freeVoice(v);
        rig.run(64);  // the damping of the released voice ends
        rig.layer().trimVoiceCount();
        const bool highVoicesLeft = key < 20 + 32;  // voices 63..32 belong to keys 20..51
        // Voice 32 goes with key 51, but slot 39 stays in use until key 59 ends, so the count
        // drops from 64 to 32 in one go on the last pass and has no value in between.
        const bool highSlotsLeft = key < 59;        // slots 32..39 belong to keys 52..59
        EXPECT_EQ(rig.generator().voiceCount(), highVoicesLeft || highSlotsLeft ? 64 : 32) << key;
        for (uint8_t f : rig.layer().freeVoices()) EXPECT_LT(f, 32);
    }
}

// 64 voices all sounding and held.
void fillAll(ControlRig& rig) {
    // One partial per note and no key-up, so note k is in slot k, no voice is free, and the next
    // note has to steal. The active list starts with the oldest voice.
    rig.useTone(0, kOne);
    rig.layer().part(0).velocitySenseDepth = 64;
    for (int key = 0; key < 64; ++key) rig.layer().startNote(0, key, 100, kNone);
}

TEST(VoiceAllocation, StealingTakesReleasedVoicesFirstThenTheOldest) {
    {
        ControlRig rig;
        standardRig(rig);
        fillAll(rig);
        const uint8_t oldest = rig.layer().activeVoices()[0];
        const uint8_t second = rig.layer().activeVoices()[1];
        rig.useTone(1, kTwo);
        rig.layer().part(1).velocitySenseDepth = 64;
        rig.layer().startNote(1, 100, 100, kNone);
        const NoteSlot& slot = rig.layer().slot(0);  // the oldest note's slot is free again and reused
        EXPECT_EQ(slot.part, 1);
        EXPECT_EQ(slot.voiceCount, 2);
        EXPECT_TRUE((slot.voices[0] == oldest && slot.voices[1] == second) ||
                    (slot.voices[0] == second && slot.voices[1] == oldest));
    }
    {
        ControlRig rig;
        standardRig(rig);
        fillAll(rig);
        // Keys 40 and 10 are not the oldest notes, so taking their voices shows that release
        // outranks age. The check below accepts the two voices in either order.
        rig.layer().stopNote(0, 40);
        rig.layer().stopNote(0, 10);
        // Slot numbers equal key numbers here. The voices are read before the next startNote,
        // which may free these slots and use one again.
        const uint8_t first = rig.layer().slot(10).voices[0];
        const uint8_t next = rig.layer().slot(40).voices[0];
        rig.useTone(1, kTwo);
        rig.layer().part(1).velocitySenseDepth = 64;
        rig.layer().startNote(1, 100, 100, kNone);
        const int s = rig.layer().part(1).noteSlots[0];
        const auto& voices = rig.layer().slot(s).voices;
        EXPECT_TRUE((voices[0] == first && voices[1] == next) || (voices[0] == next && voices[1] == first));
        EXPECT_EQ(rig.layer().slot(0).inUse, 1);  // the oldest held note keeps sounding
    }
}

TEST(VoiceAllocation, KeyReleasePartialsDoNotSoundAtKeyPress) {
    ControlRig rig;
    standardRig(rig);
    rig.useTone(0, kReleaseOnly);
    rig.layer().part(0).velocitySenseDepth = 64;
    rig.layer().startNote(0, 60, 100, kNone);
    EXPECT_TRUE(rig.layer().part(0).noteSlots.empty());
    EXPECT_TRUE(rig.layer().activeVoices().empty());
}

TEST(VoiceAllocation, AssignModesForAKeyStruckAgain) {
    struct Case {
        uint8_t mode;
        int notes;  // slots left after three strikes
    };
    for (const Case& c : {Case{kAssignSingle, 1}, Case{kAssignLimitedMulti, 2}, Case{kAssignFullMulti, 3}}) {
        SCOPED_TRACE(int(c.mode));
        ControlRig rig;
        standardRig(rig);
        rig.useTone(0, kOne);
        rig.layer().part(0).modeFlags = static_cast<uint8_t>(0x80 | c.mode);
        rig.layer().part(0).velocitySenseDepth = 64;
        std::vector<uint8_t> voices;
        // Strikes the same key three times without a key-up. The newest slot is last in the part's
        // list, and 512 samples between strikes give a damped voice time to end.
        for (int strike = 0; strike < 3; ++strike) {
            rig.layer().startNote(0, 60, 100, kNone);
            voices.push_back(
                rig.layer().slot(rig.layer().part(0).noteSlots[rig.layer().part(0).noteSlots.size() - 1]).voices[0]);
            rig.run(512);
        }
        EXPECT_EQ(rig.layer().part(0).noteSlots.size(), c.notes);
        if (c.mode == kAssignSingle) {
            // The new note starts on the damped voice once its damping has ended.
            EXPECT_EQ(voices[1], voices[0]);
            EXPECT_EQ(voices[2], voices[0]);
            EXPECT_EQ(rig.layer().voiceState(voices[0]), kVoiceSounding);
        }
        if (c.mode == kAssignLimitedMulti) {
            // The second and third strikes remain.
            const ByteList& slots = rig.layer().part(0).noteSlots;
            // The list keeps strike order, so the oldest of the three is the one dropped.
            EXPECT_EQ(rig.layer().slot(slots[0]).voices[0], voices[1]);
            EXPECT_EQ(rig.layer().slot(slots[1]).voices[0], voices[2]);
        }
    }
}

TEST(VoiceAllocation, DrumKeysOfOneExclusiveClassCutEachOther) {
    // Built by hand instead of through standardRig, because the drum set must be in the ROM before
    // build().
    ControlRig rig;
    rig.placeTone(kOne, 1, {});
    rig.rom().placeDrumSet(0x58000, "Kit");
    for (int key : {42, 44, 46, 50}) {
        rig.rom().setDrumKeyTone(0x58000, key, static_cast<uint8_t>(kOne >> 16), static_cast<uint16_t>(kOne));
        rig.rom().setDrumKeyArray(0x58000, kDrumPlayKey, key, static_cast<uint8_t>(key));
        // Keys 42, 44 and 46 share class 1; key 50 gets class 0, and the strike of 46 below leaves
        // it in the list.
        rig.rom().setDrumKeyArray(0x58000, kDrumExclusiveClass, key, key == 50 ? 0 : 1);
    }
    rig.build();
    rig.useDrumSet(9, 0x58000);
    rig.layer().part(9).velocitySenseDepth = 64;
    rig.layer().startNote(9, 42, 100, kNone);
    rig.layer().startNote(9, 50, 100, kNone);
    rig.layer().startNote(9, 46, 100, kNone);  // cuts 42, not 50
    const auto keys = [&] {
        std::vector<int> k;
        for (uint8_t s : rig.layer().part(9).noteSlots) k.push_back(rig.layer().slot(s).key);
        return k;
    };
    EXPECT_EQ(keys(), (std::vector<int>{50, 46}));
    rig.layer().startNote(9, 46, 100, kNone);  // same key: FULL-MULTI keeps both
    EXPECT_EQ(keys(), (std::vector<int>{50, 46, 46}));
}

TEST(VoiceAllocation, PortamentoControlOnAHeldKeyContinuesItsNote) {
    ControlRig rig;
    standardRig(rig);
    rig.useTone(0, kOne);
    rig.layer().part(0).velocitySenseDepth = 64;
    rig.layer().startNote(0, 60, 90, kNone);
    const uint8_t voice = rig.layer().slot(0).voices[0];
    rig.run(64);
    // Key 60 is still held and is named as the source, so no second note starts: slot 0 and its
    // voice move to key 67, and the new velocity of 30 is dropped in favour of 90.
    rig.layer().startNote(0, 67, 30, 60);
    EXPECT_EQ(rig.layer().part(0).noteSlots.size(), 1);
    const NoteSlot& slot = rig.layer().slot(0);
    EXPECT_EQ(slot.key, 67);
    EXPECT_EQ(slot.voices[0], voice);
    EXPECT_EQ(slot.velocityValid, 0);
    rig.run(512);
    EXPECT_EQ(rig.layer().setup(voice).velocity, 90);  // the continued note keeps its velocity
    EXPECT_EQ(rig.layer().voiceState(voice), kVoiceSounding);
}

TEST(VoiceEvents, AStolenVoicesDampingEndIsReportedOnceTheBlockEndingItIsRendered) {
    ControlRig rig;
    standardRig(rig);
    fillAll(rig);
    rig.run(512);
    EXPECT_FALSE(rig.layer().hasVoiceEvents());
    const uint8_t stolen = rig.layer().activeVoices()[0];
    rig.useTone(1, kOne);
    rig.layer().startNote(1, 100, 100, kNone);
    ASSERT_EQ(rig.layer().voiceState(stolen), kVoiceDamping);
    // Blocks rendered and their events handled, as the engine does, up to the one the fast release's end cuts.
    std::vector<std::array<int32_t, kMixRows>> cells(kBlockLength);
    int blocks = 0;
    for (; blocks < 64; ++blocks) {
        // Events are handled before each block and not after it, so the event raised by the block
        // that ends the damping is still waiting when the loop breaks.
        rig.layer().processVoiceEvents();
        EXPECT_FALSE(rig.layer().hasVoiceEvents()) << "block " << blocks;
        rig.generator().render(cells.data(), 8, true);
        if (rig.generator().isSegmentDone(stolen)) break;
    }
    ASSERT_TRUE(rig.generator().isSegmentDone(stolen));
    // At least two whole blocks must pass first, so the checks inside the loop have seen the
    // damping under way with no event reported.
    EXPECT_GT(blocks, 1);
    EXPECT_TRUE(rig.layer().hasVoiceEvents());
    EXPECT_TRUE(rig.layer().hasVoiceEvents()) << "asking changes nothing";
    rig.layer().processVoiceEvents();
    // Handling the event moves the voice out of damping and uses the event up.
    EXPECT_NE(rig.layer().voiceState(stolen), kVoiceDamping);
    EXPECT_FALSE(rig.layer().hasVoiceEvents());
}

}  // namespace
}  // namespace gs88
