/*
 * Checks how GS parameter writes change the controller's system, part, controller and drum state.
 * Apart from the master tune test, which calls the parser directly, the tests wrap an address and
 * its data in a DT1 message and pass it through the controller's MIDI input. One message can carry
 * several parameters: the data walks on through consecutive addresses, skips gaps, and each value
 * is clamped by its own rule. Tests that look at queued part commands use dispatch, since running
 * a sample would let the controller consume them.
 */
#include <gtest/gtest.h>

#include "synth/sc55/controller/sc55_gs_parameters.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::ControllerRig;
using sc55test::gs_dt1;

// The single sample makes the controller take up the message, so its effect can be read straight
// after the call. Part commands may be gone by then.
void send(ControllerRig& rig, std::initializer_list<uint8_t> body) {
    rig.midi(gs_dt1(body));
    rig.run(1);
}

TEST(Sc55GsParameters, MasterTuneIsFourNibblesOfItsOwn) {
    struct Case {
        std::vector<uint8_t> data;
        uint32_t result;
        uint16_t tune;
    };
    // The four nibbles form one number, clamped to 24 to 2024: 0, 4, 0, 0 is 0x0400 = 1024. In the
    // last row 0x10 in the top place makes 0x10000, which gives 2024; wrapped to 16 bits it would
    // be 0 and give 24.
    const Case cases[] = {
        {{0x00, 0x04, 0x00, 0x00}, kSc55SystemApplied, 1024},
        {{0x0F, 0x0F, 0x0F, 0x0F}, kSc55SystemApplied, 2024},
        {{0x00, 0x00, 0x00, 0x00}, kSc55SystemApplied, 24},
        {{0x00, 0x04, 0x00, 0x00, 0x00}, kSc55SystemWrongLength, 1000},
        {{0x00, 0x04, 0x00}, kSc55SystemWrongLength, 1000},
        // Data bytes above a nibble: the value is composed in full before the clamp, not wrapped at 16 bits.
        {{0x7F, 0x7F, 0x7F, 0x7F}, kSc55SystemApplied, 2024},
        {{0x10, 0x00, 0x00, 0x00}, kSc55SystemApplied, 2024},
    };
    for (const Case& k : cases) {
        Sc55SystemParams system{};
        // 1000 is inside the clamp range and is no case's applied result, so finding it again
        // proves that a message of the wrong length wrote nothing.
        system.master_tune = 1000;
        Bytes body = {0x40, 0x00, 0x00};
        body.insert(body.end(), k.data.begin(), k.data.end());
        EXPECT_EQ(sc55_gs_system_parse(system, body), k.result);
        EXPECT_EQ(system.master_tune, k.tune);
    }
}

TEST(Sc55GsParameters, SystemParametersWalkTheirAddresses) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    send(rig, {0x40, 0x00, 0x04, 0x7F, 0x40, 0x40});
    EXPECT_EQ(c.system.master_volume, 127);
    EXPECT_EQ(c.system.master_key_shift, 64);
    EXPECT_EQ(c.system.master_pan, 64);
    // Each address has its own lower limit: key shift 0x10 rises to 40 and pan 0 rises to 1, while
    // the controller number is stored as sent.
    send(rig, {0x40, 0x00, 0x05, 0x10, 0x00, 0x55});
    EXPECT_EQ(c.system.master_key_shift, 40);
    EXPECT_EQ(c.system.master_pan, 1);
    EXPECT_EQ(c.system.portamento_control_cc, 0x55);
    send(rig, {0x40, 0x00, 0x7F, 0x01});
    EXPECT_EQ(c.system.gs_reset_byte, 1);
    // Only data 0 at 40 00 7F is a reset. Data 1 is kept as a plain byte and must leave no reset
    // pending.
    EXPECT_EQ(c.reset_pending, 0);
    EXPECT_TRUE(sc55_is_gs_reset(Bytes{0x40, 0x00, 0x7F, 0x00}));
    EXPECT_FALSE(sc55_is_gs_reset(Bytes{0x40, 0x00, 0x7F, 0x01}));
}

