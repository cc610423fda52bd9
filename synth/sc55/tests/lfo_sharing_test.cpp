// LFO sharing while notes sound: voices of one part and instrument that share an LFO copy the owner's running
// state at every update, and take over as the owner when it stops sounding.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"
#include "synth/sc55/voices/sc55_voice_update.hpp"

namespace {

using sc55test::VoiceRig;

constexpr uint64_t kSettle = 4096;
constexpr uint64_t kRelease = 48000;  // the rig's release is about half a second
constexpr uint16_t kShare = 0x10;

std::vector<uint32_t> soundingVoices(const Sc55Controller& c) {
    std::vector<uint32_t> voices;
    for (uint32_t v = 0; v < 128; ++v) {
        const Sc55VoiceState& s = c.voice_control.voice_slots[v];
        if (s.active != 0 && s.state_code <= kSc55CodeSounding) voices.push_back(v);
    }
    return voices;
}

// The LFO bytes of every melodic instrument of the rig, whichever one the part's program names.
void setMelodic(VoiceRig& rig, uint8_t lfo1_shape, uint8_t lfo2_shape) {
    for (uint32_t i = 0; i < 100; ++i) {
        Sc55Instrument& instrument = rig.sound_data().instruments.slots[i];
        instrument.common[2] = lfo1_shape;
        instrument.partials[0].raw[4] = lfo2_shape;
        instrument.partials[0].raw[5] = 64;  // LFO2 rate
    }
}

// Plays `keys` one after another on channel 2 and answers the voices they got, in playing order.
std::vector<uint32_t> play(VoiceRig& rig, std::initializer_list<uint8_t> keys) {
    std::vector<uint32_t> voices;
    for (uint8_t key : keys) {
        const std::vector<uint32_t> before = soundingVoices(rig.controller());
        rig.midi({0x91, key, 100});
        rig.run(kSettle);
        for (uint32_t v : soundingVoices(rig.controller())) {
            if (std::find(before.begin(), before.end(), v) == before.end()) voices.push_back(v);
        }
    }
    return voices;
}

// The phase a sharer holds after one update: its owner's as the update found it, when the sharer (handled in
// descending voice order) came first, else the owner's advanced one.
uint16_t expectedSharedPhase(uint32_t sharer, uint32_t owner, uint16_t before, uint16_t after) {
    return sharer > owner ? before : after;
}

// One whole update cycle of one period.
uint32_t updateOnce(VoiceRig& rig) {
    Sc55VoiceControl& v = rig.controller().voice_control;
    v.update_periods = 1;
    v.update_due = 1;
    return sc55_update_voices(rig.controller()).code;
}

TEST(Sc55LfoSharing, ASharedLfo1FollowsItsOwnerEvenWhenTheOwnerIsDisturbed) {
    for (const uint8_t shapeByte : {uint8_t(0), uint8_t(kShare)}) {
        SCOPED_TRACE(int(shapeByte));
        VoiceRig rig;
        setMelodic(rig, shapeByte, 0);
        const std::vector<uint32_t> voices = play(rig, {60, 64});
        ASSERT_EQ(voices.size(), 2u);
        const uint32_t owner = voices[0], sharer = voices[1];
        Sc55VoiceControl& v = rig.controller().voice_control;
        EXPECT_EQ(v.lfo1[sharer].share_flag != 0, shapeByte == kShare);
        if (shapeByte == kShare) {
            EXPECT_EQ(v.lfo1[sharer].share_state, owner);
        }

        v.lfo1[owner].phase = uint16_t(v.lfo1[owner].phase + 0x3000);
        const uint16_t ownerBefore = v.lfo1[owner].phase;
        const uint16_t sharerBefore = v.lfo1[sharer].phase;
        ASSERT_EQ(updateOnce(rig), kSc55UpdateDone);
        const uint16_t ownerAfter = v.lfo1[owner].phase;
        const uint16_t ownerStep = uint16_t(ownerAfter - ownerBefore);
        EXPECT_NE(ownerStep, 0);
        if (shapeByte == kShare) {
            EXPECT_EQ(v.lfo1[sharer].phase, expectedSharedPhase(sharer, owner, ownerBefore, ownerAfter));
        } else {
            EXPECT_EQ(v.lfo1[sharer].phase, uint16_t(sharerBefore + ownerStep));  // its own, one step on
        }
    }
}

TEST(Sc55LfoSharing, WhenTheOwnerEndsTheFirstSharerTakesOverForTheOthers) {
    VoiceRig rig;
    setMelodic(rig, kShare, 0);
    const std::vector<uint32_t> voices = play(rig, {60, 64, 67});
    ASSERT_EQ(voices.size(), 3u);
    Sc55VoiceControl& v = rig.controller().voice_control;
    for (uint32_t i : {1, 2}) EXPECT_EQ(v.lfo1[voices[i]].share_state, voices[0]);

    rig.midi({0x81, 60, 0});
    rig.run(kRelease);
    ASSERT_EQ(soundingVoices(rig.controller()).size(), 2u);
    // Voices are handled from the top down, so the higher of the two finds the owner gone first.
    const uint32_t heir = std::max(voices[1], voices[2]), follower = std::min(voices[1], voices[2]);
    EXPECT_EQ(v.lfo1[heir].share_flag, 0);
    EXPECT_EQ(v.lfo1[heir].share_state, 128);
    EXPECT_EQ(v.lfo1[follower].share_flag, 1);
    EXPECT_EQ(v.lfo1[follower].share_state, heir);

    v.lfo1[heir].phase = uint16_t(v.lfo1[heir].phase + 0x3000);
    const uint16_t heirBefore = v.lfo1[heir].phase;
    ASSERT_EQ(updateOnce(rig), kSc55UpdateDone);
    EXPECT_EQ(v.lfo1[follower].phase, expectedSharedPhase(follower, heir, heirBefore, v.lfo1[heir].phase));
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55LfoSharing, ASharedLfo2CopiesItsSourceUntilTheSourceEnds) {
    VoiceRig rig;
    setMelodic(rig, 0, kShare);
    const std::vector<uint32_t> voices = play(rig, {60, 64});
    ASSERT_EQ(voices.size(), 2u);
    const uint32_t source = voices[0], sharer = voices[1];
    Sc55VoiceControl& v = rig.controller().voice_control;
    EXPECT_EQ(v.lfo2[sharer].shared, 255);
    EXPECT_EQ(v.lfo2_source[sharer], source);

    v.lfo2[source].phase = uint16_t(v.lfo2[source].phase + 0x3000);
    const uint16_t sourceBefore = v.lfo2[source].phase;
    ASSERT_EQ(updateOnce(rig), kSc55UpdateDone);
    EXPECT_EQ(v.lfo2[sharer].phase, expectedSharedPhase(sharer, source, sourceBefore, v.lfo2[source].phase));

    rig.midi({0x81, 60, 0});
    rig.run(kRelease);
    ASSERT_EQ(soundingVoices(rig.controller()), std::vector<uint32_t>{sharer});
    EXPECT_EQ(v.lfo2[sharer].shared, 0);
    EXPECT_EQ(v.lfo2_source[sharer], 128);
    const uint16_t own = v.lfo2[sharer].phase;
    ASSERT_EQ(updateOnce(rig), kSc55UpdateDone);
    EXPECT_NE(v.lfo2[sharer].phase, own);  // it runs on its own now
}

}  // namespace
