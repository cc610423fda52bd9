/*
 * Sends MIDI channel messages and GS parameter writes to a newly built synth, then checks what
 * they leave behind. The earlier tests read state directly: `part()` for program, layer and key
 * range data, `controlLayer()` for levels, tuning and the note slots. The later ones render audio
 * and measure level or frequency, skipping the first 4000 samples so that the note's onset does
 * not count. Order matters throughout: a parameter number has to be selected before its data
 * entry, and settings go in before the note that is to show them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/tests/kit/synth_rig.hpp"
#include "test_kit/signal_measures.hpp"

namespace gs88 {
namespace {

using testkit::SynthRig;
using testkit::SynthRomSet;

// Part index 1 of port A listens to MIDI channel 1 (0 here), part index 0 (the drum part) to channel 10.
constexpr int kPart = 1;
constexpr int kChannel = 0;
constexpr int kDrumChannel = 9;

// Counts the part's slots whose key is still down, by looking up each slot number of the part in
// the control layer's slot table. A released note can keep its slot for a while, so this may be
// lower than `slotsOf`: after a note off with nothing rendered, it gives 0 while `slotsOf` still
// gives 1.
int heldNotes(const Synth& synth, int part) {
    int held = 0;
    for (uint8_t s : synth.controlLayer().part(part).noteSlots) held += synth.controlLayer().slot(s).keyHeld;
    return held;
}

int slotsOf(const Synth& synth, int part) {
    return synth.controlLayer().part(part).noteSlots.size();
}

// Drops the first 4000 samples, 125 ms at the internal rate of 32000 Hz. The vector must hold at
// least 4000 samples, because the unsigned subtraction would wrap around below that; the renders
// passed in here are 12000 samples or longer.
std::span<const float> steady(const std::vector<float>& v) {
    return std::span<const float>(v.data() + 4000, v.size() - 4000);
}

TEST(ChannelMessages, NotesAndKeyRange) {
    SynthRig rig;
    Synth& s = rig.synth();
    s.noteOn(kChannel, 60, 100, 0);
    EXPECT_EQ(heldNotes(s, kPart), 1);
    rig.gsWrite(0x40111D, {65});  // key range low of part index 1
    EXPECT_EQ(s.part(kPart).keyRangeLow, 65);
    // Key 60 is already held from before the range changed, so the slot count stays at 1 if this
    // second note on is dropped, and would become 2 if it were played.
    s.noteOn(kChannel, 60, 100, 0);
    EXPECT_EQ(slotsOf(s, kPart), 1) << "a note below the key range is ignored";
    s.noteOff(kChannel, 60, 0);
    EXPECT_EQ(heldNotes(s, kPart), 0) << "its note off still releases";
    // Key 70 lies inside the new range, so the range cannot be what keeps the slot count at 1. The
    // remaining slot belongs to key 60, released but not yet rendered to its end.
    s.noteOn(kChannel, 70, 0, 0);
    EXPECT_EQ(slotsOf(s, kPart), 1) << "velocity 0 is a note off";
}

TEST(ChannelMessages, DrumKeyWithoutNoteOffIsHeldUntilItsNextNoteOn) {
    SynthRig rig;
    Synth& s = rig.synth();
    rig.gsWrite(0x410728, {0});  // Rx. NOTE OFF of key 40 in drum map 1 of port A
    s.noteOn(kDrumChannel, 40, 100, 0);
    EXPECT_TRUE(s.part(0).heldDrumKeys.has(40));
    s.noteOff(kDrumChannel, 40, 0);
    EXPECT_EQ(heldNotes(s, 0), 1) << "the note off is dropped";
    // The dropped note off left the first slot held, and this note on adds a second one beside it,
    // which gives the count of 2 below.
    s.noteOn(kDrumChannel, 40, 100, 0);
    EXPECT_TRUE(s.part(0).heldDrumKeys.has(40));
    EXPECT_EQ(slotsOf(s, 0), 2) << "a second note on plays again";
    s.noteOn(kDrumChannel, 20, 100, 0);
    EXPECT_EQ(slotsOf(s, 0), 2) << "a key without an instrument is ignored";
}

// Each row plays one note, sends its controllers and compares level, slot count and mono flag
// after 64 rendered frames. Level 100 is the reset value, so it marks the rows where the volume
// must not move. In the last row CC126 with 0 switches mono on, and the refused CC127 has to leave
// it on.
TEST(ChannelMessages, ControllersAndChannelModeTable) {
    struct Case {
        const char* name;
        std::vector<std::array<int, 2>> controllers;
        int level;
        int slotsLeft;
        uint8_t monoMode;
    };
    const Case cases[] = {
        {"CC7 sets the level", {{7, 20}}, 20, 1, 0},
        {"CC120 with value 1 does nothing", {{120, 1}}, 100, 1, 0},
        {"CC120 with value 0 cuts the sound", {{120, 0}}, 100, 0, 0},
        {"CC126 with 17 is ignored", {{126, 17}}, 100, 1, 0},
        {"CC126 with 1 turns mono on", {{126, 1}}, 100, 1, 1},
        {"CC127 with 1 is ignored", {{126, 0}, {127, 1}}, 100, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthRig rig;
        Synth& s = rig.synth();
        s.noteOn(kChannel, 60, 100, 0);
        for (const auto& [cc, value] : c.controllers) s.controlChange(kChannel, cc, value, 0);
        rig.render(64);
        EXPECT_EQ(s.controlLayer().part(kPart).level, c.level);
        EXPECT_EQ(slotsOf(s, kPart), c.slotsLeft);
        EXPECT_EQ(s.controlLayer().part(kPart).monoMode, c.monoMode);
    }
    SynthRig rig;
    rig.gsWrite(0x40110C, {0});  // Rx. VOLUME off
    rig.synth().controlChange(kChannel, 7, 20, 0);
    EXPECT_EQ(rig.synth().controlLayer().part(kPart).level, 100);
}

// Data entry MSB (CC6) sets the selected parameter, and LSB (CC38) changes neither of these two.
// Bend range is stored as 64 plus semitones, limited to 24: data 12 gives 76, data 30 gives 88,
// and the reset range of 2 reads 66. Coarse tune is data minus 64, limited to 24 either way: 10
// would be -54 and becomes -24, 100 would be 36 and becomes 24.
TEST(ChannelMessages, RpnDataEntry) {
    struct Case {
        int lsb;
        int data;
        bool msb;
        int bendByte;
        int coarse;
    };
    const Case cases[] = {
        {0, 30, true, 88, 0}, {0, 12, true, 76, 0}, {0, 30, false, 66, 0},
        {2, 10, true, 66, -24}, {2, 64, true, 66, 0}, {2, 100, true, 66, 24}, {2, 40, false, 66, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lsb * 1000 + c.data);
        SynthRig rig;
        Synth& s = rig.synth();
        // CC101 and CC100 select the parameter that the data entry below acts on, so they must
        // come first.
        s.controlChange(kChannel, 101, 0, 0);
        s.controlChange(kChannel, 100, c.lsb, 0);
        s.controlChange(kChannel, c.msb ? 6 : 38, c.data, 0);
        EXPECT_EQ(s.controlLayer().part(kPart).controllerSetup[1][0], c.bendByte);
        EXPECT_EQ(s.controlLayer().part(kPart).coarseTune, c.coarse);
    }
}

TEST(ChannelMessages, NrpnReachesPartsOfThePortAndDrumKeys) {
    SynthRig rig;
    Synth& s = rig.synth();
    rig.gsWrite(0x40007F, {0});  // GS reset: NRPN received
    // With NRPN MSB 0x40 the LSB names a part index, not a key. The message arrives on the channel
    // of part index 1 yet changes part index 5, which is why both parts are checked.
    s.controlChange(kChannel, 99, 0x40, 0);
    s.controlChange(kChannel, 98, 0x05, 0);
    s.controlChange(kChannel, 6, 1, 0);
    EXPECT_EQ(s.controlLayer().part(5).efxAssign, 1);
    EXPECT_EQ(s.controlLayer().part(kPart).efxAssign, 0);

    s.controlChange(kDrumChannel, 99, 0x1F, 0);  // delay send of key 45
    s.controlChange(kDrumChannel, 98, 45, 0);
    s.controlChange(kDrumChannel, 6, 90, 0);
    EXPECT_EQ(s.drumMap(0).set.mapArea[45], 90);
    EXPECT_EQ(s.drumMap(0).set.keyArrays[kDrumFlags][45] & 0x08, 0x08);
    s.controlChange(kDrumChannel, 99, 0x18, 0);  // pitch of key 45: default key 60 + 70 - 64
    // The LSB is not sent again: key 45 stays selected from the delay send above, and only the MSB
    // changed.
    s.controlChange(kDrumChannel, 6, 70, 0);
    EXPECT_EQ(s.drumMap(0).set.keyArrays[kDrumPlayKey][45], 66);
}

TEST(ChannelMessages, ProgramSelectionFollowsTheToneMap) {
    SynthRig rig;
    Synth& s = rig.synth();
    rig.gsWrite(0x404101, {1});  // tone map 0 of part index 1 = map 1
    s.programChange(kChannel, 1, 0);
    EXPECT_EQ(s.part(kPart).lastToneMap, 1);
    EXPECT_EQ(s.part(kPart).programNumber, 1);
    // CC32 picks the tone map for the program change that follows, so map 2 now wins over the map
    // 1 written to the part.
    s.controlChange(kChannel, 32, 2, 0);
    s.programChange(kChannel, 0, 0);
    EXPECT_EQ(s.part(kPart).lastToneMap, 2);
    EXPECT_EQ(s.part(kPart).programNumber, 0);
}

TEST(ChannelMessages, MissingProgramPostsNoInstrumentAndKeepsTheTone) {
    SynthRig rig;
    Synth& s = rig.synth();
    rig.render(kInternalRate * 5, 4096);  // past the power-on screens
    // Takes in the panel states from the power-on period, so that the snapshot read later reflects
    // the failed program change.
    s.lcd().consumeStates();
    s.programChange(kChannel, 9, 0);
    EXPECT_EQ(s.part(kPart).programNumber, 0);
    EXPECT_EQ(s.controlLayer().part(kPart).toneAddress, SynthRomSet::tone);
    // Two panel periods of 768 frames, enough for a state with the message to be published.
    // `consumeStates` then has to run before the snapshot is read.
    rig.render(768 * 2);
    s.lcd().consumeStates();
    const DisplaySnapshot shot = s.lcd().readSnapshot();
    const std::string line(shot.line.begin(), shot.line.end());
    EXPECT_EQ(line, " No INSTRUMENT  ");

    // With the setting off, the same missing program is taken over as number 9 and leaves the part
    // without a valid tone, so the note on below gets no slot.
    rig.gsWrite(0x401125, {0});  // keep the tone on a miss: off
    s.programChange(kChannel, 9, 0);
    EXPECT_EQ(s.controlLayer().part(kPart).toneValid, 0);
    EXPECT_EQ(s.part(kPart).programNumber, 9);
    s.noteOn(kChannel, 60, 100, 0);
    EXPECT_EQ(slotsOf(s, kPart), 0);
}

TEST(ChannelMessages, LayeredInstrumentSwitchesToLayerBOnceNotesAreHeld) {
    SynthRig rig;
    Synth& s = rig.synth();
    s.programChange(kChannel, 2, 0);
    ASSERT_TRUE(s.part(kPart).layerActive);
    EXPECT_EQ(s.controlLayer().part(kPart).toneAddress, SynthRomSet::tone);
    s.noteOn(kChannel, 60, 100, 0);
    // The hold time counts in units of 256 frames. This stops one unit short of the threshold, so
    // the note on for key 62 must stay on layer A; two more units bring key 60 to one past it, and
    // the note on for key 64 finds layer B.
    rig.render(256 * (SynthRomSet::kLayerHold - 1));
    s.noteOn(kChannel, 62, 100, 0);
    EXPECT_FALSE(s.part(kPart).layerBInUse) << "held for less than the threshold";
    rig.render(256 * 2);
    s.noteOn(kChannel, 64, 100, 0);
    EXPECT_TRUE(s.part(kPart).layerBInUse);
    EXPECT_EQ(s.controlLayer().part(kPart).toneAddress, SynthRomSet::toneB);
    // With no key left held, the part goes back to layer A and its tone address, ready for the
    // next note.
    for (int key : {60, 62, 64}) s.noteOff(kChannel, key, 0);
    EXPECT_FALSE(s.part(kPart).layerBInUse);
    EXPECT_EQ(s.controlLayer().part(kPart).toneAddress, SynthRomSet::tone);
}

// Through the whole engine: levels and balance as the volume curve (40 log10(127 / v) dB) and pan law give them.
double levelAfter(std::initializer_list<std::array<int, 2>> controllers, bool right = false) {
    SynthRig rig;
    for (const auto& [cc, value] : controllers) rig.synth().controlChange(kChannel, cc, value, 0);
    rig.synth().noteOn(kChannel, 60, 100, 0);
    const testkit::Rendered out = rig.render(12000);
    // The 8000 samples left after the onset hold 125 whole periods of the 500 Hz test tone, so the
    // RMS does not depend on where a period is cut.
    return test_kit::rms(steady(right ? out.right : out.left));
}

TEST(ChannelMessages, VolumeExpressionAndPanMoveTheRenderedLevel) {
    const double base = levelAfter({});
    // The ratios below divide by this level, so a silent render has to stop the test here.
    ASSERT_GT(base, 1e-3);
    // The reset volume is 100, so the expected drop is taken from 100 and not 127: halving to 50
    // gives about -12 dB. Expression is measured from 127, where 64 gives about -11.9 dB.
    EXPECT_NEAR(test_kit::decibels(levelAfter({{7, 50}}) / base), -40 * std::log10(100.0 / 50.0), 0.5);
    EXPECT_NEAR(test_kit::decibels(levelAfter({{11, 64}}) / base), -40 * std::log10(127.0 / 64.0), 0.5);
    const double hardLeftL = levelAfter({{10, 1}});
    const double hardLeftR = levelAfter({{10, 1}}, true);
    const double hardRightL = levelAfter({{10, 127}});
    const double hardRightR = levelAfter({{10, 127}}, true);
    EXPECT_GT(hardLeftL, 10 * hardLeftR);
    EXPECT_GT(hardRightR, 10 * hardRightL);
    EXPECT_NEAR(levelAfter({}, true) / base, 1.0, 0.02) << "centre pan is balanced";
}

TEST(ChannelMessages, PitchBendMovesThePitchByTheBendRange) {
    struct Case {
        int bend;
        double hertz;
    };
    // The reset bend range is 2 semitones; 16383 is one step short of the full swing.
    for (const Case& c : {Case{8192, 500.0}, Case{16383, 500.0 * std::pow(2.0, 2.0 * 8191 / 8192 / 12)},
                          Case{0, 500.0 * std::pow(2.0, -2.0 / 12)}}) {
        SCOPED_TRACE(c.bend);
        SynthRig rig;
        rig.synth().pitchBend(kChannel, c.bend, 0);
        rig.synth().noteOn(kChannel, 60, 100, 0);
        const testkit::Rendered out = rig.render(16000);
        // The tolerance of 0.3 percent is about 5 cents. Full bend down expects 500 Hz lowered by
        // two semitones, about 445.4 Hz.
        EXPECT_NEAR(test_kit::zeroCrossingFrequency(steady(out.left), kInternalRate), c.hertz, c.hertz * 3e-3);
    }
}

}  // namespace
}  // namespace gs88

namespace gs88 {
namespace {

TEST(ChannelMessages, NotesOnTwoPartsSoundAtTheirPitches) {
    SynthRig rig;
    rig.synth().noteOn(0, 60, 100, 0);  // part index 1: 500 Hz
    rig.synth().noteOn(1, 67, 100, 0);  // part index 2: seven semitones up
    const testkit::Rendered out = rig.render(20000);
    const std::span<const float> tail(out.left.data() + 4000, 16000);
    const double fifth = 500.0 * std::pow(2.0, 7.0 / 12.0);
    const double low = test_kit::tonePower(tail, 500.0, kInternalRate);
    const double high = test_kit::tonePower(tail, fifth, kInternalRate);
    // 620 Hz lies between the two notes, 500 and about 749 Hz, and serves as the noise floor that
    // both must exceed by a factor of 100 in power.
    const double between = test_kit::tonePower(tail, 620.0, kInternalRate);
    EXPECT_GT(low, 100 * between);
    EXPECT_GT(high, 100 * between);
    // The square root turns the power ratio into an amplitude ratio before it is converted to
    // decibels.
    EXPECT_NEAR(test_kit::decibels(std::sqrt(high / low)), 0.0, 1.0);
    EXPECT_NEAR(test_kit::strongestFrequency(tail, kInternalRate, 700, 800, 0.5), fifth, 1.5);
}

}  // namespace
}  // namespace gs88

namespace gs88 {
namespace {

// RPN 00 02 shifts a melodic part's notes by whole semitones from the next note on; a drum part's keys keep
// their pitch.
TEST(ChannelMessages, CoarseTuneIsHeardInSemitonesOnMelodicPartsOnly) {
    struct Case {
        const char* name;
        int channel;
        int data;
        double hertz;
    };
    // Data 64 is no shift. 71 gives +7 semitones, about 749 Hz; 52 gives -12, half of 500 Hz; 10
    // would be -54 but is held at -24, a quarter of 500 Hz. The drum row asks for +12 and must
    // still sound at 500 Hz.
    const Case cases[] = {
        {"centre", kChannel, 64, 500.0},
        {"a fifth up", kChannel, 71, 500.0 * std::pow(2.0, 7.0 / 12.0)},
        {"an octave down", kChannel, 52, 250.0},
        {"held at two octaves down", kChannel, 10, 125.0},
        {"a drum part an octave up", kDrumChannel, 76, 500.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthRig rig;
        Synth& s = rig.synth();
        s.controlChange(c.channel, 101, 0, 0);
        s.controlChange(c.channel, 100, 2, 0);
        s.controlChange(c.channel, 6, c.data, 0);
        s.noteOn(c.channel, 60, 100, 0);
        const testkit::Rendered out = rig.render(20000);
        EXPECT_NEAR(test_kit::zeroCrossingFrequency(steady(out.left), kInternalRate), c.hertz, c.hertz * 3e-3);
    }
}

}  // namespace
}  // namespace gs88
