// What the effect settings commands make of GS values and control-ROM records: coefficients, taps and ramp
// targets, checked against values worked out by hand.

#include "synth/gs88/effects/effect_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/tests/kit/effect_rom_records.hpp"

namespace gs88 {
namespace {

using testkit::CharacterRecord;
using testkit::ControlRomBuilder;

// Checks the settings commands one by one against worked-out numbers, from the decoding of a
// single ROM word up to the tap assignment of a whole reverb character. Most tests follow one
// path: put records into the ROM builder, call start, set GS values, run a command and read the
// settings or the command object's program. Ramp targets are checked along with the coefficients,
// because many commands also mute or restore the ramps of their effect. The last tests cover how
// absolute addresses become pairs of line and distance.
TEST(EffectCoefficient, WordDecodesAsSignExtended14BitsShiftedByItsTopBits) {
    // The top two bits 0, 1, 2 and 3 shift by 0, 1, 2 and 4, so the last step is not 3. 0x5FFF
    // holds 8191 with top bits 1, giving 8191 x 2 = 16382; 0xE000 holds -8192 with top bits 3,
    // giving -8192 x 16 = -131072.
    const std::vector<std::pair<uint16_t, int32_t>> cases{
        {0x0000, 0},  {0x0001, 1},      {0x1FFF, 8191},    {0x2000, -8192}, {0x3FFF, -1},
        {0x4001, 2},  {0x5FFF, 16382},  {0x7FFF, -2},      {0x8001, 4},     {0xA000, -32768},
        {0xC001, 16}, {0xDFFF, 131056}, {0xE000, -131072}, {0xFFFF, -16},
    };
    for (const auto& [word, value] : cases) EXPECT_EQ(decodeCoefficient(word), value) << std::hex << word;
}

// Records go into the builder before start. Values that a test leaves alone keep what
// GsEffectValues starts with, and several expectations rest on those.
struct Fixture {
    ControlRomBuilder builder;
    std::unique_ptr<ControlRom> rom;
    std::unique_ptr<EffectCommands> commands;
    EffectSettings settings;
    GsEffectValues values;

