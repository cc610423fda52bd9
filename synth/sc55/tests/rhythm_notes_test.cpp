// Rhythm notes that end without sounding: a note that waits while the rhythm set changes its key's drum,
// and a note that finds no voice after stealing. Neither is counted as a dropped message.

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "synth/sc55/tests/kit/sc55_signal.hpp"
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"
#include "synth/sc55/voices/sc55_note_on.hpp"

namespace {

using sc55test::VoiceRig;

constexpr uint64_t kSettle = 4096;

uint32_t partVoices(VoiceRig& rig, uint32_t part) {
    uint32_t n = 0;
    for (const Sc55VoiceState& s : rig.controller().voice_control.voice_slots) {
        n += s.active != 0 && s.part == part ? 1 : 0;
    }
    return n;
}

TEST(Sc55RhythmNotes, ANoteWaitingAcrossARhythmSetChangeEndsWithoutSound) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    rig.midi({0x99, 42, 100});
    rig.run(64);
    ASSERT_EQ(partVoices(rig, 0), 1u);
    // Key 44 shares key 42's exclusive class: its first pass cuts the closed hi-hat and waits for it to fade.
    Sc55PendingNote& pending = c.voice_control.pending_note;
    pending = {0, 0, 44, 100, 0, 0, 0, 0, kSc55None, 1, 0xFFFF};
    sc55_note_on(c);
    ASSERT_EQ(pending.active, 1);
    ASSERT_EQ(pending.assign_done, 1);
    const uint64_t ignored = c.ignored_messages;
    for (Sc55RhythmKeyTable& table : c.rhythm_key_tables) table.instrument[44] = 150;
    rig.run(1024);
    const std::vector<double> after = rig.run(kSettle);
    EXPECT_EQ(pending.active, 0);
    EXPECT_EQ(rig.sounding_voices(), 0u);
    EXPECT_EQ(sc55test::rms(after), 0.0);
    EXPECT_EQ(c.ignored_messages, ignored);
    EXPECT_FALSE(sc55_controller_stopped(c));
}

TEST(Sc55RhythmNotes, ADrumThatFindsNoVoiceEndsSilentlyAndIsNotCounted) {
    VoiceRig rig;
    Sc55Controller& c = rig.controller();
    c.system.voice_reserve.reserve[3] = 24;
    c.part_routing[3].mode = 0x82;
    for (uint8_t k = 0; k < 24; ++k) rig.midi({0x92, uint8_t(40 + k), 100});
    rig.run(kSettle);
    ASSERT_EQ(partVoices(rig, 3), 24u);
    const uint64_t ignored = c.ignored_messages;
    rig.midi({0x99, 36, 100});
    rig.run(kSettle);
    EXPECT_EQ(partVoices(rig, 0), 0u);
    EXPECT_EQ(partVoices(rig, 3), 24u);
    EXPECT_EQ(c.voice_control.pending_note.active, 0);
    EXPECT_EQ(c.ignored_messages, ignored);
    EXPECT_FALSE(sc55_controller_stopped(c));
}

}  // namespace
