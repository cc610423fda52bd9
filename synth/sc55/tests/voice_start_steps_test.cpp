// The voice start's job: a note's partials are assigned one step at a time, then the LFO set-up and one
// finishing step per partial, the last with the commit; a start while an earlier one is posted is busy.

#include <gtest/gtest.h>

#include <string>

#include "synth/sc55/controller/sc55_part_work.hpp"
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"
#include "synth/sc55/voices/sc55_voice_start.hpp"

namespace {

using sc55test::VoiceRig;

// Note 0 of part 2 holds `voices` in the note table, as the allocator leaves a note it has just taken.
void ownVoices(Sc55NoteTable& t, std::initializer_list<uint8_t> voices) {
    // Takes note 0 off the head of the free list. Its next link has to be read before the record
    // is overwritten on the following line.
    t.free_note_head = t.notes[0].next;
    t.notes[0] = {kSc55None, kSc55None, 0, 60, 0, 0x80, 1};
    // Head and tail both name note 0, making it the part's only note.
    t.part_head[2] = t.part_tail[2] = 0;
    uint32_t i = 0;
    for (uint8_t voice : voices) {
        // The first voice listed becomes the note's voice 1 and a later one its voice 2, so a list
        // may hold at most two.
        t.voices[voice] = {2, 0, 0, 0, 0, kSc55None};
        (i++ == 0 ? t.note_voice1 : t.note_voice2)[0] = voice;
        // The part's count and the free count move together, so each voice taken is counted once
        // on either side.
        ++t.part_voice_count[2];
        --t.free_voice_count;
    }
}

// A fresh note of `instrument` on part 2 whose playing partials take voices 5 and 6.
Sc55NoteStart noteOf(VoiceRig& rig, uint16_t instrument, uint32_t partials) {
    // Fills in a start that agrees with the note table on part, note and voices, so that it passes
    // the start checks as it stands. Tests then spoil one detail at a time. The instrument must
    // have as many playing partials as the caller asks for.
    Sc55Controller& c = rig.controller();
    const Sc55Instrument& ins = rig.sound_data().instruments.slots[instrument];
    ownVoices(c.voice_control.note_table,
              partials == 2 ? std::initializer_list<uint8_t>{5, 6} : std::initializer_list<uint8_t>{5});
    Sc55NoteStart note{};
    note.part = 2;
    note.note = 0;
    note.key = 60;
    note.velocity = 100;
    note.instrument = instrument;
    note.map = kSc55None;
    note.portamento = 0x80;
    note.request = kSc55RequestVoicesChosen;
    note.request_valid = 1;
    note.pair_valid = 1;
    // One bit per partial: 1 enables the first alone, 3 enables both.
    note.enables = partials == 2 ? 3 : 1;
    // The low byte names the first partial's voice and the high byte the second's, with 0xFF for
    // none. Voices 5 and 6 give 0x0605, and voice 5 alone gives 0xFF05, which is negative as an
    // int16_t.
    note.voice_pair = int16_t(partials == 2 ? 0x0605 : 0xFF05);
    for (uint32_t i = 0; i < 2; ++i) {
        Sc55PartialStart& p = note.partials[i];
        p.voice = i < partials ? uint8_t(5 + i) : kSc55None;
        p.portamento_key = kSc55None;
        if (i < partials) {
            p.in_use = 1;
            // Without this flag the partial counts as a continuation, which is refused unless its
            // voice is already in use.
            p.flags = kSc55FreshStart;
            p.level = 100;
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
        // The limit of ten keeps a job that never finishes from hanging the test.
        while (status == kSc55StartMoreSteps && steps < 10) {
            status = sc55_voice_start_step(c);
            ++steps;
        }
        EXPECT_EQ(status, kSc55StartStarted);
        // Three steps do not depend on the number of partials: two partials give 5 steps and one
        // gives 4.
        EXPECT_EQ(steps, partials + 3);
        EXPECT_EQ(v.voice_write_batch.batch_state, 1u);
        EXPECT_EQ(v.voice_write_batch.entry_count, partials);
        // One bit per voice: voices 5 and 6 give 0x20 | 0x40 = 0x60, voice 5 alone 0x20.
        EXPECT_EQ(v.pending_voices[0], partials == 2 ? 0x60u : 0x20u);
        EXPECT_EQ(v.assignments[5].state, 2);
        EXPECT_EQ(v.assignments[5].part, 2);
        EXPECT_EQ(v.start_pending, 0);
        EXPECT_EQ(v.job_active, 0);
        // With the job finished and no start pending, a further step has nothing to do and reports
        // idle.
        EXPECT_EQ(sc55_voice_start_step(c), kSc55StartIdle);
    }
}

TEST(Sc55VoiceStartSteps, AStartWhileABatchIsPostedIsBusyAndChangesNothing) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    Sc55VoiceControl& v = c.voice_control;
    ASSERT_EQ(sc55_voice_start(c, noteOf(rig, 0, 1)), kSc55StartStarted);
    // A copy, not a reference, so that it keeps the first batch whatever the second start does.
    const Sc55VoiceWriteBatch before = v.voice_write_batch;
    Sc55NoteStart other = noteOf(rig, 0, 1);
    // The note table does not give voice 9 to this note, so a start that reached the ownership
    // checks would fail. Busy with voice_failed still 0 shows that the posted batch is tested
    // first, and that busy is an answer the caller can retry after.
    other.partials[0].voice = 9;
    other.voice_pair = int16_t(0xFF09);
    EXPECT_EQ(sc55_voice_start(c, other), kSc55StartBusy);
    EXPECT_EQ(v.voice_write_batch.entries[0].voice, before.entries[0].voice);
    EXPECT_EQ(v.assignments[9].state, 0);
    EXPECT_EQ(v.voice_failed, 0);
}

// Nothing of a refused start is left bound: no assignment, no bound request, no batch, no pending voice.
std::string boundRemains(const Sc55VoiceControl& v) {
    // Returns the first leftover by name, or an empty string when there is none, so a failed
    // comparison prints what was left. Only request 2 counts as bound; some cases plant a request
    // of 4 themselves, and that one may remain.
    for (uint32_t voice = 0; voice < 128; ++voice) {
        if (v.assignments[voice].state != 0) return "an assignment of voice " + std::to_string(voice);
        if (v.voice_requests[voice].request == 2) return "a bound request on voice " + std::to_string(voice);
    }
    if (v.voice_write_batch.batch_state != 0) return "a posted batch";
    for (uint32_t word : v.pending_voices) {
        if (word != 0) return "a pending voice";
    }
    return {};
}

void silence(Sc55PartialStart& p) {
    // Silence is recorded in two places, the flag and a bit of the sample id, and both are set so
    // that they agree.
    p.wave.silent = true;
    p.wave.sample_id = uint16_t(p.wave.sample_id | kSc55SilentZone);
}

TEST(Sc55VoiceStartSteps, EachStartCheckRefusesTheStartAndLeavesNoVoiceBound) {
    // Each case edits a start that is otherwise valid, so the refusal can only come from the
    // detail it spoils. The craft functions capture nothing, which is what lets a lambda become a
    // plain function pointer.
    struct Case {
        const char* name;
        uint16_t instrument;
        uint32_t partials;
        void (*craft)(Sc55Controller&, Sc55NoteStart&);
    };
    const Case cases[] = {
        {"request not at voices chosen", 0, 1, [](Sc55Controller&, Sc55NoteStart& n) { n.request = 3; }},
        {"request not valid", 0, 1, [](Sc55Controller&, Sc55NoteStart& n) { n.request_valid = 0; }},
        {"pair not valid", 0, 1, [](Sc55Controller&, Sc55NoteStart& n) { n.pair_valid = 0; }},
        {"a partial in use that the enables leave out", 0, 1,
         [](Sc55Controller&, Sc55NoteStart& n) {
             // The enables stay at 1, so the second partial claims to play while its bit is clear.
             n.partials[1].in_use = 1;
             n.partials[1].voice = 5;
         }},
        {"a partial's voice that the pair does not name", 1, 2,
         [](Sc55Controller&, Sc55NoteStart& n) { n.voice_pair = int16_t(0x0705); }},
        {"a voice of another note", 0, 1,
         [](Sc55Controller& c, Sc55NoteStart&) { c.voice_control.note_table.voices[5].note = 3; }},
        {"a voice of another part", 0, 1,
         [](Sc55Controller& c, Sc55NoteStart&) { c.voice_control.note_table.voices[5].part = 4; }},
        {"a free voice", 0, 1,
         [](Sc55Controller& c, Sc55NoteStart&) { c.voice_control.note_table.voices[5].state = kSc55FreeSlot; }},
        {"a partial without its wave", 0, 1,
         [](Sc55Controller&, Sc55NoteStart& n) { n.partials[0].wave.valid = false; }},
        {"a damp request above the bound voice", 0, 1,
         [](Sc55Controller& c, Sc55NoteStart&) { c.voice_control.voice_requests[100].request = 4; }},
        {"a silent partial whose voice still has a request", 1, 2,
         [](Sc55Controller& c, Sc55NoteStart& n) {
             // The second partial needs no sound, but its voice 6 is still to be given back, and
             // an open request on it blocks that.
             silence(n.partials[1]);
             c.voice_control.voice_requests[6].request = 4;
         }},
        {"a silent note while a voice has a request", 0, 1,
         [](Sc55Controller& c, Sc55NoteStart& n) {
             // Voice 100 does not belong to the note, so a wholly silent note is refused even for
             // a request on a voice of some other owner.
             silence(n.partials[0]);
             c.voice_control.voice_requests[100].request = 4;
         }},
        {"a continuation onto a voice not in use", 0, 1,
         [](Sc55Controller&, Sc55NoteStart& n) { n.partials[0].flags = 0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new rig for each case is needed because voice_failed stays set and would make each
        // later start fail for the wrong reason.
        VoiceRig rig;
        Sc55Controller& c = rig.controller();
        Sc55NoteStart note = noteOf(rig, k.instrument, k.partials);
        k.craft(c, note);
        EXPECT_EQ(sc55_voice_start(c, note), kSc55StartFailed);
        EXPECT_EQ(c.voice_control.voice_failed, 1);
        EXPECT_EQ(boundRemains(c.voice_control), "");
    }
}

TEST(Sc55VoiceStartSteps, ANoteOfSilentZonesIsAcceptedWithoutAVoiceAndGivesItsVoiceBack) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    Sc55NoteStart note = noteOf(rig, 0, 1);
    silence(note.partials[0]);
    // Silent is a success of its own kind: nothing is posted and voice_failed stays 0, but the
    // voice and the note go back to the table, since no voice will end later to release them.
    EXPECT_EQ(sc55_voice_start(c, note), kSc55StartSilent);
    EXPECT_EQ(c.voice_control.voice_failed, 0);
    EXPECT_EQ(c.voice_control.note_table.voices[5].state, kSc55FreeSlot);
    EXPECT_EQ(c.voice_control.note_table.part_head[2], kSc55None);
    EXPECT_EQ(boundRemains(c.voice_control), "");
}

TEST(Sc55VoiceStartSteps, AFreshStartDampsTheLouderRampAndAContinuationDampsNothing) {
    struct Case {
        const char* name;
        uint8_t flags;
        int32_t amp;
        int32_t level;
        bool amp_damped;
        bool level_damped;
        int16_t stage;  // the request's stage words after the start
    };
    const Case cases[] = {
        {"fresh, amp louder", kSc55FreshStart, 0x70000, 0x10000, true, false, 18},
        {"fresh, level louder", kSc55FreshStart, 0x10000, 0x70000, false, true, 20},
        {"fresh, equal", kSc55FreshStart, 0x40000, 0x40000, false, true, 20},
        {"continuation", 0, 0x70000, 0x10000, false, false, 0},
    };
    // The voice is already sounding when the new note arrives. A fresh start fades the old sound
    // on whichever ramp is louder, with a tie going to the level ramp, and the stage words record
    // the choice as 18 or 20. A continuation takes the running voice over, so both ramps go on
    // unchanged.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        VoiceRig rig;
        Sc55Controller& c = rig.controller();
        Sc55Generator& g = rig.generator();
        Sc55Voice& voice = g.voices[5];
        voice.running = 1;
        voice.amp.current = k.amp;
        voice.level.current = k.level;
        // Any control other than 0x00B6 would do here; the checks below look for that value to see
        // which ramp was damped.
        voice.amp.control = voice.level.control = 0x7F00;
        g.active_mask[0] |= 1u << 5;
        Sc55VoiceState& slot = c.voice_control.voice_slots[5];
        // The continuation case needs an active slot, because continuing on a voice that is not in
        // use is refused.
        slot.active = 1;
        slot.instrument = 0;
        slot.state_code = 6;
        Sc55NoteStart note = noteOf(rig, 0, 1);
        note.partials[0].flags = k.flags;
        ASSERT_EQ(sc55_voice_start(c, note), kSc55StartStarted);
        EXPECT_EQ(voice.amp.control == 0x00B6, k.amp_damped);
        EXPECT_EQ(voice.level.control == 0x00B6, k.level_damped);
        const Sc55VoiceRequest& request = c.voice_control.voice_requests[5];
        EXPECT_EQ(request.envelope[0], k.stage);
        EXPECT_EQ(request.request, 0);  // claimed by the binding
        EXPECT_EQ(c.voice_control.voice_write_batch.entries[0].continuing, k.flags == 0 ? 1 : 0);
    }
}

TEST(Sc55VoiceStartSteps, AVoiceOutOfRangeFailsTheVoiceControl) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    Sc55NoteStart note = noteOf(rig, 0, 1);
    // Voice numbers end at 127, so 200 cannot index the voice tables.
    note.partials[0].voice = 200;
    EXPECT_EQ(sc55_voice_start(c, note), kSc55StartFailed);
    EXPECT_EQ(c.voice_control.voice_failed, 1);
    // The second note names voice 5 again and is still refused: once set, the failure stops later
    // starts too.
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
    // With amp at 0 and level high, the level ramp is the louder one, so its old value has to be
    // replaced before the new note is heard through it.
    g.voices[5].level.current = 0x70000;
    g.active_mask[0] |= 1u << 5;
    ASSERT_EQ(sc55_voice_start(c, noteOf(rig, 0, 1)), kSc55StartStarted);
    // Copied before the writer runs, because the batch is given up once its last write is done.
    const Sc55VoiceLoad load = v.voice_write_batch.entries[0];
    EXPECT_EQ(sc55_voice_write_step(c), 0u);
    EXPECT_EQ(v.voice_write_batch.batch_state, 2u);  // loaded, the ramp write waits
    EXPECT_EQ(v.pending_voices[0], 0u);
    // The slot becomes active only with the ramp write, although the pending bit is cleared as
    // soon as the voice is loaded.
    EXPECT_EQ(v.voice_slots[5].active, 0);
    // Two samples are the least age at which sc55_generator_write_ramp accepts a voice.
    rig.run(2);
    EXPECT_EQ(v.voice_write_batch.batch_state, 0u);
    EXPECT_EQ(v.voice_slots[5].active, 1);
    EXPECT_EQ(g.voices[5].level.control, load.ramp_control);
    // The ramp level is halved and scaled by 16 on its way into the generator; the extra 0x4000
    // leaves room for the ramp to move after the write.
    EXPECT_LE(g.voices[5].level.current, int32_t((load.ramp_level / 2) * 16) + 0x4000);
}

TEST(Sc55VoiceStartSteps, ARampWriteNeedsAPlayedVoiceTwoSamplesOld) {
    VoiceRig rig(8);
    Sc55Generator& g = rig.generator();
    g.sample_count = 100;
    // The age is sample_count minus start_time: 99 gives 1 and is refused, 98 gives 2 and is
    // accepted.
    g.voices[3].start_time = 99;
    EXPECT_FALSE(sc55_generator_write_ramp(g, 3, 0x4000, 0x40B0));
    EXPECT_FALSE(sc55_generator_write_ramp(g, 8, 0x4000, 0x40B0));  // at the voice limit
    g.voices[3].start_time = 98;
    ASSERT_TRUE(sc55_generator_write_ramp(g, 3, 0x4000, 0x40B0));
    // 0x4000 / 2 * 16 = 0x20000.
    EXPECT_EQ(g.voices[3].level.current, 0x20000);
    EXPECT_EQ(g.voices[3].level.control, 0x40B0);
}

}  // namespace
