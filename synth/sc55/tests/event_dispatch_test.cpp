/*
 * Checks how MIDI bytes become events in a ring, and how draining that ring either changes
 * controller state at once or appends part commands to a queue. Tests that use play also run a
 * sample, so they compare the resulting state. Tests that use rig.dispatch stop after the drain,
 * which leaves the commands queued for rig.commands() to list. Listing does not empty the queue,
 * so some tests set command_count to 0 before the next message. With the rig's default routing,
 * channels 1 to 4 reach parts 1 to 4 and channel 10 reaches part 0.
 */
#include <gtest/gtest.h>

#include "synth/sc55/controller/sc55_event_dispatch.hpp"
#include "synth/sc55/controller/sc55_program_select.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::ControllerRig;
using sc55test::gs_dt1;

// Feeds the bytes and runs one sample, so that the drain (and the tick) take what is due.
void play(ControllerRig& rig, const Bytes& bytes) {
    rig.midi(bytes);
    rig.run(1);
}

TEST(Sc55EventDispatch, SysexIsCheckedBeforeItActs) {
    struct Case {
        const char* name;
        Bytes message;
        uint8_t volume;
    };
    Bytes badSum = gs_dt1({0x40, 0x00, 0x04, 0x50});
    // The checksum is the last byte before F7, so flipping its lowest bit spoils the sum and
    // leaves the address and data intact.
    badSum[badSum.size() - 2] ^= 1;
    Bytes longMessage = gs_dt1({0x40, 0x00, 0x04, 0x50});
    longMessage.insert(longMessage.begin() + 1, 136, 0x00);  // 143 bytes between F0 and F7
    Bytes shortHeader = gs_dt1({0x40, 0x00, 0x04, 0x50});
    shortHeader.insert(shortHeader.begin() + 1, {0x00, 0x00});  // the 00 00 41 form of the header
    // A message that is accepted sets the volume to 0x50 (80). 110 is what a fresh rig holds, so
    // it stands for "nothing was stored".
    const Case cases[] = {
        {"valid", gs_dt1({0x40, 0x00, 0x04, 0x50}), 0x50},
        {"wrong checksum", badSum, 110},
        {"device 0x11", gs_dt1({0x40, 0x00, 0x04, 0x50}, 0x11), 110},
        {"device 0x7F", gs_dt1({0x40, 0x00, 0x04, 0x50}, 0x7F), 110},
        {"longer than the buffer", longMessage, 110},
        {"header after two zero bytes", shortHeader, 0x50},
        {"cut by a status byte", Bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x50, 0x90}, 110},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new rig for each case, since a volume stored by an accepted message would otherwise
        // hide a later rejection.
        ControllerRig rig;
        play(rig, k.message);
        EXPECT_EQ(rig.controller().system.master_volume, k.volume);
        // A malformed message is dropped without stopping the controller, unlike the out-of-range
        // part setting tested further down.
        EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
    }
}

TEST(Sc55EventDispatch, GsResetWaitsUntilTheControllerIsQuiet) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    play(rig, gs_dt1({0x40, 0x11, 0x19, 0x20}));  // part 1 level 32
    ASSERT_EQ(c.parts[1].level, 32);
    rig.dispatch({0x90, 0x40, 0x40});  // a note-on waits in the part-command queue
    ASSERT_EQ(c.voice_control.command_count, 1u);
    // One command is still outstanding, so the drain must leave this event in the ring. Resetting
    // now would change the part's level before the waiting note had been played.
    rig.dispatch(gs_dt1({0x40, 0x00, 0x7F, 0x00}));
    EXPECT_EQ(c.reset_pending, 0);
    EXPECT_EQ(c.parts[1].level, 32);
    EXPECT_EQ(c.ring.event_count, 1u);  // the reset waits at the head of the ring
    rig.run(2000);                      // the note is played, then the reset is carried out
    EXPECT_EQ(c.ring.event_count, 0u);
    EXPECT_EQ(c.reset_pending, 0);
    EXPECT_EQ(c.parts[1].level, 91);
    // A stored GS reset byte other than 0 resets nothing.
    play(rig, gs_dt1({0x40, 0x11, 0x19, 0x20}));
    // The level is moved away from 91 again first, because otherwise a reset and no reset would
    // look the same.
    play(rig, gs_dt1({0x40, 0x00, 0x7F, 0x01}));
    EXPECT_EQ(c.system.gs_reset_byte, 1);
    EXPECT_EQ(c.parts[1].level, 32);
}