TEST(Sc55GsParameters, PatchCommonNameAndVoiceReserve) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // The name is 16 bytes, and the 0 in the middle is stored as a space. The five-byte write that
    // follows is refused whole, so the first letter stays N.
    send(rig, {0x40, 0x01, 0x00, 'N', 'e', 'w', 0x00, 'N', 'a', 'm', 'e', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'});
    EXPECT_EQ(std::string(c.system.patch_name.begin(), c.system.patch_name.end()), "New Namexxxxxxxx");
    send(rig, {0x40, 0x01, 0x00, 'S', 'h', 'o', 'r', 't'});
    EXPECT_EQ(c.system.patch_name[0], 'N');
    send(rig, {0x40, 0x01, 0x10, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0});  // sum 25
    EXPECT_EQ(c.system.voice_reserve.reserve[12], 1);                               // unchanged from the image
    // A total of exactly 24 is accepted: 9 + 7 * 2 + 1.
    send(rig, {0x40, 0x01, 0x10, 9, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0});  // sum 24
    EXPECT_EQ(c.system.voice_reserve.reserve[0], 9);
    EXPECT_EQ(c.system.voice_reserve.reserve[8], 1);
}

TEST(Sc55GsParameters, ReverbMacroLoadsItsRow) {
    auto rom = sc55test::controller_rom();
    rom.effects.reverb_macros[5] = {6, 3, 100, 90, 20, 10};
    ControllerRig rig(rom);
    Sc55Controller& c = rig.controller();
    // Cleared first, so that the 2 found below can only come from the macro write.
    c.reverb_update.state = 0;
    send(rig, {0x40, 0x01, 0x30, 0x05});
    EXPECT_EQ(c.system.reverb_macro, 5);
    EXPECT_EQ(c.system.reverb[0], 6);
    EXPECT_EQ(c.reverb_update.character, 6);
    EXPECT_EQ(c.reverb_update.state, 2);
    // Steal-chain start, then on at 40 01 30: macro 9 is clamped to 7; 31 and 32 clamp to 7.
    send(rig, {0x40, 0x01, 0x20, 0x20, 0x09, 0x09, 0x09, 0x7F});
    EXPECT_EQ(c.system.voice_reserve.steal_chain_start, 15);
    EXPECT_EQ(c.system.reverb_macro, 7);
    // The bytes for 31 to 33 follow the macro in the same message, so they must still stand after
    // macro 7 has loaded its row.
    EXPECT_EQ(c.system.reverb[0], 7);
    EXPECT_EQ(c.system.reverb[1], 7);
    EXPECT_EQ(c.system.reverb[2], 127);
    // Chorus: 37 is skipped; 38 onwards.
    send(rig, {0x40, 0x01, 0x39, 0x09, 0x50});
    EXPECT_EQ(c.system.chorus[0], 7);
    EXPECT_EQ(c.system.chorus[1], 0x50);
}

TEST(Sc55GsParameters, ChannelChangeQueuesResetAndNotesOff) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.parts[1].expression = 5;
    // Dispatched without a sample, so both commands are still queued, and kind 4 must come before
    // kind 3. The expression returns to 127 at once, without waiting for them to run.
    rig.dispatch(gs_dt1({0x40, 0x11, 0x02, 0x03}));
    EXPECT_EQ(c.part_routing[1].rx_channel, 3);
    EXPECT_EQ(c.parts[1].expression, 127);
    const auto commands = rig.commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, 4);
    EXPECT_EQ(commands[0].sub, 1u);
    EXPECT_EQ(commands[1].kind, 3);
    EXPECT_EQ(commands[1].part, 1);
    send(rig, {0x40, 0x11, 0x02, 0x20});
    // 0x20 is clamped to 16, one past the last of the channels 0 to 15.
    EXPECT_EQ(c.part_routing[1].rx_channel, 16);
}

