// The XG address map and its writers: part parameters with their side effects, reverb, chorus and EQ bytes, the
// variation and insertion blocks with two-byte parameters and range clamps.
#include <gtest/gtest.h>

#include "synth/mu2000/parameters/xg_param_map.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

// Each test gets a fresh engine, so the power-on values it compares with or relies on are
// untouched by the other tests.
class XgParamMap : public ::testing::Test {
protected:
    part_params& part(int32_t p) { return e_->params.parts[size_t(p)]; }

    // Declared before e_, which is constructed from it: members are initialised in this order and
    // destroyed in reverse.
    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
};

// A standalone param_memory is enough, as the lookup only turns an address into a pointer.
// Comparing pointers catches an address that lands on the wrong byte even when the values there
// are equal.
TEST_F(XgParamMap, AddressesLandWhereTheMapSaysOrNowhere) {
    param_memory m;
    struct address_case {
        uint32_t hh, mm, ll;
        uint8_t* expected;
    };
    // The cases sit on both sides of the limits: part 63 has a place and 64 has none, EQ byte 0x14
    // has one and 0x15 has none. Block 0x0A shares the part's record with block 8, so 0A 07 20 is
    // byte 0x87 of part 7.
    const address_case cases[] = {
        {0, 0, 4, &m.system.master_volume},  {0, 0, 7, nullptr},           {8, 3, 0x28, &m.parts[3].bytes[0x28]},
        {8, 3, 0x29, nullptr},               {8, 3, 0x40, nullptr},        {8, 3, 0x6F, nullptr},
        {8, 63, 0x77, &m.parts[63].bytes[0x77]}, {8, 64, 0, nullptr},      {9, 0, 0, nullptr},
        {0x0A, 7, 0x20, &m.parts[7].bytes[0x87]}, {0x0A, 7, 0x21, nullptr}, {2, 1, 0x0E, nullptr},
        {2, 1, 0x5A, &m.effect1[0x5A]},      {2, 1, 0x42, nullptr},        {2, 0x40, 0x14, &m.multi_eq[0x14]},
        {2, 0x40, 0x15, nullptr},            {3, 2, 0x25, &m.insertion[2][0x25]}, {3, 2, 0x30, nullptr},
        {3, 4, 0, nullptr},
    };
    for (const address_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hh) + " " + std::to_string(c.mm) + " " + std::to_string(c.ll));
        EXPECT_EQ(xg_param_address(m, xg_address(c.hh, c.mm, c.ll)), c.expected);
    }
}

// All parts are compared, so a write that slips into a neighbouring byte or another part fails as
// well.
TEST_F(XgParamMap, BytesWithoutAPlaceChangeNothing) {
    const auto before = e_->params.parts;
    e_.xg(8, 0, 0x40, {5});
    e_.xg(8, 0, 0x2A, {5});
    EXPECT_EQ(e_->params.parts, before);
}

// The detune's two halves lie at bytes 9 and 10. A low half alone and a high half alone are both
// dropped, so the stored pair never mixes an old half with a new one.
TEST_F(XgParamMap, ADetuneIsTakenOnlyAsThePairInOneMessage) {
    const uint8_t high = part(5).bytes[9], low = part(5).bytes[10];
    e_.xg(8, 5, 0x0A, {0x0F});
    EXPECT_EQ(part(5).bytes[10], low);
    e_.xg(8, 5, 0x09, {0x0F});
    EXPECT_EQ(part(5).bytes[9], high);
    e_.xg(8, 5, 0x09, {0x08, 0x00});
    EXPECT_EQ(part(5).bytes[9], 0x08);
    EXPECT_EQ(part(5).bytes[10], 0x00);
}

// The range is 0x40 plus or minus 24, that is 0x28 to 0x58: 0x10 is raised to 0x28, 0x70 is
// lowered to 0x58 and 0x41 passes unchanged.
TEST_F(XgParamMap, NoteShiftIsClampedToTwoOctaves) {
    e_.xg(8, 2, 0x08, {0x10});
    EXPECT_EQ(part(2).bytes[8], 0x28);
    e_.xg(8, 2, 0x08, {0x70});
    EXPECT_EQ(part(2).bytes[8], 0x58);
    e_.xg(8, 2, 0x08, {0x41});
    EXPECT_EQ(part(2).bytes[8], 0x41);
}

