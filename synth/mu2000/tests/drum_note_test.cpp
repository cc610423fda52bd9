// Drum parts: kit instruments played through their voices with the key's drum parameters, alternate groups, and
// direct-wave drums that carry their own wave and pitch. Measured on the buses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/notes/drum_notes.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"
#include "test_kit/signal_measures.hpp"

namespace smu2000 {
namespace {

using testing::element_bytes;
using testing::kit_note_bytes;
using testing::note_rig;

// Plays drum notes on part 0 from kits written into a synthetic ROM, and measures the pitch, level
// and timing of what comes out. A test writes its kit records with kit_note(), then calls start(),
// which sets the part mode and kit, and then sends notes. Part mode 1 takes a key's parameters
// from the kit record, while mode 2 goes through drum setup 1, whose entries the tests fill with
// setup_entry(). Voice slots and registers are read next to the recorded audio, so a check can
// tell a silent voice from one that was not started.
constexpr double root_hz = note_rig::rate / note_rig::cycle;
constexpr uint32_t octave_voice = testing::first_voice_record + 0x200;
constexpr uint32_t kit_table = testing::first_kit_table;
constexpr int32_t drum_part = 0;

// An octave is 1200 cents, so twice the reference gives 1200 and a semitone gives 100.
double cents_between(double hz, double reference) {
    return 1200.0 * std::log2(hz / reference);
}

// Part 0 as a drum part on kit 0. Instrument 0 is the neutral voice, instrument 1 the same an octave up.
class DrumNotes : public ::testing::Test {
protected:
    DrumNotes() : rig_(std::vector<element_bytes>{testing::neutral_element()}) {
        element_bytes up = testing::neutral_element();
        // The only byte that differs from the neutral element, so it alone raises this voice by an
        // octave.
        up[17] = 76;
        testing::put_voice(rig_.roms().program(), octave_voice, 99, std::vector<element_bytes>{up});
        testing::put_instrument_voice(rig_.roms().program(), 0, testing::first_voice_record);
        testing::put_instrument_voice(rig_.roms().program(), 1, octave_voice);
        testing::put_drum_kit(rig_.roms().program(), 0, kit_table);
        testing::put_direct_wave_pitch_table(rig_.roms().program());
    }
    void kit_note(uint8_t key, const kit_note_bytes& bytes) {
        // Each call takes the next record number, so two keys do not share a record.
        testing::put_kit_note(rig_.roms().program(), kit_table, key, next_record_++, bytes);
    }
    void start(uint8_t part_mode = 1) {
        rig_.start();
        part_params& p = engine().params.parts[drum_part];
        p.bytes[part_byte::part_mode] = part_mode;
        p.bytes[part_byte::drum_kit] = 0;
    }
    native_engine& engine() { return rig_.engine(); }
    // Drum setup 1's entry for the key, taken from the kit record as a reset would.
    drum_note_record& setup_entry(uint8_t key, const kit_note_bytes& bytes) {
        // Setups start at key 13, so key 36 is entry 23; a key below 13 or above 91 must not be
        // passed. The reference returned is to the engine's own entry, so a test can change single
        // slots after the copy.
        drum_note_record& entry = engine().drum_setups[0][size_t(key - first_drum_key)];
        std::copy_n(bytes.begin(), entry.size(), entry.begin());
        return entry;
    }
    double frequency_of_last(size_t frames) const {
        return test_kit::zeroCrossingFrequency(rig_.recorded(rig_.frames_recorded() - frames, frames), note_rig::rate);
    }

