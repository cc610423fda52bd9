/*
 * Builds controllers over a test ROM and compares their state with numbers worked out by hand. The
 * first tests read what construction leaves behind: fixed tables, voice lists, parts and effect
 * settings taken from the ROM image. The later ones change fields in place and call one function
 * at a time, so a result depends on the values set just before the call. Change detection for
 * reverb and chorus and the default parts need no controller and work on bare structs.
 */
#include <gtest/gtest.h>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

namespace {

using sc55test::controller_rom;
using sc55test::ControllerRig;
using sc55test::part_entry;

TEST(Sc55Controller, FixedTablesHoldTheirEndValues) {
    ControllerRig rig;
    const Sc55Controller& c = rig.controller();
    EXPECT_EQ(c.pitch_coarse[0], 32768);
    EXPECT_EQ(c.pitch_coarse[46], 64694);
    EXPECT_EQ(c.pitch_fine[0], 0);
    EXPECT_EQ(c.pitch_fine[255], 62237);
    EXPECT_EQ(c.sine_table[0], 0);
    EXPECT_EQ(c.sine_table[64], 255);
    EXPECT_EQ(c.sine_table[128], 0);
    // One step past the half turn the sine is negative: 255 times the sine of 1/256 turn is about
    // 6, and -6 in eight bits is 0xFA. The byte alone does not give the sign, since 255 at entry
    // 64 is the positive peak.
    EXPECT_EQ(c.sine_table[129], 0xFA);
}

TEST(Sc55Controller, ConstructionLeavesARunningControllerWithItsRomDefaults) {
    ControllerRig rig;
    const Sc55Controller& c = rig.controller();
    EXPECT_FALSE(sc55_controller_stopped(c));
    EXPECT_EQ(c.reset_pending, 0);
    EXPECT_EQ(c.work_pending, 1);
    const Sc55NoteTable& table = c.voice_control.note_table;
    EXPECT_EQ(table.voice_count, 24);
    EXPECT_EQ(table.free_voice_count, 24);
    // The free voices form a list that starts at 23 and runs down through 22 to 0, where 0xFF ends
    // it. The head, the links and the count of 24 have to agree.
    EXPECT_EQ(table.free_voice_head, 23);
    EXPECT_EQ(table.voices[0].next_free, 0xFF);
    EXPECT_EQ(table.voices[23].next_free, 22);
    // The parts are chained the same way: part 5 leads to 4, and part 0 ends the chain with 0xFF.
    EXPECT_EQ(table.steal_next_part[0], 0xFF);
    EXPECT_EQ(table.steal_next_part[5], 4);
    EXPECT_EQ(c.voice_control.update_period, 160256u);
    EXPECT_EQ(c.voice_control.lfo1[17].stage, 22);
    EXPECT_EQ(c.voice_control.lfo2[127].stage, 22);
    EXPECT_EQ(c.voice_control.lfo1[3].share_state, 128);
    EXPECT_EQ(c.voice_control.lfo2_source[0], 128);
    // Voice indices stop at 127, so 0x80 cannot name a voice and means that none has finished.
    EXPECT_EQ(c.voice_control.finished_voice, 0x80);
    EXPECT_EQ(c.voice_control.part_notes[6].last_key, 60);

    EXPECT_EQ(c.system.master_volume, 110);
    EXPECT_EQ(c.system.master_tune, 1024);
    EXPECT_EQ(std::string(c.system.patch_name.begin(), c.system.patch_name.end()), "Synthetic Patch ");
    EXPECT_EQ(c.system.voice_reserve.reserve[3], 1);
    EXPECT_EQ(c.image_extras.system[0], 0x77);
    EXPECT_EQ(c.image_extras.system[1], 0x41);
    EXPECT_EQ(c.image_extras.system[3], 58);
    EXPECT_EQ(c.image_extras.parts[2][0], 0x24);
    // The expected values grow with the part index, here byte value 43 plus part 2, so data read
    // from a neighbouring part's entry gives a wrong number.
    EXPECT_EQ(c.image_extras.parts[2][2], uint8_t(43 + 2));
    for (size_t p = 0; p < 16; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(c.parts[p].level, 90 + p);
        EXPECT_EQ(c.parts[p].program, p);
        EXPECT_EQ(c.parts[p].expression, 127);
        EXPECT_EQ(c.part_routing[p].rx_switches, 0x7FFF);
        // Bit 16 marks an instrument as found and the low bits hold its number, which equals the
        // program here.
        EXPECT_EQ(c.part_instrument[p], 0x10000u + uint32_t(p));
        EXPECT_EQ(c.voice_control.fixed_keys[p][0], 60);
    }
    EXPECT_EQ(c.part_routing[0].rx_channel, 9);
    EXPECT_EQ(c.part_routing[0].mode, 0xB0);
    EXPECT_EQ(c.part_routing[10].rx_channel, 10);
    // Image block 4 (entry bytes 76..87) is the polyphonic pressure block; byte 3 of each block is skipped.
    const Sc55PartControls& controls = c.part_controls[1];
    EXPECT_EQ(controls.cc1_number, 16);
    EXPECT_EQ(controls.blocks[kSc55SourcePolyPressure][0], 76 + 1);
    // Index 3 is byte 4 of its block, because byte 3 is skipped. The blocks are 12 bytes long, so
    // this one starts at 40 and 40 + 4 gives 44; the 1 added is the part index.
    EXPECT_EQ(controls.blocks[kSc55SourceModulation][3], 44 + 1);
    EXPECT_EQ(controls.blocks[kSc55SourceCc2][10], 111 + 1);
    // Rhythm set 0 is in both maps.
    EXPECT_EQ(c.rhythm_key_tables[0].instrument[36], 136);
    EXPECT_EQ(c.rhythm_key_tables[1].instrument[127], 0xFFFF);
    EXPECT_EQ(c.rhythm_key_tables[0].assign_group[42], 1);
    // The effects start a full load of the image's settings.
    EXPECT_EQ(c.reverb_update.state, 2);
    EXPECT_EQ(c.reverb_update.character, 4);
    EXPECT_EQ(c.chorus_update.state, 2);
    EXPECT_EQ(c.chorus_update.feedback, 4);
}

TEST(Sc55Controller, ConstructionFailures) {
    // Each ROM copy is damaged in one place, so a case can fail for one reason only.
    auto badRhythm = controller_rom();
    badRhythm.rhythm[0] = 14;
    auto shortSystem = controller_rom();
    shortSystem.system.resize(1864);
    struct Case {
        const char* name;
        sc55test::ControllerRom rom;
        uint16_t version;
    };
    const Case cases[] = {
        {"start rhythm set 14", badRhythm, 15},
        {"sound data without pitch-envelope key curves", controller_rom(), 13},
        {"system record cut short", shortSystem, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig(c.rom, c.version);
        // Construction reports failure through the stopped state, so a caller has to check it; a
        // stopped controller renders no samples.
        EXPECT_TRUE(sc55_controller_stopped(rig.controller()));
        EXPECT_EQ(rig.run(64), 0u);
    }
}

TEST(Sc55Controller, InstrumentLookup) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    struct Case {
        uint32_t bank;
        uint32_t program;
        uint32_t word;
    };
    const Case withPresets[] = {
        {0, 5, 0x10005},
        {3, 5, 0x10005},        // bank 3 falls back to bank 0 of its group
        {9, 5, 0x10000 + 200},  // bank 9 to bank 8, the first of its group
        {3, 6, 0x10000 + 201},
        {120, 5, 0},  // banks of 64 and above have no fall-back
        {64, 5, 0},
        {3, 120, 0},
        {128, 0, 0},
        {0, 128, 0},
    };
    for (const Case& k : withPresets) {
        SCOPED_TRACE(testing::Message() << k.bank << "/" << k.program);
        // Only the low 17 bits are compared: the found bit and the instrument number. A word of 0
        // in the table therefore means that nothing was found.
        EXPECT_EQ(sc55_lookup_instrument(c, k.bank, k.program) & 0x1FFFF, k.word & 0x1FFFF);
        EXPECT_EQ((sc55_lookup_instrument(c, k.bank, k.program) & 0x10000) != 0, k.word != 0);
    }
    // An entry with its top bit set counts as empty, so program 7 loses its instrument even though
    // the low bits still say 7.
    c.melodic_presets[7] = 0x8007;
    EXPECT_EQ(sc55_lookup_instrument(c, 0, 7) & 0x10000, 0u);
    // With the preset table marked invalid another mapping applies, in which program 5 gives
    // instrument 6 and program 127 gives 0xB9. Bank 1 then finds nothing, as there is no fall-back
    // to bank 0.
    c.melodic_presets_valid = 0;
    EXPECT_EQ(sc55_lookup_instrument(c, 0, 0), 0x10000u);
    EXPECT_EQ(sc55_lookup_instrument(c, 0, 5), 0x10006u);
    EXPECT_EQ(sc55_lookup_instrument(c, 0, 127), 0x100B9u);
    EXPECT_EQ(sc55_lookup_instrument(c, 1, 0) & 0x10000, 0u);
}

TEST(Sc55Controller, FixedKeysFollowShiftsAndPartialOffsets) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    Sc55SoundData& data = **c.sound_data;
    // Part 3 starts on instrument 3, so this slot feeds its fixed keys. The reference edits the
    // loaded sound data itself, and the next update reads the change.
    Sc55Instrument& instrument = data.instruments.slots[3];
    struct Case {
        uint8_t key_shift;
        int8_t coarse;
        uint8_t master;
        uint8_t offset;
        uint8_t key;
    };
    // The key is 60 plus the coarse tune plus the distance of the other values from 64, held to
    // 0..127. The second case gives 60 + 24 + 63 = 147, cut to 127; the third gives 60 - 64 = -4,
    // raised to 0. A master shift of 0 is special: it leaves the key at 60 instead of lowering it
    // by 64.
    const Case cases[] = {
        {64, 0, 64, 64, 60},  {88, 0, 64, 127, 127}, {64, 0, 64, 0, 0},  {40, 0, 64, 64, 36},
        {64, 12, 64, 64, 72}, {64, 0, 88, 64, 84},   {64, 0, 0, 64, 60}, {127, 100, 64, 64, 127},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.key_shift) << " " << int(k.coarse) << " " << int(k.master) << " "
                                        << int(k.offset));
        c.parts[3].key_shift = k.key_shift;
        c.parts[3].coarse_tune = k.coarse;
        c.system.master_key_shift = k.master;
        instrument.partials[0].raw[10] = k.offset;
        sc55_update_fixed_keys(c, 3);
        EXPECT_EQ(c.voice_control.fixed_keys[3][0], k.key);
    }
    // An absent partial keeps its old key.
    c.voice_control.fixed_keys[3][1] = 33;
    sc55_update_fixed_keys(c, 3);
    EXPECT_EQ(c.voice_control.fixed_keys[3][1], 33);
}

