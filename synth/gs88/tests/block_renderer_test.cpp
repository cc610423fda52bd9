// The eight-lane block path against the per-sample step, and its cut index.

#include <gtest/gtest.h>

#include "synth/gs88/tests/kit/voice_twins.hpp"

namespace gs88 {
namespace {

using testkit::loopingStart;
using testkit::PlacedWave;
using testkit::VoiceRig;
using testkit::VoiceTwins;

void startSine(VoiceRig& rig, int v, uint32_t pitch, int period = 64) {
    const PlacedWave wave =
        rig.waves().placeWave(0, 40000 + 512 * static_cast<uint32_t>(v), testkit::sineValues(period, 20000, 1));
    rig.generator().startVoice(v, loopingStart(wave, pitch));
}

TEST(BlockRenderer, AGroupOfPerSampleLanesTakesNoBlockLane) {
    VoiceTwins twins;
    twins.apply([](VoiceRig& rig) {
        startSine(rig, 8, 0);  // no advance: a per-sample lane
    });
    twins.render(256);
    for (int32_t m : twins.block().generator().blockLanes(0)) EXPECT_EQ(m, 0);
    for (int32_t m : twins.block().generator().blockLanes(1)) EXPECT_EQ(m, 0);
    twins.expectSame();
}

TEST(BlockRenderer, AShortBlockRunsItsChunksAndEndsTheRotationOnTime) {
    VoiceTwins twins;
    twins.apply([](VoiceRig& rig) {
        for (int v = 0; v < 8; ++v) startSine(rig, v, testkit::kOwnRate + 1000 * v, 32 + 4 * v);
    });
    twins.render(5);
    const int32_t z = twins.block().generator().group(0).slot[3];
    EXPECT_EQ(twins.render(13), 13);
    EXPECT_EQ(twins.block().generator().blockLanes(0)[3], -1);
    EXPECT_EQ(twins.block().generator().group(0).slot[3], (z + 13) & 7);
    twins.expectSame();
    for (int n : {1, 7, 8, 9, 255, 256}) {
        twins.render(n);
        twins.expectSame();
    }
}

TEST(BlockRenderer, ALaneWhosePitchReachesZeroIsHandedOver) {
    VoiceTwins twins;
    twins.apply([](VoiceRig& rig) {
        startSine(rig, 0, testkit::kOwnRate);
        startSine(rig, 1, testkit::kOwnRate);
    });
    twins.render(64);
    twins.expectSame();
    twins.apply([](VoiceRig& rig) {
        rig.generator().setRamp(0, kPitch, makeRampRate(0x0FFF));  // fast exponential fall
        rig.generator().setTarget(0, kPitch, 0);
    });
    bool handedOver = false;
    for (int block = 0; block < 8 && !handedOver; ++block) {
        twins.render(256);
        twins.expectSame();
        handedOver = twins.block().generator().group(0).increment[0] == 0;
    }
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(twins.block().generator().blockLanes(0)[0], 0);
    EXPECT_EQ(twins.block().generator().blockLanes(0)[1], -1);
}

TEST(BlockRenderer, AnEnvelopeEndCutsTheBlockAtItsSample) {
    // A linear envelope segment at rate shift 2 whose one step reaches its target: it ends on a gate time.
    const auto start = [](VoiceRig& rig) {
        startSine(rig, 2, testkit::kOwnRate);
        RampRate rate = makeRampRate(0x6FFF);
        rate.notifyAtEnd = 1;
        rig.generator().setRamp(2, kEnvelope, rate);
        rig.generator().setTarget(2, kEnvelope, 0x10100);
    };
    VoiceRig reference;
    reference.generator().setForcePerSample(true);
    start(reference);
    while (!reference.generator().isSegmentDone(2)) reference.play(1, 0, 1);
    const uint32_t ending = reference.generator().sampleTime() - 1;
    ASSERT_GT(ending, 40u);

    VoiceTwins twins;
    twins.apply(start);
    twins.render(static_cast<int>(ending - 40), false);
    EXPECT_EQ(twins.render(256), 41);
    twins.expectSame();
    EXPECT_TRUE(twins.block().generator().isSegmentDone(2));
    // An event already set raises none again.
    EXPECT_EQ(twins.render(256), 256);

    VoiceRig direct;
    start(direct);
    direct.play(static_cast<int>(ending - 40));
    EXPECT_EQ(direct.generator().renderGroup(0, 256, 0), 40);
}

}  // namespace
}  // namespace gs88
