#include "synth/cm64/cm32p/controller/cm32p_midi_parser.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_parse_fixture.hpp"

namespace {

using Cm32pParser = cm32p_kit::ParseFixture;

TEST_F(Cm32pParser, RunningStatusStartsTwoNotesAndVelocityZeroIsANoteOff) {
    feed({0x90, 0x3C, 0x40, 0x3E, 0x40});
    parse_all();
    ASSERT_EQ(voice_count(), 2);
    EXPECT_EQ(state().voice_key[size_t(state().part_voices[0][0])], 0x3C);
    EXPECT_EQ(state().voice_key[size_t(state().part_voices[0][1])], 0x3E);
    feed({0x90, 0x3C, 0x00});
    parse_all();
    const int v = state().part_voices[0][0];
    EXPECT_EQ(state().release_pending[size_t(v)], 1);
    EXPECT_EQ(state().release_countdown[size_t(v)], 2);
    EXPECT_EQ(state().release_pending[size_t(state().part_voices[0][1])], 0);
}

TEST_F(Cm32pParser, OnlyTheLastOfWaitingProgramChangesIsAppliedAndCharged) {
    struct Case {
        std::initializer_list<uint8_t> bytes;
        uint64_t units;
    };
    // Status bytes and dropped program changes 136 each, the applied change 56450 for the one part on channel 1.
    const Case cases[] = {{{0xC0, 0x07}, 136 + 56450},
                          {{0xC0, 0x05, 0xC0, 0x07}, 136 + 136 + 136 + 56450},
                          {{0xC0, 0x05, 0x07}, 136 + 136 + 56450}};
    for (const Case& c : cases) {
        build();
        feed(c.bytes);
        EXPECT_EQ(parse_all(), c.units);
        EXPECT_EQ(state().part_records[0][1], 7);
        EXPECT_EQ(state().part_tone[0][1], 7);
    }
}

TEST_F(Cm32pParser, ADataSetToTheSystemAreaLetsAProgramChangeThrough) {
    // F0 41 10 16 12 52: the channels may move, so the earlier change is applied (and then superseded by none).
    feed({0xC0, 0x05, 0xF0, 0x41, 0x10, 0x16, 0x12, 0x52, 0x00, 0x0A, 0x00, 0x00, 0xF7, 0xC0, 0x07});
    while (state().input_read != 2) cm32p_parse_byte(state(), clock());
    EXPECT_EQ(state().part_records[0][1], 5);
    // Any other data set is skipped over, and a later change for the channel still drops this one.
    build();
    feed({0xC0, 0x05, 0xF0, 0x41, 0x10, 0x16, 0x12, 0x50, 0x00, 0x00, 0x00, 0x00, 0xF7, 0xC0, 0x07});
    while (state().input_read != 2) cm32p_parse_byte(state(), clock());
    EXPECT_EQ(state().part_records[0][1], 0);
    parse_all();
    EXPECT_EQ(state().part_records[0][1], 7);
}

TEST_F(Cm32pParser, ProgramsFrom64SelectCardTones) {
    state().part_records[0][10] = 0;
    feed({0xC0, 64});
    parse_all();
    EXPECT_EQ(state().part_records[0][0], 1);
    EXPECT_EQ(state().part_records[0][1], 0);
    EXPECT_EQ(state().part_records[0][10], 60);  // the card defaults' attack base
    EXPECT_EQ(state().part_silent[0], 1);        // no card
    feed({0xC0, 2});
    parse_all();
    EXPECT_EQ(state().part_silent[0], 0);
    EXPECT_EQ(state().part_tone[0][1], 2);
}

TEST_F(Cm32pParser, DataEntrySetsTheBendRangeOnlyForRegisteredParameterZero) {
    feed({0xB0, 0x65, 0x00, 0xB0, 0x64, 0x00, 0xB0, 0x06, 24});
    parse_all();
    EXPECT_EQ(state().part_records[0][4], 12);
    feed({0xB0, 0x06, 5});
    parse_all();
    EXPECT_EQ(state().part_records[0][4], 5);
    feed({0xB0, 0x63, 0x00, 0xB0, 0x06, 9});
    parse_all();
    EXPECT_EQ(state().part_records[0][4], 5);
}

TEST_F(Cm32pParser, AHeldNoteReleasesAtTheNextIdlePassAndAPlainOneAtTheSecond) {
    feed({0xB0, 0x40, 0x7F, 0x90, 60, 100, 0x80, 60, 0});
    parse_all();
    const int held = newest_voice(0);
    EXPECT_EQ(state().voice_held[size_t(held)], 1);
    EXPECT_EQ(state().release_pending[size_t(held)], 0);
    feed({0xB0, 0x40, 0x00});
    parse_all();
    EXPECT_EQ(state().release_pending[size_t(held)], 1);
    EXPECT_EQ(state().release_countdown[size_t(held)], 0);
    cm32p_idle_pass(state(), clock());
    EXPECT_EQ(state().voice_state[size_t(held)], kCm32pVoiceRelease);

    feed({0x90, 62, 100, 0x80, 62, 0});
    parse_all();
    const int plain = newest_voice(0);
    EXPECT_EQ(state().release_countdown[size_t(plain)], 2);
    cm32p_idle_pass(state(), clock());
    EXPECT_NE(state().voice_state[size_t(plain)], kCm32pVoiceRelease);
    cm32p_idle_pass(state(), clock());
    EXPECT_EQ(state().voice_state[size_t(plain)], kCm32pVoiceRelease);
}

TEST_F(Cm32pParser, ANoteOffReleasesOneOfTwoNotesOfAKeyOldestUnlessAssignBitZero) {
    for (uint8_t assign : {2, 3}) {
        SCOPED_TRACE(int(assign));
        build();
        state().part_records[0][7] = assign;  // both values keep a repeated key's voices sounding
        feed({0x90, 60, 100, 60, 90});
        parse_all();
        ASSERT_EQ(state().part_voice_count[0], 2);
        const int oldest = state().part_voices[0][0];
        const int newest = state().part_voices[0][1];
        feed({0x80, 60, 0});
        parse_all();
        EXPECT_EQ(state().release_pending[size_t(assign == 2 ? oldest : newest)], 1);
        EXPECT_EQ(state().release_pending[size_t(assign == 2 ? newest : oldest)], 0);
    }
}

TEST_F(Cm32pParser, StrayBytesAndOverlongSysexAreIgnored) {
    // After a reset no status is running and no data byte has been received.
    EXPECT_EQ(state().running_status, 0);
    EXPECT_EQ(state().data1, 0xFF);
    EXPECT_EQ(state().data2, 0xFF);
    // Data without status, a stray end of exclusive and system common bytes cost their time and change nothing.
    feed({0x3C, 0x40, 0xF7, 0xF1, 0x10, 0xF6});
    EXPECT_EQ(parse_all(), 6u * 136);
    EXPECT_EQ(voice_count(), 0);
    // An exclusive message is abandoned at its 265th data byte; what follows is stray.
    state().input_buffer[state().input_write++] = 0xF0;
    for (int k = 0; k < 266; ++k) state().input_buffer[state().input_write++] = 0x11;
    state().input_buffer[state().input_write++] = 0xF7;
    const uint64_t units = parse_all();
    EXPECT_EQ(units, 136u + 265 * 120 + 136 + 136);
    EXPECT_EQ(state().running_status, 0);
    // A channel status inside an exclusive message is data of the message.
    feed({0xF0, 0x90, 0x3C, 0x40, 0xF7});
    EXPECT_EQ(parse_all(), 136u + 3 * 120 + 9988);
    EXPECT_EQ(voice_count(), 0);
}

}  // namespace
