// Pitch, filter and level of sounding voices: set-up values, tick updates and what a note sounds like.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "synth/gs88/control/voice_level.hpp"
#include "synth/gs88/rom/control_rom_tables.hpp"
#include "synth/gs88/tests/kit/control_rig.hpp"
#include "synth/gs88/tests/kit/signal_probe.hpp"

namespace gs88 {
namespace {

using testkit::ControlRig;

constexpr uint32_t kTone = 0x50000;
constexpr int kPartialStart = 34;  // partial 1's offset in a tone record

// A rig with one one-partial tone on part 0, after `edit` has changed the ROM.
struct Rig {
    ControlRig rig;
    explicit Rig(const std::function<void(ControlRig&)>& edit = {}) {
        rig.placeTone(kTone, 1, {});
        if (edit) edit(rig);
        rig.build();
        rig.useTone(0, kTone);
        rig.layer().part(0).velocitySenseDepth = 64;
    }
    ControlLayer& layer() { return rig.layer(); }
    uint8_t play(int key, int velocity = 100) {
        layer().startNote(0, key, velocity, kNone);
        const ByteList& slots = layer().part(0).noteSlots;
        return layer().slot(slots[slots.size() - 1]).voices[0];
    }
};

void partialByte(ControlRig& rig, uint32_t offset, uint8_t value) {
    rig.rom().put8(kTone + kPartialStart + offset, value);
}
void partialWord(ControlRig& rig, uint32_t offset, uint16_t value) {
    rig.rom().put16(kTone + kPartialStart + offset, value);
}

TEST(VoicePitch, KeyedPitchFromRootKeyAndKeyDistance) {
    Rig r([](ControlRig& rig) { rig.rom().setBiased(tables::convS32A, 24, 40000); });
    const uint8_t root = r.play(60);
    EXPECT_EQ(r.layer().pitch(root).pitchKeyed, 0x38000 + r.layer().setup(root).lookupFraction);
    EXPECT_EQ(r.layer().pitch(root).pitchSum, 0x38000);
    const uint8_t far = r.play(90);  // 30 above the root reads the table's last entry
    EXPECT_EQ(r.layer().pitch(far).pitchKeyed, 0x38000 + 40000);
}

TEST(VoicePitch, FineTuneReachesASemitone) {
    for (const auto& [fine, added] : {std::pair{0x3FFF, 1364}, {0, -1365}, {0x2000, 0}}) {
        Rig r;
        r.layer().part(0).fineTune = static_cast<uint16_t>(fine);
        const uint8_t v = r.play(60);
        EXPECT_EQ(r.layer().pitch(v).pitchSum - r.layer().pitch(v).pitchKeyed, added) << fine;
    }
}

TEST(VoicePitch, TheLoopTuningWaitsForEachNotesOwnLoop) {
    // One voice only, so the second note takes the voice whose first note reached its loop.
    ControlRig rig(1);
    rig.placeTone(kTone, 1, {});
    rig.rom().put16(ControlRig::kSample + 14, 0x0400);
    rig.build();
    rig.useTone(0, kTone);
    rig.layer().part(0).velocitySenseDepth = 64;
    rig.layer().startNote(0, 60, 100, kNone);
    const int32_t fresh = rig.layer().pitch(0).pitchKeyed;
    rig.runTicks(4);
    EXPECT_EQ(rig.layer().pitch(0).pitchKeyed, fresh + 0x0400) << "the first note's loop is reached";
    rig.layer().stopNote(0, 60);
    rig.runTicks(200);
    ASSERT_EQ(rig.soundingVoices(), 0);
    rig.layer().startNote(0, 60, 100, kNone);
    EXPECT_EQ(rig.layer().pitch(0).pitchKeyed, fresh);
}

TEST(VoicePitch, EnvelopeSetUp) {
    {
        // Velocity scaling that leaves e at 0xFFFF or less switches the envelope off.
        Rig r([](ControlRig& rig) { partialWord(rig, 26, 1); });
        EXPECT_EQ(r.layer().pitch(r.play(60)).envDepth, 0);
    }
    {
        // A first segment time of 0 starts in stage 1 at the first level.
        Rig r([](ControlRig& rig) {
            partialWord(rig, 26, 0x8000);
            partialWord(rig, 32, 1000);
            partialWord(rig, 34, 1000);
        });
        const uint8_t v = r.play(60);
        EXPECT_EQ(r.layer().pitch(v).envDepth, 0x7FFF);
        EXPECT_EQ(r.layer().pitch(v).envStage, 1);
        EXPECT_EQ(r.layer().pitch(v).envOut, (0x7FFF * 1000) >> 16);
    }
}

TEST(VoicePitch, TicksLeftOverWhenASegmentEndsCarryIntoTheNext) {
    Rig r([](ControlRig& rig) {
        partialWord(rig, 26, 0x8000);
        partialByte(rig, 42, 10);
        partialByte(rig, 43, 10);
        rig.rom().setElement(tables::convU16C, 10, 0x5556);
    });
    const uint8_t v = r.play(60);
    // Set-up took one step (phase 0x5556); of ten more the second ends the segment.
    r.layer().controlTick(10);
    EXPECT_EQ(r.layer().pitch(v).envStage, 1);
    EXPECT_EQ(r.layer().pitch(v).envCarry, 8);
}

TEST(VoicePitch, APortamentoStopsAtItsTargetKey) {
    Rig r;
    ControlPart& part = r.layer().part(0);
    part.portamentoOn = 1;
    part.portamentoTime = 1;  // about 15 keys per tick
    part.lastKey = 50;
    const uint8_t v = r.play(52);
    const NoteSlot& slot = r.layer().slot(r.layer().voice(v).slot);
    EXPECT_EQ(slot.glideActive, 1);
    EXPECT_EQ(slot.glideKey, 50);
    const int32_t gliding = r.layer().pitch(v).pitchKeyed;
    r.rig.runTicks(1);
    EXPECT_EQ(slot.glideActive, 0);
    EXPECT_EQ(slot.glideKey, 52);
    EXPECT_EQ(slot.glideFraction, 0);
    // Arrived, the voice stands at the pitch the key plays without a glide.
    Rig direct;
    const uint8_t w = direct.play(52);
    direct.rig.runTicks(1);
    EXPECT_NE(r.layer().pitch(v).pitchKeyed, gliding);
    EXPECT_EQ(r.layer().pitch(v).pitchKeyed, direct.layer().pitch(w).pitchKeyed);
}

TEST(VoicePitch, AnInstantReleaseFadeUsesTheFastRateWord) {
    Rig r([](ControlRig& rig) {
        partialWord(rig, 26, 0x8000);
        partialWord(rig, 40, 2000);
    });
    const uint8_t v = r.play(60);
    r.rig.runTicks(1);
    r.layer().stopNote(0, 60);
    r.layer().controlTick(1);  // starts the release, whose step is 0xFFFF
    EXPECT_EQ(r.layer().pitch(v).release.step, 0xFFFF);
    EXPECT_EQ(r.layer().pitch(v).rateWord, 0x4FFF);
}

TEST(VoiceFilter, NoFilterPlaysUnfilteredAndIsNeverTicked) {
    Rig r([](ControlRig& rig) { partialByte(rig, 62, 0x80); });
    const uint8_t v = r.play(60);
    EXPECT_EQ(r.layer().filter(v).filterOff, 1);
    EXPECT_EQ(r.layer().setup(v).startParameters.filterMode, 2);
    r.rig.runTicks(4);
    EXPECT_EQ(r.rig.generator().controlValue(v, kCutoff), 0);
    EXPECT_EQ(r.layer().filter(v).cutoffTarget, 0);
}

TEST(VoiceFilter, ResonanceAndCutoffLimits) {
    struct Case {
        uint8_t resonance, partResonance, cutoffByte, modControl;
        int dampingIndex, cutoffSum;
    };
    const Case cases[] = {
        {10, 64, 0, 64, 10, 0}, {10, 127, 0, 64, 4, 0},         {2, 127, 0, 64, 2, 0},
        {10, 64, 0, 0, 10, 0},  {10, 64, 127, 127, 10, 0x7FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.resonance) << " " << int(c.partResonance) << " " << int(c.modControl));
        Rig r([&](ControlRig& rig) {
            partialByte(rig, 61, c.resonance);
            partialByte(rig, 60, c.cutoffByte);
        });
        r.layer().part(0).toneModify[3] = c.partResonance;
        r.layer().part(0).controllerSetup[0][1] = c.modControl;
        r.layer().part(0).modulation = 127;
        const uint8_t v = r.play(60);
        EXPECT_EQ(r.layer().filter(v).dampingIndex, c.dampingIndex);
        EXPECT_EQ(r.layer().filter(v).cutoffSum, c.cutoffSum);
    }
}

TEST(VoiceFilter, KindZeroAtDampingSixtyFourFollowsTheCutoffOnlyAtTicks) {
    Rig r([](ControlRig& rig) {
        partialByte(rig, 61, 64);
        partialByte(rig, 60, 100);
        for (int i = 0; i < 128; ++i) {
            rig.rom().setElement(tables::convU16K, i, 0x3000);
            rig.rom().setElement(tables::convU16L, i, 0x1000 + i);
        }
    });
    const uint8_t v = r.play(60);
    EXPECT_EQ(r.layer().setup(v).startParameters.damping.value, 0x3000u << 4);
    r.rig.runTicks(1);
    EXPECT_EQ(r.layer().filter(v).dampingTarget, (0x1000 + r.layer().filter(v).cutoffIndex) << 2);
}

TEST(VoiceLevel, ScaleRate) {
    EXPECT_EQ(scaleRate(0x2100, 0x200), 0x1080);
    EXPECT_EQ(scaleRate(0x0100, 0x10), 0x1080);
    EXPECT_EQ(scaleRate(0x0FFF, 0xFFFF), 0x0FFF);
    EXPECT_EQ(scaleRate(0x4123, 256), 0x4123);  // unity keeps the word, mode bits included
}

TEST(VoiceLevel, AttenuationsThatReachWhatRemains) {
    {
        Rig r;
        const uint8_t v = r.play(60);
        r.layer().part(0).expression = 0;
        r.rig.runTicks(1);
        EXPECT_EQ(r.layer().level(v).levelTarget, 0);
        EXPECT_EQ(r.layer().voiceState(v), kVoiceSounding);
    }
    {
        // Range word 0x100 plus a partial level of 0xFEFF leaves nothing: the level is 2.
        Rig r([](ControlRig& rig) { partialWord(rig, 102, 0xFEFF); });
        const uint8_t v = r.play(60);
        EXPECT_EQ(r.layer().level(v).staticAttenuation, 0xFFFF);
        EXPECT_EQ(r.layer().level(v).levelTarget, 4);
    }
}

TEST(VoiceLevel, EachVolumeMovedMidNoteMovesTheLevel) {
    struct Case {
        const char* name;
        uint8_t& (*volume)(ControlLayer&);
    };
    const Case cases[] = {
        {"master", [](ControlLayer& l) -> uint8_t& { return l.moduleState(0).masterVolume; }},
        {"part", [](ControlLayer& l) -> uint8_t& { return l.part(0).partVolume; }},
        {"level", [](ControlLayer& l) -> uint8_t& { return l.part(0).level; }},
        {"expression", [](ControlLayer& l) -> uint8_t& { return l.part(0).expression; }},
    };
    for (const Case& c : cases) {
        Rig r;
        const uint8_t v = r.play(60);
        r.rig.runTicks(1);
        const int32_t full = r.layer().level(v).levelTarget;
        uint8_t& volume = c.volume(r.layer());
        const uint8_t was = volume;
        ASSERT_GT(was, 1) << c.name;
        volume = static_cast<uint8_t>(was / 2);
        r.rig.runTicks(1);
        const int32_t lowered = r.layer().level(v).levelTarget;
        EXPECT_LT(lowered, full) << c.name;
        EXPECT_GT(lowered, 0) << c.name;
        volume = was;
        r.rig.runTicks(1);
        EXPECT_EQ(r.layer().level(v).levelTarget, full) << c.name;
    }
}

TEST(VoiceLevel, ASkippedFirstSegmentStartsAtItsLevel) {
    Rig r([](ControlRig& rig) {
        partialWord(rig, 120, 0x2000);
        partialWord(rig, 122, 0x1000);
    });
    const uint8_t v = r.play(60);
    EXPECT_EQ(r.layer().level(v).envStage, 1);  // time index 0: segment 0 is skipped
    const VoiceStartParameters& start = r.layer().setup(v).startParameters;
    EXPECT_EQ(start.envelope.value, 2 * expLookupComplement(r.rig.controlRom(), 0x2000));
    EXPECT_EQ(start.envelope.target, 2 * expLookupComplement(r.rig.controlRom(), 0x1000));
}

TEST(VoiceLevel, TwoPartialsShareOneRandomOffsetInOppositeDirections) {
    const auto attenuations = [](uint8_t first, uint8_t second) {
        ControlRig rig;
        rig.placeTone(kTone, 3, {}, {});
        rig.rom().put16(kTone + kPartialStart + 102, 0x2000);
        rig.rom().put16(kTone + 182 + 102, 0x2000);
        rig.rom().put8(kTone + kPartialStart + 146, first);
        rig.rom().put8(kTone + 182 + 146, second);
        rig.build();
        rig.useTone(0, kTone);
        rig.layer().part(0).velocitySenseDepth = 64;
        rig.layer().startNote(0, 60, 100, kNone);
        const NoteSlot& slot = rig.layer().slot(rig.layer().part(0).noteSlots[0]);
        return std::pair<int, int>{rig.layer().level(slot.voices[0]).staticAttenuation,
                                   rig.layer().level(slot.voices[1]).staticAttenuation};
    };
    const auto [base0, base1] = attenuations(0x80, 0x80);
    const auto [a, b] = attenuations(40, 0);
    EXPECT_NE(a, base0);
    EXPECT_EQ(a - base0, -(b - base1));
}

// Mix row 0 (the left pan row) of `samples` samples with the tick polled.
std::vector<int32_t> listen(ControlRig& rig, int samples) {
    std::vector<int32_t> out;
    while (static_cast<int>(out.size()) < samples) {
        rig.run(64);
        for (int s = 0; s < 64; ++s) {
            out.push_back(rig.lastCells()[static_cast<size_t>(s)][0]);
            rig.layer().pollControlTick();
        }
    }
    return out;
}

TEST(VoiceSound, ANotePlaysAtItsPitchAndDiesAwayAfterRelease) {
    for (const auto& [key, hertz] : {std::pair{60, 500.0}, {72, 1000.0}, {48, 250.0}}) {
        SCOPED_TRACE(key);
        Rig r([](ControlRig& rig) { partialByte(rig, 62, 0x80); });  // unfiltered
        r.layer().part(0).toneModify[6] = 96;                        // a release of some ticks
        r.play(key);
        const std::vector<int32_t> held = listen(r.rig, 16000);
        const std::span<const int32_t> steady(held.data() + 4000, 12000);
        EXPECT_NEAR(testkit::crossingFrequency(steady, 32000), hertz, hertz * 2e-3);
        const int32_t level = testkit::peakMagnitude(steady);
        EXPECT_GT(level, 100);
        r.layer().stopNote(0, key);
        const std::vector<int32_t> released = listen(r.rig, 64000);
        const int32_t early = testkit::peakMagnitude(std::span(released.data(), 2000));
        const int32_t late = testkit::peakMagnitude(std::span(released.data() + 30000, 2000));
        EXPECT_LE(early, level);
        EXPECT_LT(late, early / 4);
        EXPECT_TRUE(r.layer().part(0).noteSlots.empty());
    }
}

}  // namespace
}  // namespace gs88

