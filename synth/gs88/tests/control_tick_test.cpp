// The control tick's schedule and duties, and the controller matrix.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "synth/gs88/tests/kit/control_rig.hpp"

namespace gs88 {
namespace {

using testkit::ControlRig;
using testkit::PartialSpec;

constexpr uint32_t kTone = 0x50000;
constexpr uint32_t kDelayed = 0x50200;

// The values index the first dimension of controllerSetup, so their order has to follow the
// control layer's.
enum Source { kMod = 0, kBend = 1, kCaf = 2, kPaf = 3, kCc1 = 4, kCc2 = 5 };

// A built rig with part 0 on the undelayed tone. A test that has to patch the ROM itself cannot
// start from this, because the constructor has already called build.
struct Rig {
    ControlRig rig;
    Rig() {
        rig.placeTone(kTone, 1, {});
        rig.placeTone(kDelayed, 1, {.startDelay = 60});
        rig.build();
        rig.useTone(0, kTone);
        rig.layer().part(0).velocitySenseDepth = 64;
    }
    ControlLayer& layer() { return rig.layer(); }
};

TEST(ControllerMatrix, CombinesTheSourcesPerDestination) {
    struct Case {
        const char* name;
        int source;
        int entry;
        uint8_t setting;
        int modulation;
        int bend;
        int destination;
        int16_t expected;
    };
    // Each row changes one set-up byte and expects one destination to move. For entry 0 a setting
    // of 64 contributes nothing, so 66 means 2 up. Entry 4 counts from 0 instead: setting 10 with
    // modulation 127 gives 10 x 127 / 4 = 317.5, expected as 317. For cutoff, 74 is 10 above 64,
    // and 10 x 100 / 2 = 500.
    const Case cases[] = {
        {"neutral setup, full controllers", kMod, 0, 64, 127, 16383, 0, 0},
        {"bend up 2", kBend, 0, 66, 0, 16383, 0, 253},
        {"bend down 2", kBend, 0, 66, 0, 0, 0, -255},
        {"modulation to LFO 1 pitch depth", kMod, 4, 10, 127, 8192, 4, 317},
        {"modulation to cutoff", kMod, 1, 74, 100, 8192, 1, 500},
        {"bend lowers a depth", kBend, 4, 10, 0, 0, 4, -318},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ControlPart& part = r.layer().part(0);
        part.controllerSetup[static_cast<size_t>(c.source)][static_cast<size_t>(c.entry)] = c.setting;
        part.modulation = static_cast<uint8_t>(c.modulation);
        // The other controllers are at full in every row, so a source that wrongly leaks through
        // its default set-up shows up as a non-zero output.
        part.channelPressure = 127;
        part.cc1Value = 127;
        part.cc2Value = 127;
        part.pitchBend = static_cast<uint16_t>(c.bend);
        r.layer().controllerMatrix(0);
        for (int d = 0; d < kControllerEntries; ++d) {
            EXPECT_EQ(part.controlOutputs[static_cast<size_t>(d)], d == c.destination ? c.expected : 0) << d;
        }
    }
}

TEST(ControllerMatrix, TheCacheAnswersAnUnchangedSnapshotAndIgnoresPolyPressureSetup) {
    Rig r;
    ControlPart& part = r.layer().part(0);
    part.controllerSetup[kMod][4] = 10;
    part.modulation = 127;
    r.layer().controllerMatrix(0);
    ASSERT_EQ(part.controlOutputs[4], 317);
    // Clearing the output changes none of the inputs. The next call must therefore write the
    // stored result back; merely returning early on a match would leave the 0.
    part.controlOutputs[4] = 0;
    r.layer().controllerMatrix(0);
    EXPECT_EQ(part.controlOutputs[4], 317);  // from the cache
    // The PAf setup is not in the snapshot; it acts through polyPressureAmount while its flag is set.
    r.layer().startNote(0, 60, 100, kNone);
    const uint8_t v = r.layer().slot(0).voices[0];
    part.polyPressure[60] = 100;
    part.controllerSetup[kPaf][4] = 8;
    r.layer().controllerMatrix(0);
    // Still 317, although the note's pressure and the PAf set-up for this destination have both
    // changed.
    EXPECT_EQ(part.controlOutputs[4], 317);
    EXPECT_EQ(r.layer().polyPressureAmount(v, 4), 0);  // its flag went when the voice read a zero setup
    part.polyPressureActive.fill(1);                   // a poly-pressure message
    // Setting 8 x pressure 100 = 800, and the shift by 2 makes it 200. The mask changes nothing
    // for a value this small.
    EXPECT_EQ(r.layer().polyPressureAmount(v, 4), (800 & 0xFFFF) >> 2);
    // Reading has a side effect: a voice that finds no contribution clears the destination's flag
    // for the whole part, so later reads give 0 whatever the set-up says.
    part.controllerSetup[kPaf][0] = 64;  // zero contribution clears the flag
    EXPECT_EQ(r.layer().polyPressureAmount(v, 0), 0);
    EXPECT_EQ(part.polyPressureActive[0], 0);
    part.controllerSetup[kPaf][0] = 70;
    EXPECT_EQ(r.layer().polyPressureAmount(v, 0), 0);  // until the next poly-pressure message
    part.polyPressureActive.fill(1);
    // (70 - 64) x 100 = 600; destination 0 is not divided by 4 as destination 4 is.
    EXPECT_EQ(r.layer().polyPressureAmount(v, 0), 600);
    // Index 11 is answered with destination 0's matrix output. That was last written before the
    // PAf entry became 70, so the 600 is not part of it.
    EXPECT_EQ(r.layer().controllerAmount(v, 11), part.controlOutputs[0]);
}

// A part worked out again after each change of its controllers or set-up gives what a part worked out for the first
// time in the same state gives.
TEST(ControllerMatrix, AChangeOfItsInputsGivesWhatAFreshPartGives) {
    struct Step {
        const char* name;
        void (*change)(ControlPart&);
    };
    // The steps are cumulative: each one changes the state the previous one left, so reordering
    // them changes what is covered. They alter controllers alone, set-up alone, both together, and
    // nothing at all.
    const Step steps[] = {
        {"set-up on every source and entry",
         [](ControlPart& p) {
             for (size_t s = 0; s < kControllerSources; ++s) {
                 for (size_t k = 0; k < kControllerEntries; ++k) {
                     // Spreads differing settings over the table, all within 0..127: source 1,
                     // entry 2 gets 37 + 38 + 5 = 80.
                     p.controllerSetup[s][k] = static_cast<uint8_t>((s * 37 + k * 19 + 5) % 128);
                 }
             }
         }},
        {"modulation", [](ControlPart& p) { p.modulation = 127; }},
        {"bend up", [](ControlPart& p) { p.pitchBend = 16383; }},
        {"channel pressure", [](ControlPart& p) { p.channelPressure = 90; }},
        {"bend down", [](ControlPart& p) { p.pitchBend = 0; }},
        {"CC1 and bend together",
         [](ControlPart& p) {
             p.cc1Value = 127;
             p.pitchBend = 12000;
         }},
        {"CC2", [](ControlPart& p) { p.cc2Value = 127; }},
        {"the bend's set-up alone", [](ControlPart& p) { p.controllerSetup[kBend][4] = 0; }},
        {"a source's set-up alone", [](ControlPart& p) { p.controllerSetup[kCc1][9] = 127; }},
        {"set-up and modulation",
         [](ControlPart& p) {
             p.controllerSetup[kMod][0] = 0;
             p.modulation = 1;
         }},
        {"every value at its top, set-up at its edges",
         [](ControlPart& p) {
             for (auto& source : p.controllerSetup) source.fill(127);
             p.controllerSetup[kBend].fill(0);
             p.modulation = p.channelPressure = p.cc1Value = p.cc2Value = 127;
             p.pitchBend = 16383;
         }},
        {"nothing", [](ControlPart&) {}},
        {"back to neutral",
         [](ControlPart& p) {
             for (auto& source : p.controllerSetup) source.fill(64);
             p.modulation = p.channelPressure = p.cc1Value = p.cc2Value = 0;
             p.pitchBend = 8192;
         }},
    };
    Rig cached;
    ControlPart& part = cached.layer().part(0);
    // Gives the cached part an earlier result to start from; otherwise the first step would itself
    // be a first-time calculation.
    cached.layer().controllerMatrix(0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(part);
        cached.layer().controllerMatrix(0);
        // A new rig for every step, so its single matrix call has no earlier result to reuse. Any
        // further input the matrix comes to read must be copied below as well, or the two parts
        // will differ for that reason alone.
        Rig fresh;
        ControlPart& reference = fresh.layer().part(0);
        reference.controllerSetup = part.controllerSetup;
        reference.modulation = part.modulation;
        reference.channelPressure = part.channelPressure;
        reference.cc1Value = part.cc1Value;
        reference.cc2Value = part.cc2Value;
        reference.pitchBend = part.pitchBend;
        fresh.layer().controllerMatrix(0);
        EXPECT_EQ(part.controlOutputs, reference.controlOutputs);
    }
}

TEST(ControlTick, RunsAtThe256thPollAndThenEvery256) {
    Rig r;
    std::vector<int> ticks;
    // Polls are numbered from 1, so the first tick needs 256 full polls; the next after 768 would
    // come at 1024, beyond the loop.
    for (int poll = 1; poll <= 800; ++poll) {
        if (r.layer().pollControlTick()) ticks.push_back(poll);
    }
    EXPECT_EQ(ticks, (std::vector<int>{256, 512, 768}));
}

TEST(ControlTick, AReleasedVoiceWaitsForTheDamper) {
    Rig r;
    r.layer().part(0).toneModify[6] = 100;  // a release of many ticks
    r.layer().pressDamper(0);
    r.layer().startNote(0, 60, 100, kNone);
    const uint8_t v = r.layer().slot(0).voices[0];
    r.layer().stopNote(0, 60);
    // The key is up, but the pressed damper holds the release back through these ticks.
    r.rig.runTicks(3);
    EXPECT_EQ(r.layer().level(v).releaseOn, 0);
    EXPECT_EQ(r.layer().voiceState(v), kVoiceSounding);
    r.layer().releaseDamper(0);
    // Lifting the damper is followed by one tick before the check, since it is the tick that
    // starts the release.
    r.rig.runTicks(1);
    EXPECT_EQ(r.layer().level(v).releaseOn, 1);
}

TEST(ControlTick, AVoiceStillDelayedWhenItsKeyGoesUpIsFreedUnsounded) {
    // The first element names std::tuple so that the type of the list can be deduced; the bare
    // braces after it could not supply it. With the tone's half-damper byte set, the voice is kept
    // at hold 0 but freed at hold 100.
    for (const auto& [halfDamper, hold, freed] : {std::tuple{false, 0, true}, {true, 0, false}, {true, 100, true}}) {
        SCOPED_TRACE(testing::Message() << halfDamper << " " << hold);
        ControlRig rig;
        rig.placeTone(kDelayed, 1, {.startDelay = 60});
        // Has to come before build, like the tone it patches.
        if (halfDamper) rig.rom().put8(kDelayed + 21, 1);
        rig.build();
        rig.useTone(0, kDelayed);
        rig.layer().part(0).velocitySenseDepth = 64;
        rig.layer().part(0).hold1Value = static_cast<uint8_t>(hold);
        rig.layer().startNote(0, 60, 100, kNone);
        const uint8_t v = rig.layer().slot(0).voices[0];
        // Guards the premise: if the delay had already run out, the rest would test an ordinary
        // release.
        ASSERT_EQ(rig.layer().voice(v).startDelayed, 1);
        rig.layer().stopNote(0, 60);
        rig.runTicks(1);
        EXPECT_EQ(rig.layer().voice(v).allocated == 0, freed);
        EXPECT_NE(rig.layer().voiceState(v), kVoiceSounding);
        if (!freed) {
            rig.runTicks(200);  // it starts after its delay, then its release runs
            EXPECT_TRUE(rig.layer().voiceState(v) == kVoiceSounding || rig.layer().voice(v).allocated == 0);
        }
    }
}

TEST(ControlTick, AVoiceWhoseReleaseEndsIsFreed) {
    Rig r;
    r.layer().part(0).toneModify[6] = 0;  // the shortest release
    r.layer().startNote(0, 60, 100, kNone);
    const uint8_t v = r.layer().slot(0).voices[0];
    r.rig.runTicks(2);
    r.layer().stopNote(0, 60);
    // The exact length of the release is left open; the bound of 20 ticks makes a voice that is
    // never freed fail below instead of looping forever.
    for (int t = 0; t < 20 && r.layer().voice(v).allocated != 0; ++t) r.rig.runTicks(1);
    EXPECT_EQ(r.layer().voice(v).allocated, 0);
    EXPECT_EQ(r.layer().voiceState(v), kVoiceIdle);
    EXPECT_TRUE(r.layer().part(0).noteSlots.empty());
}

// The tick works out the terms a part's voices share (tuning, volume attenuation) once: each voice must still get
// what it would work out alone, with the settings changed between ticks and parts on both modules. A voice's start
// works its pitch out alone, and voiceLevel outside the tick works its level out alone.
TEST(ControlTick, ThePartTermsItSharesAreTheOnesEachVoiceWorksOut) {
    struct PartSettings {
        uint8_t port;
        uint8_t partVolume;
        uint8_t level;
        uint8_t expression;
        uint16_t fineTune;
    };
    struct Settings {
        const char* name;
        std::array<uint8_t, 2> masterVolume;
        std::array<uint16_t, 2> masterTune;
        std::array<PartSettings, 4> parts;
    };
    const Settings settings[] = {
        {"neutral",
         {127, 127},
         {1024, 1024},
         {{{0, 127, 127, 127, 0x2000},
           {0, 127, 127, 127, 0x2000},
           {1, 127, 127, 127, 0x2000},
           {1, 127, 127, 127, 0x2000}}}},
        {"each part its own",
         {100, 60},
         {900, 1500},
         {{{0, 90, 127, 64, 0x1000}, {0, 127, 30, 127, 0x3FFF}, {1, 127, 100, 80, 0x2100}, {1, 50, 127, 127, 0}}}},
        {"silent module, silent and faint parts",
         {0, 127},
         {24, 2024},
         {{{0, 127, 127, 127, 0x2000}, {0, 127, 127, 1, 0x2000}, {1, 0, 127, 127, 0x2000}, {1, 127, 3, 2, 0x2000}}}},
        {"faint everywhere",
         {20, 12},
         {1024, 1100},
         {{{0, 40, 30, 20, 0x2000}, {0, 9, 127, 9, 0x1FFF}, {1, 127, 10, 12, 0x2001}, {1, 6, 127, 127, 0x2000}}}},
    };
    // Parts 0 and 1 go to one module and parts 2 and 3 to the other, through their port.
    // moduleState takes 0 or 16 here to reach the two modules.
    const auto apply = [](ControlRig& rig, const Settings& s) {
        rig.layer().setDualModule(true);
        for (int m = 0; m < 2; ++m) {
            ModuleState& module = rig.layer().moduleState(m * 16);
            module.masterVolume = s.masterVolume[static_cast<size_t>(m)];
            module.masterTune = s.masterTune[static_cast<size_t>(m)];
        }
        for (int p = 0; p < 4; ++p) {
            const PartSettings& ps = s.parts[static_cast<size_t>(p)];
            rig.layer().setPartPort(p, ps.port);
            ControlPart& part = rig.layer().part(p);
            part.partVolume = ps.partVolume;
            part.level = ps.level;
            part.expression = ps.expression;
            part.fineTune = ps.fineTune;
        }
    };
    // Two notes per part, so that voices really share part terms: part 0 plays 55 and 70, part 3
    // plays 58 and 67. Both rigs must start them in this same order, because voices are later
    // compared by number.
    const auto startNotes = [](ControlRig& rig) {
        for (int p = 0; p < 4; ++p) {
            rig.layer().startNote(p, 55 + p, 100, kNone);
            rig.layer().startNote(p, 70 - p, 90, kNone);
        }
    };
    const auto makeRig = [](ControlRig& rig) {
        rig.placeTone(kTone, 1, {});
        rig.build();
        for (int p = 0; p < 4; ++p) {
            rig.useTone(p, kTone);
            rig.layer().part(p).velocitySenseDepth = 64;
        }
    };
    // All 16 ordered pairs, including each setting followed by itself.
    for (const Settings& from : settings) {
        for (const Settings& to : settings) {
            SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
            ControlRig ticked;
            makeRig(ticked);
            apply(ticked, from);
            startNotes(ticked);
            // The first tick works out the shared terms under the old settings; a term wrongly
            // kept from it would show after the second tick.
            ticked.layer().controlTick(1);
            apply(ticked, to);
            ticked.layer().controlTick(1);
            ControlRig alone;
            makeRig(alone);
            // Settings go in before the notes and no tick follows, so each pitch here comes from
            // the voice's own start.
            apply(alone, to);
            startNotes(alone);
            // 4 parts x 2 notes. Without this check, an empty voice list would let the loop below
            // pass without comparing anything.
            ASSERT_EQ(ticked.layer().activeVoices().size(), 8);
            ASSERT_EQ(alone.layer().activeVoices().size(), 8);
            for (uint8_t v : ticked.layer().activeVoices()) {
                EXPECT_EQ(ticked.layer().pitch(v).pitchSum, alone.layer().pitch(v).pitchSum) << int{v};
                // levelTarget holds twice what voiceLevel returns, hence the factor 2.
                EXPECT_EQ(ticked.layer().level(v).levelTarget, 2 * ticked.layer().voiceLevel(v, 1)) << int{v};
            }
        }
    }
}

}  // namespace
}  // namespace gs88