// A bank byte goes both into the part and into its pending program. Part mode 0 has to clear both,
// or the next selection would still use bank 0x10.
TEST_F(XgParamMap, PartModeZeroClearsTheBankAndSelectsAgain) {
    e_.xg(8, 4, 0x01, {0x10});
    EXPECT_EQ(part(4).bytes[1], 0x10);
    EXPECT_EQ(e_->pending_program[4][0], 0x10);
    e_.xg(8, 4, 0x07, {0});
    EXPECT_EQ(part(4).bytes[1], 0);
    EXPECT_EQ(e_->pending_program[4][0], 0);
    e_.xg(8, 9, 0x07, {0});  // a drum part made normal
    EXPECT_EQ(part(9).part_mode(), 0);
    EXPECT_EQ(part(9).bytes[1], 0);
}

// The carry is an OR into the middle byte, not an addition. From part 3 the address after 0x7F is
// byte 0 of part 3 again, since 3 | 1 = 3. The run goes in through panel_xg because messages
// through xg are cut to their parameter's size.
TEST_F(XgParamMap, ARunPastTheLowByteCarriesIntoTheMiddleByte) {
    e_.panel_xg(8, 3, 0x7F, {0x11, 0x22});
    EXPECT_EQ(part(3).bytes[0], 0x22);
    e_.panel_xg(8, 2, 0x7F, {0x11, 0x33});
    EXPECT_EQ(part(3).bytes[0], 0x33) << "0x80 sets bit 0 of the middle byte: part 2 becomes 3";
}

TEST_F(XgParamMap, EqBytesAreClampedAndAnUnknownTypeIsIgnored) {
    e_.xg(2, 0x40, 0x01, {0x10});
    EXPECT_EQ(e_->eq_settings.bands[0].gain, 52);
    e_.xg(2, 0x40, 0x07, {0});
    EXPECT_EQ(e_->eq_settings.bands[1].q, 1);
    e_.xg(2, 0x40, 0x00, {5});
    EXPECT_EQ(e_->eq_settings.type, 0);
    // The type write copies the preset, so its byte must be set first. Each type has 20 preset
    // bytes: type 3 starts at byte 60, which is the gain of band 0.
    e_->eq_type_presets[3 * 20 + 0] = 70;
    e_.xg(2, 0x40, 0x00, {3});
    EXPECT_EQ(e_->eq_settings.type, 3);
    EXPECT_EQ(e_->eq_settings.bands[0].gain, 70);
    e_->eq_hold = 1;
    e_.xg(2, 0x40, 0x00, {1});
    EXPECT_EQ(e_->eq_settings.type, 3) << "held against outside writes";
}

// A word of -1 is one that has been reset. Only a type byte that differs from the current one
// resets the words; repeating the same LSB keeps 11 in place.
TEST_F(XgParamMap, AChangedTypeResetsItsWordsAndChorusParametersElevenOnAreNotTaken) {
    e_.panel_xg(2, 1, 0x02, {10, 11});
    EXPECT_EQ(e_->reverb_type.words[1], 11);
    e_.xg(2, 1, 0x01, {0});
    EXPECT_EQ(e_->reverb_type.words[1], 11) << "the same LSB";
    e_.xg(2, 1, 0x01, {3});
    EXPECT_EQ(e_->reverb_type.words[1], -1);
    e_.xg(2, 1, 0x10, {40});
    EXPECT_EQ(e_->reverb_type.words[10], 40);
    // The three returns do not lie in address order: 0x2C, 0x2D and 0x2E go to entries 3, 2 and 4.
    e_.panel_xg(2, 1, 0x2C, {90, 20, 30});
    EXPECT_EQ(e_->eq_settings.effect_returns[3], 90);
    EXPECT_EQ(e_->eq_settings.effect_returns[2], 20);
    EXPECT_EQ(e_->eq_settings.effect_returns[4], 30);
    const auto chorus = e_->chorus_type.words;
    e_.xg(2, 1, 0x30, {5});
    EXPECT_EQ(e_->chorus_type.words, chorus);
}

