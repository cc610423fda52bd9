/*
 * Checks the voice generator from its logarithmic conversions up to ramps, filter modes and
 * envelope notifications. A typical playing test builds a VoiceRig, places a wave, adjusts the
 * parameters from loopingStart, starts voice 0 and then plays samples. The wave has to be placed
 * first because the start parameters are built from it. Results are read either as rendered output
 * or from the generator's state between short plays, which lets a test tie a change to one sample
 * time. Fixed arithmetic is compared exactly, measured signals within a tolerance.
 */
#include "synth/gs88/voice/voice_generator.hpp"

#include <gtest/gtest.h>

#include "synth/gs88/tests/kit/signal_probe.hpp"
#include "synth/gs88/tests/kit/voice_rig.hpp"

namespace gs88 {
namespace {

using testkit::loopingStart;
using testkit::VoiceRig;

TEST(VoiceConversions, ExponentTableAndLogarithmicConversions) {
    // The table holds 2^(i/256) scaled by 16384: entry 128 is 16384 x 1.41421 = 23170, and entry
    // 256 is a full octave up.
    EXPECT_EQ(exp2Table()[0], 16384);
    EXPECT_EQ(exp2Table()[128], 23170);
    EXPECT_EQ(exp2Table()[256], 32768);
    // Pitch counts octaves with 14 fraction bits, so adding 1 << 14 doubles the increment and
    // subtracting it halves it.
    EXPECT_EQ(pitchIncrement(14 << 14), 65536);
    EXPECT_EQ(pitchIncrement(15 << 14), 131072);
    EXPECT_EQ(pitchIncrement(13 << 14), 32768);
    EXPECT_EQ(cutoffCoefficient(15 << 14), 0x80000);
    // Halving 65536 fourteen times would leave 4 at pitch 0, so this expects a value the octave
    // rule alone does not give.
    EXPECT_EQ(pitchIncrement(0), 0);
    EXPECT_EQ(cutoffCoefficient(0), 0);
    // A semitone up is 2^(1/12) faster, within the table's resolution.
    EXPECT_NEAR(pitchIncrement((14 << 14) + 16384 / 12) / 65536.0, 1.059463, 2e-4);
}

TEST(VoiceGenerator, ALoopedSinePlaysAtItsIncrementAfterThreeSilentSamples) {
    // One sine cycle fills 64 wave values, so reading one value per sample at 32000 Hz gives 32000
    // / 64 = 500 Hz; an octave either way gives 1000 or 250 Hz.
    for (const auto& [pitch, hertz] : {std::pair{testkit::kOwnRate, 500.0}, {15u << 14, 1000.0}, {13u << 14, 250.0}}) {
        SCOPED_TRACE(hertz);
        VoiceRig rig;
        const testkit::PlacedWave wave = rig.waves().placeWave(0, 40000, testkit::sineValues(64, 20000, 1));
        rig.generator().startVoice(0, loopingStart(wave, pitch));
        const std::vector<int32_t> out = rig.play(3200);
        // Output lags the step by one sample: entries 1..3 follow the three start-up steps.
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 0);
        EXPECT_NE(out[5], 0);
        EXPECT_NEAR(testkit::crossingFrequency(out, 32000), hertz, hertz * 1e-4);
        EXPECT_NEAR(testkit::peakMagnitude(out), 20000, 300);
    }
}

// An even pitch (targets are even) whose increment leaves `residue` modulo 4.
uint32_t pitchWithResidue(int32_t residue) {
    // Below octave 14 the increment stays within 65536, which is at most one wave value per
    // sample.
    for (uint32_t x = 11u << 14; x < (14u << 14); x += 2) {
        if ((pitchIncrement(static_cast<int32_t>(x)) & 3) == residue) return x;
    }
    // Zero means that no pitch matched; the caller asserts against it.
    return 0;
}

TEST(VoiceGenerator, PhaseGrowsByTheIncrementOverEveryFourSamples) {
    struct Case {
        int32_t residue;
        std::array<int32_t, 4> extra;  // growth beyond k for t mod 4 = 0..3
    };
    // The extras in a row add up to the residue, so four samples grow by exactly the increment.
    // For 32771, k is 8192 and the residue 3: the steps are 8193, 8193, 8193 and 8192.
    const Case cases[] = {{1, {1, 0, 0, 0}}, {2, {1, 0, 1, 0}}, {3, {1, 1, 1, 0}}};
    for (const Case& c : cases) {
        for (bool perSample : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.residue << (perSample ? " per sample" : " block"));
            const uint32_t pitch = pitchWithResidue(c.residue);
            ASSERT_NE(pitch, 0u);
            const int32_t k = pitchIncrement(static_cast<int32_t>(pitch)) >> 2;
            VoiceRig rig;
            // The 24 samples played advance at most 24 values into these 4001, so a jump back at
            // the wave's end cannot disturb the measured growth.
            const testkit::PlacedWave wave = rig.waves().placeWave(0, 40000, std::vector<int32_t>(4001, 0));
            rig.generator().setForcePerSample(perSample);
            rig.generator().startVoice(0, loopingStart(wave, pitch));
            // Gets past the three start-up steps before growth is measured.
            rig.play(8, 0, 1);
            const auto total = [&] {
                const VoiceSlot& v = rig.generator().voice(0);
                // One wave value is 16384 phase units. Joining position and phase keeps the
                // difference right when the phase carries into the position; the constant offset
                // cancels out.
                return int64_t{v.position - wave.start - 3} * 16384 + rig.generator().group(0).phase[0];
            };
            for (int step = 0; step < 16; ++step) {
                // Read before playing, because the extra unit depends on the time of the sample
                // about to be made, not on the voice's age.
                const uint32_t t = rig.generator().sampleTime();
                const int64_t before = total();
                rig.play(1, 0, 1);
                EXPECT_EQ(total() - before, k + c.extra[t % 4]) << t;
            }
        }
    }
}

