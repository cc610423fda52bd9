// Squelch, the sleep test, wake times and the idle distance of the voice generator.

#include <gtest/gtest.h>

#include "synth/gs88/tests/kit/voice_rig.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {
namespace {

using testkit::loopingStart;
using testkit::PlacedWave;
using testkit::VoiceRig;

// A voice that stands still: pitch 0 (no advance), unfiltered, with the given level, envelope and amplitude.
VoiceStartParameters standing(uint32_t level, uint32_t envelope, uint32_t amplitudeTarget, uint16_t amplitude) {
    VoiceStartParameters p = loopingStart(PlacedWave{40000, 40063, 0, 0}, 0);
    p.level = {level, level, makeRampRate(0x02A7)};
    p.envelope = {envelope, envelope, makeRampRate(0x0FFF)};
    p.amplitudeTarget = amplitudeTarget;
    p.initialAmplitude = amplitude;
    return p;
}

TEST(VoiceSquelch, AQuietStandingVoiceIsSilencedAtItsSleepCheck) {
    // ((1248 >> 4) x (2048 >> 3)) >> 8 = 78: below 80.
    for (const auto& [amplitude, squelched] : {std::pair{uint16_t{3}, true}, {uint16_t{4}, false}}) {
        SCOPED_TRACE(amplitude);
        VoiceRig rig(2, 8);
        rig.generator().startVoice(0, standing(1248, 2048, 78, amplitude));
        rig.play(7, 0, 1);
        EXPECT_EQ(rig.generator().group(0).amplitude[0], amplitude);
        rig.play(2, 0, 1);  // voice 0 is checked at time 8
        EXPECT_EQ(rig.generator().group(0).amplitude[0], squelched ? 0 : amplitude);
    }
}

TEST(VoiceSleep, AMovingLevelRampWakesTheVoiceAtItsNextUpdate) {
    VoiceRig rig(2, 8);
    // Silent (envelope 0), standing, with a level ramp at rate shift 2: it updates when (t >> 3) % 32 == 0.
    VoiceStartParameters p = standing(0, 0, 0, 0);
    p.level = {0, 0x20000, makeRampRate(0x2100)};
    rig.generator().startVoice(3, p);
    rig.play(40, 0, 1);
    const VoiceSlot& voice = rig.generator().voice(3);
    ASSERT_TRUE(voice.asleep);
    ASSERT_TRUE(voice.hasWakeTime);
    const uint32_t wake = static_cast<uint32_t>(voice.wakeTime);
    EXPECT_EQ((wake >> 3) % 32, 0u);
    EXPECT_GT(wake, rig.generator().sampleTime());
    // The level moves first on the wake sample.
    const int32_t level = rig.generator().controlValue(3, kLevel);
    while (rig.generator().sampleTime() < wake) rig.play(1, 0, 1);
    EXPECT_EQ(rig.generator().controlValue(3, kLevel), level);
    rig.play(1, 0, 1);
    EXPECT_GT(rig.generator().controlValue(3, kLevel), level);
}

TEST(VoiceSleep, ChangingASendDoesNotWakeTheVoice) {
    VoiceRig rig(2, 8);
    rig.play(16);
    ASSERT_TRUE(rig.generator().voice(2).asleep);
    rig.generator().setSend(2, 1, 300 | (7u << 16));
    EXPECT_TRUE(rig.generator().voice(2).asleep);
    EXPECT_EQ(rig.generator().voice(2).sendLevel[1], 300);
    EXPECT_EQ(rig.generator().voice(2).sendRow[1], 7);
    rig.generator().setTarget(2, kLevel, 0x100);
    EXPECT_FALSE(rig.generator().voice(2).asleep);
}

TEST(VoiceSleep, ASleeperHoldsItsOutputUntilItsWakeSample) {
    VoiceRig block(2, 8);
    VoiceRig reference(2, 8);
    reference.generator().setForcePerSample(true);
    for (VoiceRig* rig : {&block, &reference}) {
        const PlacedWave dc = rig->waves().placeWave(0, 40000, std::vector<int32_t>(65, 3000));
        VoiceStartParameters p = loopingStart(dc, 0);
        p.level = {0x10000, 0x18000, makeRampRate(0x3010)};  // shift 3: updates every 1024 samples
        rig->generator().startVoice(0, p);
        rig->play(64, 0, 1);
    }
    ASSERT_TRUE(block.generator().voice(0).asleep);
    const uint32_t wake = static_cast<uint32_t>(block.generator().voice(0).wakeTime);
    ASSERT_EQ(static_cast<uint32_t>(reference.generator().voice(0).wakeTime), wake);
    const int32_t held = block.generator().group(0).output[0];
    EXPECT_NE(held, 0);
    // A block across the wake sample: the output stands until then and both paths agree on the whole block.
    const int lead = static_cast<int>(wake - block.generator().sampleTime());
    block.play(lead - 100, 0, 256);
    reference.play(lead - 100, 0, 256);
    const std::vector<int32_t> a = block.play(256);
    const std::vector<int32_t> b = reference.play(256);
    EXPECT_EQ(a, b);
    for (int s = 0; s <= 100; ++s) EXPECT_EQ(a[s], held) << s;
    EXPECT_NE(block.generator().controlValue(0, kLevel), 0x10000);  // it moved at the wake sample
}

TEST(IdleDistance, CountsToTheNearestWakeWhileAllIsSilent) {
    VoiceRig rig(2, 16);
    rig.play(16);
    EXPECT_EQ(rig.generator().nextEventDistance(), 0x7FFFFFFF);
    VoiceStartParameters p = standing(0, 0, 0, 0);
    p.level = {0, 0x20000, makeRampRate(0x3100)};  // silent; its level moves every 1024 samples
    rig.generator().startVoice(9, p);
    rig.play(16);
    ASSERT_TRUE(rig.generator().voice(9).asleep);
    const uint32_t wake = static_cast<uint32_t>(rig.generator().voice(9).wakeTime);
    ASSERT_GT(wake - rig.generator().sampleTime(), 300u);
    rig.play(static_cast<int>(wake - rig.generator().sampleTime() - 300), 0, 1);
    EXPECT_EQ(rig.generator().nextEventDistance(), 300);
    // One voice awake: no distance. (A send that changes nothing would leave it asleep.)
    rig.generator().setTarget(4, kLevel, 0x100);
    EXPECT_EQ(rig.generator().nextEventDistance(), 0);
    rig.play(8, 0, 1);
    rig.generator().setEventStepping(false);
    EXPECT_FALSE(rig.generator().voice(9).asleep);
    rig.play(64);
    EXPECT_EQ(rig.generator().nextEventDistance(), 0);
    EXPECT_FALSE(rig.generator().outputSilent());
    for (int v = 0; v < 16; ++v) EXPECT_FALSE(rig.generator().voice(v).asleep);
}

}  // namespace
}  // namespace gs88
