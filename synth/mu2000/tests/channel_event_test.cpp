// Channel messages of the parts: receive switches, limits, program change with the pending bank, pressures and the
// bank-select LSB check.
#include <gtest/gtest.h>

#include "synth/mu2000/notes/mu2000_channel_messages.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

// Checks which channel messages a part takes and where their values end up. Some tests call the
// receive predicates directly after changing part bytes, drum setups or the mute mask. Others send
// raw MIDI through play() and then read the part bytes and controller state. Both kinds work on
// one engine per test, built from a synthetic ROM set, so changes made early in a test still hold
// later in it. Tests that need other ROM contents write the bytes first and then build a second
// engine from them.
class ChannelEvent : public ::testing::Test {
protected:
    part_params& part(int32_t p) { return e_->params.parts[size_t(p)]; }
    static timed_event event(event_kind kind, uint8_t channel, uint8_t d1, uint8_t d2) {
        timed_event t;
        t.kind = kind;
        t.channel = channel;
        t.data1 = d1;
        t.data2 = d2;
        return t;
    }
    // Queues a channel message on port 0 and renders until it has been dispatched.
    void play(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) e_->receive_midi_byte(b, 0);
        std::array<float, 64> l{}, r{};
        // Three blocks of 64 frames give the queued bytes time to be dispatched before a test
        // reads the result.
        for (int32_t block = 0; block < 3; ++block) e_->render_block(l.data(), r.data(), 64);
    }

    // Declared before e_, which is constructed from it; members are built in declaration order.
    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
};

TEST(NoteLimits, AWrappedRangeRejectsOnlyWhatLiesBetween) {
    for (int32_t n = 0; n < 128; ++n) {
        // With the low limit 100 above the high limit 20 the range wraps: 100-127 and 0-20 pass,
        // 21-99 do not.
        EXPECT_EQ(within_limits(100, 20, n), n <= 20 || n >= 100) << n;
        EXPECT_EQ(within_limits(20, 100, n), n >= 20 && n <= 100) << n;
    }
}

TEST_F(ChannelEvent, NoteOnsPassTheSwitchesTheMuteAndTheLimits) {
    part(2).bytes[part_byte::note_limit_low] = 100;
    part(2).bytes[part_byte::note_limit_high] = 20;
    EXPECT_TRUE(e_->note_receivable(2, 20, 64));
    EXPECT_FALSE(e_->note_receivable(2, 21, 64));
    EXPECT_FALSE(e_->note_receivable(2, 99, 64));
    EXPECT_TRUE(e_->note_receivable(2, 100, 64));
    part(2).bytes[part_byte::velocity_limit_low] = 100;
    part(2).bytes[part_byte::velocity_limit_high] = 20;
    // Key 10 lies inside the wrapped key range set above, so velocity alone decides here: 50 falls
    // between 20 and 100, 110 does not.
    EXPECT_FALSE(e_->note_receivable(2, 10, 50));
    EXPECT_TRUE(e_->note_receivable(2, 10, 110));
    // One bit for each part; bit 2 mutes part 2.
    e_->muted_parts = uint64_t{1} << 2;
    EXPECT_FALSE(e_->note_receivable(2, 10, 110));
    e_->muted_parts = 0;
    part(2).bytes[part_byte::receive_note] = 0;
    EXPECT_FALSE(e_->note_receivable(2, 10, 110));
}

TEST_F(ChannelEvent, DrumNotesFollowTheirSetupsReceiveSwitch) {
    // Part 9 uses drum setup 0 (part mode 2).
    e_->drum_setups[0][36 - 13][10] = 0;
    EXPECT_FALSE(e_->note_receivable(9, 36, 100));
    e_->drum_setups[0][36 - 13][10] = 1;
    EXPECT_TRUE(e_->note_receivable(9, 36, 100));
    EXPECT_TRUE(e_->note_receivable(9, 5, 100)) << "outside 13-91";
    // Part 41 (mode 1) reads kit 36's record, else the default record; the synthetic ROM's default byte 10 is 0.
    EXPECT_FALSE(e_->drum_note_receivable(41, 36));
    roms_.program().put_u8(0x1F530C + 10, 1);
    loaded_engine with_default(roms_);
    EXPECT_TRUE(with_default->drum_note_receivable(41, 36));
}