// Address 0x70 is word 10. The lone type byte 5 leaves that word and the mute time alone, while
// the pair 05 00 resets the word to -1 and starts the mute.
TEST_F(XgParamMap, TheVariationTypeRebuildsOnlyWhenItChangesOrComesAsAPair) {
    e_.xg(2, 1, 0x70, {9});  // parameter 11
    EXPECT_EQ(e_->variation_params.words[10], 9);
    // A rebuilt type switches the block: its output is muted until the switch time.
    e_.xg(2, 1, 0x40, {5});
    EXPECT_EQ(e_->variation_params.words[10], 9);
    EXPECT_EQ(e_->variation_block.mute_until, 0u);
    e_.xg(2, 1, 0x40, {5, 0});
    EXPECT_EQ(e_->variation_params.words[10], -1);
    EXPECT_GT(e_->variation_block.mute_until, e_->now);
    // Two-byte values join seven bits each: 1 * 128 + 2 = 130. A message that starts at the LSB,
    // 0x43, has no MSB to join it to.
    e_.xg(2, 1, 0x42, {1, 2});
    EXPECT_EQ(e_->variation_params.words[0], 130) << "two-byte parameter 1";
    e_.xg(2, 1, 0x43, {7});
    EXPECT_EQ(e_->variation_params.words[0], 130) << "an LSB first in the message is skipped";
    e_.xg(2, 1, 0x57, {33});
    EXPECT_EQ(e_->variation_params.common[0], 33) << "pan";
}

// Each type takes parameter 1 at one place only: 05/00 at 0x30 as two bytes, 2 * 128 + 3 = 259,
// and 01/00 at 0x02 as one byte.
TEST_F(XgParamMap, InsertionParametersFollowTheTwoByteFlagOfTheirType) {
    e_.xg(3, 0, 0x00, {0x05, 0x00});
    e_.xg(3, 0, 0x02, {12});
    EXPECT_EQ(e_->insertion1_params.words[0], -1) << "05/00 takes two-byte values only";
    e_.xg(3, 0, 0x30, {2, 3});
    EXPECT_EQ(e_->insertion1_params.words[0], 259);
    // The change of type resets the 259 to -1, so the -1 below shows both the reset and the
    // refusal of the two-byte form.
    e_.xg(3, 0, 0x00, {0x01, 0x00});
    e_.xg(3, 0, 0x30, {2, 3});
    EXPECT_EQ(e_->insertion1_params.words[0], -1);
    e_.xg(3, 0, 0x02, {100});
    EXPECT_EQ(e_->insertion1_params.words[0], 69) << "01/00 parameter 1 ranges 0-69";
    // The effect's context receives the clamped value, not the 100 that was sent.
    EXPECT_EQ(e_->insertion1_params.context.param[0], 69);
}

// Word 11 of this type is held to 52 to 76, so 100 becomes 76 and 40 becomes 52.
TEST_F(XgParamMap, FixedRangesClampTypeFiftyTwoEight) {
    e_.xg(2, 1, 0x40, {0x52, 0x08});
    e_.xg(2, 1, 0x71, {100});
    EXPECT_EQ(e_->variation_params.words[11], 76);
    e_.xg(2, 1, 0x71, {40});
    EXPECT_EQ(e_->variation_params.words[11], 52);
}

// Slots are numbered without gaps although the addresses have them: 0x25 is slot 19, not 21, and
// 0x50 follows with 20. An address without a slot gives -1.
TEST(DrumSetupSlot, MapsTheDrumNoteAddresses) {
    EXPECT_EQ(drum_setup_slot(0x00), 0);
    EXPECT_EQ(drum_setup_slot(0x0F), 15);
    EXPECT_EQ(drum_setup_slot(0x10), -1);
    EXPECT_EQ(drum_setup_slot(0x20), 16);
    EXPECT_EQ(drum_setup_slot(0x25), 19);
    EXPECT_EQ(drum_setup_slot(0x50), 20);
    EXPECT_EQ(drum_setup_slot(0x61), 22);
    EXPECT_EQ(drum_setup_slot(0x62), -1);
    EXPECT_EQ(drum_setup_slot(0x7F), -1);
}

}  // namespace
}  // namespace smu2000
