// What controllers and part parameters do to a part's sounding voices: hold and sostenuto, reset all controllers,
// the part mute and the refresh of a controller depth parameter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"
#include "test_kit/signal_measures.hpp"

namespace smu2000 {
namespace {

using testing::element_bytes;
using testing::note_rig;

// The pitch of the test tone at its root key 60: one wave cycle takes note_rig::cycle frames at
// the rig's rate.
constexpr double root_hz = note_rig::rate / note_rig::cycle;
// Program ROM address of a table with two bytes per entry, so entry 30 is at an offset of 60.
constexpr uint32_t release_codes = 0x1F4EB8;
// Also two bytes per entry. The fixture sets entry 63 to 0x08, the rate that the hold test expects
// to find in the release register.
constexpr uint32_t decay_codes = 0x1F4E38;

// Each test plays MIDI into a rig with one slow-releasing voice, renders some frames, and then
// looks at three places: the core's voice slots for the note's state, the tone generator's
// registers for what was written, and the recorded audio for what is heard.
class PartControllers : public ::testing::Test {
protected:
    PartControllers() : rig_(slow_release()) {
        // A release slow enough to be heard for a while; the hold rate a code of its own.
        rig_.roms().program().put_u8(release_codes + 2 * 30, 0x20);
        // Both table entries are written before start(), as the rig is to play with them from its
        // first note.
        rig_.roms().program().put_u8(decay_codes + 2 * 63, 0x08);
        rig_.start();
    }
    static std::vector<element_bytes> slow_release() {
        element_bytes e = testing::neutral_element();
        // Bytes 76 and 75 pick the release and decay entries that the constructor patches. Change
        // an index here and its table offset there together, or the rates no longer belong to this
        // voice.
        e[76] = 30;
        e[75] = 63;
        e[11] = 10;  // an LFO speed: the voice keeps an LFO register
        return {e};
    }
    native_engine& engine() { return rig_.engine(); }
    // Rendering is part of sending: the checks that follow look at voices and registers after the
    // engine has run for some frames with the new messages.
    void send(std::initializer_list<uint8_t> bytes, int32_t frames = 256) {
        rig_.send(bytes);
        rig_.render(frames);
    }
    const voice_slot& voice(int32_t v) { return engine().core.voices[size_t(v)]; }
    // The power of the tone of a key (one-element neutral voice, root key 60) over the last frames.
    double key_power(uint8_t key, size_t frames = 2048) {
        // Each semitone multiplies the frequency by 2^(1/12), so key 67 is looked for at about
        // 1.498 times root_hz. At least `frames` frames must have been recorded, or the start of
        // the window would wrap below zero.
        return test_kit::tonePower(rig_.recorded(rig_.frames_recorded() - frames, frames),
                                   root_hz * std::pow(2.0, (key - 60) / 12.0), note_rig::rate);
    }

