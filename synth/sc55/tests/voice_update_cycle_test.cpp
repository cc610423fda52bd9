// The per-tick voice update cycle: nothing without a due period, a note's two voices as one group, an ended
// voice freed by the next pass (or waiting for a pending note), and a broken pair link failing the cycle.

#include <gtest/gtest.h>

#include <vector>

#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"
#include "synth/sc55/voices/sc55_voice_update.hpp"

namespace {

using sc55test::VoiceRig;

// Number of samples handed to rig.run; at the 32 kHz output rate this is 128 ms.
constexpr uint64_t kSettle = 4096;

// Returns the voice numbers in ascending order. The pair test relies on this when it takes the
// last entry as the voice that was found first.
std::vector<uint32_t> activeVoices(const Sc55Controller& c) {
    std::vector<uint32_t> voices;
    for (uint32_t v = 0; v < 128; ++v) {
        if (c.voice_control.voice_slots[v].active != 0) voices.push_back(v);
    }
    return voices;
}

// A settled rig with no cycle in hand, one period due.
void dueOnce(VoiceRig& rig) {
    // A failed ASSERT returns from this helper only, not from the test that called it. It also
    // requires a void function, which is why the helper gives nothing back.
    Sc55VoiceControl& v = rig.controller().voice_control;
    ASSERT_EQ(v.update_active, 0);
    v.update_periods = 1;
    v.update_due = 1;
}

TEST(Sc55VoiceUpdateCycle, WithNoPeriodDueNothingIsTouched) {
    VoiceRig rig;
    rig.midi({0x91, 60, 100});
    rig.run(kSettle);
    Sc55VoiceControl& v = rig.controller().voice_control;
    const std::vector<uint32_t> voices = activeVoices(rig.controller());
    ASSERT_EQ(voices.size(), 1u);
    // Cancels whatever the settling run left due, so the call below has no period to work on.
    v.update_due = 0;
    // Copies taken before the call. The LFO phase and the attack level both have to read the same
    // afterwards.
    const Sc55Lfo lfo = v.lfo1[voices[0]];
    const uint16_t attack = v.voice_slots[voices[0]].level.attack;
    const Sc55VoiceUpdateResult r = sc55_update_voices(rig.controller());
    EXPECT_EQ(r.code, kSc55UpdateNothing);
    EXPECT_EQ(v.lfo1[voices[0]].phase, lfo.phase);
    EXPECT_EQ(v.voice_slots[voices[0]].level.attack, attack);
}

TEST(Sc55VoiceUpdateCycle, ANotesTwoVoicesAreOneGroupSharingTheFirstLfo) {
    VoiceRig rig;
    rig.midi({0xC1, 1, 0x91, 60, 100});  // instrument 1 has two partials
    rig.run(kSettle);
    Sc55VoiceControl& v = rig.controller().voice_control;
    const std::vector<uint32_t> voices = activeVoices(rig.controller());
    ASSERT_EQ(voices.size(), 2u);
    const uint32_t first = voices[1], second = voices[0];  // found from the top
    ASSERT_EQ(v.note_table.voice_partner[first], second);
    // Moves the second voice a quarter of the 16-bit range away from the first. Without this the
    // two phases could already agree, and the comparison below would prove nothing about sharing.
    v.lfo1[second].phase = uint16_t(v.lfo1[first].phase + 0x4000);
    dueOnce(rig);
    const Sc55VoiceUpdateResult r = sc55_update_voices(rig.controller());
    EXPECT_EQ(r.code, kSc55UpdateDone);
    EXPECT_EQ(r.periods, 1);
    EXPECT_EQ(v.lfo1[second].phase, v.lfo1[first].phase);
    // Bit n stands for voice n, so both numbers must be below 32 to fit this word. Voices 23 and
    // 22, for example, would give 0x00C00000.
    const uint32_t both = (1u << first) | (1u << second);
    EXPECT_EQ(r.voices[0] & both, both);
}

// The voice's sustain level is 0: its amplitude envelope ends in this cycle's tick.
uint32_t endingVoice(VoiceRig& rig) {
    rig.midi({0x91, 60, 100});
    rig.run(kSettle);
    Sc55VoiceControl& v = rig.controller().voice_control;
    // at(0) throws if the note started no voice. ASSERT cannot be used here because the function
    // returns a value.
    const uint32_t voice = activeVoices(rig.controller()).at(0);
    Sc55TvaEnvelope& e = v.voice_slots[voice].tva;
    e.segment = 5;
    e.target_level = 0;
    e.position = 0;
    return voice;
}

TEST(Sc55VoiceUpdateCycle, AVoiceThatEndsIsDampedAndItsNoteFreedByTheNextPass) {
    VoiceRig rig;
    const uint32_t voice = endingVoice(rig);
    Sc55VoiceControl& v = rig.controller().voice_control;
    dueOnce(rig);
    EXPECT_EQ(sc55_update_voices(rig.controller()).code, kSc55UpdateDone);
    EXPECT_EQ(v.voice_slots[voice].state_code, kSc55CodeEnded);
    EXPECT_EQ(v.voice_slots[voice].active, 0);
    EXPECT_EQ(rig.generator().voices[voice].level.control, 0x00B6);
    // 0x80 is 128, one past the highest voice number, so no finished voice is left waiting. The
    // next test sees the real voice number here while the freeing is held back.
    EXPECT_EQ(v.finished_voice, 0x80);
    EXPECT_EQ(rig.free_voices(), 24u);
}

TEST(Sc55VoiceUpdateCycle, AFinishedVoiceWaitsForAPendingNoteAndTheCycleGoesOnAfterIt) {
    VoiceRig rig;
    const uint32_t voice = endingVoice(rig);
    Sc55VoiceControl& v = rig.controller().voice_control;
    dueOnce(rig);
    // An active pending note stops the pass that would free the voice. The voice is already
    // recorded as finished, but its note keeps its place and 23 voices stay free.
    v.pending_note.active = 1;
    EXPECT_EQ(sc55_update_voices(rig.controller()).code, kSc55UpdateWaiting);
    EXPECT_EQ(v.finished_voice, voice);
    EXPECT_EQ(v.update_active, 1);
    EXPECT_EQ(rig.free_voices(), 23u);
    // The first blocked call reports Waiting and a repeated one reports Busy. The cycle stays open
    // in between, so the later call finishes it without another period being made due.
    EXPECT_EQ(sc55_update_voices(rig.controller()).code, kSc55UpdateBusy);
    v.pending_note.active = 0;
    EXPECT_EQ(sc55_update_voices(rig.controller()).code, kSc55UpdateDone);
    EXPECT_EQ(v.update_active, 0);
    EXPECT_EQ(rig.free_voices(), 24u);
}

TEST(Sc55VoiceUpdateCycle, APairLinkThatNamesNoVoiceFailsTheCycle) {
    VoiceRig rig;
    rig.midi({0x91, 60, 100});
    rig.run(kSettle);
    Sc55VoiceControl& v = rig.controller().voice_control;
    // 0x90 is 144, outside the 128 voice slots, so the link cannot be followed.
    v.note_table.voice_partner[activeVoices(rig.controller()).at(0)] = 0x90;
    dueOnce(rig);
    EXPECT_EQ(sc55_update_voices(rig.controller()).code, kSc55UpdateFailed);
    EXPECT_EQ(v.voice_failed, 1);
}

}  // namespace