TEST(VoiceGenerator, DampingTargetIsHeldTimesFourAndItsValueStaysEven) {
    VoiceRig rig;
    const testkit::PlacedWave wave = rig.waves().placeWave(0, 40000, testkit::sineValues(64, 1000, 1));
    VoiceStartParameters start = loopingStart(wave, testkit::kOwnRate);
    // The start value is odd on purpose, so the evenness check below cannot pass just by keeping
    // it.
    start.damping = {0x12345, 0x10000, makeRampRate(0x0260)};
    rig.generator().startVoice(0, start);
    EXPECT_EQ(rig.generator().group(0).target[kDamping][0], 0x40000);
    for (int i = 0; i < 50; ++i) {
        // Seven shares no factor with the 8-sample update period of rate shift 0, so the checks
        // fall at differing points of that period.
        rig.play(7, 0, 7);
        EXPECT_EQ(rig.generator().controlValue(0, kDamping) & 1, 0);
    }
    EXPECT_NEAR(rig.generator().controlValue(0, kDamping), 0x40000, 0x4000);
}

TEST(VoiceGenerator, ClosedFilterPassesOnlyInHighPassMode) {
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        VoiceRig rig;
        const testkit::PlacedWave wave = rig.waves().placeWave(0, 40000, testkit::sineValues(64, 20000, 1));
        VoiceStartParameters start = loopingStart(wave, testkit::kOwnRate);
        start.filterMode = static_cast<uint8_t>(mode);
        rig.generator().startVoice(0, start);
        const std::vector<int32_t> out = rig.play(512);
        EXPECT_EQ(rig.generator().group(0).lowPass[0], 0);
        EXPECT_EQ(rig.generator().group(0).bandPass[0], 0);
        // Checks both directions: mode 2 must sound, and modes 0 and 1 must be silent.
        EXPECT_EQ(testkit::peakMagnitude(out) > 0, mode == 2);
    }
}

TEST(VoiceGenerator, RateShiftsSpreadRampUpdates) {
    for (const auto& [shift, period] : {std::pair{0, 8}, {1, 64}, {2, 256}, {3, 1024}}) {
        SCOPED_TRACE(shift);
        VoiceRig rig;
        const testkit::PlacedWave wave = rig.waves().placeWave(0, 40000, testkit::sineValues(64, 1000, 1));
        VoiceStartParameters start = loopingStart(wave, testkit::kOwnRate);
        // The shift sits in bits 12 and 13 of the rate word. The low bits must stay small: with
        // shift 0 the level has about 4200 / 8 = 525 updates to make and must not reach its
        // target.
        start.level = {0, 0x3FFFF, makeRampRate(static_cast<uint16_t>((shift << 12) | 0x010))};
        rig.generator().startVoice(0, start);
        std::vector<uint32_t> changes;
        int32_t last = rig.generator().controlValue(0, kLevel);
        for (int s = 0; s < 4200; ++s) {
            const uint32_t t = rig.generator().sampleTime();
            rig.play(1, 0, 1);
            if (rig.generator().controlValue(0, kLevel) != last) changes.push_back(t);
            last = rig.generator().controlValue(0, kLevel);
        }
        ASSERT_GE(changes.size(), 3u);
        // Comparing neighbouring changes leaves the time of the first update open; an update that
        // left the value unchanged would show up as a doubled gap.
        for (size_t i = 1; i < changes.size(); ++i) EXPECT_EQ(changes[i] - changes[i - 1], uint32_t(period));
    }
}

TEST(VoiceGenerator, EnvelopeSegmentsThatNotifyFinishAtTheirEnd) {
    // Mode 0: finishes on the first envelope step after the value reaches the target.
    VoiceRig rig;
    const testkit::PlacedWave wave = rig.waves().placeWave(0, 40000, testkit::sineValues(64, 1000, 1));
    VoiceStartParameters start = loopingStart(wave, testkit::kOwnRate);
    // Value and target are equal, so the segment has nothing left to ramp and the notification's
    // timing is tested alone.
    start.envelope = {0x10000, 0x10000, makeRampRate(0x0FFF)};
    start.envelope.rate.notifyAtEnd = 1;
    rig.generator().startVoice(0, start);
    int done = -1;
    for (int s = 0; s < 16 && done < 0; ++s) {
        rig.play(1, 0, 1);
        if (rig.generator().isSegmentDone(0)) done = s;
    }
    EXPECT_EQ(done, 3);  // sample 3 is the first running sample, and its slot 1 steps the envelope
    // Mode 2: a decay that notifies finishes once the value is 0 or 1.
    VoiceRig decay(2, 8);
    const testkit::PlacedWave w2 = decay.waves().placeWave(0, 40000, testkit::sineValues(64, 1000, 1));
    VoiceStartParameters falling = loopingStart(w2, testkit::kOwnRate);
    falling.envelope = {0x3FFFF, 0, makeRampRate(0x8020)};
    falling.envelope.rate.notifyAtEnd = 1;
    decay.generator().startVoice(0, falling);
    int32_t previous = 0x3FFFF;
    // The limit ends the loop if the notification never comes, and the check after it then fails.
    for (int s = 0; s < 200000 && !decay.generator().isSegmentDone(0); ++s) {
        decay.play(1, 0, 1);
        const int32_t value = decay.generator().controlValue(0, kEnvelope);
        ASSERT_LE(value, previous);
        previous = value;
    }
    EXPECT_TRUE(decay.generator().isSegmentDone(0));
    EXPECT_LE(decay.generator().controlValue(0, kEnvelope), 1);
}

}  // namespace
}  // namespace gs88
