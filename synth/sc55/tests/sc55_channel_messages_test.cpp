/*
 * Sends raw MIDI channel messages into a controller and checks the part state they leave behind;
 * two tests call the output arithmetic directly to pin its numbers. Channel 1 lands on part index
 * 1, channel 2 on index 2 and channel 10 on index 0, which is why status 0xB9 goes with part 0.
 * Running status is not used, and a parameter number chosen by one message stays selected for
 * later data entries, so the order of the play calls within a test matters.
 */
#include <gtest/gtest.h>

#include "synth/sc55/controller/sc55_channel_messages.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::ControllerRig;

// Queues the bytes and then runs the rig, so that the caller can check the controller state right
// afterwards.
void play(ControllerRig& rig, const Bytes& bytes) {
    rig.midi(bytes);
    rig.run(1);
}

TEST(Sc55ChannelMessages, PartControllersStore) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    play(rig, {0xB1, 0x0A, 0x00, 0xB1, 0x07, 0x33, 0xB1, 0x0B, 0x44, 0xB1, 0x5B, 0x55,
               0xB1, 0x5D, 0x66, 0xB1, 0x43, 0x40, 0xB1, 0x00, 0x08, 0xB1, 0x05, 0x21});
    const Sc55PartParams& p = c.parts[2];
    EXPECT_EQ(p.pan, 1);  // pan 0 is stored as 1
    EXPECT_EQ(p.level, 0x33);
    EXPECT_EQ(p.expression, 0x44);
    EXPECT_EQ(p.reverb_send, 0x55);
    EXPECT_EQ(p.chorus_send, 0x66);
    EXPECT_EQ(p.soft_pedal, 1);
    // Bank select alone is only remembered: the value waits in pending_bank while bank keeps its
    // old 0.
    EXPECT_EQ(p.pending_bank, 8);
    EXPECT_EQ(p.bank, 0);
    EXPECT_EQ(c.voice_control.part_notes[2].portamento_time, 0x21);
    EXPECT_EQ(c.ignored_messages, 0u);
    // With its receive switch off, a volume message must leave the level alone and be counted as
    // ignored.
    c.part_routing[2].rx_switches &= uint16_t(~kSc55RxVolume);
    play(rig, {0xB1, 0x07, 0x11});
    EXPECT_EQ(p.level, 0x33);
    EXPECT_EQ(c.ignored_messages, 1u);
}

TEST(Sc55ChannelMessages, RpnDataEntry) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    const Sc55PartParams& p = c.parts[1];
    // RPN 0 is selected first, then data entry sends 0x30 = 48, which is limited to 24 semitones.
    play(rig, {0xB0, 0x65, 0x00, 0xB0, 0x64, 0x00, 0xB0, 0x06, 0x30});
    EXPECT_EQ(p.bend_range, 24);
    EXPECT_EQ(c.part_controls[1].blocks[kSc55SourcePitchBend][0], 24 + 64);
    // Fine tune: an LSB alone combines with the raw value the last MSB left (0 after a reset).
    play(rig, {0xB0, 0x64, 0x01, 0xB0, 0x26, 0x05});
    EXPECT_EQ(p.fine_tune_raw, 5);
    // The raw value is centred on 8192 and scaled to 1000: (5 - 8192) * 1000 / 8192 = -999.4, cut
    // toward zero to -999.
    EXPECT_EQ(p.fine_tune, -999);
    play(rig, {0xB0, 0x06, 0x40, 0xB0, 0x26, 0x00});
    EXPECT_EQ(p.fine_tune_raw, 8192);
    EXPECT_EQ(p.fine_tune, 0);
    play(rig, {0xB0, 0x06, 0x7F, 0xB0, 0x26, 0x7F});
    EXPECT_EQ(p.fine_tune, 999);
    play(rig, {0xB0, 0x06, 0x00});
    // An MSB alone restarts the raw value with an LSB of 0. If the earlier 0x7F had stayed, the
    // result would be about -984.
    EXPECT_EQ(p.fine_tune, -1000);
    struct Coarse {
        uint8_t value;
        int8_t semitones;
    };
    // Only the low half of the parameter number is sent; the high half is still 0 from the start
    // of the test.
    play(rig, {0xB0, 0x64, 0x02});
    // The result is value - 64, held within 24 either way: 39 would be -25 and 89 would be 25, so
    // both are limited.
    for (const Coarse& k : {Coarse{0, -24}, Coarse{39, -24}, Coarse{40, -24}, Coarse{64, 0}, Coarse{70, 6},
                            Coarse{88, 24}, Coarse{89, 24}}) {
        play(rig, {0xB0, 0x06, k.value});
        EXPECT_EQ(p.coarse_tune, k.semitones) << int(k.value);
    }
}

TEST(Sc55ChannelMessages, NrpnDataEntry) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    Sc55PartParams& p = c.parts[1];
    c.part_routing[1].rx_switches |= kSc55RxNrpn;
    struct Case {
        uint8_t lsb;
        uint8_t value;
        size_t slot;
        uint8_t stored;
    };
    // Stored values are held to a range that depends on the slot: 0x7F becomes 80 in slot 2 but
    // 114 in slot 3, and low values stop at 14. The slot numbers do not follow the order of the
    // NRPN numbers.
    const Case cases[] = {{0x20, 0x7F, 2, 80},   {0x20, 0x00, 2, 14}, {0x21, 0x7F, 3, 114},
                          {0x08, 0x40, 0, 0x40}, {0x0A, 0x01, 7, 14}, {0x66, 0x7F, 6, 114}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.lsb));
        play(rig, {0xB0, 0x63, 0x01, 0xB0, 0x62, k.lsb, 0xB0, 0x06, k.value});
        EXPECT_EQ(p.tone_modify[k.slot], k.stored);
    }
    // With the NRPN switch off the data entry is still taken, without effect.
    c.part_routing[1].rx_switches &= uint16_t(~kSc55RxNrpn);
    // Marks an NRPN as the selected parameter, so that the data entry is routed there and not to
    // an RPN.
    p.nrpn_selected = 1;
    const uint64_t ignored = c.ignored_messages;
    play(rig, {0xB0, 0x06, 0x7F});
    EXPECT_EQ(c.ignored_messages, ignored);
    EXPECT_EQ(p.tone_modify[6], 114);
}