namespace gs88 {
namespace {

// Peak magnitude in decibels of a window of the signal.
double peakDecibels(const std::vector<int32_t>& signal, size_t from, size_t length) {
    return 20.0 * std::log10(std::max(1, testkit::peakMagnitude(std::span(signal.data() + from, length))));
}

TEST(VoiceSound, TheReleaseFallsAtTheRateItsTimeStepGives) {
    // Release time index 77: convU16C gives 65535 / 128 = 512 attenuation units per tick, 4096 units per 6.02 dB,
    // 125 ticks per second: 94.1 dB per second.
    Rig r([](ControlRig& rig) {
        partialByte(rig, 62, 0x80);
        partialByte(rig, 132, 77);
    });
    r.play(60);
    listen(r.rig, 8000);
    r.layer().stopNote(0, 60);
    const std::vector<int32_t> released = listen(r.rig, 24000);
    const double start = peakDecibels(released, 1000, 1024);
    const double later = peakDecibels(released, 1000 + 8000, 1024);
    EXPECT_NEAR(start - later, 94.07 * 8000 / 32000, 1.5);
}

TEST(VoiceSound, LfoOneGivesAVibratoOfItsRateAndDepth) {
    // LFO 1 rate index 50: 50 x 52.4288 = 2621 phase units per tick, 125 ticks per second: 5.0 Hz. Depth byte 10:
    // convS16B 310, faded in fully, scaled to ((309 x 133156) >> 15) & ~1 = 1254, times the sine's peak 32767 >> 16:
    // 627 units = 0.0383 octave, so the pitch swings by a factor 2^(+-0.0383).
    Rig r([](ControlRig& rig) {
        partialByte(rig, 62, 0x80);
        partialByte(rig, 23, 10);
        rig.rom().put8(kTone + 26, 50);
        rig.rom().put16(kTone + 28, 0xFFFF);
    });
    r.play(60);
    const std::vector<int32_t> out = listen(r.rig, 64000);
    // The frequency of each wave cycle, from its rising zero crossings.
    std::vector<double> crossings;
    for (size_t i = 8001; i < out.size(); ++i) {
        if (out[i - 1] < 0 && out[i] >= 0)
            crossings.push_back(double(i - 1) + double(-out[i - 1]) / (out[i] - out[i - 1]));
    }
    std::vector<double> cycle;
    for (size_t i = 1; i < crossings.size(); ++i) cycle.push_back(32000.0 / (crossings[i] - crossings[i - 1]));
    const auto [low, high] = std::minmax_element(cycle.begin(), cycle.end());
    const double swing = std::exp2(627.0 / 16384.0);
    EXPECT_NEAR(*high, 500.0 * swing, 2.0);
    EXPECT_NEAR(*low, 500.0 / swing, 2.0);
    // The vibrato's own rate: the times at which the cycle frequency rises through 500 Hz, first to last.
    std::vector<double> rises;
    for (size_t i = 1; i < cycle.size(); ++i) {
        if (cycle[i - 1] < 500.0 && cycle[i] >= 500.0) rises.push_back(crossings[i]);
    }
    ASSERT_GE(rises.size(), 3u);
    EXPECT_NEAR((rises.size() - 1) / ((rises.back() - rises.front()) / 32000.0), 5.0, 0.1);
}

}  // namespace
}  // namespace gs88

