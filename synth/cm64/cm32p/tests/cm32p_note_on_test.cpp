/*
 * Checks how a note on finds its voices: stealing when all are busy, choosing between two
 * partials, replacing a repeated key, picking the key split and keeping to the voice limit. The
 * tests feed raw MIDI bytes, let parse_all() work them off and read the outcome from the
 * controller state; only the split test calls cm32p_tone_split directly. Changes to the ROM
 * builders count once build() has run. Changes to the state, such as byte 7 of a part record, must
 * come after build(), which starts a fresh state.
 */
#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "synth/cm64/cm32p/controller/cm32p_voice_control.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_parse_fixture.hpp"

namespace {

using cm32p_kit::ParseFixture;

class Cm32pNoteOn : public ParseFixture {};

TEST_F(Cm32pNoteOn, AFullPartStealsAReleasingVoiceOfTheLastPartOverItsReserveAndWaitsForItsFade) {
    // 30 notes on part 1 (channel 1), 2 on part 6 (channel 6): all 32 voices busy. One of each part is let go.
    roms.program.part_record(5, 1, 1);
    // The fixture has already built a part, so it is built again for the changed record to count.
    build();
    for (int k = 0; k < 30; ++k) feed({0x90, uint8_t(30 + k), 100});
    feed({0x95, 70, 100, 0x95, 71, 100, 0x85, 70, 0, 0x80, 30, 0});
    parse_all();
    ASSERT_EQ(voice_count(), 32);
    int part6_released = -1;
    for (int v = 0; v < 32; ++v) {
        if (state().voice_part[size_t(v)] == 5 && state().voice_key[size_t(v)] == 70) part6_released = v;
    }
    ASSERT_GE(part6_released, 0);
    // The note off has only marked the voice: it keeps its part and key, which is how the loop
    // found it, and still counts among the 32 busy ones.
    ASSERT_EQ(state().release_pending[size_t(part6_released)], 1);
    feed({0x90, 90, 100});
    parse_all();
    // The stolen voice faded out (the wait ran the sound) and now plays the new note on part 1.
    EXPECT_EQ(state().voice_part[size_t(part6_released)], 0);
    EXPECT_EQ(state().voice_key[size_t(part6_released)], 90);
    EXPECT_EQ(state().voice_state[size_t(part6_released)], kCm32pVoiceAttack);
    EXPECT_EQ(state().part_voice_count[5], 1);
    // The wait for the stolen voice must end by its fade, not by being given up.
    EXPECT_EQ(part_.controller->wait_giveups, 0);
}

TEST_F(Cm32pNoteOn, StructureFourSwitchesPartialsAboveTheSwitchPoint) {
    cm32p_kit::ToneSpec spec = cm32p_kit::simple_tone(0);
    spec.structure = 4;
    spec.switch_point = 64;
    spec.samples[1].fill(1);
    roms.waves.tone(10, cm32p_kit::tone_record("SWITCH", spec));
    roms.program.part_record(0, 1, 10);
    build();
    // The switch point itself still belongs to partial 0: velocity 64 is not above 64, while 65 is
    // and plays partial 1.
    for (uint8_t velocity : {64, 65}) {
        SCOPED_TRACE(int(velocity));
        feed({0x90, 60, velocity});
        parse_all();
        const int v = newest_voice(0);
        EXPECT_EQ(state().voice_partial[size_t(v)], velocity > 64 ? 1 : 0);
        feed({0x80, 60, 0});
        parse_all();
        idle_blocks(40);
    }
}

TEST_F(Cm32pNoteOn, ARepeatedKeyReplacesItsVoiceUnderAssignModesZeroAndOneButNotTwo) {
    struct Case {
        uint8_t assign;
        int voices;
    };
    // Modes 0 and 1 leave one voice after the second strike; mode 2 lets both sound.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}}) {
        SCOPED_TRACE(int(c.assign));
        build();
        state().part_records[0][7] = c.assign;
        feed({0x90, 60, 100});
        parse_all();
        const int first = newest_voice(0);
        feed({0x90, 60, 100});
        parse_all();
        EXPECT_EQ(voice_count(), c.voices);
        if (c.voices == 1) {
            // The old voice faded out before the new one started.
            EXPECT_EQ(state().part_voice_count[0], 1);
            EXPECT_EQ(state().voice_state[size_t(newest_voice(0))], kCm32pVoiceAttack);
            EXPECT_EQ(newest_voice(0), first);  // the highest free voice again
        }
    }
}

