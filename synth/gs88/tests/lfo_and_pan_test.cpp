// LFO waveforms, rates, delays, fades and sharing; pan and the mix sends.

#include <gtest/gtest.h>

#include "synth/gs88/control/voice_modulation.hpp"
#include "synth/gs88/tests/kit/control_rig.hpp"
#include "synth/gs88/tests/kit/signal_probe.hpp"

namespace gs88 {
namespace {

using testkit::ControlRig;

constexpr uint32_t kTone = 0x50000;
constexpr int kPartialStart = 34;

// A curve that is the column times 100, so interpolation is visible.
int16_t rampCurve(const void*, int, int column) {
    return static_cast<int16_t>(column * 100);
}

TEST(LfoShape, Waveforms) {
    EXPECT_EQ(lfoShape(rampCurve, nullptr, 1, 0x8000, 100, 0, 0), -0x8000);
    EXPECT_EQ(lfoShape(rampCurve, nullptr, 1, 0x7FFF, 100, 0, 0), 0x7FFF);
    EXPECT_EQ(lfoShape(rampCurve, nullptr, 3, 0x4000, 100, 0, 0), 0x7FFF);
    EXPECT_EQ(lfoShape(rampCurve, nullptr, 3, 0xC000, 100, 0, 0), -0x8000);
    EXPECT_EQ(lfoShape(rampCurve, nullptr, 3, 0x2000, 100, 0, 0), 0x4000);
    EXPECT_EQ(lfoShape(rampCurve, nullptr, 5, 0x1234, 100, 7, -99), -99);
    EXPECT_EQ(lfoShape(rampCurve, nullptr, 2, 0x1234, 100, 0, 0), 0x1234);
    // The smoothed random approaches a jump of 2000 in steps of 450.
    int16_t value = 0;
    std::vector<int16_t> steps;
    for (int i = 0; i < 6; ++i) steps.push_back(value = lfoShape(rampCurve, nullptr, 6, 0, 100, value, 2000));
    EXPECT_EQ(steps, (std::vector<int16_t>{450, 900, 1350, 1800, 2000, 2000}));
}

TEST(LfoShape, SlowRatesInterpolateTheCurveAndFastOnesReadIt) {
    // x = 0x0300: element 1, a quarter-ish of the way to element 2 by the weight w = ((x << 7) & 0xFF00) | e.
    EXPECT_EQ(lfoCurve(rampCurve, nullptr, 0, 0x0300, 600), 100);
    const int32_t w = ((0x0300 << 7) & 0xFF00) | 1;
    EXPECT_EQ(lfoCurve(rampCurve, nullptr, 0, 0x0300, 100), 100 + (w * 100) / 65536);
    EXPECT_GT(lfoCurve(rampCurve, nullptr, 0, 0x0300, 100), 100);
}

struct Rig {
    ControlRig rig;
    explicit Rig(const std::function<void(ControlRig&)>& edit = {}) {
        rig.placeTone(kTone, 1, {});
        rig.rom().put8(kTone + kPartialStart + 62, 0x80);
        if (edit) edit(rig);
        rig.build();
        rig.useTone(0, kTone);
        rig.layer().part(0).velocitySenseDepth = 64;
    }
    ControlLayer& layer() { return rig.layer(); }
    uint8_t play(int key) {
        layer().startNote(0, key, 100, kNone);
        const ByteList& slots = layer().part(0).noteSlots;
        return layer().slot(slots[slots.size() - 1]).voices[0];
    }
};

void partialWord(ControlRig& rig, uint32_t offset, uint16_t value) {
    rig.rom().put16(kTone + kPartialStart + offset, value);
}

TEST(VoiceLfo, RatesAboveTheLimitRunAtIt) {
    Rig r([](ControlRig& rig) { partialWord(rig, 10, 20000); });
    const uint8_t v = r.play(60);
    const uint16_t before = r.layer().lfos().phase[r.layer().voiceLfo(v).index];
    r.rig.runTicks(1);
    EXPECT_EQ(static_cast<uint16_t>(r.layer().lfos().phase[r.layer().voiceLfo(v).index] - before), 10486);
}

TEST(VoiceLfo, DelaysStartTheFadeAtOnceOrAtRelease) {
    {
        Rig r([](ControlRig& rig) {
            partialWord(rig, 12, 0xFFFF);
            partialWord(rig, 14, 0x1000);
        });
        const uint8_t v = r.play(60);
        EXPECT_EQ(r.layer().voiceLfo(v).fade, 0x1000);
        r.rig.runTicks(2);
        EXPECT_EQ(r.layer().voiceLfo(v).fade, 0x3000);
    }
    {
        Rig r([](ControlRig& rig) { partialWord(rig, 14, 0x1000); });  // delay step 0
        r.layer().part(0).toneModify[6] = 110;                         // a long release
        const uint8_t v = r.play(60);
        r.rig.runTicks(5);
        EXPECT_EQ(r.layer().voiceLfo(v).fade, 0);
        r.layer().stopNote(0, 60);
        r.rig.runTicks(2);
        EXPECT_GT(r.layer().voiceLfo(v).fade, 0);
    }
}

TEST(VoiceLfo, OverlappingNotesOfASyncedToneShareOneLfoAndTheNewestInherits) {
    Rig r([](ControlRig& rig) {
        rig.rom().put8(kTone + kPartialStart + 8, 1);
        partialWord(rig, 10, 300);
    });
    const uint8_t first = r.play(60);
    r.rig.runTicks(3);
    const uint8_t second = r.play(64);
    EXPECT_EQ(r.layer().voiceLfo(first).share, 1);
    EXPECT_EQ(r.layer().voiceLfo(second).share, 2);
    EXPECT_EQ(r.layer().voiceLfo(second).index, first);
    r.rig.runTicks(2);
    const uint16_t shared = r.layer().lfos().phase[first];
    EXPECT_EQ(shared, static_cast<uint16_t>(5 * 300));  // advanced once per tick, by the owner only
    // When the owner ends, the heir gets an entry of its own, a copy of the shared one.
    r.layer().releaseVoice(first);
    r.layer().freeVoice(first);
    EXPECT_EQ(r.layer().voiceLfo(second).index, second);
    EXPECT_EQ(r.layer().voiceLfo(second).share, 1);
    EXPECT_EQ(r.layer().lfos().phase[second], shared);
}

TEST(VoicePan, RandomPanStaysForTheNoteAndAPanChangeGlides) {
    {
        Rig r;
        r.layer().part(0).pan = 0;
        for (int key = 40; key < 60; ++key) {
            const uint8_t v = r.play(key);
            const uint8_t pan = r.layer().panSends(v).panNow;
            EXPECT_GE(pan, 1);
            EXPECT_LE(pan, 127);
            r.rig.runTicks(1);
            EXPECT_EQ(r.layer().panSends(v).panNow, pan);
        }
    }
    {
        Rig r;
        r.layer().part(0).pan = 40;
        const uint8_t v = r.play(60);
        EXPECT_EQ(r.layer().panSends(v).panNow, 40);
        r.layer().part(0).pan = 50;
        for (int tick = 1; tick <= 10; ++tick) {
            r.rig.runTicks(1);
            EXPECT_EQ(r.layer().panSends(v).panNow, 40 + tick);
            EXPECT_EQ(r.layer().panSends(v).panChanged, 1);
        }
        r.rig.runTicks(1);
        EXPECT_EQ(r.layer().panSends(v).panChanged, 0);
    }
}

TEST(VoicePan, SendsArePushedOnlyWhenTheirWordChanges) {
    Rig r;
    r.layer().part(0).pan = 40;
    r.layer().part(0).reverbSend = 40;
    const uint8_t v = r.play(60);
    r.rig.run(64);  // the voice starts; no tick has run yet
    const VoiceSlot& voice = r.rig.generator().voice(v);
    const PanSends& sends = r.layer().panSends(v);
    // A send the tick pushes overwrites this mark's row 33.
    const auto mark = [&] {
        for (int k = 0; k < 4; ++k) r.rig.generator().setSend(v, k, 7 | (33u << 16));
    };
    const auto arrived = [&](int k) { return voice.sendRow[static_cast<size_t>(k)] != 33; };
    mark();
    r.layer().controlTick(1);  // the first tick after the start: the reverb and chorus sends arrive, the pan stands
    EXPECT_FALSE(arrived(0));
    EXPECT_FALSE(arrived(1));
    EXPECT_TRUE(arrived(2));
    EXPECT_TRUE(arrived(3));
    mark();
    r.layer().controlTick(1);  // nothing moves: nothing arrives
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(arrived(k)) << k;
    // The reverb steps toward its new level: its send arrives on exactly the ticks its word changes.
    r.layer().part(0).reverbSend = 100;
    int changes = 0;
    for (int t = 0; t < 8; ++t) {
        const uint16_t before = sends.sendWords[2];
        mark();
        r.layer().controlTick(1);
        const bool changed = sends.sendWords[2] != before;
        changes += changed ? 1 : 0;
        EXPECT_EQ(arrived(2), changed) << t;
        EXPECT_FALSE(arrived(3)) << t;
        EXPECT_FALSE(arrived(0)) << t;
    }
    EXPECT_GT(changes, 0);
    r.layer().part(0).reverbSend = sends.reverbNow;
    r.layer().part(0).pan = 45;
    mark();
    r.layer().controlTick(1);  // the pan moves a step: both pan sends arrive, the standing reverb and chorus do not
    EXPECT_TRUE(arrived(0));
    EXPECT_TRUE(arrived(1));
    EXPECT_FALSE(arrived(2));
    EXPECT_FALSE(arrived(3));
}

// The reverb and chorus words stand while their levels stand; a change of any other input they are made from
// still reaches them on the next tick, and undoing it brings back the very words.
TEST(VoicePan, EffectSendWordsFollowTheirRoutingMidNote) {
    struct Case {
        const char* name;
        void (*change)(ControlLayer&, bool on);
    };
    const Case cases[] = {
        {"output assign", [](ControlLayer& l, bool on) { l.part(0).outputAssign = on ? 1 : 0; }},
        {"output routing flag", [](ControlLayer& l, bool on) {
             l.part(0).outputAssign = 1;
             l.setOutputRoutingFlag(on ? 0 : 1);
         }},
        {"second module", [](ControlLayer& l, bool on) { l.setDualModule(on); }},
        {"port", [](ControlLayer& l, bool on) {
             l.setDualModule(true);
             l.setPartPort(0, on ? 1 : 0);
         }},
    };
    for (const Case& c : cases) {
        Rig r;
        r.layer().setRoutingFeatures(true);
        r.layer().part(0).reverbSend = 90;
        r.layer().part(0).chorusSend = 70;
        c.change(r.layer(), false);
        const uint8_t v = r.play(60);
        r.rig.runTicks(200);  // the levels settle
        const PanSends& sends = r.layer().panSends(v);
        const std::array<uint16_t, 4> settled = sends.sendWords;
        r.rig.runTicks(1);
        EXPECT_EQ(sends.sendWords, settled) << c.name;
        c.change(r.layer(), true);
        r.layer().controlTick(1);
        const bool moved = sends.sendWords[2] != settled[2] || sends.sendWords[3] != settled[3];
        EXPECT_TRUE(moved) << c.name;
        c.change(r.layer(), false);
        r.layer().controlTick(1);
        EXPECT_EQ(sends.sendWords[2], settled[2]) << c.name;
        EXPECT_EQ(sends.sendWords[3], settled[3]) << c.name;
    }
}

TEST(VoicePan, PanSplitsTheLevelBetweenTheTwoRows) {
    Rig r;
    r.layer().part(0).pan = 1;
    const uint8_t v = r.play(60);
    const PanSends& sends = r.layer().panSends(v);
    // Hard left: the left row (0) at full gain, the right row (1) almost silent.
    EXPECT_EQ(sends.sendWords[0] & 0x3F, 0);
    EXPECT_EQ(sends.sendWords[1] & 0x3F, 1);
    EXPECT_GT(sends.sendWords[0] >> 6, 500);
    EXPECT_LT(sends.sendWords[1] >> 6, 10);
    EXPECT_EQ(r.rig.generator().voice(v).sendRow[0], 0);
    EXPECT_EQ(r.rig.generator().voice(v).sendLevel[0], sends.sendWords[0] >> 6);
}

}  // namespace
}  // namespace gs88