TEST_F(ChannelEvent, AProgramChangeAppliesThePendingBankToEveryPartOnTheChannel) {
    part(20).bytes[part_byte::receive_channel] = 3;  // parts 3 and 20 on channel 3
    // Element 1 ends up as the bank LSB and element 2 takes the program number, as the checks
    // below show.
    e_->pending_program[3] = {0, 5, 0};
    play({0xC3, 0x12});
    EXPECT_EQ(part(3).bytes[part_byte::program], 0x12);
    EXPECT_EQ(part(3).bytes[part_byte::bank_lsb], 5);
    EXPECT_EQ(part(20).bytes[part_byte::program], 0x12);
    EXPECT_EQ(e_->pending_program[20][2], 0x12);
    part(4).bytes[part_byte::receive_program_change] = 0;
    play({0xC4, 0x30});
    EXPECT_EQ(part(4).bytes[part_byte::program], 0);
}

TEST_F(ChannelEvent, BendAndPressuresLandInThePartsControllerState) {
    // Three messages in one stream: the bend is 127 x 128 + 127 = 16383, then channel pressure
    // 0x45, then pressure 99 on key 30.
    play({0xE1, 0x7F, 0x7F, 0xD1, 0x45, 0xA1, 30, 99});
    EXPECT_EQ(e_->core.parts[1].pitch_bend, 16383);
    EXPECT_EQ(part(1).bytes[part_byte::half_bend], 63);
    EXPECT_EQ(e_->core.parts[1].channel_pressure, 0x45);
    EXPECT_EQ(e_->core.poly_pressure[1][30], 99);
    part(1).bytes[part_byte::receive_pitch_bend] = 0;
    part(1).bytes[part_byte::receive_poly_pressure] = 0;
    // A centred bend of 8192 would replace 16383 if it were received; key 31 has had no pressure
    // yet, so 0 means refused.
    play({0xE1, 0x00, 0x40, 0xA1, 31, 5});
    EXPECT_EQ(e_->core.parts[1].pitch_bend, 16383);
    EXPECT_EQ(e_->core.poly_pressure[1][31], 0);
}

TEST_F(ChannelEvent, ABankLsbCountsOnlyWhenItsTableEntryDiffersFromEntryZero) {
    EXPECT_TRUE(e_->bank_lsb_valid(0, 5)) << "without the known ROM version every LSB is taken";
    // The byte at 0x283950 plus the bank number gives the bank's type, and the bytes from 0x283AD0
    // are this type's entries by LSB. Entry 3 equals entry 0 (both 7), so LSB 3 is refused; entry
    // 4 is 8, so LSB 4 counts.
    roms_.program().put_u8(0x283950 + 0x10, 0x4D);
    roms_.program().put_u8(0x283AD0 + 0, 7);
    roms_.program().put_u8(0x283AD0 + 3, 7);
    roms_.program().put_u8(0x283AD0 + 4, 8);
    roms_.program().put_u8(0x283950 + 0x12, 0x05);
    loaded_engine known(roms_, roms_.known_version_values());
    EXPECT_TRUE(known->bank_lsb_valid(0x10, 0));
    EXPECT_FALSE(known->bank_lsb_valid(0x10, 3));
    EXPECT_TRUE(known->bank_lsb_valid(0x10, 4));
    EXPECT_FALSE(known->bank_lsb_valid(0x11, 3)) << "type 0 with an all-zero table: LSB 3 names no bank";
    EXPECT_TRUE(known->bank_lsb_valid(0x12, 3)) << "a bank type without a table accepts";
}

}  // namespace
}  // namespace smu2000