namespace gs88 {
namespace {

TEST(VoiceLevel, SegmentTimesCountTicksAndOverflowsSkipOrJump) {
    {
        // Time index 33: 65535 / 8 = 8192 per tick, so the attack lasts 8 ticks and then the decay is sent.
        Rig r([](ControlRig& rig) {
            partialByte(rig, 128, 33);
            partialByte(rig, 129, 33);
        });
        const uint8_t v = r.play(60);
        EXPECT_EQ(r.layer().level(v).envStage, 0);
        EXPECT_EQ(r.layer().level(v).envStep, 8192);
        int ticks = 0;
        while (r.layer().level(v).envStage == 0 && ticks < 20) {
            r.rig.runTicks(1);
            ++ticks;
        }
        EXPECT_EQ(ticks, 8);
    }
    {
        // A step that overflows skips segment 0 and makes a later segment instant.
        Rig r([](ControlRig& rig) {
            partialByte(rig, 128, 20);
            partialByte(rig, 129, 20);
            rig.rom().setElement(tables::convU16C, 20, 0xFFFF);
            rig.rom().setBiased(tables::centredScaleTable, 0, 0x200);  // factor 2: 0xFFFF x 2 overflows
        });
        const uint8_t v = r.play(60);
        EXPECT_EQ(r.layer().level(v).envStage, 1);
        EXPECT_EQ(r.layer().level(v).envPhase, 0xFFFF);
        r.rig.runTicks(1);
        EXPECT_EQ(r.layer().level(v).envStage, 2);
    }
}

TEST(VoiceFilter, TheSoftPedalTakesTheEnvelopeDepthAtLessVelocity) {
    const auto depthAt = [](uint8_t soft) {
        Rig r([](ControlRig& rig) {
            partialWord(rig, 72, 0x8000);
            partialWord(rig, 96, 200);
            std::array<int32_t, 128> identity{};
            for (int i = 0; i < 128; ++i) identity[static_cast<size_t>(i)] = i;
            rig.rom().placeCurve(tables::curvesU8A, 0, identity);
        });
        r.layer().part(0).softValue = soft;
        return r.layer().filter(r.play(60, 127)).envDepth;
    };
    // Velocity 127, or (127 x 46959) >> 16 = 91 with the pedal: k = (NOT v) AND 0x7F is 0 or 36.
    EXPECT_EQ(depthAt(0), ((0xFFFF - 0) * 0x8000u) >> 16);
    EXPECT_EQ(depthAt(100), ((0xFFFF - 200 * 36) * 0x8000u) >> 16);
}

TEST(VoiceFilter, ANegativeEnvelopeDeeperThanTheCutoffOpensToTheMaximum) {
    Rig r([](ControlRig& rig) {
        partialByte(rig, 60, 0);  // base cutoff 0
        partialWord(rig, 72, 0xFFFF);
        partialWord(rig, 74, static_cast<uint16_t>(-20000));
        partialWord(rig, 76, static_cast<uint16_t>(-20000));  // and stays there
        partialByte(rig, 85, 100);
        rig.rom().setElement(tables::convU16J, 0, 0x4000);  // maximum cutoff x 2 at damping index 0
    });
    const uint8_t v = r.play(60);
    r.rig.runTicks(2);
    // The sum wraps to a large unsigned value: the target is the damping index's maximum, 0x2000 << 3.
    EXPECT_EQ(r.layer().filter(v).cutoffTarget, 0x2000 << 3);
}

}  // namespace
}  // namespace gs88