TEST(Sc55ChannelMessages, DrumNrpnsChangeTheRhythmMap) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.part_routing[0].rx_switches |= kSc55RxNrpn;
    // The NRPN's low byte is the drum key, 0x24 = 36, and its high byte picks the row of the map,
    // here the one at 256.
    play(rig, {0xB9, 0x63, 0x1A, 0xB9, 0x62, 0x24, 0xB9, 0x06, 0x33});
    EXPECT_EQ(c.rhythm_maps[0][256 + 36], 0x33);
    play(rig, {0xB9, 0x63, 0x18, 0xB9, 0x62, 0x24, 0xB9, 0x06, 0x46});  // +6 on the set's own pitch 36
    EXPECT_EQ(c.rhythm_maps[0][384 + 36], 42);
    // The key table holds the pitch as well and must follow the map entry.
    EXPECT_EQ(c.rhythm_key_tables[0].pitch[36], 42);
    // The pitch NRPN is still selected. The offset is 0 - 64 on pitch 36, which would be -28 and
    // is held at 0.
    play(rig, {0xB9, 0x06, 0x00});
    EXPECT_EQ(c.rhythm_key_tables[0].pitch[36], 0);
}

TEST(Sc55ChannelMessages, SourceOutputsByHand) {
    Sc55ControlBlock block{};
    block.fill(64);
    block[0] = 127;  // pitch +63
    block[1] = 0;    // cutoff -64
    block[4] = 127;  // LFO1 pitch depth
    const std::array<int16_t, 11> out = sc55_source_outputs(block, 127);
    EXPECT_EQ(out[0], 63 * 127);
    // The shift is applied to the magnitude before the sign: 8128 >> 1 = 4064, then negated.
    EXPECT_EQ(out[1], -((64 * 127) >> 1));
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[4], (127 * 127) >> 2);
    // Depth slots are not centred on 64, so the fill value itself counts: 8128 >> 2 = 2032, not 0.
    EXPECT_EQ(out[5], (64 * 127) >> 2);
}

TEST(Sc55ChannelMessages, PitchBendZeroActsAsOne) {
    Sc55ControlBlock block{};
    block.fill(64);
    block[0] = 66;  // two semitones
    block[1] = 60;
    block[4] = 10;
    // Full bend up is 16383 - 8192 = 8191, and 8191 * 4 = 32764. Bend 0 counts as 1, which is 8191
    // below the centre, so both ends give equal magnitudes.
    const auto up = sc55_bend_outputs(block, 16383);
    const auto down = sc55_bend_outputs(block, 0);
    EXPECT_EQ(up[0], 253);  // (32764 * 2 >> 8) * 65046 >> 16
    EXPECT_EQ(down[0], -253);
    EXPECT_EQ(up[1], -((((32764 * 4) >> 8) * 32512) >> 16));
    EXPECT_EQ(down[1], (((32764 * 4) >> 8) * 32512) >> 16);
    EXPECT_EQ(up[4], -((((32764 * 10) >> 8) * 16257) >> 16));  // depths are negative at and above the centre
    EXPECT_EQ(down[4], (((32764 * 10) >> 8) * 16257) >> 16);
    const auto centre = sc55_bend_outputs(block, 8192);
    EXPECT_EQ(centre[0], 0);

    ControllerRig rig;
    rig.controller().part_controls[1].blocks[kSc55SourcePitchBend] = block;
    // The same block through a real bend message must match the direct call above.
    play(rig, {0xE0, 0x00, 0x00});
    EXPECT_EQ(rig.controller().part_controls[1].outputs[1][0], -253);
}

TEST(Sc55ChannelMessages, PressureAndAssignableControllers) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    play(rig, {0xA1, 0x40, 0x22});
    EXPECT_EQ(c.part_controls[2].poly_pressure[0x40], 0x22);
    c.part_controls[2].blocks[kSc55SourceChannelPressure][0] = 70;
    play(rig, {0xD1, 0x10});
    // Block value 70 is 6 above the centre, times the pressure 0x10 = 16, giving 96.
    EXPECT_EQ(c.part_controls[2].outputs[2][0], 6 * 16);
    c.part_controls[2].blocks[kSc55SourceCc1][2] = 100;  // CC1 is controller 16 in the image
    play(rig, {0xB1, 0x10, 0x7F});
    EXPECT_EQ(c.part_controls[2].outputs[3][2], (36 * 127) >> 1);
    c.part_controls[2].blocks[kSc55SourceModulation][0] = 64;
    play(rig, {0xB1, 0x01, 0x7F});
    // A block value of 64 is neutral, so even full modulation moves nothing.
    EXPECT_EQ(c.part_controls[2].outputs[0][0], 0);
    EXPECT_EQ(c.ignored_messages, 0u);
}

}  // namespace