TEST(Sc55Controller, ReverbAndChorusChangeDetection) {
    Sc55ReverbControl reverb{};
    sc55_reverb_update_set(reverb, {4, 0, 64, 64, 0, 0});
    EXPECT_EQ(reverb.state, 2);  // a new character (4 against 0)
    // Setting the state to 0 stands in for the steps that would finish the load; without it the
    // next write would count as a change during a change.
    reverb.state = 0;
    sc55_reverb_update_set(reverb, {4, 0, 70, 64, 0, 0});
    EXPECT_EQ(reverb.state, 12);
    EXPECT_EQ(reverb.changes, 0x02);
    sc55_reverb_update_set(reverb, {4, 0, 70, 64, 0, 0});
    EXPECT_EQ(reverb.state, 2);  // any write while a change runs is a full one
    reverb = Sc55ReverbControl{};
    reverb.character = 6;
    // The flag 0x20 is planted as if a filter fade-in were still under way.
    reverb.changes = 0x20;
    sc55_reverb_update_set(reverb, {6, 3, 0, 0, 0, 40});
    EXPECT_EQ(reverb.state, 12);
    EXPECT_EQ(reverb.changes, 0x01 | 0x10);  // a new pre-LPF drops the fade-in flag
    // The send to chorus is stored at half its setting, 40 / 2 = 20.
    EXPECT_EQ(reverb.to_chorus, 20);
    reverb.state = 0;
    sc55_reverb_update_set(reverb, {6, 3, 0, 9, 0, 40});
    EXPECT_EQ(reverb.state, 2);  // a delay character's time is a full change

    Sc55ChorusControl chorus{};
    sc55_chorus_update_set(chorus, {0, 64, 8, 80, 3, 19, 0});
    EXPECT_EQ(chorus.state, 2);
    chorus.state = 0;
    sc55_chorus_update_set(chorus, {2, 64, 20, 80, 3, 19, 10});
    EXPECT_EQ(chorus.state, 10);
    // Three settings differ from the held ones: the first (0 to 2), the third (8 to 20) and the
    // last (0 to 10). Feedback and the send to reverb are kept halved, hence 10 and 5 below.
    EXPECT_EQ(chorus.changes, 0x01 | 0x04 | 0x08);
    EXPECT_EQ(chorus.feedback, 10);
    EXPECT_EQ(chorus.to_reverb, 5);
    sc55_chorus_update_set(chorus, {2, 64, 20, 81, 3, 19, 10});
    EXPECT_EQ(chorus.state, 2);
}

TEST(Sc55Controller, DefaultPartsWithoutAnImage) {
    std::array<Sc55PartParams, 16> parts{};
    std::array<Sc55PartRouting, 16> routing{};
    sc55_default_parts(parts, routing);
    // Part 0 takes channel 9, so parts 1 to 9 move down to channels 0 to 8, and from part 10 on
    // the part and channel numbers agree.
    const uint8_t channels[16] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    for (size_t p = 0; p < 16; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(routing[p].rx_channel, channels[p]);
        EXPECT_EQ(routing[p].mode, p == 0 ? 0xB0 : 0x81);
        EXPECT_EQ(parts[p].level, 100);
        EXPECT_EQ(parts[p].reverb_send, 40);
        EXPECT_EQ(parts[p].pitch_fine_offset, 0x80);
        EXPECT_EQ(parts[p].nrpn_msb, 255);
        EXPECT_EQ(parts[p].bend_range, 2);
    }
}

}  // namespace
