// The voice start's job: a note's partials are assigned one step at a time, then the LFO set-up and one
// finishing step per partial, the last with the commit; a start while an earlier one is posted is busy.

#include <gtest/gtest.h>

#include "synth/sc55/controller/sc55_part_work.hpp"
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"
#include "synth/sc55/voices/sc55_voice_start.hpp"

namespace {

using sc55test::VoiceRig;

// A note of `instrument` on part 2 whose playing partials take voices 5 and 6.
Sc55NoteStart noteOf(VoiceRig& rig, uint16_t instrument, uint32_t partials) {
    const Sc55Controller& c = rig.controller();
    const Sc55Instrument& ins = rig.sound_data().instruments.slots[instrument];
    Sc55NoteStart note{};
    note.part = 2;
    note.note = 0;
    note.key = 60;
    note.velocity = 100;
    note.instrument = instrument;
    note.map = kSc55None;
    note.portamento = 0x80;
    for (uint32_t i = 0; i < 2; ++i) {
        Sc55PartialStart& p = note.partials[i];
        p.voice = i < partials ? uint8_t(5 + i) : kSc55None;
        p.portamento_key = kSc55None;
        if (i < partials) {
            p.wave = sc55_partial_setup_keyed(ins.partials[i], 60, 60, kSc55None, c.parts[2].scale_tuning,
                                              rig.sound_data().sample_bank);
        }
    }
    return note;
}

TEST(Sc55VoiceStartSteps, ATwoPartialNoteTakesFiveStepsAndAOnePartialNoteFour) {
    for (uint32_t partials : {2u, 1u}) {
        SCOPED_TRACE(partials);
        VoiceRig rig;
        Sc55Controller& c = rig.controller();
        Sc55VoiceControl& v = c.voice_control;
        v.start_job = Sc55VoiceStartJob{};
        v.start_job.note = noteOf(rig, partials == 2 ? 1 : 0, partials);
        v.start_pending = 1;
        uint32_t steps = 0;
        uint32_t status = kSc55StartMoreSteps;
        while (status == kSc55StartMoreSteps && steps < 10) {
            status = sc55_voice_start_step(c);
            ++steps;
        }
        EXPECT_EQ(status, kSc55StartStarted);
        EXPECT_EQ(steps, partials + 3);
        EXPECT_EQ(v.voice_write_batch.batch_state, 1u);
        EXPECT_EQ(v.voice_write_batch.entry_count, partials);
        EXPECT_EQ(v.pending_voices[0], partials == 2 ? 0x60u : 0x20u);
        EXPECT_EQ(v.assignments[5].state, 2);
        EXPECT_EQ(v.assignments[5].part, 2);
        EXPECT_EQ(v.start_pending, 0);
        EXPECT_EQ(v.job_active, 0);
        EXPECT_EQ(sc55_voice_start_step(c), kSc55StartIdle);
    }
}

TEST(Sc55VoiceStartSteps, AStartWhileABatchIsPostedIsBusyAndChangesNothing) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    Sc55VoiceControl& v = c.voice_control;
    ASSERT_EQ(sc55_voice_start(c, noteOf(rig, 0, 1)), kSc55StartStarted);
    const Sc55VoiceWriteBatch before = v.voice_write_batch;
    Sc55NoteStart other = noteOf(rig, 0, 1);
    other.partials[0].voice = 9;
    EXPECT_EQ(sc55_voice_start(c, other), kSc55StartBusy);
    EXPECT_EQ(v.voice_write_batch.entries[0].voice, before.entries[0].voice);
    EXPECT_EQ(v.assignments[9].state, 0);
    EXPECT_EQ(v.voice_failed, 0);
}

TEST(Sc55VoiceStartSteps, AVoiceOutOfRangeFailsTheVoiceControl) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    Sc55NoteStart note = noteOf(rig, 0, 1);
    note.partials[0].voice = 200;
    EXPECT_EQ(sc55_voice_start(c, note), kSc55StartFailed);
    EXPECT_EQ(c.voice_control.voice_failed, 1);
    EXPECT_EQ(sc55_voice_start(c, noteOf(rig, 0, 1)), kSc55StartFailed);
}

}  // namespace

namespace {

TEST(Sc55VoiceStartSteps, TheWriterLoadsThenWritesTheLevelRampOnceTheVoiceHasRunTwoSamples) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    Sc55Generator& g = rig.generator();
    Sc55VoiceControl& v = c.voice_control;
    // The voice's amp ramp is silent, its level ramp still high from the note before.
    g.voices[5].running = 1;
    g.voices[5].level.current = 0x70000;
    g.active_mask[0] |= 1u << 5;
    ASSERT_EQ(sc55_voice_start(c, noteOf(rig, 0, 1)), kSc55StartStarted);
    const Sc55VoiceLoad load = v.voice_write_batch.entries[0];
    EXPECT_EQ(sc55_voice_write_step(c), 0u);
    EXPECT_EQ(v.voice_write_batch.batch_state, 2u);  // loaded, the ramp write waits
    EXPECT_EQ(v.pending_voices[0], 0u);
    EXPECT_EQ(v.voice_slots[5].active, 0);
    rig.run(2);
    EXPECT_EQ(v.voice_write_batch.batch_state, 0u);
    EXPECT_EQ(v.voice_slots[5].active, 1);
    EXPECT_EQ(g.voices[5].level.control, load.ramp_control);
    EXPECT_LE(g.voices[5].level.current, int32_t((load.ramp_level / 2) * 16) + 0x4000);
}

TEST(Sc55VoiceStartSteps, ARampWriteNeedsAPlayedVoiceTwoSamplesOld) {
    VoiceRig rig(8);
    Sc55Generator& g = rig.generator();
    g.sample_count = 100;
    g.voices[3].start_time = 99;
    EXPECT_FALSE(sc55_generator_write_ramp(g, 3, 0x4000, 0x40B0));
    EXPECT_FALSE(sc55_generator_write_ramp(g, 8, 0x4000, 0x40B0));  // at the voice limit
    g.voices[3].start_time = 98;
    ASSERT_TRUE(sc55_generator_write_ramp(g, 3, 0x4000, 0x40B0));
    EXPECT_EQ(g.voices[3].level.current, 0x20000);
    EXPECT_EQ(g.voices[3].level.control, 0x40B0);
}

}  // namespace