    note_rig rig_;
    uint32_t next_record_ = 0;
};

TEST_F(DrumNotes, AClosedHiHatCutsTheOpenOneAndKillsIt1010SamplesLater) {
    kit_note_bytes open = testing::instrument_kit_note(1);
    kit_note_bytes closed = testing::instrument_kit_note(0);
    // Byte 3 holds the alternate group; because both keys have the same one, the second note cuts
    // the first.
    open[3] = closed[3] = 1;  // one alternate group
    kit_note(46, open);
    kit_note(42, closed);
    start();
    rig_.send({0x90, 46, 100});
    rig_.render(4096);
    const std::span<const float> alone = rig_.recorded(rig_.frames_recorded() - 2048, 2048);
    // Drum instruments play at key 64: four semitones above the zone's root, the open one an octave higher.
    const double closed_hz = root_hz * std::pow(2.0, 4.0 / 12.0);
    const double open_hz = 2 * closed_hz;
    // The open hi-hat's power while it sounds alone, kept as the reference for both level checks
    // at the end.
    const double open_power = test_kit::tonePower(alone, open_hz, note_rig::rate);
    ASSERT_GT(open_power, 0.0);
    rig_.send({0x90, 42, 100});
    rig_.render(64);
    const voice_slot& v = engine().core.voices[0];
    // The cut comes 24 samples after the second note is dispatched: for an event at 5000 the cut
    // is at 5024 and the kill at 6034.
    const uint64_t cut_at = rig_.recorder().event_times.at(1) + 24;
    EXPECT_EQ(v.cut, 1);
    EXPECT_EQ(v.kill_time, cut_at + 1010);
    EXPECT_EQ(engine().tg.voice(0).key_off, 1);
    EXPECT_EQ(engine().tg.voice(0).release_rate, 0xD9 & 0x7F) << "the cut release";
    // Stops ten samples short of the kill; the 20 samples rendered next cross it.
    rig_.render(int32_t(cut_at + 1000 - engine().now));
    EXPECT_EQ(v.released, 1) << "released, not yet killed";
    rig_.render(20);
    EXPECT_EQ(v.released, 0) << "killed: the slot is free";
    EXPECT_EQ(v.kill_time, 0u);
    rig_.render(4096);
    const std::span<const float> after = rig_.recorded(rig_.frames_recorded() - 2048, 2048);
    // tonePower gives a power, so the square root turns the ratio into amplitude before the
    // conversion to decibels.
    EXPECT_LT(test_kit::decibels(std::sqrt(test_kit::tonePower(after, open_hz, note_rig::rate) / open_power)), -35.0)
        << "the open hi-hat is gone";
    EXPECT_GT(test_kit::tonePower(after, closed_hz, note_rig::rate), 0.1 * open_power) << "the closed one sounds";
}

TEST_F(DrumNotes, ADirectWaveDrumsPitchFollowsThePitchTableFromItsKeyByte) {
    struct pitch_case {
        uint8_t key;
        uint8_t key_byte;
        double hz;
    };
    // The key byte alone sets the pitch, not the key played: 60 is the root, 72 is twelve
    // semitones up and doubles it, 55 is five semitones down.
    const std::vector<pitch_case> cases = {
        {36, 60, root_hz}, {38, 72, 2 * root_hz}, {40, 55, root_hz * std::pow(2.0, -5.0 / 12.0)}};
    for (const pitch_case& c : cases) kit_note(c.key, testing::direct_wave_kit_note(rig_.roms().program(), c.key_byte));
    start();
    for (const pitch_case& c : cases) {
        SCOPED_TRACE(int(c.key));
        rig_.send({0x90, c.key, 100});
        rig_.render(4096);
        EXPECT_NEAR(cents_between(frequency_of_last(3072), c.hz), 0.0, 1.2);
        rig_.send({0x80, c.key, 0});
        // Lets the released note fade, so the next case measures a single tone.
        rig_.render(8192);
    }
    EXPECT_EQ(engine().core.voices[0].element, nullptr) << "a direct-wave drum has no element";
}

TEST_F(DrumNotes, ADirectWaveDrumAtLevelZeroIsWrittenSilentAndStillKeyed) {
    const kit_note_bytes k = testing::direct_wave_kit_note(rig_.roms().program(), 60);
    kit_note(36, k);
    start(2);  // drum setup 1
    // Changed after the kit values are copied in, so level is the only slot that differs from the
    // record.
    setup_entry(36, k)[drum_slot::level] = 0;
    rig_.send({0x90, 36, 100});
    rig_.render(2048);
    EXPECT_EQ(engine().core.voices[0].keyed, 1);
    // A high attenuation makes the voice silent although it is keyed; the peak check below
    // confirms it on the buses.
    EXPECT_EQ(engine().tg.voice(0).total_level, 254);
    EXPECT_LT(test_kit::peak(rig_.recorded(0, 2048)), 1e-3);
}

TEST_F(DrumNotes, AKeyOutsideTheDrumSetupPlaysAtFullLevelUntunedOnThePartsPan) {
    const kit_note_bytes k = testing::direct_wave_kit_note(rig_.roms().program(), 60);
    kit_note(36, k);
    // Key 100 has a kit record but lies above 91, the last key of a drum setup, so it gets none of
    // the changes made below.
    kit_note(100, k);
    start(2);
    drum_note_record& inside = setup_entry(36, k);
    inside[drum_slot::level] = 127;
    // Coarse tune is centred on 64: 70 - 64 = 6 semitones, the 600 cents expected below.
    inside[drum_slot::pitch_coarse] = 70;  // six semitones up
    inside[drum_slot::pan] = 10;
    rig_.send({0x90, 36, 100});
    rig_.render(4096);
    const double tuned = frequency_of_last(3072);
    // Releases key 36 and strikes key 100 in one stream; the new note takes slot 1, and slot 0 is
    // still there to compare with.
    rig_.send({0x80, 36, 0, 0x90, 100, 100});
    rig_.render(4096);
    const voice_slot& outside = engine().core.voices[1];
    EXPECT_EQ(outside.received_key, 100);
    EXPECT_EQ(outside.level_attenuation, engine().core.voices[0].level_attenuation) << "level 127";
    EXPECT_EQ(outside.pan, -1) << "the part's pan";
    EXPECT_NEAR(cents_between(tuned, root_hz), 600.0, 1.2) << "the setup's coarse tune inside";
    EXPECT_NEAR(cents_between(frequency_of_last(3072), root_hz), 0.0, 1.2) << "none outside";
}

TEST_F(DrumNotes, AKeyWithoutAnyRecordReadsTheNeutralEqFrequencies) {
    start();
    // No kit_note() call was made, so key 50 has no record and the values come from the neutral
    // defaults.
    EXPECT_EQ(engine().core.drum_param(drum_part, 50, 0x24), 12) << "bass";
    EXPECT_EQ(engine().core.drum_param(drum_part, 50, 0x25), 54) << "treble";
    EXPECT_EQ(engine().core.drum_param_raw(drum_part, 12, drum_slot::level), -1) << "no drum key";
}

TEST_F(DrumNotes, TheKitsInstrumentKeyScalesTheInstrumentInGsModeOnly) {
    kit_note_bytes k = testing::instrument_kit_note(0);
    k[23] = 76;  // the instrument key
    kit_note(40, k);
    struct mode_case {
        uint8_t xg_mode;
        double cents;  // above the zone's root key 60
    };
    start();
    // Key 64 is four semitones above root key 60, or 400 cents; the kit's key 76 is sixteen above,
    // or 1600.
    for (const mode_case c : {mode_case{1, 400.0}, mode_case{0, 1600.0}}) {
        SCOPED_TRACE(int(c.xg_mode));
        engine().params.system.xg_mode = c.xg_mode;
        rig_.send({0x90, 40, 100});
        rig_.render(4096);
        EXPECT_NEAR(cents_between(frequency_of_last(3072), root_hz), c.cents, 1.2)
            << "XG plays the instrument at key 64, GS at the kit's key";
        rig_.send({0x80, 40, 0});
        rig_.render(8192);
    }
}

TEST_F(DrumNotes, AnInstrumentNumberThatWouldWrapTheVoiceOffsetPlaysNothing) {
    kit_note(40, testing::instrument_kit_note(5));
    // 0x200EE0 + 2 x 0x80000000 wraps to 0x200EE0 in 32 bits: a valid voice, were the sum not formed wide.
    rig_.roms().program().put_u32(0x283B50 + 4 * 5, 0x80000000);
    start();
    rig_.send({0x90, 40, 100});
    rig_.render(2048);
    // The counter still at zero shows that no voice was allocated, which silence alone would not
    // prove.
    EXPECT_EQ(engine().core.allocation_counter, 0u);
}

TEST_F(DrumNotes, DrumSetupMessagesReachOnlyTheFourSetupsAndKeys13To91) {
    start();
    const auto setups = engine().drum_setups;
    // Each address misses by one field: 0x34 is past the last setup 0x33, 12 and 92 lie just
    // outside the keys, and 0x7F is no drum parameter.
    for (const std::array<uint8_t, 3> address :
         {std::array<uint8_t, 3>{0x34, 40, 0x02}, {0x30, 12, 0x02}, {0x30, 92, 0x02}, {0x30, 40, 0x7F}}) {
        rig_.send({0xF0, 0x43, 0x10, 0x4C, address[0], address[1], address[2], 0x11, 0xF7});
    }
    rig_.render(2048);
    EXPECT_EQ(engine().drum_setups, setups);
    // The accepted counterpart at the upper edge: setup 0x33 is index 3, and key 91 is entry 78.
    rig_.send({0xF0, 0x43, 0x10, 0x4C, 0x33, 91, 0x02, 0x11, 0xF7});
    rig_.render(512);
    EXPECT_EQ(engine().drum_setups[3][91 - first_drum_key][drum_slot::level], 0x11) << "the last setup's last key";
}

}  // namespace
}  // namespace smu2000