TEST(Sc55EventDispatch, GmSystemOnNeedsTheWholeRomSet) {
    for (bool presets : {true, false}) {
        SCOPED_TRACE(presets);
        ControllerRig rig;
        Sc55Controller& c = rig.controller();
        // With the flag at 0 the GM System On message is ignored, so the level set just below
        // stays at 32. With 1 the reset brings back 91, within the one sample that play runs
        // because no command is waiting.
        c.melodic_presets_valid = presets ? 1 : 0;
        play(rig, gs_dt1({0x40, 0x11, 0x19, 0x20}));
        play(rig, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
        EXPECT_EQ(c.parts[1].level, presets ? 91 : 32);
        EXPECT_EQ(c.reset_pending, 0);
    }
}

TEST(Sc55EventDispatch, VelocityCurves) {
    struct Case {
        uint8_t depth;
        uint8_t offset;
        uint8_t velocity;
        int32_t out;
    };
    // The cases fit velocity x depth / 64 + 2 x (offset - 64), held to 1..127. Velocity 50 with
    // offset 60 gives 50 - 8 = 42, and 120 with offset 70 gives 132, which is cut to 127. The
    // floor is 1, not 0. A depth or offset of 128 is out of range and returns -1.
    const Case cases[] = {
        {64, 64, 100, 100}, {64, 64, 1, 1},     {0, 64, 100, 1},  {0, 64, 127, 1},    {64, 0, 127, 1},
        {64, 0, 100, 1},    {64, 70, 120, 127}, {64, 60, 50, 42}, {127, 64, 64, 127}, {32, 64, 100, 50},
        {64, 127, 1, 127},  {128, 64, 1, -1},   {64, 128, 1, -1},
    };
    for (const Case& k : cases) {
        // The casts make the trace print numbers; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << int(k.depth) << "/" << int(k.offset) << "/" << int(k.velocity));
        EXPECT_EQ(sc55_velocity_curve(k.depth, k.offset, k.velocity), k.out);
    }
}

TEST(Sc55EventDispatch, NotesBecomePartCommands) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.parts[3].key_low = 40;
    rig.dispatch({0x92, 0x3C, 0x64, 0x92, 0x20, 0x64, 0x82, 0x3C, 0x00});
    const auto commands = rig.commands();
    ASSERT_EQ(commands.size(), 2u);  // key 0x20 is below part 3's range
    EXPECT_EQ(commands[0].kind, 0);
    EXPECT_EQ(commands[0].sub, 0u);
    EXPECT_EQ(commands[0].part, 3);
    EXPECT_EQ(commands[0].data1, 0x3C);
    EXPECT_EQ(commands[0].data2, 0x64);
    // Bit 16 is set for this melodic note and clear for the rhythm note in the next test.
    EXPECT_EQ(commands[0].value, 0x10003u);
    EXPECT_EQ(commands[1].sub, 1u);
    EXPECT_EQ(commands[1].data2, 0);
}

TEST(Sc55EventDispatch, RhythmNotesNeedTheKeysReceiveSwitch) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.rhythm_key_tables[0].flags[38] = 0x01;  // key 38 does not receive note-on
    // Keys 36 and 38 are both struck, and only 36 may come through.
    rig.dispatch({0x99, 0x24, 0x40, 0x99, 0x26, 0x40});
    auto commands = rig.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].part, 0);
    EXPECT_EQ(commands[0].data1, 0x24);
    EXPECT_EQ(commands[0].value & 0x10000, 0u);
    c.parts[0].bank = 1;  // a rhythm part with a non-zero bank plays nothing
    rig.dispatch({0x99, 0x24, 0x40});
    // The first command is still queued, so a count of 1 means that this note added nothing.
    EXPECT_EQ(rig.commands().size(), 1u);
}

TEST(Sc55EventDispatch, ControllerMessagesQueueTheirCommands) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // rx_channel counts from 0, so 3 is the channel that status byte 0xB3 addresses.
    c.part_routing[5].rx_channel = 3;  // parts 4 and 5 on channel 4
    c.parts[4].expression = 10;
    c.parts[5].expression = 11;
    rig.dispatch({0xB3, 0x79, 0x01});
    EXPECT_EQ(c.parts[4].expression, 10);  // CC121 with value 1 does nothing
    rig.dispatch({0xB3, 0x79, 0x00});
    EXPECT_EQ(c.parts[4].expression, 127);  // at once, before its commands run
    EXPECT_EQ(c.parts[5].expression, 127);
    auto commands = rig.commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, 4);
    EXPECT_EQ(commands[0].sub, 5u);  // part 15 down to 0
    EXPECT_EQ(commands[1].sub, 4u);
    // Dispatching alone carries out no commands, so the queue is emptied by hand.
    c.voice_control.command_count = 0;
    rig.dispatch({0xB3, 0x7E, 0x11});
    EXPECT_TRUE(rig.commands().empty());  // CC126 with 17 does nothing
    rig.dispatch({0xB3, 0x7E, 0x01, 0xB3, 0x40, 0x7F, 0xB3, 0x7B, 0x00});
    commands = rig.commands();
    // Three messages for two parts give six commands: a pair for each message in the order
    // received, with part 5 ahead of part 4 in the pair.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0].kind, 6);
    EXPECT_EQ(commands[0].sub, 5u);  // mono
    EXPECT_EQ(c.part_routing[4].mode & 0x80, 0);
    EXPECT_EQ(commands[2].kind, 1);
    // The controller value 0x7F arrives in the command as a plain 1.
    EXPECT_EQ(commands[2].data1, 1);
    EXPECT_EQ(commands[4].kind, 3);
    EXPECT_EQ(commands[4].sub, 0u);
}