    // Builds the ROM from the finished image, then the commands on that ROM, then the default
    // settings; the order follows from each step needing the one before.
    void start() {
        rom = std::make_unique<ControlRom>(builder.image());
        commands = std::make_unique<EffectCommands>(*rom);
        commands->applyDefaults(settings);
    }
};

TEST(EffectSettings, DefaultsTakeTheMasterLevelFromTheControlRom) {
    Fixture f;
    testkit::setMasterLevel(f.builder, 100);
    f.start();
    EXPECT_EQ(f.settings.ramps0[ramp::master], 100);
    // Only module 0 takes its master target from the ROM; the other stays at 256 whatever the
    // record holds.
    EXPECT_EQ(f.settings.ramps1[ramp::master], 256);
    EXPECT_EQ(f.settings.reverb0.busGain, -131072);
    EXPECT_EQ(f.settings.output[1].offset, 32);
}

TEST(EffectSettings, ReverbTimeSetsTheFeedbackTarget) {
    // The target climbs by about 3.5 per step, 225 at time 64, and stops at 380 from time 108 on.
    const std::vector<std::pair<int, int>> cases{{0, 0}, {27, 95}, {64, 225}, {107, 376}, {108, 380}, {127, 380}};
    for (const auto& [time, target] : cases) {
        SCOPED_TRACE(time);
        Fixture f;
        f.start();
        f.values[gsfx::reverbCharacter] = 4;
        f.values[gsfx::reverbTime] = static_cast<uint8_t>(time);
        f.commands->reverbSettingsWithLevel(f.settings, 0, f.values);
        EXPECT_EQ(f.settings.ramps0[ramp::reverbFeedback], target);
        // The level was not set here, so this is the initial 0x40, times 4.
        EXPECT_EQ(f.settings.ramps0[ramp::reverbLevel], 0x40 * 4);
    }
}

// For characters 6 and 7 the time places taps instead of setting feedback. The far address is time
// x 112 + 22, so time 100 gives 11222. Character 7 puts the near taps at time x 56 + 22, which is
// 5622, while character 6 puts them at the far address. Feedback is cut to 95 and multiplied by 4,
// so 127 gives 380.
TEST(EffectSettings, DelayCharactersPlaceTheirEchoTapsByTime) {
    struct Case {
        int character;
        int time;
        int feedback;
        int32_t far;
        int32_t near;
        int target;
    };
    const std::vector<Case> cases{
        {6, 100, 94, 11222, 11222, 376},
        {6, 0, 95, 22, 22, 380},
        {7, 100, 10, 11222, 5622, 40},
        {7, 127, 127, 14246, 7134, 380},
    };
    for (const Case& c : cases) {
        // Packs both inputs into one number for the failure trace: character 7 at time 100 shows
        // as 7100.
        SCOPED_TRACE(c.character * 1000 + c.time);
        Fixture f;
        f.start();
        f.values[gsfx::reverbCharacter] = static_cast<uint8_t>(c.character);
        f.values[gsfx::reverbTime] = static_cast<uint8_t>(c.time);
        f.values[gsfx::reverbDelayFeedback] = static_cast<uint8_t>(c.feedback);
        f.commands->reverbSettingsGateClosed(f.settings, 0, f.values);
        const auto& taps = f.commands->program(0).tapAddress;
        // Tap 11 moves with the four far output taps; the near ones are output taps 12 to 15.
        for (const int t : {11, 16, 17, 18, 19}) EXPECT_EQ(taps[static_cast<size_t>(t)], c.far) << t;
        for (const int t : {12, 13, 14, 15}) EXPECT_EQ(taps[static_cast<size_t>(t)], c.near) << t;
        EXPECT_EQ(f.settings.ramps0[ramp::reverbFeedback], c.target);
        // This form of the command ends with the gate at 0, where reverbPreDelay ends with it at
        // 256.
        EXPECT_EQ(f.settings.ramps0[ramp::reverbGate], 0);
    }
}

TEST(EffectSettings, PreDelayIsTimeTimes32Samples) {
    Fixture f;
    f.start();
    f.values[gsfx::reverbPreDelayTime] = 100;
    f.values[gsfx::reverbLevel] = 90;
    f.commands->reverbPreDelay(f.settings, 0, f.values);
    EXPECT_EQ(f.settings.reverb0.preDelay, (EffectTap{0, 3200}));
    // The pre-delay command also opens the gate again and restores the level, 90 x 4 = 360.
    EXPECT_EQ(f.settings.ramps0[ramp::reverbGate], 256);
    EXPECT_EQ(f.settings.ramps0[ramp::reverbLevel], 360);
}

TEST(EffectSettings, PreLpfRecordSetsFeedbackThenInput) {
    Fixture f;
    testkit::setPreLpf(f.builder, 3, 0x1000, 0x0800);  // 4096 and 2048
    f.start();
    f.values[gsfx::reverbPreLpf] = 3;
    // All three filters look up the same record table, so one record number must give the same
    // pair in each. Both words have top bits 0 and decode unshifted.
    f.values[gsfx::chorusPreLpf] = 3;
    f.values[gsfx::delayPreLpf] = 3;
    f.commands->reverbSettings(f.settings, 0, f.values);
    f.commands->chorusPreLpfAndFeedback(f.settings, 0, f.values);
    f.commands->delayPreLpf(f.settings, f.values);
    for (const auto& [feedback, input] : {std::pair{f.settings.reverb0.lpfFeedback, f.settings.reverb0.lpfInput},
                                          std::pair{f.settings.chorus0.lpfFeedback, f.settings.chorus0.lpfInput},
                                          std::pair{f.settings.delay.lpfFeedback, f.settings.delay.lpfInput}}) {
        EXPECT_EQ(feedback, 4096);
        EXPECT_EQ(input, 2048);
    }
}

TEST(EffectSettings, ChorusCommands) {
    Fixture f;
    f.start();
    EffectProcessor processor;
    GsEffectValues& v = f.values;
    v[gsfx::chorusDepth] = 0;
    f.commands->chorusDepth(f.settings, 0, v);
    // Depth is (value + 1) x 40, so 0 still gives 40 and 127 gives 128 x 40 = 5120.
    EXPECT_EQ(f.settings.chorus0.depthA, 40);
    EXPECT_EQ(f.settings.chorus0.depthB, 40);
    v[gsfx::chorusDepth] = 127;
    f.commands->chorusDepth(f.settings, 1, v);
    EXPECT_EQ(f.settings.chorus1.depthA, 5120);

    v[gsfx::chorusDelay] = 127;
    f.commands->chorusDelay(f.settings, 0, v);
    EXPECT_EQ(f.settings.chorus0.centerA, 3121152);  // 762 samples in Q12
    EXPECT_EQ(f.settings.chorus0.centerB, 3121152);

    v[gsfx::chorusFeedback] = 8;
    f.commands->chorusPreLpfAndFeedback(f.settings, 0, v);
    // Feedback 8 gives 8 x 64 = 512.
    EXPECT_EQ(f.settings.chorus0.feedback, 512);

    v[gsfx::chorusRate] = 0;
    // The rate command takes the processor as well as the settings, since the oscillator phase
    // lives there; at rate 0 the phase has to stand at 4194304.
    f.commands->chorusRate(f.settings, processor, 0, v);
    EXPECT_EQ(f.settings.chorus0.rate, 0);
    EXPECT_EQ(processor.chorusState(0).phase, 4194304);
    v[gsfx::chorusRate] = 127;
    f.commands->chorusRate(f.settings, processor, 1, v);
    // The rate is the value times 64, 127 x 64 = 8128, and goes to module 1 alone.
    EXPECT_EQ(f.settings.chorus1.rate, 8128);

    // Each ends by restoring the chorus ramps from the level and sends; the mute takes them to 0.
    v[gsfx::chorusLevel] = 100;
    v[gsfx::chorusSendToReverb] = 20;
    v[gsfx::chorusSendToDelay] = 127;
    f.commands->chorusDepth(f.settings, 0, v);
    EXPECT_EQ(f.settings.ramps0[ramp::chorusInput], 256);
    // The level is multiplied by 4 and the two sends by 2, so 100 becomes 400, 20 becomes 40 and
    // 127 becomes 254.
    EXPECT_EQ(f.settings.ramps0[ramp::chorusLevel], 400);
    EXPECT_EQ(f.settings.ramps0[ramp::chorusToReverb], 40);
    EXPECT_EQ(f.settings.ramps0[ramp::chorusToDelay], 254);
    f.commands->chorusMute(f.settings, 0);
    // Walks the ramp indices from chorusInput to chorusToDelay, so the chorus ramps must stay next
    // to each other in the numbering.
    for (int i = ramp::chorusInput; i <= ramp::chorusToDelay; ++i)
        EXPECT_EQ(f.settings.ramps0[static_cast<size_t>(i)], 0);
}

TEST(EffectSettings, DelayFeedbackAndLevels) {
    // The word is (value - 64) x 124: 64 is the neutral middle, 0 gives -7936 and 127 gives 63 x
    // 124 = 7812. Values below 64 turn the feedback negative.
    const std::vector<std::pair<int, int32_t>> cases{{0, -7936}, {64, 0}, {80, 1984}, {127, 7812}};
    for (const auto& [feedback, word] : cases) {
        SCOPED_TRACE(feedback);
        Fixture f;
        f.start();
        f.values[gsfx::delayFeedback] = static_cast<uint8_t>(feedback);
        f.commands->delayFinal(f.settings, f.values);
        EXPECT_EQ(f.settings.delay.feedback, word);
        // Center and side levels were not set here, so these come from the initial values: center
        // 127, times 64, and left 0.
        EXPECT_EQ(f.settings.delay.centerToLeft, 127 * 64);
        EXPECT_EQ(f.settings.delay.centerToRight, 127 * 64);
        EXPECT_EQ(f.settings.delay.leftLevel, 0);
        EXPECT_EQ(f.settings.ramps0[ramp::delayInput], 256);
        EXPECT_EQ(f.settings.ramps0[ramp::delayLevel], 256);
    }
}

TEST(EffectSettings, DelayTapTimes) {
    // timeElement is a word offset by 32768, so 32768 + 12800 stands for 12800 samples. lpfSecond
    // is the second word of the pre-LPF record, whose high byte ends up in the low byte of the
    // left tap: 0x2000 gives 0x20.
    struct Case {
        const char* what;
        uint16_t timeElement;
        uint16_t ratioLeft;
        uint16_t ratioRight;
        uint16_t lpfSecond;
        int32_t left;
        int32_t center;
        int32_t right;
    };
    const std::vector<Case> cases{
        // T = 12800: p = 12800 x 0x0200 >> 16 = 100 -> (100 << 8) | 0x20 = 25632; right: p = 50 ->
        // ((25632 + 32768) >> 8) + 12800 = 228 + 12800.
        {"within range", 32768 + 12800, 0x0200, 0x0100, 0x2000, 25632, 12800, 13028},
        // p = 255 gives 65280, cut to 32000; right: ((32000 + 32768) >> 8) + 255 x 256 = 253 + 65280, cut.
        {"largest product", 32768 + 16320, 0x0400, 0x0400, 0x0000, 32000, 16320, 32000},
        // T = 20000 with ratio 1.0: p = 20000, above 255.
        {"product above 255", 32768 + 20000, 0xFFFF, 0xFFFF, 0x0000, 32000, 20000, 32000},
        // A time element below 32768 would put the center before the write; it rests at 0.
        {"center below 32768", 1000, 0x0001, 0x0001, 0x0000, 32000, 0, 32000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // The test sets neither the center time nor the delay pre-LPF, so records 0x61 and 0 are
        // the ones the initial values select.
        testkit::setDelayTime(f.builder, 0x61, c.timeElement);
        testkit::setDelayRatio(f.builder, 2, c.ratioLeft);
        testkit::setDelayRatio(f.builder, 3, c.ratioRight);
        testkit::setPreLpf(f.builder, 0, 0, c.lpfSecond);
        f.start();
        f.values[gsfx::delayRatioLeft] = 2;
        f.values[gsfx::delayRatioRight] = 3;
        // The left tap is set first, because the sums above build the right tap from the left one
        // after its cut to 32000.
        f.commands->delayLeftTap(f.settings, f.values);
        f.commands->delayCenterTap(f.settings, f.values);
        f.commands->delayRightTap(f.settings, f.values);
        const DelaySettings& d = f.settings.delay;
        EXPECT_EQ(d.leftTap, (EffectTap{14, c.left}));
        EXPECT_EQ(d.centerTap, (EffectTap{14, c.center}));
        EXPECT_EQ(d.rightTap, (EffectTap{14, c.right}));
    }
}

TEST(EffectSettings, EqShelvesAndTheEfxSendEqSwitch) {
    // Each frequency spans 25 records, one per gain step counted from 52.
    Fixture f;
    // Low gain 70, frequency 1: record 70 + 25 - 52 = 43; high gain 52, frequency 0: record 0.
    testkit::setShelf(f.builder, effectTables::eqLowShelf, 43, {0x1000, 0x3000, 0x0100});
    // 0x5000 has top bits 1 and decodes to 4096 x 2 = 8192, while 0xFFFF has top bits 3 and gives
    // -1 x 16 = -16.
    testkit::setShelf(f.builder, effectTables::eqHighShelf, 0, {0x5000, 0x0001, 0xFFFF});
    f.start();
    GsEffectValues& v = f.values;
    v[gsfx::eqLowGain] = 70;
    v[gsfx::eqLowFrequency] = 1;
    v[gsfx::eqHighGain] = 52;
    v[gsfx::eqHighFrequency] = 0;
    v[gsfx::efxSendToReverb] = 0x28;
    v[gsfx::efxSendToChorus] = 1;
    v[gsfx::efxSendToDelay] = 127;
    v[gsfx::efxSendEqSwitch] = 0;
    f.commands->eqAndInsertion(f.settings, v);
    // Both output stages must receive the same shelves and the same insertion routing.
    for (const OutputStageSettings& o : f.settings.output) {
        EXPECT_EQ(o.low0, 4096);
        EXPECT_EQ(o.low1, -4096);
        EXPECT_EQ(o.low2, 256);
        EXPECT_EQ(o.high0, 8192);
        EXPECT_EQ(o.high1, 1);
        EXPECT_EQ(o.high2, -16);
        EXPECT_EQ(o.insertionToEq, 0);
        EXPECT_EQ(o.insertionBypass, 32768);  // 4.0: the return bypasses the EQ
    }
    // The insertion sends are the values times 128, so 0x28 gives 5120.
    EXPECT_EQ(f.settings.reverb0.efxSend, 0x28 * 128);
    EXPECT_EQ(f.settings.chorus0.efxSend, 128);
    EXPECT_EQ(f.settings.delay.efxSend, 127 * 128);
    // The switch moves the whole gain of 32768 from the bypass to the EQ input; one of the two is
    // 0 in either position.
    v[gsfx::efxSendEqSwitch] = 1;
    f.commands->eqAndInsertion(f.settings, v);
    EXPECT_EQ(f.settings.output[0].insertionToEq, 32768);
    EXPECT_EQ(f.settings.output[0].insertionBypass, 0);
}

TEST(EffectSettings, PartSendsAndRouting) {
    Fixture f;
    f.start();
    EffectCommands::setPartSends(f.settings, 5, 1000, 2000);
    // Parts run from 0 to 31. Numbers just outside must be ignored, as they would index past the
    // send arrays.
    EffectCommands::setPartSends(f.settings, 32, 7, 7);
    EffectCommands::setPartSends(f.settings, -1, 7, 7);
    EXPECT_EQ(f.settings.chorus0.partSend[5], 1000);
    EXPECT_EQ(f.settings.delay.partSend[5], 2000);
    // The chorus send goes to module 0 only; the same part in the second module stays at 0.
    EXPECT_EQ(f.settings.chorus1.partSend[5], 0);
    EffectCommands::setOutputRouting(f.settings, true);
    // 8192 stands for 1.0, given that 32768 is 4.0. Module B goes at full level either to the
    // second output or to the main one.
    EXPECT_EQ(f.settings.moduleBToMain, (std::array<int32_t, 2>{0, 0}));
    EXPECT_EQ(f.settings.moduleBToSecond, (std::array<int32_t, 2>{8192, 8192}));
    EffectCommands::setOutputRouting(f.settings, false);
    EXPECT_EQ(f.settings.moduleBToMain, (std::array<int32_t, 2>{8192, 8192}));
}

// Walks the steps of a character change in order: mute the reverb, run the clearing program from
// record 9, close the gate, then load the new character. The different addresses and input ramps,
// 11 and 99, show which record is loaded at each point.
TEST(EffectSettings, CharacterChangeStepsMuteClearAndReload) {
    Fixture f;
    CharacterRecord clearing;
    clearing.addresses.fill(5000);
    clearing.inputRamp = 11;
    testkit::placeCharacter(f.builder, 9, clearing);
    CharacterRecord hall;
    hall.diffuser[0] = 4096;
    hall.addresses.fill(3000);
    hall.inputRamp = 99;
    testkit::placeCharacter(f.builder, 4, hall);
    f.start();
    EffectProcessor processor;
    f.commands->characterMute(f.settings, 0);
    EXPECT_EQ(f.settings.ramps0[ramp::reverbInput], 0);
    EXPECT_EQ(f.settings.ramps0[ramp::reverbLevel], 0);
    // A nonzero pre-delay beforehand makes visible that the clearing step resets it to 0.
    f.settings.reverb0.preDelay = {0, 640};
    f.commands->characterClearing(f.settings, processor);
    // The clearing program sits 4096 below its record's addresses.
    EXPECT_EQ(f.commands->program(0).lineBase[1], 5000 - 4096);
    EXPECT_EQ(f.commands->program(0).tapAddress[0], 5000 - 4096);
    EXPECT_EQ(f.settings.ramps0[ramp::reverbInput], 11);
    EXPECT_EQ(f.settings.reverb0.preDelay, (EffectTap{0, 0}));
    EXPECT_EQ(f.settings.ramps0[ramp::reverbGate], 256);
    f.commands->characterGateClosed(f.settings);
    EXPECT_EQ(f.settings.ramps0[ramp::reverbGate], 0);
    f.values[gsfx::reverbCharacter] = 4;
    f.commands->characterLoad(f.settings, f.values);
    // The normal load applies no offset, so the base is 3000 as in the record.
    EXPECT_EQ(f.commands->program(0).lineBase[1], 3000);
    EXPECT_EQ(f.settings.reverb0.diffuser[0].feedback, 4096);
    EXPECT_EQ(f.settings.ramps0[ramp::reverbInput], 99);
}

TEST(EffectSettings, DelayClearingModeRunsWithoutFeedback) {
    Fixture f;
    f.start();
    // A nonzero feedback beforehand, so that the 0 below must come from the clearing command.
    f.settings.delay.feedback = 5000;
    f.commands->delayMacroMute(f.settings);
    f.commands->delayClearingOn(f.settings);
    EXPECT_EQ(f.settings.delay.feedback, 0);
    EXPECT_EQ(f.settings.delay.clearMode, 1);
    // These zeros come from the macro mute and must still hold once clearing mode is on.
    for (const int i : {ramp::delayInput, ramp::delayLevel, ramp::delayToReverb})
        EXPECT_EQ(f.settings.ramps0[static_cast<size_t>(i)], 0);
    f.commands->delayClearingOff(f.settings);
    EXPECT_EQ(f.settings.delay.clearMode, 0);
}

// Record positions of the line bases and tap addresses, in the order the record holds them.
constexpr std::array<int, 32> kSlotLine{1, -1, 2,  -1, 3, -1, 4,  -1, 5,  -1, 6,  -1, -1, -1, 7,  -1,
                                        8, -1, -1, -1, 9, -1, 10, -1, -1, -1, 11, -1, 12, -1, -1, -1};
// The complement of the line table: each of the 32 slots holds either a line base or a tap, 12
// bases and 20 taps in all, and -1 marks a slot that belongs to the other table.
constexpr std::array<int, 32> kSlotTap{-1, 0,  -1, 1, -1, 2, -1, 3,  -1, 4, -1, 12, 16, 5,  -1, 6,
                                       -1, 13, 17, 7, -1, 8, -1, 14, 18, 9, -1, 10, -1, 15, 19, 11};

CharacterRecord recordWith(const std::array<int32_t, 13>& bases, const std::array<int32_t, 20>& taps) {
    CharacterRecord record;
    for (size_t i = 0; i < 32; ++i) {
        const int32_t value =
            kSlotLine[i] >= 0 ? bases[static_cast<size_t>(kSlotLine[i])] : taps[static_cast<size_t>(kSlotTap[i])];
        record.addresses[i] = static_cast<uint16_t>(value);
    }
    record.inputRamp = 77;
    return record;
}

// Maps a flat tap number to its field: 0 to 3 are the diffusers, 4 to 7 tank 0, 8 to 11 tank 1 and
// 12 to 19 the outputs. Tap 9 is (9 - 4) % 4 = 1 in tank 1, its lineTap.
EffectTap programTap(const ReverbSettings& r, int t) {
    if (t < 4) return r.diffuser[static_cast<size_t>(t)].tap;
    if (t < 12) {
        const ReverbTank& tank = r.tank[t < 8 ? 0 : 1];
        const EffectTap taps[4] = {tank.apTap, tank.lineTap, tank.ap2Tap, tank.crossTap};
        return taps[(t - 4) % 4];
    }
    return r.outputTaps[static_cast<size_t>(t - 12)];
}

// Line n at 1000 n, except lines 5 and 6 both at 5000.
constexpr std::array<int32_t, 13> kBases{0, 1000, 2000, 3000, 4000, 5000, 5000, 7000, 8000, 9000, 10000, 11000, 12000};

TEST(EffectTapAssignment, SingleModeTakesTheNearestLineWrittenBeforeTheRead) {
    std::array<int32_t, 20> taps{};
    taps[0] = 1050;   // line 1, 50 on
    taps[1] = 3000;   // line 3 is written after tap 1 is read: line 2, 1000 on
    taps[3] = 3000;   // likewise for tap 3, read just before line 3 is written
    taps[4] = 3000;   // tap 4 is read after line 3 is written
    taps[8] = 20000;  // the delay line's base 16384 is nearest
    taps[5] = 65000;  // wraps round to the pre-delay line at -4096
    taps[7] = 5010;   // lines 5 and 6 tie: the later-written line 6
    taps[14] = 500;
    taps[13] = 12000;  // line 12 written before tap 13 is read
    taps[12] = 7000;   // tap 12 is read first of all: not line 7 but the tie at 5000
    taps[16] = 7000;   // tap 16 is read after line 7 is written
    taps[19] = 16384;  // the delay line is written after everything: line 12
    Fixture f;
    testkit::placeCharacter(f.builder, 2, recordWith(kBases, taps));
    f.start();
    f.commands->loadCharacter(f.settings, 0, 2, 0);
    // Distances are address minus base, modulo 65536. Address 65000 counts as -536, which lies
    // 3560 above -4096; address 0 lies 4096 above it and 500 lies 4596 above.
    const std::vector<std::pair<int, EffectTap>> expected{
        {0, {1, 50}},    {1, {2, 1000}}, {3, {2, 1000}},   {4, {3, 0}},     {8, {14, 3616}},
        {5, {0, 3560}},  {6, {0, 4096}}, {7, {6, 10}},     {14, {0, 4596}}, {13, {12, 0}},
        {12, {6, 2000}}, {16, {7, 0}},   {19, {12, 4384}},
    };
    for (const auto& [t, tap] : expected) EXPECT_EQ(programTap(f.settings.reverb0, t), tap) << t;
    EXPECT_EQ(f.settings.ramps0[ramp::reverbInput], 77);
}

TEST(EffectTapAssignment, DualModeUsesLines1To12AndSkipsLinesAhead) {
    std::array<int32_t, 20> taps{};
    taps[0] = 1050;
    taps[1] = 3000;    // read order 2 before line 3's 7: line 2
    taps[4] = 3000;    // read order 10: line 3 itself
    taps[5] = 500;     // below every base: nothing
    taps[7] = 5010;    // tie: line 6
    taps[12] = 12000;  // module 0 reads it after line 12 is written; module 1 before
    for (int module = 0; module < 2; ++module) {
        SCOPED_TRACE(module);
        Fixture f;
        testkit::placeCharacter(f.builder, 1, recordWith(kBases, taps));
        f.start();
        // Set after start and before the load, because loadCharacter reads the mode when it
        // assigns the taps.
        f.settings.dualMode = 1;
        f.commands->loadCharacter(f.settings, module, 1, 0);
        const ReverbSettings& r = f.settings.reverb(module);
        EXPECT_EQ(programTap(r, 0), (EffectTap{1, 50}));
        EXPECT_EQ(programTap(r, 1), (EffectTap{2, 1000}));
        EXPECT_EQ(programTap(r, 4), (EffectTap{3, 0}));
        EXPECT_EQ(programTap(r, 5), (EffectTap{0, 0}));
        EXPECT_EQ(programTap(r, 6), (EffectTap{0, 0}));  // address 0
        EXPECT_EQ(programTap(r, 7), (EffectTap{6, 10}));
        EXPECT_EQ(programTap(r, 12), module == 0 ? (EffectTap{12, 0}) : (EffectTap{11, 1000}));
        // Negative addresses give nothing.
        f.commands->loadCharacter(f.settings, module, 1, -20000);
        // With the offset even the highest tap address, 12000, becomes -8000, so none of the 20
        // taps may find a line.
        for (int t = 0; t < 20; ++t) EXPECT_EQ(programTap(r, t), (EffectTap{0, 0})) << t;
    }
}

}  // namespace
}  // namespace gs88
