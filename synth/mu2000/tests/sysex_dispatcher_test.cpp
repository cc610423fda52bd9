// The SysEx dispatcher: acceptance, the system messages, master volume and part levels, effect re-application.
#include <gtest/gtest.h>

#include <memory>

#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

// Feeds SysEx messages to a loaded engine and checks the parameters, counters and gains they leave
// behind. A message goes in whole or as an XG address with data, marked as coming from outside or
// from the panel; the last test queues raw bytes and has to render until they are due. The ROM set
// is declared before the engine because the engine is built from it. Loading already runs one
// reset, so reset_count starts at 1.
class SysexDispatcher : public ::testing::Test {
protected:
    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
};

TEST_F(SysexDispatcher, GmSystemOnObeysTheReceiveSwitchUnlessItComesFromThePanel) {
    e_->receive_system_on = false;
    e_.outside({0x7E, 0x7F, 0x09, 0x01});
    EXPECT_EQ(e_->reset_count, 1u);
    e_.panel({0x7E, 0x7F, 0x09, 0x01});
    EXPECT_EQ(e_->reset_count, 2u);
    EXPECT_EQ(e_->params.parts[5].bytes[0x37], 0) << "GM System On clears receive NRPN";
    e_->receive_system_on = true;
    e_.outside({0x7E, 0x7F, 0x09, 0x02});
    EXPECT_EQ(e_->reset_count, 3u);
    // Neither of these two messages is a system-on, so the count stays at 3.
    e_.outside({0x7E, 0x7F, 0x09, 0x04});
    e_.outside({0x7E, 0x7F, 0x08, 0x01});
    EXPECT_EQ(e_->reset_count, 3u);
}

TEST_F(SysexDispatcher, XgSystemOnNeedsTheDeviceNumber) {
    struct device_case {
        int32_t device;
        bool resets;
    };
    // The second byte of the message, 0x12, carries device 2 in its low four bits. An engine set
    // to 2 obeys it, one set to 1 does not, and 16 accepts it as well.
    for (const device_case c : {device_case{1, false}, device_case{2, true}, device_case{16, true}}) {
        SCOPED_TRACE(c.device);
        e_->device_number = c.device;
        const uint32_t before = e_->reset_count;
        e_.outside({0x43, 0x12, 0x4C, 0x00, 0x00, 0x7E, 0x00});
        EXPECT_EQ(e_->reset_count, before + (c.resets ? 1 : 0));
    }
}

TEST_F(SysexDispatcher, AllParameterResetIgnoresTheReceiveSwitch) {
    e_->receive_system_on = false;
    e_.xg(0, 0, 0x7F, {0});
    EXPECT_EQ(e_->reset_count, 2u);
    // XG System On does obey the switch, so the count stays where the reset above left it.
    e_.xg(0, 0, 0x7E, {0});
    EXPECT_EQ(e_->reset_count, 2u);
}

TEST_F(SysexDispatcher, Gm2SystemOnAlsoSetsTheReverbType) {
    e_.outside({0x7E, 0x7F, 0x09, 0x03});
    EXPECT_EQ(e_->reverb_type.msb, 0x01);
    EXPECT_EQ(e_->reverb_type.lsb, 0x07);
    // The flag has to be down afterwards, because a reset that finds it set drops the held EQ and
    // A/D settings.
    EXPECT_EQ(e_->sysex_from_panel, 0);
}

TEST_F(SysexDispatcher, MasterVolumeScalesEveryPartLevel) {
    // The volume travels low byte first, 0x00 then 0x40. The high byte, 64, is what gets stored,
    // and it gives the factor 65 used below.
    e_.outside({0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40});
    EXPECT_EQ(e_->params.system.master_volume, 0x40);
    for (const part_params& p : e_->params.parts) {
        ASSERT_EQ(p.bytes[0x0B], 100);
        // ((127 + 1) x (100 + 1)) >> 7 = 101; (101 x 65) >> 7 = 51.
        ASSERT_EQ(p.bytes[part_byte::part_level], 51);
    }
}

TEST_F(SysexDispatcher, PartLevelsFloorAtOneOnlyWhenEverythingSounds) {
    struct level_case {
        uint8_t volume, expression, master, level;
    };
    // The formula of the test above gives 0 for three settings of 1, since (2 x 2) >> 7 = 0, and
    // the floor lifts that to 1. Volume 0 would come out as (128 x 1) >> 7 = 1, yet a zero setting
    // has to silence the part.
    for (const level_case c : {level_case{0, 127, 127, 0}, level_case{1, 1, 1, 1}, level_case{127, 127, 127, 128},
                               level_case{64, 127, 0, 0}}) {
        SCOPED_TRACE(int(c.volume));
        e_->params.parts[3].bytes[0x0B] = c.volume;
        e_->params.parts[3].bytes[part_byte::expression] = c.expression;
        e_->params.system.master_volume = c.master;
        e_->update_part_level(3);
        EXPECT_EQ(e_->params.parts[3].bytes[part_byte::part_level], c.level);
    }
}

TEST_F(SysexDispatcher, APartFeedingAnInsertionGetsFullEffectInput) {
    e_.xg(3, 1, 0x0C, {5});  // insertion 2 takes part 5
    // 128 is the level a part reaches with all three settings at 127. This part's own level is 101
    // at volume 100, so the insertion input does not follow it, while part 6 still does.
    EXPECT_EQ(e_->params.parts[5].bytes[part_byte::effect_input_level], 128);
    EXPECT_EQ(e_->params.parts[6].bytes[part_byte::effect_input_level], e_->params.parts[6].bytes[part_byte::part_level]);
}