TEST(Sc55EventDispatch, AFullQueueKeepsNotesWaitingInOrder) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    Bytes notes;
    // The modulo keeps the key a legal data byte, so notes 128 and 129 come out as keys 0 and 1.
    for (int i = 0; i < 130; ++i) notes.insert(notes.end(), {0x91, uint8_t(i % 128), 0x40});
    rig.dispatch(notes);
    rig.dispatch({});  // each drain dispatches at most 64 events
    // Two drains of 64 fill the queue with 128 commands. The last two notes stay in the ring,
    // neither lost nor treated as an error.
    EXPECT_EQ(c.voice_control.command_count, 128u);
    EXPECT_EQ(c.ring.event_count, 2u);
    EXPECT_FALSE(sc55_controller_stopped(c));
    // Moving the head to 100 leaves notes 100 to 127 queued, so the two new commands must wrap
    // round to the start of the storage. In the list, index 26 is note 126 and index 28 is note
    // 128, which has key 0.
    c.voice_control.command_head = 100;  // a hundred commands were carried out
    c.voice_control.command_count = 28;
    rig.dispatch({});
    EXPECT_EQ(c.ring.event_count, 0u);
    const auto commands = rig.commands();
    EXPECT_EQ(commands[26].data1, 126);
    EXPECT_EQ(commands[27].data1, 127);
    EXPECT_EQ(commands[28].data1, 0);
    EXPECT_EQ(commands[29].data1, 1);
}

TEST(Sc55EventDispatch, NoteWithAnOutOfRangeSettingStopsTheController) {
    ControllerRig rig;
    // 200 is beyond the depths that the velocity curve accepts. The failure shows only when a note
    // uses the setting, not when it is written.
    rig.controller().parts[1].velocity_depth = 200;
    play(rig, {0x90, 0x40, 0x40});
    EXPECT_TRUE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55EventDispatch, ProgramChanges) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.parts[2].pending_bank = 8;  // as a bank select leaves it
    rig.dispatch({0xC1, 0x05});
    ASSERT_EQ(rig.commands().size(), 1u);
    EXPECT_EQ(rig.commands()[0].kind, 5);
    // The part number sits in the low bits and the instrument in the upper 16. The part's own
    // record marks the same instrument with bit 16 instead.
    EXPECT_EQ(rig.commands()[0].sub, 2u | (200u << 16));
    EXPECT_EQ(c.part_instrument[2], 0x10000u + 200);
    EXPECT_EQ(c.parts[2].bank, 8);
    c.voice_control.command_count = 0;
    rig.dispatch({0xC1, 0x05});  // the same instrument again: no command
    EXPECT_TRUE(rig.commands().empty());

    // Rhythm part: 25 has no set but 24 (its group's first) names set 3.
    c.rhythm_bank[24] = 3;
    play(rig, {0xC9, 0x19});
    EXPECT_EQ(c.rhythm_part_set[0], 24);
    EXPECT_EQ(c.rhythm_part_muted[0], 0);
    // The rig's instruments are expected at 100 + set + key, so 143 proves that set 3 was loaded.
    EXPECT_EQ(c.rhythm_key_tables[0].instrument[40], 100 + 3 + 40);
    play(rig, {0xC9, 0x46});  // 70: no set
    EXPECT_EQ(c.rhythm_part_muted[0], 1);
    c.parts[0].pending_bank = 1;
    // Program 16 does have a set, as the next test shows, so a part that stays muted proves that
    // the bank blocked the change. The pending bank is still taken over.
    play(rig, {0xC9, 0x10});  // bank 1 on a rhythm part changes nothing
    EXPECT_EQ(c.rhythm_part_muted[0], 1);
    EXPECT_EQ(c.parts[0].bank, 1);
}

TEST(Sc55EventDispatch, RhythmPartsOnOneMapShareTheirSet) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    ASSERT_TRUE(sc55_set_rhythm_mode(c, 6, 1));  // part 6 joins map 1
    // Only part 0 listens here, yet part 6 must follow because both play from the same map.
    play(rig, {0xC9, 0x10});                     // program 16: set 1
    EXPECT_EQ(c.parts[6].program, 16);
    EXPECT_EQ(c.rhythm_part_set[6], 16);
    EXPECT_EQ(c.rhythm_key_tables[0].instrument[40], 100 + 1 + 40);
    EXPECT_EQ(c.rhythm_key_tables[1].instrument[40], 100 + 0 + 40);  // map 2 keeps set 0
    ASSERT_TRUE(sc55_set_rhythm_mode(c, 6, 0));
    EXPECT_EQ(c.part_instrument[6], 0x10000u);
    EXPECT_EQ(c.part_routing[6].mode & 0x70, 0);
    // The function returns an index from 0, so map 1 is 0 and map 2 is 1. Among these modes only
    // 0x30, which has bit 0x20 set, gives the first map.
    EXPECT_EQ(sc55_rhythm_map(0x30), 0u);
    EXPECT_EQ(sc55_rhythm_map(0x50), 1u);
    EXPECT_EQ(sc55_rhythm_map(0x10), 1u);
}

}  // namespace