TEST(Sc55GsParameters, PartParametersClampAndWalk) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    send(rig, {0x40, 0x1A, 0x30, 0x05});
    EXPECT_EQ(c.parts[10].tone_modify[0], 14);
    // Limits differ between neighbours: the same 0x7F stops at 80 for address 32 and at 114 for
    // 33.
    send(rig, {0x40, 0x1A, 0x32, 0x7F, 0x7F});
    EXPECT_EQ(c.parts[10].tone_modify[2], 80);
    EXPECT_EQ(c.parts[10].tone_modify[3], 114);
    send(rig, {0x40, 0x12, 0x19, 0x40, 0x50, 0x30, 0x10, 0x20, 0x60, 0x01, 0x02, 0x33, 0x44, 0x55});
    // A reference, so the checks after the later sends see the updated part.
    const Sc55PartParams& p = c.parts[2];
    EXPECT_EQ(p.level, 0x40);
    EXPECT_EQ(p.velocity_depth, 0x50);
    EXPECT_EQ(p.pan, 0x10);
    EXPECT_EQ(p.key_high, 0x60);
    EXPECT_EQ(c.part_controls[2].cc2_number, 0x02);
    EXPECT_EQ(p.reverb_send, 0x44);
    EXPECT_EQ(p.tone_modify[0], 0x55);          // 22 goes on at 30
    send(rig, {0x40, 0x12, 0x16, 0x7F, 0x7F});  // 16 then 17, a two-byte parameter: ends after 16
    EXPECT_EQ(p.key_shift, 88);
    EXPECT_EQ(p.pitch_fine_offset, 0x80);
    // 0x7F in both places composes to far more than 248, the upper limit. The next write composes
    // to 1 and is raised to the lower limit, 8.
    send(rig, {0x40, 0x12, 0x17, 0x7F, 0x7F});  // the nibbles composed in full, then clamped
    EXPECT_EQ(p.pitch_fine_offset, 248);
    send(rig, {0x40, 0x12, 0x17, 0x00, 0x01});
    EXPECT_EQ(p.pitch_fine_offset, 8);
    send(rig, {0x40, 0x12, 0x0A, 0x01, 0x00});  // NRPN on, modulation off
    EXPECT_EQ(c.part_routing[2].rx_switches & 0x8002, 0x8000);
    send(rig, {0x40, 0x12, 0x13, 0x00, 0x07});
    // The mask keeps bit 7, cleared by the 0 at address 13, and the low two bits. The 7 at address
    // 14 is clamped to 2; merely cutting it to two bits would give 3.
    EXPECT_EQ(c.part_routing[2].mode & 0x83, 0x02);
}

TEST(Sc55GsParameters, UseForRhythmNeedsTheRhythmBank) {
    for (bool bank : {false, true}) {
        SCOPED_TRACE(bank);
        ControllerRig rig;
        Sc55Controller& c = rig.controller();
        // Set after construction, so the outcome does not depend on what the rig's rhythm block
        // made of the flag.
        c.rhythm_bank_valid = bank ? 1 : 0;
        send(rig, {0x40, 0x13, 0x15, 0x01});
        EXPECT_EQ((c.part_routing[3].mode & 0x30) == 0x30, bank);
    }
}

TEST(Sc55GsParameters, ToneNumberSelectsTheInstrument) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    rig.dispatch(gs_dt1({0x40, 0x14, 0x00, 0x08, 0x05}));
    // controller_rom maps bank 8 program 5 to instrument 200, and the selection carries bit 16 on
    // top of that number.
    EXPECT_EQ(c.part_instrument[4], 0x10000u + 200);
    EXPECT_EQ(c.parts[4].bank, 8);
    ASSERT_EQ(rig.commands().size(), 1u);
    EXPECT_EQ(rig.commands()[0].kind, 5);
    send(rig, {0x40, 0x14, 0x00, 0x08});  // only as a two-byte write
    EXPECT_EQ(c.parts[4].bank, 8);
}