TEST_F(SysexDispatcher, AnUnchangedReverbTypeAppliesNothingAndAnUnchangedChorusOnce) {
    // Loading has already applied effects, so the counts are compared with this baseline.
    const uint32_t applies = e_->effect_section.applies;
    e_.xg(2, 1, 0x00, {0x01, 0x00});
    EXPECT_EQ(e_->effect_section.applies, applies);
    // The first write of this chorus type applies, its repeat does not, and the change to 0x42
    // does again.
    e_.xg(2, 1, 0x20, {0x41, 0x00});
    EXPECT_EQ(e_->effect_section.applies, applies + 1);
    EXPECT_EQ(e_->effect_section.last_latency, 7464u);
    e_.xg(2, 1, 0x20, {0x41, 0x00});
    EXPECT_EQ(e_->effect_section.applies, applies + 1);
    e_.xg(2, 1, 0x20, {0x42, 0x00});
    EXPECT_EQ(e_->effect_section.applies, applies + 2);
    EXPECT_EQ(e_->effect_section.last_latency, 7464u);
    // A single parameter leaves a latency of 130, against 7464 for a type change.
    e_.xg(2, 1, 0x02, {0x30});
    EXPECT_EQ(e_->effect_section.last_latency, 130u);
    EXPECT_EQ(e_->reverb_type.words[0], 0x30);
}

TEST_F(SysexDispatcher, ADrumSetupResetWithoutAUserTakesKitThirtySix) {
    // After the reset part 25 is in mode 4, which stands for setup 2; mode 0 leaves that setup
    // without a user.
    e_->params.parts[25].bytes[part_byte::part_mode] = 0;
    e_->drum_setups[2][10][4] = 99;
    const drum_note_record kit36 = e_->drum_setups[1][10];  // setup 1 holds kit 36 since the reset
    e_.xg(0, 0, 0x7D, {2});
    EXPECT_EQ(e_->drum_setups[2][10], kit36);
    e_.xg(0, 0, 0x7D, {4});  // no such setup
}

TEST_F(SysexDispatcher, OnlyTheSixAdPartAddressesChangeAnything) {
    const auto before = e_->ad_parts;
    // Eleven bytes cover 0x00 to 0x0A and end just below the volume at 0x0B. The next write starts
    // at 0x15, just past the last send at 0x14.
    e_.panel_xg(0x10, 0, 0x00, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    e_.panel_xg(0x10, 1, 0x15, {1, 2, 3});
    EXPECT_EQ(e_->ad_parts[0].volume, before[0].volume);
    EXPECT_EQ(e_->ad_parts[1].pan, before[1].pan);
    // The four bytes run from 0x0B to 0x0E: the first is the volume, the last the pan, and the two
    // zeros between them hit no address.
    e_.panel_xg(0x10, 1, 0x0B, {100, 0, 0, 30});
    EXPECT_EQ(e_->ad_parts[1].volume, 100);
    EXPECT_EQ(e_->ad_parts[1].pan, 30);
    e_.panel_xg(0x10, 0, 0x11, {0x90, 20, 21, 22});
    EXPECT_EQ(e_->ad_parts[0].dry_level, 0x10) << "seven bits";
    EXPECT_EQ(e_->ad_parts[0].chorus_send, 20);
    EXPECT_EQ(e_->ad_parts[0].reverb_send, 21);
    EXPECT_EQ(e_->ad_parts[0].variation_send, 22);
}

TEST_F(SysexDispatcher, DrumNoteBytesLandInTheirSlots) {
    e_.panel_xg(0x31, 40, 0x00, {1, 2, 3});
    // Addresses and slots differ here: 0x50 lands in slot 20, in the record at index 27, as
    // records begin at note 13.
    e_.xg(0x31, 40, 0x50, {77});
    e_.xg(0x31, 12, 0x00, {9});  // note 12 has no record
    e_.xg(0x35, 40, 0x00, {9});  // setup 5 does not exist
    EXPECT_EQ(e_->drum_setups[1][40 - 13][0], 1);
    EXPECT_EQ(e_->drum_setups[1][40 - 13][2], 3);
    EXPECT_EQ(e_->drum_setups[1][40 - 13][20], 77);
}

TEST_F(SysexDispatcher, TheAttenuatorScalesTheOutputGain) {
    e_.xg(0, 0, 0x05, {127});
    EXPECT_EQ(e_->output_gain[0], 0.0f);
    e_.xg(0, 0, 0x05, {0});
    EXPECT_EQ(e_->output_gain[1], e_->eq_output_gain[1]);
}

TEST_F(SysexDispatcher, QueuedSysexReachesTheDispatcherAtItsTime) {
    // The bytes are only queued here. The volume changes once rendering passes sample 127 + 32 =
    // 159, which lies in the third block of 64.
    for (uint8_t b : {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x04, 0x20, 0xF7}) e_->receive_midi_byte(b, 0);
    std::array<float, 64> l{}, r{};
    // Nine bytes on the wire (127 samples) and the 32-sample delay: due before frame 192.
    for (int32_t block = 0; block < 3; ++block) e_->render_block(l.data(), r.data(), 64);
    EXPECT_EQ(e_->params.system.master_volume, 0x20);
}

}  // namespace
}  // namespace smu2000
