/*
 * Checks how a part's settings end up in the values each voice keeps for itself. Two tests call
 * the copy directly on a local record: effects that are not valid zero both sends, and a rhythm
 * voice reads its key fields from its own map. Another marks voices as sounding, sends MIDI and
 * runs the rig, so a change must travel from the part to the voices that play it. The reset values
 * serve as the baseline for fields the copy leaves alone.
 */
#include <gtest/gtest.h>

#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"
#include "synth/sc55/voices/sc55_voice_part_values.hpp"

namespace {

using sc55test::ControllerRig;
using sc55test::gs_dt1;

// Marks voice v as sounding for `part`, as the note table holds a taken voice.
void sound(Sc55Controller& c, uint32_t v, uint8_t part, uint8_t map = 0xFF, uint8_t key = 60) {
    // State 0 marks the voice as taken; a free one would hold kSc55FreeSlot.
    c.voice_control.note_table.voices[v].state = 0;
    c.voice_control.note_table.voices[v].part = part;
    c.voice_control.voice_map[v] = map;
    c.voice_control.voice_key[v] = key;
}

TEST(Sc55VoicePartValues, ResetValues) {
    const Sc55VoicePartValues r = sc55_voice_part_values_reset();
    EXPECT_EQ(r.setup_word, 1);
    EXPECT_EQ(r.attack_decay, 0x4040);
    EXPECT_EQ(r.master_tune, 1024);
    EXPECT_EQ(r.setup_after_resonance, 127);
    EXPECT_EQ(r.level, 0);
    ControllerRig rig;
    EXPECT_EQ(rig.controller().voice_control.voice_part_values[127].key_pan, 64);
    EXPECT_EQ(rig.controller().voice_control.voice_vibrato[5].delay, 64);
}

TEST(Sc55VoicePartValues, APartChangeReachesItsSoundingVoicesAtOnce) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    sound(c, 3, 2);
    sound(c, 9, 2);
    sound(c, 4, 5);
    // Block 0x12 of the address and status 0xB1 below both reach part 2, the part of voices 3 and
    // 9.
    rig.midi(gs_dt1({0x40, 0x12, 0x19, 50}));
    rig.run(1);
    const auto& values = c.voice_control.voice_part_values;
    EXPECT_EQ(values[3].level, 50);
    EXPECT_EQ(values[9].level, 50);
    // Voice 4 plays part 5 and still reads that part's own 95, so the write to part 2 stayed
    // there.
    EXPECT_EQ(values[4].level, 90 + 5);
    EXPECT_EQ(values[4].master_volume, 110);
    EXPECT_EQ(values[10].level, 0);  // not sounding
    rig.midi({0xB1, 0x0B, 0x21, 0xB1, 0x01, 0x40});
    rig.run(1);
    EXPECT_EQ(values[3].expression, 0x21);
    rig.midi(gs_dt1({0x40, 0x12, 0x30, 0x20, 0x30}));  // vibrato rate and depth
    rig.run(1);
    EXPECT_EQ(c.voice_control.voice_vibrato[3].rate, 0x20);
    EXPECT_EQ(c.voice_control.voice_vibrato[3].depth, 0x30);
    EXPECT_EQ(c.voice_control.voice_vibrato[4].rate, 64);
}

TEST(Sc55VoicePartValues, SendsNeedTheEffects) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.parts[2].chorus_send = 30;
    Sc55VoicePartValues r = sc55_voice_part_values_reset();
    // Map 0xFF means no rhythm map, so key 60 is treated as a melodic note.
    sc55_voice_part_values(c, 2, r, 0xFF, 60);
    EXPECT_EQ(r.chorus_send, 30);
    EXPECT_EQ(r.reverb_send, 40);
    c.effects_valid = 0;
    sc55_voice_part_values(c, 2, r, 0xFF, 60);
    EXPECT_EQ(r.chorus_send, 0);
    EXPECT_EQ(r.reverb_send, 0);
    EXPECT_EQ(r.is_rhythm, 0);
    EXPECT_EQ(r.key_pan, 64);  // a melodic note keeps its key fields
}

TEST(Sc55VoicePartValues, RhythmVoicesReadTheirOwnMap) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // A map holds blocks of 128 keys: pan from 640, level from 256, reverb from 768. Key 38
    // therefore has its pan at 678.
    c.rhythm_maps[1][640 + 38] = 20;
    c.rhythm_maps[1][256 + 38] = 99;
    c.rhythm_maps[1][768 + 38] = 7;
    c.rhythm_maps[0][640 + 38] = 100;  // map 1 changed its set meanwhile
    Sc55VoicePartValues r = sc55_voice_part_values_reset();
    sc55_voice_part_values(c, 0, r, 1, 38);
    EXPECT_EQ(r.is_rhythm, 1);
    EXPECT_EQ(r.is_rhythm_2, 1);
    EXPECT_EQ(r.key_pan, 20);
    EXPECT_EQ(r.key_level, 99);
    EXPECT_EQ(r.key_reverb, 7);
}

}  // namespace