    note_rig rig_;
};

TEST_F(PartControllers, HoldKeepsNotesUntilItGoesBelow64) {
    send({0x90, 60, 100});
    send({0xB0, 64, 127});
    send({0x80, 60, 0});
    EXPECT_EQ(voice(0).state, 1);
    EXPECT_EQ(voice(0).held_by_hold, 1);
    // The note-off has arrived, but the generator has not been keyed off: the pedal keeps the
    // voice in its sounding state.
    EXPECT_EQ(engine().tg.voice(0).key_off, 0);
    send({0xB0, 64, 64}, 256);
    EXPECT_EQ(voice(0).state, 1) << "64 still holds";
    send({0xB0, 64, 63});
    EXPECT_EQ(voice(0).state, 0);
    EXPECT_EQ(voice(0).released, 1);
    EXPECT_EQ(engine().tg.voice(0).key_off, 1);
}

TEST_F(PartControllers, HoldPressedSlowsReleasingVoicesOnceAndGivesThemBackTheirRateWhenLifted) {
    send({0x90, 60, 100});
    // The key is let go before the pedal goes down, so the voice is already releasing when hold
    // arrives.
    send({0x80, 60, 0});
    const int32_t release_rate = engine().tg.voice(0).release_rate;
    send({0xB0, 64, 127});
    EXPECT_EQ(voice(0).hold_release, 1);
    // 0x08 is decay entry 63 as patched by the fixture, so the slower rate is taken from the
    // element's own decay.
    EXPECT_EQ(engine().tg.voice(0).release_rate, 0x08) << "the decay-2 rate while held";
    // The shift binds before the OR, giving 0xB300. The rate is read back from bits 8 to 14, here
    // 0x33, a value that neither table entry of this voice holds.
    engine().tg.write_register(0, release_reg, 0x8000 | 0x33 << 8);  // a mark to see whether it is written again
    send({0xB0, 64, 127});
    EXPECT_EQ(engine().tg.voice(0).release_rate, 0x33) << "a second 127 leaves releasing voices alone";
    send({0xB0, 64, 0});
    EXPECT_EQ(voice(0).hold_release, 0);
    EXPECT_EQ(engine().tg.voice(0).release_rate, release_rate);
}

TEST_F(PartControllers, ResetAllControllersReleasesAHeldNoteAndCentresTheBend) {
    // The low seven bits come first, so this bend is 0x60 * 128 = 12288, well above the centre of
    // 8192. Without it the reset would have nothing to undo.
    send({0xE0, 0x00, 0x60});
    send({0x90, 60, 100});
    send({0xB0, 64, 127});
    send({0x80, 60, 0});
    ASSERT_EQ(voice(0).state, 1);
    send({0xB0, 121, 0}, 1024);
    EXPECT_EQ(voice(0).state, 0);
    EXPECT_EQ(engine().core.parts[0].pitch_bend, 8192);
    EXPECT_EQ(engine().core.parts[0].hold, 0);
    EXPECT_EQ(engine().tg.voice(0).pitch, 0) << "the voice's pitch back at the centre";
}

// The order of the messages is the point: key 60 sounds before controller 66 goes on, key 67
// starts after it, and both are let go together.
TEST_F(PartControllers, SostenutoHoldsOnlyTheNotesSoundingWhenItWentOn) {
    send({0x90, 60, 100});
    send({0xB0, 66, 127});
    send({0x90, 67, 100}, 4096);
    // Reference powers, taken while both notes sound and before either key is let go.
    const double held_before = key_power(60), other_before = key_power(67);
    send({0x80, 60, 0, 0x80, 67, 0}, 16384);
    EXPECT_EQ(voice(0).state, 1) << "held by sostenuto";
    EXPECT_EQ(voice(1).state, 0);
    // The square root turns a ratio of powers into a ratio of amplitudes before it is converted to
    // decibels.
    EXPECT_NEAR(test_kit::decibels(std::sqrt(key_power(60) / held_before)), 0.0, 0.2) << "the held note goes on";
    EXPECT_LT(test_kit::decibels(std::sqrt(key_power(67) / other_before)), -2.0) << "the other one is releasing";
    send({0xB0, 66, 0}, 256);
    EXPECT_EQ(voice(0).state, 0);
    EXPECT_EQ(voice(0).released, 1);
}

TEST_F(PartControllers, MutingAPartReleasesItsHeldNotesAndMutingItAgainDoesNothing) {
    send({0x90, 60, 100});
    send({0xB0, 64, 127});
    send({0x80, 60, 0});
    ASSERT_EQ(voice(0).held_by_hold, 1);
    // The first argument is a mask of parts; bit 0 is part 0, the one playing here.
    engine().mute_parts(1, 0);
    rig_.render(256);
    EXPECT_EQ(voice(0).state, 0);
    EXPECT_EQ(voice(0).forced_release, 1);
    // The rate field has seven bits, so 0xF0 is seen as 0x70.
    EXPECT_EQ(engine().tg.voice(0).release_rate, 0xF0 & 0x7F) << "the fast release";
    // A mark in the rate field: if the second mute released the voice again, 0x70 would replace
    // 0x33.
    engine().tg.write_register(0, release_reg, 0x8000 | 0x33 << 8);
    engine().mute_parts(1, 0);
    EXPECT_EQ(engine().tg.voice(0).release_rate, 0x33);
    send({0x90, 62, 100});
    // The counter still stands at 1 from the first note, so the second note-on took no voice.
    EXPECT_EQ(engine().core.allocation_counter, 1u) << "a muted part takes no note-on";
}

TEST_F(PartControllers, AControllerDepthParameterRewritesTheLfoRegisterOfThatPartsVoicesOnly) {
    // Part 1 gets a channel and a voice of its own, so that the 0x91 note sounds on it and takes
    // the second voice slot.
    engine().params.parts[1].bytes[part_byte::receive_channel] = 1;
    engine().params.parts[1].set_voice_rom_offset(testing::first_voice_record);
    send({0x90, 60, 100, 0x91, 64, 100});
    ASSERT_EQ(voice(1).part, 1);
    for (int32_t v = 0; v < 2; ++v) engine().tg.write_register(v, lfo_reg, 0x007F);  // marks
    // The address 08 00 1D names part 0. Its new value 0x50 should reach that part's voice and
    // leave the mark on the other one.
    rig_.send({0xF0, 0x43, 0x10, 0x4C, 0x08, 0x00, 0x1D, 0x50, 0xF7});
    rig_.render(512);
    EXPECT_NE(engine().tg.voice(0).lfo_pitch_depth, 0x7F) << "part 0's voice rewritten";
    EXPECT_EQ(engine().tg.voice(1).lfo_pitch_depth, 0x7F) << "part 1's voice untouched";
}

TEST_F(PartControllers, ChannelModeMessagesEndTheNotesTheirWay) {
    struct mode_case {
        uint8_t controller;
        bool ends_held;  // a note held by hold 1 ends
        uint8_t mono;    // the part's mono flag after it
    };
    // 127 has to follow 126: the part is then still mono, and the expected 0 shows that 127 clears
    // the flag.
    for (const mode_case c : {mode_case{123, false, 0}, mode_case{124, false, 0}, mode_case{120, true, 0},
                              mode_case{126, true, 1}, mode_case{127, true, 0}}) {
        SCOPED_TRACE(int(c.controller));
        send({0xB0, 64, 127});
        send({0x90, 60, 100});
        send({0x80, 60, 0});
        // Voices are handed out in rotation and the counter has already moved past the newest
        // note, hence the minus one. After the first note it is 1, which gives voice 0; after the
        // second it is 2, which gives voice 1.
        const int32_t v = int32_t(engine().core.allocation_counter - 1) % voice_count;
        ASSERT_EQ(voice(v).held_by_hold, 1);
        send({0xB0, c.controller, 0});
        EXPECT_EQ(voice(v).state, c.ends_held ? 0 : 1);
        EXPECT_EQ(engine().core.parts[0].mono, c.mono);
        if (c.ends_held) {
            EXPECT_EQ(engine().tg.voice(v).release_rate, 0xF0 & 0x7F) << "the fast release";
        }
        // Notes of the 123 and 124 cases are still held here. Lifting the pedal and then sending
        // 120 ends them before the next case starts.
        send({0xB0, 64, 0, 0xB0, 120, 0}, 4096);
    }
}

TEST_F(PartControllers, PortamentoControllersGlideANoteFromTheControlKey) {
    // A rig of its own, because the fixture's rig has already started and the portamento time has
    // to be in the ROM before start().
    note_rig rig(std::vector<element_bytes>{testing::neutral_element()});
    rig.roms().program().put_u16(0x1E6698 + 2 * 10, 1);  // portamento time 10: 2 cents every 441 samples
    rig.start();
    // Portamento on, time 10, and control key 58, from which the next note starts its glide.
    rig.send({0xB0, 65, 127, 0xB0, 5, 10, 0xB0, 84, 58});
    rig.render(512);
    const size_t start = rig.frames_recorded();
    rig.send({0x90, 60, 100});
    rig.render(8192);
    // The window is 441 frames, about one glide step, taken just after the start, so the pitch is
    // still close to key 58, two semitones or 200 cents below the root. The tolerance of 8 cents
    // leaves room for the first steps.
    const double early = test_kit::zeroCrossingFrequency(rig.recorded(start + 100, 441), note_rig::rate);
    EXPECT_NEAR(1200.0 * std::log2(early / root_hz), -200.0, 8.0) << "from key 58";
    EXPECT_EQ(rig.engine().core.parts[0].portamento_source_key, -1) << "the control key is used once";
}

// Volume, pan and cutoff controllers move a sounding note, heard on the buses: level curve B gives attenuation
// (128 - level) / 4 halved steps, the part pan table one code per four pan steps, the element's cutoff sits open.
TEST(PartControllerSound, SoundingNotesFollowVolumePanAndCutoff) {
    struct sound_case {
        const char* what;
        uint8_t controller;
        uint8_t value;
        double left_db;   // change of the left side's level
        double right_db;  // change of the right side's level
        double tolerance;
    };
    // Attenuation code c gives (1 - (c mod 16) / 32) / 2^(c div 16).
    const auto db_of = [](int32_t c) { return test_kit::decibels((1.0 - (c % 16) / 32.0) / std::pow(2.0, c / 16)); };
    // Level 101 gives 27 / 4 = 6 steps, code 12 and a gain of 0.625. Level 26 gives 102 / 4 = 25
    // steps, code 50 and a gain of 0.9375 / 8, about 0.117. The change is about -14.5 dB on both
    // sides.
    const double volume_db = db_of(2 * ((128 - 26) / 4)) - db_of(2 * ((128 - 101) / 4));
    const std::vector<sound_case> cases = {
        {"volume 100 to 25: part level 101 to 26", 7, 25, volume_db, volume_db, 0.1},
        {"pan 64 to 20", 10, 20, 0.0, 0.0, 0.1},                        // expected from the dry bus's code below
        {"cutoff 64 to 0 closes the filter", 74, 0, -3.0, -3.0, -1.0},  // at least 3 dB down
    };
    // Each case builds a fresh rig, so no controller carries over and the tables are in place
    // before start().
    for (const sound_case& c : cases) {
        SCOPED_TRACE(c.what);
        element_bytes e = testing::neutral_element();
        e[37] = 1;
        note_rig rig(std::vector<element_bytes>{e});
        // Index 0 gives 32 steps and index 128 gives none; the division rounds down.
        for (uint32_t k = 0; k <= 128; ++k) rig.roms().program().put_u8(0x1E6818 + k, uint8_t((128 - k) / 4));
        for (uint32_t i = 0; i <= 128; ++i) rig.roms().program().put_u8(0x1E6B90 + i, uint8_t(i / 4));
        rig.roms().program().put_u16(0x1E5B58 + 2, 4095);
        rig.start();
        native_engine& engine = rig.engine();
        engine.params.system.master_volume = 127;
        rig.send({0xB0, 7, 100, 0xB0, 11, 127, 0x90, 60, 100});
        rig.render(4096);
        const auto side_rms = [&rig](const std::vector<float>& side) {
            // Only the last 2048 of the 4096 rendered frames are measured, which leaves the first
            // half for the level to settle.
            return test_kit::rms(std::span(side).subspan(rig.frames_recorded() - 2048, 2048));
        };
        const double left = side_rms(rig.recorder().left), right = side_rms(rig.recorder().right);
        // The dry bus's own attenuation adds to the pan's code before the gain is taken.
        const int32_t dry = engine.tg.voice(0).send_att[0];
        // Moving the pan to 20 lowers the left code from 16 to 5 and raises the right one from 16
        // to 27. With a dry code of 0 that would be about +4.5 dB on the left and -3.7 dB on the
        // right.
        const double expected_left = c.controller == 10 ? db_of(dry + 20 / 4) - db_of(dry + 64 / 4) : c.left_db;
        const double expected_right =
            c.controller == 10 ? db_of(dry + (128 - 20) / 4) - db_of(dry + 64 / 4) : c.right_db;
        rig.send({0xB0, c.controller, c.value});
        rig.render(4096);
        const double left_db = test_kit::decibels(side_rms(rig.recorder().left) / left);
        const double right_db = test_kit::decibels(side_rms(rig.recorder().right) / right);
        // A negative tolerance marks a case with only an upper bound: the cutoff case passes when
        // both sides fall by more than 3 dB.
        if (c.tolerance > 0) {
            EXPECT_NEAR(left_db, expected_left, c.tolerance);
            EXPECT_NEAR(right_db, expected_right, c.tolerance);
        } else {
            EXPECT_LT(left_db, expected_left);
            EXPECT_LT(right_db, expected_right);
        }
    }
}

}  // namespace
}  // namespace smu2000