TEST(Sc55GsParameters, ControllerSettings) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    send(rig, {0x40, 0x20, 0x00, 0x10});
    EXPECT_EQ(c.part_controls[0].blocks[kSc55SourceModulation][0], 40);
    // A block has 11 settings, 0 to 10, but starts every 16 addresses. After 0A the walk therefore
    // goes on at 10, the first pitch bend setting, where 2 is raised to 40.
    send(rig, {0x40, 0x20, 0x0A, 0x01, 0x02});
    EXPECT_EQ(c.part_controls[0].blocks[kSc55SourceModulation][10], 1);
    EXPECT_EQ(c.part_controls[0].blocks[kSc55SourcePitchBend][0], 40);
    send(rig, {0x40, 0x25, 0x30, 0x50, 0x60});  // block 3 is polyphonic pressure
    EXPECT_EQ(c.part_controls[5].blocks[kSc55SourcePolyPressure][0], 0x50);
    EXPECT_EQ(c.part_controls[5].blocks[kSc55SourcePolyPressure][1], 0x60);
    // Kept to show that the image did not already hold 0x11 there, so the later match proves the
    // write.
    const uint8_t before = c.part_controls[5].blocks[kSc55SourceCc2][10];
    send(rig, {0x40, 0x25, 0x5A, 0x11, 0x22});  // CC2's last, then past the blocks
    EXPECT_EQ(c.part_controls[5].blocks[kSc55SourceCc2][10], 0x11);
    EXPECT_NE(before, 0x11);
}

TEST(Sc55GsParameters, DrumSetup) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // The high nibble of the second byte picks the map, the low nibble the parameter, and 0x24 is
    // key 36. The value must reach both the raw map and the key table derived from it.
    send(rig, {0x41, 0x01, 0x24, 0x50});
    EXPECT_EQ(c.rhythm_maps[0][384 + 36], 0x50);
    EXPECT_EQ(c.rhythm_key_tables[0].pitch[36], 0x50);
    send(rig, {0x41, 0x07, 0x24, 0x00});
    EXPECT_EQ(c.rhythm_key_tables[0].flags[36] & 0x01, 0);
    // The image gives each key flags 0x11, so this shows that only bit 0 was changed.
    EXPECT_EQ(c.rhythm_key_tables[0].flags[36] & 0x10, 0x10);
    // A map name is 12 bytes: 0x01 is stored as a space, while 0x7F is kept. The 11-byte name sent
    // next is refused.
    send(rig, {0x41, 0x10, 0x00, 'B', 'r', 'u', 's', 'h', ' ', 'S', 'e', 't', 0x01, 0x7F, 'X'});
    EXPECT_EQ(std::string(c.rhythm_maps[1].begin() + 1152, c.rhythm_maps[1].end()), "Brush Set \x7FX");
    send(rig, {0x41, 0x10, 0x00, 'E', 'l', 'e', 'v', 'e', 'n', ' ', 'c', 'h', 'a', 'r'});
    EXPECT_EQ(c.rhythm_maps[1][1152], 'B');
    // 49: nibble pairs; map 1, n = 2 writes levels from key 0.
    send(rig, {0x49, 0x02, 0x00, 0x07, 0x0F, 0x01, 0x02, 0x03});
    EXPECT_EQ(c.rhythm_maps[0][256], 0x7F);
    EXPECT_EQ(c.rhythm_maps[0][257], 0x12);
    // The last nibble, 3, has no partner, and 255 is added in its place: 0x30 + 0xFF = 0x12F,
    // stored as 0x2F.
    EXPECT_EQ(c.rhythm_maps[0][258], uint8_t(0x30 + 255));
    // A copy of the whole set, so a stray write to any column would show.
    const Sc55RhythmSet before = c.rhythm_maps[0];
    send(rig, {0x49, 0x0F, 0x00, 0x01, 0x01});  // n = 15 is refused
    send(rig, {0x49, 0x02, 0x01, 0x01, 0x01});  // so is a third address byte other than 0
    EXPECT_EQ(c.rhythm_maps[0], before);
}

}  // namespace
