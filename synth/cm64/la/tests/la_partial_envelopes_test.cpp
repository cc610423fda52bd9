/*
 * Checks how the level and pitch envelopes of a partial move on. A test edits bytes of a plain
 * timbre, builds a part with it, starts a note on part 0, then renders or calls an envelope step
 * by hand. Results are read from the per-partial state and from the command queue, which is
 * emptied before a hand-made step so that what is read comes from that step. The timbre has to be
 * in the builder before the part is made.
 */
#include "synth/cm64/la/la_partial_envelopes.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/la/la_channel_messages.hpp"
#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"

namespace {

class LaEnvelopes : public ::testing::Test {
protected:
    void SetUp() override { la_kit::make_playable(builder); }

    void build(const LaTimbre& timbre) {
        builder.set_timbre(kLaGroupPresetA, 0, timbre);
        part = la_kit::make_part(la_kit::cm32l_slots(builder));
        la_kit::render(*part, 4096);
    }
    LaController& c() { return *part->controller; }
    LaControllerState& s() { return *part->memory->state; }
    LaCommandQueue& q() { return *part->memory->queue; }

    void noteOn(uint8_t key) { c().time = la_note_on(c(), c().time, 0, key, 100); }

    // The pitch value the partial service sends for partial 0.
    uint16_t pitchSent(uint16_t tick) {
        // Emptied first, so that the last command is one this call sent. Bytes 2 and 3 hold the
        // pitch, low byte first: 0x0D, 0x9D is 0x9D0D, or 40205. At least one command must be
        // sent, as the index is the count minus 1.
        q().count = 0;
        la_pitch_update(c(), 0, tick, uint16_t(tick + 1));
        const LaSynthCommand& cmd = q().commands[q().count - 1];
        const uint16_t pitch = uint16_t(cmd.payload[2] | cmd.payload[3] << 8);
        q().count = 0;
        return pitch;
    }

