// The tick's answer to a voice reported at its loop point: a new phase step from the loop's tuning, or a
// quick damp of a one-shot voice.

#include <gtest/gtest.h>

#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"
#include "synth/sc55/voices/sc55_voice_pitch_or_damp.hpp"

namespace {

using sc55test::VoiceRig;

constexpr uint32_t kTuning = 60000;

// Builds a playing voice whose pitch lies p above one octave over the tuning. The sum is made in
// 64 bits because p can be far below zero: p = -180000 gives -108000, which wraps in uint32_t, yet
// pitch minus tuning taken as a signed 32-bit number is still -168000.
Sc55VoiceState slotAt(int32_t p, int16_t offset) {
    Sc55VoiceState s{};
    s.active = 1;
    s.state_code = 4;
    s.tuning_value = kTuning;
    s.pitch_value = uint32_t(int64_t(kTuning) + 12000 + p);
    s.step_offset = offset;
    return s;
}

TEST(Sc55VoicePitchOrDamp, TheLoopsTuningGivesThePhaseStepAtOnce) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    const Sc55PitchTables tables{c.pitch_coarse, c.pitch_fine};
    // 11999 is the last unit below the next octave, so this yields the largest step the tables
    // give before the octave shift.
    Sc55VoiceState reference = slotAt(11999, 0);
    ASSERT_TRUE(sc55_voice_pitch_or_damp(3, reference, c.voice_control.note_table, tables, rig.generator()));
    const uint16_t top = reference.pitch_step;
    struct Case {
        int32_t p;  // 1/1000 semitone above the tuning's octave
        int16_t offset;
        uint16_t step;
    };
    // Each octave down halves the step from 0x8000. At p = -1 the position within the octave is
    // 11999 again, one octave lower, hence top >> 1. One octave up would be 0x10000 and is held at
    // 0xFFFF; fifteen down leaves 1, and one unit less gives 0. The offset is added afterwards:
    // 0x4000 + 100 is 0x4064, and 0x2000 - 0x3000 is held at 0 instead of wrapping.
    for (const Case& k :
         {Case{0, 0, 0x8000}, Case{-12000, 0, 0x4000}, Case{-24000, 0, 0x2000}, Case{-1, 0, uint16_t(top >> 1)},
          Case{12000, 0, 0xFFFF}, Case{-15 * 12000, 0, 1}, Case{-15 * 12000 - 1, 0, 0}, Case{-12000, 100, 0x4064},
          Case{0, 0x7FFF, 0xFFFF}, Case{-24000, -0x3000, 0}}) {
        SCOPED_TRACE(k.p);
        Sc55VoiceState s = slotAt(k.p, k.offset);
        // A wrong root is planted so that the check below can tell the loop's tuning was stored.
        s.pitch.root_pitch = 1;
        ASSERT_TRUE(sc55_voice_pitch_or_damp(5, s, c.voice_control.note_table, tables, rig.generator()));
        EXPECT_EQ(s.pitch_step, k.step);
        EXPECT_EQ(rig.generator().pitch_steps[5], k.step);
        EXPECT_EQ(s.pitch.root_pitch, kTuning);  // later updates measure from the loop's tuning
        EXPECT_EQ(s.state_code, 4);
    }
}

TEST(Sc55VoicePitchOrDamp, AOneShotVoiceIsDampedOnItsLouderRampAndLeavesItsPair) {
    struct Case {
        uint32_t voice;
        int32_t amp;
        int32_t level;
        uint16_t code;
    };
    // Equal ramps pick the level ramp. Voice 30 lies at or above the generator's voice limit, so
    // there are no ramps to compare and the level code is the answer although the case lists a
    // louder amp.
    for (const Case& k : {Case{4, 0x60000, 0x20000, kSc55CodeDampAmp}, Case{4, 0x20000, 0x60000, kSc55CodeDampLevel},
                          Case{4, 0x40000, 0x40000, kSc55CodeDampLevel}, Case{30, 0x60000, 0, kSc55CodeDampLevel}}) {
        SCOPED_TRACE(k.voice);
        SCOPED_TRACE(k.amp);
        VoiceRig rig;
        Sc55Controller& c = rig.controller();
        Sc55Generator& g = rig.generator();
        Sc55NoteTable& t = c.voice_control.note_table;
        const uint32_t partner = k.voice + 1;
        t.voice_partner[k.voice] = uint8_t(partner);
        t.voice_partner[partner] = uint8_t(k.voice);
        t.voice_loudness[k.voice] = 90;
        if (k.voice < g.voice_limit) {
            Sc55Voice& v = g.voices[k.voice];
            v.running = 1;
            v.amp.current = k.amp;
            v.level.current = k.level;
            g.active_mask[0] |= 1u << k.voice;
        }
        Sc55VoiceState s = slotAt(0, 0);
        s.damp_flag = 1;
        // Both controls start at a value other than 0x00B6, so the ramp that was not chosen can be
        // seen to be untouched.
        s.tva.control = s.level.control = 0xFF00;
        ASSERT_TRUE(sc55_voice_pitch_or_damp(k.voice, s, t, {c.pitch_coarse, c.pitch_fine}, g));
        EXPECT_EQ(s.state_code, k.code);
        const bool amp = k.code == kSc55CodeDampAmp;
        // The names cross over here: the slot's level control drives the generator's amp ramp, and
        // the slot's tva control drives its level ramp. Keep the pairs together when changing
        // either side.
        EXPECT_EQ(s.level.control, amp ? 0x00B6 : 0xFF00);
        EXPECT_EQ(s.tva.control, amp ? 0xFF00 : 0x00B6);
        if (k.voice < g.voice_limit) {
            const Sc55Ramp& ramp = amp ? g.voices[k.voice].amp : g.voices[k.voice].level;
            EXPECT_EQ(ramp.control, 0x00B6);
            EXPECT_EQ(ramp.target, 0);
        }
        // The pair is undone from both ends, otherwise the partner would still point at a voice
        // that is dying away.
        EXPECT_EQ(t.voice_partner[k.voice], kSc55None);
        EXPECT_EQ(t.voice_partner[partner], kSc55None);
        EXPECT_EQ(t.voice_loudness[k.voice], 0);
    }
}

TEST(Sc55VoicePitchOrDamp, AVoiceThatNoLongerSoundsIsLeftAlone) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    // The damp flag is set, so only the state code keeps these voices from being damped. The call
    // still returns true, because leaving such a voice alone is not a failure.
    for (uint16_t code : {uint16_t(kSc55CodeDampAmp), uint16_t(kSc55CodeEnded)}) {
        Sc55VoiceState s = slotAt(0, 0);
        s.damp_flag = 1;
        s.state_code = code;
        s.pitch_step = 0x1234;
        ASSERT_TRUE(sc55_voice_pitch_or_damp(2, s, c.voice_control.note_table, {c.pitch_coarse, c.pitch_fine},
                                             rig.generator()));
        EXPECT_EQ(s.state_code, code);
        EXPECT_EQ(s.pitch_step, 0x1234);
    }
    Sc55VoiceState s = slotAt(0, 0);
    // Voices run from 0 to 127, so 128 is the first number refused.
    EXPECT_FALSE(
        sc55_voice_pitch_or_damp(128, s, c.voice_control.note_table, {c.pitch_coarse, c.pitch_fine}, rig.generator()));
}

}  // namespace