TEST_F(Cm32pNoteOn, KeysChooseTheirSplitAndOneToneTunesItsLowestSplit) {
    cm32p_kit::ToneSpec spec = cm32p_kit::simple_tone(0);
    for (int k = 0; k < 11; ++k) {
        // Upper keys run 40, 44 ... 80 and are inclusive: key 40 is in split 0 (sample 20), key 41
        // in split 1 (sample 21).
        spec.upper_keys[0][size_t(k)] = uint8_t(40 + 4 * k);
        spec.samples[0][size_t(k)] = uint8_t(20 + k);
    }
    // The twelfth split has no upper key and takes what lies above 80, so keys 81 and 127 both
    // give sample 31.
    spec.samples[0][11] = 31;
    roms.waves.tone(11, cm32p_kit::tone_record("SPLITS", spec));
    roms.waves.tone(83, cm32p_kit::tone_record("LOWEST", cm32p_kit::simple_tone(5)));
    cm32p_kit::SampleHeader h;
    h.root = 60;
    h.fine = -3;
    roms.program.sample_header(5, h);
    build();
    struct Case {
        int note;
        uint8_t sample;
    };
    const Case cases[] = {{0, 20}, {40, 20}, {41, 21}, {44, 21}, {80, 30}, {81, 31}, {127, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const Cm32pSplit split = cm32p_tone_split(state(), 0, 11, 0, c.note);
        EXPECT_TRUE(split.sounds);
        EXPECT_EQ(split.sample, c.sample);
    }
    // Both partials use sample 5 with root 60 and fine -3, but partial 0 of tone 83 gets 72 and 23
    // in its lowest split, while partial 1 gets the header's own values.
    const Cm32pSplit lowest = cm32p_tone_split(state(), 0, 83, 0, 30);
    EXPECT_EQ(lowest.header.root, 72);
    EXPECT_EQ(lowest.header.fine, 23);
    const Cm32pSplit other = cm32p_tone_split(state(), 0, 83, 1, 30);
    EXPECT_EQ(other.header.root, 60);
    EXPECT_EQ(other.header.fine, -3);
}

TEST_F(Cm32pNoteOn, TheVoiceLimitClampsAndAChangeStopsEveryVoice) {
    struct Case {
        int requested;
        int limit;
    };
    // Requests are clamped to 31 to 64. The order matters, as each case starts from the limit the
    // last one stored: the second 31 and the 100 (clamped to 64) change nothing and must leave the
    // note sounding.
    const Case cases[] = {{0, 31}, {31, 31}, {40, 40}, {64, 64}, {100, 64}, {32, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        feed({0x90, 60, 100});
        parse_all();
        ASSERT_GT(voice_count(), 0);
        const int before = state().stored_voice_limit;
        cm32p_set_voice_limit(state(), c.requested, clock().time);
        EXPECT_EQ(state().voice_limit, c.limit);
        EXPECT_EQ(state().stored_voice_limit, c.limit);
        const bool changed = c.limit != before;
        EXPECT_EQ(voice_count() == 0, changed);
        EXPECT_EQ((part_.sound->generators[0].key_on | part_.sound->generators[1].key_on) == 0, changed);
        // An unchanged limit leaves the note on, so it is let go and given time to end before the
        // next case.
        if (!changed) {
            feed({0x80, 60, 0});
            parse_all();
            idle_blocks(60);
        }
    }
}

TEST_F(Cm32pNoteOn, AllocationTakesTheHighestFreeVoicesWithinTheLimit) {
    feed({0x90, 60, 100});
    parse_all();
    EXPECT_EQ(newest_voice(0), 31);
    cm32p_set_voice_limit(state(), 31, clock().time);  // voices 1 to 31
    for (int k = 0; k < 31; ++k) feed({0x90, uint8_t(40 + k), 100});
    // The change of limit stopped the first note, so the 31 voices counted are those of the loop;
    // voice 0 lies outside the limit and stays free.
    parse_all();
    EXPECT_EQ(voice_count(), 31);
    EXPECT_EQ(state().active_mask & 1, 0u);
}

}  // namespace
