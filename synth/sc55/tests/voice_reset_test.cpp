// The reset of all voices: damping, the wait for silence, and a rebuilt voice control that keeps what a GS
// reset must not lose.

#include <gtest/gtest.h>

#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"
#include "synth/sc55/voices/sc55_voice_reset.hpp"

namespace {

using sc55test::VoiceRig;

constexpr uint64_t kSettle = 4096;

// Zeroes both ramps of each generator voice, which ends the wait for silence without having to run
// samples.
void silence(Sc55Generator& g) {
    for (Sc55Voice& v : g.voices) v.amp.current = v.level.current = 0;
}

TEST(Sc55VoiceReset, DampsThenWaitsForSilenceThenRebuildsKeepingQueuedWork) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    Sc55VoiceControl& v = c.voice_control;
    rig.midi({0x91, 60, 100, 0x92, 64, 100});
    rig.run(kSettle);
    ASSERT_EQ(rig.sounding_voices(), 2u);
    uint8_t phase = 0;
    // A start still pending holds the reset off before its first phase, so phase stays 0 and
    // nothing is damped yet.
    v.start_pending = 1;
    EXPECT_EQ(sc55_reset_all_voices(c, phase), kSc55VoiceResetWait);
    v.start_pending = 0;
    EXPECT_EQ(phase, 0);

    EXPECT_EQ(sc55_reset_all_voices(c, phase), kSc55VoiceResetDamping);
    // The note table is already empty at this point although the two voices still sound in the
    // generator.
    EXPECT_EQ(v.note_table.free_voice_count, 24);
    EXPECT_EQ(sc55_reset_all_voices(c, phase), kSc55VoiceResetWait);  // damp requests still pending
    // No samples run between these calls, so the requests are cleared by hand.
    for (Sc55VoiceRequest& r : v.voice_requests) r.request = 0;
    EXPECT_EQ(sc55_reset_all_voices(c, phase), kSc55VoiceResetWait);  // the voices still sound

    silence(rig.generator());
    // The command sits at index 5 with the head there too, so the rebuild must keep the queue's
    // position as well as its contents.
    v.commands[5] = {0, 3, 62, 90, 0x10001, 0};
    v.command_head = 5;
    v.command_count = 1;
    v.pending_note.active = 1;
    v.pending_note.key = 67;
    v.update_periods = 3;
    v.update_due = 1;
    v.last_pitch_key = 61;
    v.lfo1[7].rate_index = 42;
    EXPECT_EQ(sc55_reset_all_voices(c, phase), kSc55VoiceResetDone);
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(v.command_count, 1u);
    EXPECT_EQ(v.commands[5].data1, 62);
    EXPECT_EQ(v.pending_note.key, 67);
    EXPECT_EQ(v.update_periods, 3);
    EXPECT_EQ(v.last_pitch_key, 61);
    // The LFO keeps its rate index while its stage is reset, so the two fields of one record are
    // treated differently.
    EXPECT_EQ(v.lfo1[7].rate_index, 42);
    EXPECT_EQ(v.lfo1[7].stage, 22);
    EXPECT_EQ(rig.sounding_voices(), 0u);
    EXPECT_EQ(v.note_table.free_voice_count, 24);
    EXPECT_EQ(v.note_table.part_head[2], kSc55None);
    for (uint32_t voice = 0; voice < 128; ++voice) {
        // 22 is also the code that sc55_tva_state_code gives for an ended envelope.
        EXPECT_EQ(v.voice_slots[voice].state_code, 22);
        EXPECT_EQ(v.voice_requests[voice].envelope[0], 22);
    }
}

TEST(Sc55VoiceReset, ANoteSentRightAfterAGsResetPlaysOnceTheResetIsDone) {
    VoiceRig rig;
    rig.midi({0x91, 60, 100});
    rig.run(kSettle);
    rig.midi(sc55test::gs_dt1({0x40, 0x00, 0x7F, 0x00}));
    // No samples run between the reset message and this note, so the note has to wait until the
    // reset is done. Channel nibble 2 plays part 3, as nibble 1 plays part 2.
    rig.midi({0x92, 64, 100});
    rig.run(kSettle);
    const Sc55Controller& c = rig.controller();
    EXPECT_FALSE(sc55_controller_stopped(c));
    EXPECT_EQ(c.reset_pending, 0);
    // Exactly one voice shows both that the old note is gone and that the new one was not lost.
    EXPECT_EQ(rig.sounding_voices(), 1u);
    EXPECT_EQ(c.voice_control.note_table.part_head[2], kSc55None);  // the old note went with the reset
    EXPECT_NE(c.voice_control.note_table.part_head[3], kSc55None);
    EXPECT_EQ(c.ignored_messages, 0u);
}

}  // namespace