    la_kit::ControlRomBuilder builder;
    std::unique_ptr<LaPart> part;
};

TEST_F(LaEnvelopes, TvaTimeOneOfZeroStartsAtTheFirstLevel) {
    for (uint8_t time1 : {0, 20}) {
        SCOPED_TRACE(int(time1));
        LaTimbre t = la_kit::plain_timbre(1);
        t.partial[0][49] = time1;
        build(t);
        noteOn(60);
        // Time 0 skips phase 0, so the level is already 155 + 100 = 255, which is also the cap.
        // With time 20 the envelope starts in phase 0 at 155.
        EXPECT_EQ(s().partial.tva_phase[0], time1 == 0 ? 1 : 0);
        EXPECT_EQ(s().partial.tva_level[0], time1 == 0 ? std::min(155 + 100, 255) : 155);
    }
}

TEST_F(LaEnvelopes, EnvelopeModeOneIgnoresNoteOffAndReleasesFromSustain) {
    LaTimbre t = la_kit::plain_timbre(1);
    t.envelope_mode = 1;
    for (int i = 50; i <= 53; ++i) t.partial[0][i] = 5;
    build(t);
    noteOn(60);
    c().time = la_note_off(c(), c().time, 0, 60);
    EXPECT_EQ(s().links.state[0], kLaLinkAllocated) << "note off does not touch it";
    bool released = false;
    // Phase 6 is looked for after each block, not once at the end, because the loop stops when the
    // partial is free.
    for (int block = 0; block < 2000 && s().links.state[0] != kLaLinkFree; ++block) {
        la_kit::render(*part, 32);
        released |= s().partial.tva_phase[0] == 6;
    }
    EXPECT_TRUE(released);
    EXPECT_EQ(s().links.state[0], kLaLinkFree) << "the release ran to its end by itself";
}

TEST_F(LaEnvelopes, EqualLevelsStillMoveTheRamp) {
    LaTimbre t = la_kit::plain_timbre(1);
    t.partial[0][54] = 60;
    t.partial[0][55] = 60;  // level 2 equals level 1
    t.partial[0][50] = 40;
    build(t);
    noteOn(60);
    const int32_t level = s().partial.tva_level[0];
    q().count = 0;
    // Levels 1 and 2 are both 60, so the step has no distance to cover. It aims one below the
    // current level, which gives the ramp something to move through.
    ASSERT_FALSE(la_tva_step(*part->map, s(), q(), 0));
    ASSERT_EQ(q().count, 1u);
    EXPECT_EQ(q().commands[0].payload[1], level - 1);
    EXPECT_NE(q().commands[0].payload[3], 0) << "a moving ramp";
    EXPECT_EQ(s().partial.tva_level[0], level - 1);
}

TEST_F(LaEnvelopes, FlatPitchEnvelopeAndBenderSwitch) {
    for (uint8_t bender : {0, 1}) {
        SCOPED_TRACE(int(bender));
        LaTimbre t = la_kit::plain_timbre(1);
        t.partial[0][3] = bender;
        build(t);
        noteOn(69);
        s().part[0].pitch_bend = 1000;
        // Key 69 gives 40205. The bend of 1000 counts only with the switch at 1, giving 41205.
        const uint16_t expected = uint16_t(40205 + (bender ? 1000 : 0));
        // All levels at 50: every segment has no distance; the pitch holds while the envelope moves on.
        for (int tick = 0; tick < 4000; tick += 7) ASSERT_EQ(pitchSent(uint16_t(tick)), expected) << tick;
        EXPECT_GE(s().partial.pitch_phase[0], 3) << "the envelope reached its LFO phase";
    }
}

TEST_F(LaEnvelopes, AnOctaveOfKeysIsFourThousandNinetySixPitchUnits) {
    build(la_kit::plain_timbre(1));
    noteOn(60);
    const uint16_t at60 = s().partial.pitch_base[0];
    // Releases the first note and renders on so that it can end; the search below then finds the
    // new note's partial, whichever number it got.
    c().time = la_hand_over(c(), c().time, la_release_part(c(), 0, c().time));
    la_kit::render(*part, 32000);
    noteOn(72);
    int p72 = -1;
    for (int p = 0; p < 32; ++p) {
        if (s().links.state[2 * p] == kLaLinkAllocated) p72 = p;
    }
    ASSERT_GE(p72, 0);
    EXPECT_EQ(s().partial.pitch_base[p72] - at60, 4096);
}

TEST_F(LaEnvelopes, LongTimeCodesGiveLongerPitchRamps) {
    LaTimbre t = la_kit::plain_timbre(1);
    t.partial[0][15] = 50;
    t.partial[0][16] = 80;  // level 1 away from the start
    t.partial[0][10] = 4;   // time keyfollow: low keys lengthen the ramp
    t.partial[0][11] = 100;
    build(t);
    // The code is 100 plus half the distance below key 60: key 40 gives 100 + 20 / 2 = 110, key 24
    // gives 100 + 36 / 2 = 118.
    struct Case {
        uint8_t key;
        int code;
    } cases[] = {{60, 100}, {40, 110}, {24, 118}};
    uint16_t previous = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.key));
        c().time = la_hand_over(c(), c().time, la_release_part(c(), 0, c().time));
        la_kit::render(*part, 16000);
        noteOn(k.key);
        int p = -1;
        for (int i = 0; i < 32; ++i) {
            if (s().links.state[2 * i] == kLaLinkAllocated) p = i;
        }
        ASSERT_GE(p, 0);
        EXPECT_EQ(100 - s().partial.pitch_time_keyfollow[p], k.code);
        q().count = 0;
        // Updated at tick 0, so the end tick is the ramp's length. It has to grow from key to key
        // yet stay within 15 bits.
        la_pitch_update(c(), p, 0, 0);
        const uint16_t length = s().partial.pitch_end_tick[p];
        EXPECT_GT(length, previous);
        EXPECT_LE(length, 0x7FFF);
        previous = length;
    }
}

TEST_F(LaEnvelopes, ZeroRateEntriesDoNotStopThePart) {
    // Zeroed before the part is built. The ten notes below, keys 30 to 93, must still give some
    // sound.
    builder.tables().envelope_rate_table.fill(0);
    LaTimbre t = la_kit::plain_timbre(1);
    t.partial[0][16] = 90;
    t.partial[0][17] = 10;
    build(t);
    for (uint8_t key = 30; key < 100; key += 7) la_kit::send(*part, {0x91, key, 100});
    const auto out = la_kit::render(*part, 32000);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.0f);
}

}  // namespace
