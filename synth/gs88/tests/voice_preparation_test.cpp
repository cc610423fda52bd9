// Voice preparation and start: start delays, the glide key, the wave choice and the slot's common start.

#include <gtest/gtest.h>

#include "synth/gs88/rom/control_rom_lookups.hpp"
#include "synth/gs88/tests/kit/control_rig.hpp"

namespace gs88 {
namespace {

using testkit::ControlRig;
using testkit::PartialSpec;

// The three tones lie in one ROM image, so each needs an address of its own. They are spaced 0x200
// apart.
constexpr uint32_t kPlain = 0x50000;
constexpr uint32_t kPair = 0x50200;
constexpr uint32_t kDelayed = 0x50400;  // partial 1 delayed by time index 20, partial 2 at once

// The constructor places the tones and the table entry before build(), and only then points parts
// 0 to 3 at kPlain. A test that needs another tone calls useTone afterwards, which replaces that
// choice for one part.
struct Rig {
    ControlRig rig;
    Rig() {
        rig.placeTone(kPlain, 1, {});
        rig.placeTone(kPair, 3, {}, {});
        rig.placeTone(kDelayed, 3, {.startDelay = 20}, {});
        // Index 20 has to match the startDelay of kDelayed above. The value comes back as
        // startDelayStep when that tone starts, and 65536 / 16384 gives the four ticks the delay
        // test counts.
        rig.rom().setElement(tables::convU16C, 20, 16384);  // a quarter of the phase per tick at unity
        rig.build();
        for (int p = 0; p < 4; ++p) {
            rig.useTone(p, kPlain);
            rig.layer().part(p).velocitySenseDepth = 64;
        }
    }
    ControlLayer& layer() { return rig.layer(); }
    // Needs at least one slot on the part, as size() - 1 has no valid index for an empty list. The
    // result refers to the layer's own slot, so later changes to the slot show through it.
    const NoteSlot& newest(int part) {
        const ByteList& slots = layer().part(part).noteSlots;
        return layer().slot(slots[slots.size() - 1]);
    }
};

TEST(VoiceStart, APartialWithoutDelayStartsAtOnce) {
    Rig r;
    // These two are preconditions: with both part settings at 64, an immediate start can be put
    // down to the tone's own lack of a delay.
    ASSERT_EQ(r.layer().part(0).startDelayOffset, 64);
    ASSERT_EQ(r.layer().part(0).toneParameters[8], 64);
    r.layer().startNote(0, 60, 100, kNone);
    const uint8_t v = r.newest(0).voices[0];
    EXPECT_EQ(r.layer().voiceState(v), kVoiceSounding);
    EXPECT_EQ(r.layer().voice(v).envelopeLevel, 0x7F);
    EXPECT_TRUE(r.rig.generator().voice(v).active);
}

TEST(VoiceStart, ADelayedPartialStartsWhenItsDelayWouldPassTheEnd) {
    // One call of four ticks must end the delay just as four calls of one tick do, so the count
    // below advances by ticksPerCall and comes to 4 in both passes.
    for (int ticksPerCall : {1, 4}) {
        SCOPED_TRACE(ticksPerCall);
        Rig r;
        r.rig.useTone(1, kDelayed);
        r.layer().startNote(1, 60, 100, kNone);
        const NoteSlot& slot = r.newest(1);
        // Voices follow the order of the partials, so index 0 is the delayed partial 1 and index 1
        // the immediate partial 2.
        const uint8_t delayed = slot.voices[0];
        const uint8_t prompt = slot.voices[1];
        EXPECT_EQ(r.layer().voiceState(prompt), kVoiceSounding);
        EXPECT_EQ(r.layer().voice(delayed).startDelayed, 1);
        EXPECT_EQ(r.layer().setup(delayed).startDelayStep, 16384);
        // 16384 per tick: three ticks reach 49152, the fourth would reach 65536.
        int ticks = 0;
        // The bound of 10 ticks ends the loop if the delay never runs out, and the tick count
        // below then fails instead of the test hanging.
        while (r.layer().voice(delayed).startDelayed != 0 && ticks < 10) {
            EXPECT_NE(r.layer().voiceState(delayed), kVoiceSounding);
            r.layer().advanceStartDelay(delayed, ticksPerCall);
            ticks += ticksPerCall;
        }
        EXPECT_EQ(ticks, 4);
        EXPECT_EQ(r.layer().voiceState(delayed), kVoiceSounding);
    }
}

TEST(VoiceStart, AFreedVoiceForgetsItsStartDelay) {
    Rig r;
    r.rig.useTone(1, kDelayed);
    r.layer().startNote(1, 60, 100, kNone);
    const uint8_t delayed = r.newest(1).voices[0];
    r.layer().allSoundOff(1);
    EXPECT_EQ(r.layer().voice(delayed).startDelayed, 0);
    // Ten ticks are more than the four the delay needed, so a delay that survived the release
    // would start the freed voice here.
    r.layer().advanceStartDelay(delayed, 10);
    EXPECT_EQ(r.layer().voiceState(delayed), kVoiceIdle);
    EXPECT_EQ(r.layer().voice(delayed).allocated, 0);
}

// Each case plays key 60 with portamento on, which leaves the last key, the shifts and the drum
// flag to decide. The glide depends on the played key, not the shifted one: "shifted melodic" has
// last key 60 and target 71, yet does not glide.
TEST(VoiceStart, TheGlideKeyFollowsPortamentoShiftsAndDrums) {
    struct Case {
        const char* name;
        bool drum;
        uint8_t lastKey;
        // 64 means no shift. With 70 and a coarse tune of 5, key 60 becomes 60 + (70 - 64) + 5 =
        // 71 on a melodic part and stays 60 on a drum part.
        uint8_t keyShift;
        int8_t coarse;
        bool glide;
        int target;
        // Where the pitch begins; without a glide it equals the target.
        int glideKey;
    };
    const Case cases[] = {
        {"glide from the last key", false, 55, 64, 0, true, 60, 55},
        {"the same key does not glide", false, 60, 64, 0, false, 60, 60},
        {"shifted melodic", false, 60, 70, 5, false, 71, 71},
        {"drums are not shifted", true, 60, 70, 5, false, 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        if (c.drum) {
            r.rig.rom().placeDrumSet(0x58000, "Kit");
            // 0x05 and 0x0000 together give 0x50000, so the drum key plays the kPlain tone.
            r.rig.rom().setDrumKeyTone(0x58000, 60, 0x05, 0x0000);
            r.rig.rom().setDrumKeyArray(0x58000, kDrumPlayKey, 60, 60);
            // Rig has already built once by now, so the image is built again to take in the drum
            // set.
            r.rig.build();
            r.rig.useDrumSet(3, 0x58000);
            r.layer().part(3).velocitySenseDepth = 64;
        }
        ControlPart& part = r.layer().part(c.drum ? 3 : 0);
        part.portamentoOn = 1;
        part.portamentoTime = 40;
        part.lastKey = c.lastKey;
        part.keyShift = c.keyShift;
        part.coarseTune = c.coarse;
        r.layer().startNote(c.drum ? 3 : 0, 60, 100, kNone);
        const NoteSlot& slot = r.newest(c.drum ? 3 : 0);
        EXPECT_EQ(slot.glideActive, c.glide ? 1 : 0);
        EXPECT_EQ(slot.glideTargetKey, c.target);
        EXPECT_EQ(slot.glideKey, c.glideKey);
    }
}

TEST(VoiceStart, AContinuingNoteKeepsItsVelocityAndStartsPastTheAttack) {
    Rig r;
    // Mono mode and portamento together make the second note carry on the first one's voice
    // instead of taking a new one.
    r.layer().part(0).monoMode = 1;
    r.layer().part(0).portamentoOn = 1;
    r.layer().startNote(0, 60, 90, kNone);
    const uint8_t v = r.newest(0).voices[0];
    EXPECT_EQ(r.rig.generator().voice(v).position, ControlRig::kSampleStart);
    r.rig.run(64);
    r.layer().startNote(0, 62, 20, kNone);  // legato: the same voice carries on
    r.rig.run(512);
    EXPECT_EQ(r.newest(0).voices[0], v);
    EXPECT_EQ(r.layer().setup(v).velocity, 90);
    EXPECT_EQ(r.layer().voiceState(v), kVoiceSounding);
    // The generator's position has moved on during the run, so the test reads the parameters the
    // voice was last started with. The first start began at kSampleStart; this one is kStartOffset
    // further on.
    const VoiceStartParameters& start = r.layer().setup(v).startParameters;
    EXPECT_EQ(start.startPosition, ControlRig::kSampleStart + ControlRig::kStartOffset);
    EXPECT_EQ(start.initialAccumulator, ControlRig::kInitialAccumulator);
}

TEST(VoiceStart, TheSlotsVoicesStartTogetherWithTheirSamplesWave) {
    Rig r;
    r.rig.useTone(2, kPair);
    r.layer().startNote(2, 72, 100, kNone);
    const NoteSlot& slot = r.newest(2);
    // No sample is rendered between startNote and these checks, so both voices must still stand
    // exactly at their start values.
    for (uint8_t v : slot.voices) {
        // Stops the test before kNone is used as a voice index.
        ASSERT_NE(v, kNone);
        const VoiceSlot& voice = r.rig.generator().voice(v);
        EXPECT_TRUE(voice.active);
        EXPECT_EQ(voice.startStage, 0);  // neither has been stepped: both start on the next sample
        EXPECT_EQ(voice.position, ControlRig::kSampleStart);
        EXPECT_EQ(voice.loopStart, ControlRig::kSampleStart);
        EXPECT_EQ(voice.loopEnd, ControlRig::kSampleStart + 63);
        EXPECT_EQ(voice.waveBase, 0u);
    }
}

TEST(VoiceStart, UnreadableRecordsLeaveTheNoteWithoutThatVoice) {
    // A bare ControlRig is used because the damaged tone and the drum set must be in the ROM
    // before its only build().
    ControlRig rig;
    rig.placeTone(kPlain, 1, {});
    rig.placeTone(0x50200, 1, {});
    rig.rom().put8(0x50200 + 32, 0x2F);  // a wave bank far past the image
    rig.rom().placeDrumSet(0x58000, "Kit");
    rig.rom().setDrumKeyTone(0x58000, 40, 0x1F, 0xFF00);  // a key tone at the image's very end
    rig.build();
    rig.useTone(0, 0x50200);
    rig.layer().part(0).velocitySenseDepth = 64;
    rig.layer().startNote(0, 60, 100, kNone);
    EXPECT_TRUE(rig.layer().part(0).noteSlots.empty());
    EXPECT_TRUE(rig.layer().activeVoices().empty());
    rig.useDrumSet(9, 0x58000);
    rig.layer().part(9).velocitySenseDepth = 64;
    rig.layer().startNote(9, 40, 100, kNone);
    EXPECT_TRUE(rig.layer().part(9).noteSlots.empty());
    // One fault for each of the two failed notes, the melodic one and the drum one.
    EXPECT_EQ(rig.controlRom().faults().count(), 2u);
    // All 64 voices are free again, so a failed start keeps none that it took.
    EXPECT_EQ(rig.layer().freeVoices().size(), 64);
}

TEST(VoiceStart, WithNoVoiceToTakeANoteMakesNoSlot) {
    ControlRig rig;
    rig.placeTone(kPair, 3, {}, {});
    rig.build();
    rig.useTone(0, kPair);
    rig.layer().part(0).velocitySenseDepth = 64;
    // A limit of zero must refuse the note outright: neither a slot without voices nor a voice
    // without a slot may remain.
    rig.layer().setVoiceLimit(0);
    rig.layer().startNote(0, 60, 100, kNone);
    EXPECT_TRUE(rig.layer().part(0).noteSlots.empty());
    EXPECT_TRUE(rig.layer().activeVoices().empty());
}

}  // namespace
}  // namespace gs88
