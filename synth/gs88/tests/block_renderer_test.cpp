// The eight-lane block path against the per-sample step, and its cut index.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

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

struct HeldAmplitudeCase {
    const char* name;
    bool cutoffMoves;   // the coefficients move with the pitch
    int smoothingLane;  // a lane whose amplitude is still on its way to its target (-1: none)
    int envelopeLane;   // a lane whose envelope keeps moving (-1: none)
    bool loud;          // full level and resonant filters: outputs reach the 24-bit limits
};

// Blocks whose pitches move while the amplitudes stand, and their neighbours where one lane's amplitude or
// envelope still moves.
TEST(BlockRenderer, AmplitudesStandingUnderMovingPitchesMatchThePerSamplePath) {
    const HeldAmplitudeCase cases[] = {
        {"pitch moving, amplitudes settled", false, -1, -1, false},
        {"pitch and cutoff moving", true, -1, -1, false},
        {"one amplitude still smoothing", false, 3, -1, false},
        {"one envelope moving", false, -1, 5, false},
        {"loud, pitch moving", false, -1, -1, true},
        {"loud, pitch and cutoff moving", true, -1, -1, true},
    };
    for (const HeldAmplitudeCase& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceTwins twins;
        twins.apply([&](VoiceRig& rig) {
            for (int v = 0; v < 16; ++v) {
                const PlacedWave wave =
                    rig.waves().placeWave(0, 40000 + 512 * static_cast<uint32_t>(v),
                                          testkit::sineValues(32 + 4 * v, c.loud ? 120000 : 20000, 1));
                VoiceStartParameters p = loopingStart(wave, testkit::kOwnRate + 1500 * static_cast<uint32_t>(v));
                p.filterMode = static_cast<uint8_t>(v % 4);
                p.cutoff = {0x30000, 0x30000, makeRampRate(0x4100)};
                p.damping = {c.loud ? 0x4000u : 0x40000u, c.loud ? 0x4000u : 0x40000u, makeRampRate(0x0260)};
                if (c.loud) {
                    // ((0x3FFFF >> 4) x (0x20000 >> 3)) >> 8, the amplitude target the envelope steps keep.
                    p.level = {0x3FFFF, 0x3FFFF, makeRampRate(0x02A7)};
                    p.envelope = {0x20000, 0x20000, makeRampRate(0x0FFF)};
                    p.amplitudeTarget = 0xFFFC0;
                    p.initialAmplitude = 0xFFFC;
                }
                if (v == c.smoothingLane) p.initialAmplitude = 0x200;
                p.send = {400 | (uint32_t(v % 4) << 16), 0, 0, 0};
                p.waveEndIsEvent = 0;  // blocks run whole
                rig.generator().startVoice(v, p);
            }
        });
        // Past the start stages and the envelopes' first steps, the smoothing lane still far from its target.
        for (int n : {8, 8}) {
            twins.render(n);
            twins.expectSame();
        }
        twins.apply([&](VoiceRig& rig) {
            for (int v = 0; v < 16; ++v) {
                rig.generator().setTarget(v, kPitch, testkit::kOwnRate + 9000 - 700 * static_cast<uint32_t>(v));
                if (c.cutoffMoves) rig.generator().setTarget(v, kCutoff, 0x36000);
            }
            if (c.envelopeLane >= 0) {
                rig.generator().setRamp(c.envelopeLane, kEnvelope, makeRampRate(0x0008));
                rig.generator().setTarget(c.envelopeLane, kEnvelope, 0x3C000);
            }
        });
        int limited = 0;
        for (int n : {64, 1, 7, 256, 33, 256}) {
            const int rendered = twins.render(n);
            twins.expectSame();
            for (int32_t m : twins.block().generator().blockLanes(0)) EXPECT_EQ(m, -1);
            for (int v = 0; v < 16; ++v) {
                const int32_t* out = twins.block().generator().voiceOutput(v);
                limited += static_cast<int>(std::count_if(out + 1, out + rendered + 1,
                                                          [](int32_t x) { return x == 0x7FFFFF || x == -0x800000; }));
            }
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_EQ(limited > 0, c.loud);
    }
}

// Random deltas over bank 1 from sample 40000, and a random exponent nibble (damaged ones, above 10, included) for
// every 16-sample group, so that runs change exponent and loops turn at any offset.
void fillRandomWave(VoiceRig& rig, uint32_t seed) {
    std::mt19937 random(seed);
    for (uint32_t p = 40000; p < 48000; ++p) rig.waves().setDelta(1, p, static_cast<int8_t>(random()));
    for (uint32_t p = 40000; p < 48000; p += 16) rig.waves().setExponent(1, p, static_cast<uint8_t>(random() % 16));
    for (uint32_t p = testkit::kWaveBankSize - 40; p < testkit::kWaveBankSize; ++p) {
        rig.waves().setDelta(1, p, static_cast<int8_t>(random()));
    }
}

// The four ways through a loop of `length` samples from sample s0: forward, forward alternating, backward to the
// loop end (below the start), backward alternating from the middle.
VoiceStartParameters loopThrough(uint32_t s0, uint32_t length, int way, uint32_t pitch) {
    VoiceStartParameters p = loopingStart({s0, s0 + length, 0x1234, 0}, pitch, 1);
    p.alternateLoop = way == 1 || way == 3;
    p.reverse = way >= 2;
    if (way == 2) {
        p.startPosition = s0 + length;
        p.loopStart = s0 + length;
        p.loopEnd = s0;
    }
    if (way == 3) p.startPosition = s0 + length / 2;
    return p;
}

TEST(BlockRenderer, LoopsTurningAndEndingAtEveryOffsetMatchThePerSamplePath) {
    // One to four advances per sample, and a little detune that moves each lane's turns to other samples.
    const uint32_t octaves[] = {0, 16384, 25965, 32768};
    for (uint32_t length : {1u, 2u, 3u, 5u, 13u, 14u, 15u, 16u, 17u, 31u, 33u, 64u, 255u, 256u, 700u}) {
        SCOPED_TRACE(testing::Message() << "loop of " << length);
        VoiceTwins twins;
        twins.apply([&](VoiceRig& rig) {
            fillRandomWave(rig, length);
            for (int v = 0; v < 24; ++v) {
                if (v % 8 == 5) continue;  // an idle lane among the block lanes
                const uint32_t pitch =
                    v % 8 == 6 ? 0 : testkit::kOwnRate + octaves[v % 4] - 7 * static_cast<uint32_t>(v);
                VoiceStartParameters p =
                    loopThrough(40000 + 301 * static_cast<uint32_t>(v), length, (v / 4) % 4, pitch);
                if (v == 23)
                    p = loopThrough(testkit::kWaveBankSize - 37, 30, 0, testkit::kOwnRate + 16384);  // the image end
                p.waveShift = static_cast<uint8_t>(v % 4);
                p.filterMode = static_cast<uint8_t>(v % 4);
                p.cutoff = {0x34000, 0x38000, makeRampRate(0x0400)};
                p.damping = {0x40000, 0x10000, makeRampRate(0x0260)};
                if (v % 3 == 0) {
                    // An envelope segment that reports its end inside the first blocks.
                    p.envelope = {0x10000, 0x8000 + 0x400 * static_cast<uint32_t>(v), makeRampRate(0x4300)};
                    p.envelope.rate.notifyAtEnd = 1;
                }
                p.send = {300 | (uint32_t(v % 5) << 16), 0, 0, 0};
                rig.generator().startVoice(v, p);
            }
        });
        int block = 0;
        // Blocks of 67 to 70 samples end the list: a short loop's rows are read in place where four rows a sample from
        // the lane's first stay inside the loop's record, which such blocks reach on some rows of the loop only.
        for (int n : {13, 64, 255, 256, 100, 7, 256, 1, 2, 256, 3, 256, 1, 64, 68, 69, 70, 67, 68, 70}) {
            SCOPED_TRACE(testing::Message() << "block " << block++ << " of " << n);
            if (block == 6) twins.apply([](VoiceRig& rig) { rig.generator().stopVoice(9); });
            if (block == 9) {
                // Forward loops started again on other samples of the same voices, one of them on the same loop.
                twins.apply([&](VoiceRig& rig) {
                    for (int v : {0, 4, 16}) {
                        const uint32_t s0 = 40000 + 301 * static_cast<uint32_t>(v) + (v == 16 ? 0 : 37);
                        rig.generator().startVoice(v, loopThrough(s0, length, 0, testkit::kOwnRate + 16384));
                    }
                });
            }
            twins.render(n);
            twins.expectSame();
            if (testing::Test::HasFailure()) return;
        }
    }
}

// A voice started among running lanes: its start stages on the per-sample path, then the block path for the rest of
// the block where the block is long enough.
enum class Twist { none, pitchToZero, waveEndSoon };

struct JoiningCase {
    const char* name;
    std::array<int, 3> stageAtBlock;  // lanes 2, 5, 6: the start stage each has reached at the block (-1: not started)
    int block;
    bool joins;   // lane 2 on the block path in that block
    Twist twist;  // of lane 2: its pitch falls to 0 soon after its start (handed over after joining), or its wave
                  // reaches the loop end a few samples after it joins (the block is cut there)
};

TEST(BlockRenderer, AVoiceInItsStartStagesJoinsTheBlockPathAfterThem) {
    const JoiningCase cases[] = {
        {"stage 0, joining on sample 3", {0, -1, -1}, 64, true, Twist::none},
        {"stage 1, joining on sample 2", {1, -1, -1}, 40, true, Twist::none},
        {"stage 2, joining on sample 1", {2, -1, -1}, 9, true, Twist::none},
        {"a block no longer than the start stages", {0, -1, -1}, 3, false, Twist::none},
        {"one block sample after the start stages", {0, -1, -1}, 4, true, Twist::none},
        {"three lanes joining on samples 3, 2 and 1", {0, 1, 2}, 77, true, Twist::none},
        {"three lanes joining in a short block", {0, 1, 2}, 5, true, Twist::none},
        {"handed over after joining", {0, 1, -1}, 256, false, Twist::pitchToZero},
        {"a wave end soon after joining", {0, 2, -1}, 200, true, Twist::waveEndSoon},
    };
    for (const JoiningCase& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceTwins twins;
        const int joiningLanes[] = {2, 5, 6};
        const auto start = [&](VoiceRig& rig, int lane) {
            const PlacedWave wave = rig.waves().placeWave(0, 60000 + 512 * static_cast<uint32_t>(lane),
                                                          testkit::sineValues(40 + 4 * lane, 20000, 1));
            VoiceStartParameters p = loopingStart(wave, testkit::kOwnRate + 3000 * static_cast<uint32_t>(lane));
            p.envelope = {0x8000, 0x30000, makeRampRate(0x0500)};
            p.envelope.rate.notifyAtEnd = 1;
            p.cutoff = {0x30000, 0x36000, makeRampRate(0x0400)};
            p.filterMode = static_cast<uint8_t>(lane % 4);
            p.level = {0x30000, 0x20000, makeRampRate(0x0400)};
            p.amplitudeTarget = 0x30000;
            p.initialAmplitude = 0x100;
            p.send = {300 | (uint32_t(lane) << 16), 0, 0, 0};
            p.waveEndIsEvent = c.twist == Twist::waveEndSoon && lane == 2 ? 1 : 0;
            if (lane != 2) return rig.generator().startVoice(lane, p);
            if (c.twist == Twist::pitchToZero) p.pitch = {100, 0, makeRampRate(0x0FFF)};
            if (c.twist == Twist::waveEndSoon) p.startPosition = p.loopEnd - 8;
            rig.generator().startVoice(lane, p);
        };
        twins.apply([&](VoiceRig& rig) {
            // The running lanes' pitch moves, so the rotation takes steps in every position.
            for (int v = 0; v < 8; ++v) {
                startSine(rig, v, testkit::kOwnRate + 2000 * static_cast<uint32_t>(v), 32 + 4 * v);
                rig.generator().setTarget(v, kPitch, testkit::kOwnRate + 9000);
            }
        });
        // Past every running lane's first wave end, which cuts a block.
        for (int rendered = 0; rendered < 300;) rendered += twins.render(256);
        twins.expectSame();
        // The lanes that are to reach a later stage start earlier, rendered a sample at a time.
        for (int stage = 2; stage >= 0; --stage) {
            for (int k = 0; k < 3; ++k) {
                if (c.stageAtBlock[k] != stage) continue;
                twins.apply([&](VoiceRig& rig) { start(rig, joiningLanes[k]); });
            }
            if (stage > 0) twins.render(1);
        }
        twins.expectSame();
        for (int k = 0; k < 3; ++k) {
            if (c.stageAtBlock[k] < 0) continue;
            EXPECT_EQ(twins.block().generator().voice(joiningLanes[k]).startStage, c.stageAtBlock[k]);
        }
        // The running lanes are past their first wave ends: only lane 2's, where it is an event, cuts the block, and
        // after 100 samples the joined lanes' envelope ends.
        const int rendered = twins.render(c.block);
        twins.expectSame();
        EXPECT_EQ(twins.block().generator().blockLanes(0)[2], c.joins ? -1 : 0);
        if (c.twist == Twist::waveEndSoon) {
            EXPECT_LT(rendered, 16);
            EXPECT_GT(rendered, 3);
        } else if (c.block <= 100) {
            EXPECT_EQ(rendered, c.block);
        } else {
            EXPECT_GT(rendered, 100);  // cut by the joined lanes' envelope ends
        }
        if (c.twist == Twist::pitchToZero) {
            EXPECT_EQ(twins.block().generator().group(0).increment[2], 0);
        }
        for (int n : {1, 30, 256, 17}) {
            twins.render(n);
            twins.expectSame();
            if (testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace gs88
