#include <gtest/gtest.h>

#include "synth/sc55/controller/sc55_bulk_area.hpp"
#include "synth/sc55/controller/sc55_display_log.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::ControllerRig;
using sc55test::gs_dt1;

void send(ControllerRig& rig, const Bytes& message) {
    rig.midi(message);
    rig.run(1);
}

Bytes dt1(uint8_t model, std::initializer_list<uint8_t> body) {
    return sc55test::roland_dt1(model, Bytes(body));
}

TEST(Sc55BulkArea, NibblePairsLandOnImageBytes) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    send(rig, gs_dt1({0x48, 0x00, 0x02, 0x06, 0x04}));  // image byte 1: master tune low byte
    EXPECT_EQ(c.system.master_tune, 0x0464);
    send(rig, gs_dt1({0x48, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(c.system.master_tune, 0x0400);
    send(rig, gs_dt1({0x48, 0x00, 0x04, 0x05, 0x05}));  // image byte 2: master volume
    EXPECT_EQ(c.system.master_volume, 0x55);
}

TEST(Sc55BulkArea, AMissingLowNibbleCountsAs255) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // 48 00 04 05 gives (16 x 5 + 255) mod 256 = 0x4F for image byte 2.
    send(rig, gs_dt1({0x48, 0x00, 0x04, 0x05}));
    EXPECT_EQ(c.system.master_volume, 0x4F);
    // 48 00 00 04 gives 0x3F for the master tune's high byte: 0x3Fxx is far above 2024 and is clamped there.
    send(rig, gs_dt1({0x48, 0x00, 0x00, 0x04}));
    EXPECT_EQ(c.system.master_tune, 2024);
}

TEST(Sc55BulkArea, WritesStopAtTheImageEnd) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // Image byte 1860 = part 15's entry byte 108: the CC2 block's last four bytes (indexes 7..10).
    Bytes ten(23, 0x01);
    ten[0] = 0x48;
    ten[1] = 0x1D;
    ten[2] = 0x08;
    for (size_t k = 0; k < 10; ++k) ten[4 + 2 * k] = uint8_t(k);
    send(rig, sc55test::roland_dt1(0x42, ten));
    const Sc55ControlBlock& cc2 = c.part_controls[15].blocks[kSc55SourceCc2];
    EXPECT_EQ(cc2[7], 0x10);
    EXPECT_EQ(cc2[10], 0x13);
    const auto before = c.system;
    send(rig, gs_dt1({0x48, 0x1D, 0x10, 0x01, 0x01}));  // image byte 1864: outside
    EXPECT_EQ(c.system.master_volume, before.master_volume);
}

TEST(Sc55BulkArea, ProgramBytesSelectInstrumentsAndRhythmSets) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // Part index 0 (a rhythm part): bank 0, program 16 -> rhythm set 1.
    send(rig, gs_dt1({0x48, 0x01, 0x10, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(c.parts[0].program, 16);
    EXPECT_EQ(c.rhythm_key_tables[0].instrument[40], 100 + 1 + 40);
    // Part index 1 (melodic): bank 8, program 5 -> instrument 200 through a program command.
    rig.dispatch(gs_dt1({0x48, 0x02, 0x70, 0x00, 0x08, 0x00, 0x05}));
    EXPECT_EQ(c.part_instrument[1], 0x10000u + 200);
    EXPECT_EQ(c.parts[1].pending_bank, 8);
    ASSERT_EQ(rig.commands().size(), 1u);
    EXPECT_EQ(rig.commands()[0].sub, 1u | (200u << 16));
}

TEST(Sc55BulkArea, MalformedDumpIsClampedAndTheControllerRuns) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // Reverb character and pre-LPF 0xFF (image bytes 43, 44), part index 1's channel 0xFF and mode 0xFF.
    send(rig, gs_dt1({0x48, 0x00, 0x56, 0x0F, 0x0F, 0x0F, 0x0F}));
    send(rig, gs_dt1({0x48, 0x02, 0x78, 0x0F, 0x0F, 0x0F, 0x0F}));
    EXPECT_EQ(c.system.reverb[0], 7);
    EXPECT_EQ(c.system.reverb[1], 7);
    EXPECT_EQ(c.part_routing[1].rx_channel, 16);
    EXPECT_EQ(c.part_routing[1].mode & 0x03, 2);
    // The reverb change runs its whole course (load included) without stopping the controller.
    rig.run(257 * 80);
    EXPECT_FALSE(sc55_controller_stopped(c));
    EXPECT_EQ(c.reverb_update.state, 0);
    EXPECT_EQ(c.reverb_update.character, 7);
}

TEST(Sc55BulkArea, VoiceReserveStaysWithinTheVoices) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    send(rig, gs_dt1({0x48, 0x00, 0x30, 0x01, 0x08}));  // image byte 24: part index 0's reserve 24
    uint32_t sum = 0;
    for (uint8_t r : c.system.voice_reserve.reserve) sum += r;
    EXPECT_LE(sum, 24u);
    EXPECT_EQ(c.system.voice_reserve.reserve[0], 24 - 15);  // the other fifteen parts keep one voice each
}

TEST(Sc55DisplayMessages, TextAndDotsAreLogged) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    send(rig, dt1(0x45, {0x10, 0x00, 0x00, 'H', 'e', 0x05, 'l', 'o'}));
    EXPECT_EQ(c.display_log.count, 1u);
    EXPECT_EQ(c.display_log.current_text.kind, kSc55DisplayText);
    EXPECT_EQ(c.display_log.current_text.length, 5);
    EXPECT_EQ(c.display_log.current_text.payload[2], ' ');
    EXPECT_EQ(c.display_log.current_text.payload[5], 0);
    Bytes long33(36, 'A');
    long33[0] = 0x10;
    long33[1] = long33[2] = 0x00;
    Bytes dots63(66, 0x1F);
    dots63[0] = 0x10;
    dots63[1] = 0x01;
    dots63[2] = 0x00;
    for (const Bytes* body : {&long33, &dots63}) {
        send(rig, sc55test::roland_dt1(0x45, *body));
    }
    EXPECT_EQ(c.display_log.count, 1u);
}

TEST(Sc55DisplayMessages, TheLogKeepsTheLast64) {
    Sc55DisplayState display{};
    Sc55DisplayLog log{};
    sc55_display_init(display, log);
    EXPECT_EQ(log.entries[0].kind, kSc55DisplayCleared);
    for (uint64_t n = 1; n <= 65; ++n) {
        const uint8_t body[] = {0x10, 0x00, 0x00, uint8_t('0' + n % 10)};
        sc55_display_write(display, log, body, n * 100);
    }
    EXPECT_EQ(log.count, 65u);
    EXPECT_EQ(log.entries[1].time, 6500u);
    EXPECT_EQ(log.entries[0].time, 6400u);
    Sc55DisplayLog second{};
    sc55_display_init(display, second);
    EXPECT_GT(second.serial, log.serial);
}

TEST(Sc55DisplayMessages, GsResetLogsTheDisplayCleared) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    send(rig, dt1(0x45, {0x10, 0x00, 0x00, 'X'}));
    send(rig, gs_dt1({0x40, 0x00, 0x7F, 0x00}));
    rig.run(2);
    EXPECT_EQ(c.display_log.count, 2u);
    EXPECT_EQ(c.display_log.entries[2].kind, kSc55DisplayCleared);
    EXPECT_EQ(c.display_log.current_text.kind, kSc55DisplayCleared);
}

}  // namespace
