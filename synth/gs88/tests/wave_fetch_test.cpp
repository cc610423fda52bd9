#include "synth/gs88/voice/wave_fetch.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "synth/gs88/tests/kit/voice_rig.hpp"
#include "synth/gs88/tests/kit/voice_twins.hpp"

namespace gs88 {
namespace {

using testkit::loopingStart;
using testkit::PlacedWave;
using testkit::VoiceRig;
using testkit::VoiceTwins;

TEST(WaveFetch, DamagedExponentsAndSamplesPastTheImageReadAsNothing) {
    testkit::WaveRomBuilder waves(1);
    for (uint32_t p = 40000; p < 40064; ++p) waves.setDelta(0, p, 5);
    waves.setExponent(0, 40000, 10);
    const std::vector<uint8_t>& image = waves.image();
    EXPECT_EQ(readWaveSample(image.data(), image.size(), 0, 40000).delta, 5);
    EXPECT_EQ(readWaveSample(image.data(), image.size(), 0, 40000).exponent, 10);
    for (uint8_t nibble = 11; nibble < 16; ++nibble) {
        waves.setExponent(0, 40000, nibble);
        EXPECT_EQ(readWaveSample(image.data(), image.size(), 0, 40000).delta, 0);
        EXPECT_EQ(readWaveSample(image.data(), image.size(), 0, 40000).exponent, 0);
    }
    EXPECT_EQ(readWaveSample(image.data(), image.size(), 0, 0xFFFFF).delta, 0);
    EXPECT_EQ(readWaveSample(image.data(), image.size(), 1048576, 0).delta, 0);     // a bank past the end
    EXPECT_EQ(readWaveSample(image.data(), image.size(), 0, 0xFFFFFFFF).delta, 0);  // reverse play past 0
}

TEST(WaveFetch, AVoiceHoldsItsLevelWhereTheWaveIsDamagedOrEnds) {
    for (bool perSample : {false, true}) {
        SCOPED_TRACE(perSample);
        VoiceRig rig(1);
        // Deltas of +1 up to the bank's last sample, then the image ends; a group with a damaged exponent before.
        for (uint32_t p = 0xFFF00; p <= 0xFFFFF; ++p) {
            rig.waves().setDelta(0, p, 1);
            rig.waves().setExponent(0, p, 0);
        }
        rig.waves().setExponent(0, 0xFFF00, 12);
        rig.generator().setForcePerSample(perSample);
        VoiceStartParameters start = loopingStart(PlacedWave{0xFFF00, 0x8000, 0, 0}, testkit::kOwnRate);
        start.loopStart = start.loopEnd = 0x8000;  // never reached
        rig.generator().startVoice(0, start);
        rig.play(1000);
        // 256 deltas of the bank's end minus the 16 of the damaged group.
        EXPECT_EQ(rig.generator().group(0).accumulator[0], 240);
        EXPECT_FALSE(rig.generator().hasWaveEnded(0));
    }
}

TEST(WaveFetch, ForwardLoopEndsOnceAndGoesOnAtItsStart) {
    VoiceRig rig;
    const PlacedWave wave = rig.waves().placeWave(0, 40000, testkit::sineValues(64, 1000, 1));
    rig.generator().startVoice(0, loopingStart(wave, testkit::kOwnRate));
    std::vector<std::array<int32_t, kMixRows>> cells(256);
    // Three fetches at sample 0, one per sample from sample 3: sample 63 fetches the loop end (the wave's 64th
    // sample), and the block ends after it.
    EXPECT_EQ(rig.generator().render(cells.data(), 256, true), 64);
    EXPECT_TRUE(rig.generator().hasWaveEnded(0));
    EXPECT_EQ(rig.generator().voice(0).position, wave.start);
    for (int block = 0; block < 4; ++block) EXPECT_EQ(rig.generator().render(cells.data(), 256, true), 256);
}

TEST(WaveFetch, AlternatingLoopTurnsOnBothEndSamplesAndStillAddsItsDeltas) {
    VoiceRig rig;
    const uint32_t start = 40000;
    const int8_t deltas[4] = {1, 2, 4, 8};
    for (uint32_t i = 0; i < 4; ++i) {
        rig.waves().setDelta(0, start + i, deltas[i]);
        rig.waves().setExponent(0, start + i, 0);
    }
    VoiceStartParameters p = loopingStart(PlacedWave{start, start + 3, 0, 0}, testkit::kOwnRate);
    p.alternateLoop = 1;
    rig.generator().startVoice(0, p);
    rig.play(3, 0, 1);
    std::vector<int32_t> added;
    int32_t last = rig.generator().group(0).accumulator[0];
    for (int s = 0; s < 16; ++s) {
        rig.play(1, 0, 1);
        added.push_back(rig.generator().group(0).accumulator[0] - last);
        last = rig.generator().group(0).accumulator[0];
    }
    const std::vector<int32_t> expected{1, 2, 4, 8, 8, 4, 2, 1, 1, 2, 4, 8, 8, 4, 2, 1};
    EXPECT_EQ(added, expected);
}

TEST(WaveFetch, InterpolationOfAnAccumulatorAlone) {
    for (const auto& w : interpolationWeights()) {
        EXPECT_EQ(interpolateWave(0x20000, 0, 0, 0, 3, 7, 10, w[0], w[1], w[2], 0), -0x10000);
        EXPECT_EQ(interpolateWave(0x1FFFF, 0, 0, 0, 0, 0, 0, w[0], w[1], w[2], 0), 0xFFFF);
        EXPECT_EQ(interpolateWave(0x1FFFF, 0, 0, 0, 0, 0, 0, w[0], w[1], w[2], 3), 0x7FFFC);
    }
    // Row 0 lies on x1, row 64 half-way between x1 and x2: a ramp of deltas 400 from 0 reads 400 and 600.
    const auto& rows = interpolationWeights();
    EXPECT_NEAR(interpolateWave(0, 400, 400, 400, 0, 0, 0, rows[0][0], rows[0][1], rows[0][2], 3) / 4.0, 400, 2);
    EXPECT_NEAR(interpolateWave(0, 400, 400, 400, 0, 0, 0, rows[64][0], rows[64][1], rows[64][2], 3) / 4.0, 600, 2);
}

TEST(WaveFetch, ALaneWithoutAdvancesInterpolatesFromItsFirstRecord) {
    VoiceRig block;
    VoiceRig reference;
    reference.generator().setForcePerSample(true);
    for (VoiceRig* rig : {&block, &reference}) {
        const PlacedWave wave = rig->waves().placeWave(0, 40000, testkit::sineValues(64, 20000, 1));
        rig->generator().startVoice(0, loopingStart(wave, 5u << 14));  // increment 64: 256 samples < 1 advance
        rig->play(8, 0, 8);
    }
    const int32_t acc = block.generator().group(0).accumulator[0];
    const std::vector<int32_t> a = block.play(256);
    const std::vector<int32_t> b = reference.play(256);
    EXPECT_EQ(block.generator().blockLanes(0)[0], -1);
    EXPECT_EQ(block.generator().group(0).accumulator[0], acc);
    EXPECT_EQ(a, b);
    EXPECT_EQ(block.generator().group(0).waveSample[0], reference.generator().group(0).waveSample[0]);
}

// Lane j's sine, of period first + step x j, placed at 40000 + 4096 j in both twins' images: as many whole periods as
// fit in 700 samples, and `extra` more.
std::array<PlacedWave, kLanes> placeLaneSines(VoiceTwins& twins, double first, double step, double amplitude,
                                              int extra) {
    std::array<PlacedWave, kLanes> waves{};
    twins.apply([&](VoiceRig& rig) {
        for (int j = 0; j < kLanes; ++j) {
            const double period = first + step * j;
            const auto at = 40000 + 4096 * static_cast<uint32_t>(j);
            waves[j] = rig.waves().placeWave(
                1, at, testkit::sineValues(period, amplitude, static_cast<int>(700 / period) + extra));
        }
    });
    return waves;
}

// The lanes of a group going round short recorded loops, read in place block after block, against the per-sample
// path: loops at both ends of the recorded lengths, one to four advances per sample, steep waves whose exponents
// leave finishing shifts, and one lane on a long loop among them (read from its own rows, so the group reads both).
TEST(WaveFetch, AGroupGoingRoundShortLoopsAgreesWithThePerSamplePath) {
    struct Case {
        const char* name;
        std::array<uint32_t, kLanes> length;  // 0: the whole wave, a long loop
        double amplitude;
        double period;     // of lane 0; lane j's is j samples longer
        uint32_t octaves;  // pitch above the wave's own rate: 16384 an octave, 32767 four advances
    };
    const Case cases[] = {
        {"short loops, one advance", {16, 17, 40, 64, 100, 200, 255, 256}, 2000, 23, 0},
        {"short loops, two advances", {256, 16, 33, 64, 129, 31, 250, 18}, 30000, 17, 16384},
        {"short loops, four advances, finishing shifts", {48, 64, 96, 128, 160, 192, 224, 256}, 120000, 6, 32767},
        {"one long loop among them", {16, 0, 40, 64, 100, 200, 255, 256}, 100000, 9, 25965},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceTwins twins(2, 8);
        const std::array<PlacedWave, kLanes> waves = placeLaneSines(twins, c.period, 1, c.amplitude, 1);
        for (int j = 0; j < kLanes; ++j) {
            VoiceStartParameters p = loopingStart(waves[j], testkit::kOwnRate + c.octaves - 20 * j, 1);
            if (c.length[j] != 0) {
                p.loopStart = waves[j].start + 100 + 3 * static_cast<uint32_t>(j);
                p.loopEnd = p.loopStart + c.length[j] - 1;
            }
            twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(j, p); });
        }
        for (int block = 0; block < 60; ++block) {
            twins.render(block % 7 == 0 ? 64 : 29 + block % 5 * 9);
            twins.expectSame();
            if (testing::Test::HasFailure()) return;
        }
    }
}

// Lanes read in place keep where the next block places them; every other write of a lane's wave state must make the
// block find its placing again. Eight lanes go round short loops for a while, then one write of each kind, then more
// blocks, all against the per-sample path.
TEST(WaveFetch, LanesReadInPlaceAgreeWithThePerSamplePathAfterEveryOtherWriteOfTheirState) {
    struct Case {
        const char* name;
        std::function<void(VoiceTwins&, const std::array<PlacedWave, kLanes>&)> write;
    };
    const auto shortLoop = [](const PlacedWave& wave, int j, uint32_t length) {
        VoiceStartParameters p = loopingStart(wave, testkit::kOwnRate + 16384 - 700 * j, 1);
        p.loopStart = wave.start + 60 + 5 * static_cast<uint32_t>(j);
        p.loopEnd = p.loopStart + length - 1;
        return p;
    };
    const Case cases[] = {
        {"a voice started again from before its loop",
         [&](VoiceTwins& twins, const auto& waves) {
             twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(3, shortLoop(waves[3], 3, 40)); });
         }},
        {"a voice started inside another short loop",
         [&](VoiceTwins& twins, const auto& waves) {
             VoiceStartParameters p = shortLoop(waves[6], 5, 90);
             p.startPosition = p.loopStart + 7;
             twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(5, p); });
         }},
        {"blocks stepped per sample",
         [](VoiceTwins& twins, const auto&) {
             twins.block().generator().setForcePerSample(true);
             for (int block = 0; block < 3; ++block) twins.render(37);
             twins.block().generator().setForcePerSample(false);
         }},
        {"a block undone where another lane's wave ends and rendered again to it",
         [](VoiceTwins& twins, const auto& waves) {
             // A long loop, never recorded, started just before its end: its first pass cuts the group's block.
             VoiceStartParameters p = loopingStart(waves[7], testkit::kOwnRate, 1);
             p.startPosition = p.loopEnd - 20;
             twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(7, p); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceTwins twins(2, 8);
        const std::array<PlacedWave, kLanes> waves = placeLaneSines(twins, 11, 3, 9000, 0);
        for (int j = 0; j < kLanes; ++j) {
            const VoiceStartParameters p = shortLoop(waves[j], j, 16 + 30 * static_cast<uint32_t>(j));
            twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(j, p); });
        }
        for (int block = 0; block < 40; ++block) {
            if (block == 12) c.write(twins, waves);
            twins.render(block % 3 == 0 ? 48 : 29 + block % 4 * 7);
            twins.expectSame();
            if (testing::Test::HasFailure()) return;
        }
    }
}

// A voice started again on the loop its record rows hold takes them as they stand; on any other loop, or after the
// image was written and set again, it records afresh. Eight lanes go round short loops, are started again (each case
// a different relation to the loop they played), and go on, all against the per-sample path.
TEST(WaveFetch, AVoiceStartedAgainReadsTheRecordOfTheLoopItNowPlays) {
    struct Case {
        const char* name;
        uint32_t bank;         // of the new start
        uint32_t loopShift;    // the new loop's start past the old one's
        uint32_t lengthShift;  // and its length past the old one's
        bool rewrite;          // the image's samples written and the image set again before the starts
    };
    const Case cases[] = {
        {"the same loop", 1, 0, 0, false},
        {"the same start, longer", 1, 0, 5, false},
        {"a later start, as long", 1, 9, 0, false},
        {"the same loop in another bank", 0, 0, 0, false},
        {"the same loop of an image written again", 1, 0, 0, true},
    };
    const auto shortLoop = [](const PlacedWave& wave, int j, uint32_t bank, uint32_t shift, uint32_t length) {
        VoiceStartParameters p = loopingStart(wave, testkit::kOwnRate + 16384 - 700 * j, static_cast<uint8_t>(bank));
        p.loopStart = wave.start + 60 + 5 * static_cast<uint32_t>(j) + shift;
        p.loopEnd = p.loopStart + length - 1;
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceTwins twins(2, 8);
        const std::array<PlacedWave, kLanes> waves = placeLaneSines(twins, 11, 3, 9000, 0);
        // Bank 0 holds other sines at the same places.
        twins.apply([&](VoiceRig& rig) {
            for (int j = 0; j < kLanes; ++j) rig.waves().placeWave(0, waves[j].start, testkit::sineValues(7, 5000, 90));
        });
        const auto length = [](int j) { return 16 + 30 * static_cast<uint32_t>(j); };
        for (int j = 0; j < kLanes; ++j) {
            const VoiceStartParameters p = shortLoop(waves[j], j, 1, 0, length(j));
            twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(j, p); });
        }
        for (int block = 0; block < 30; ++block) {
            if (block == 12) {
                if (c.rewrite) {
                    twins.apply([&](VoiceRig& rig) {
                        for (int j = 0; j < kLanes; ++j) {
                            for (uint32_t k = 0; k < 300; ++k) rig.waves().setDelta(1, waves[j].start + k, 3);
                        }
                        rig.attachWaves();
                    });
                }
                for (int j = 0; j < kLanes; ++j) {
                    const VoiceStartParameters p =
                        shortLoop(waves[j], j, c.bank, c.loopShift, length(j) + c.lengthShift);
                    twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(j, p); });
                }
            }
            twins.render(block % 3 == 0 ? 48 : 29 + block % 4 * 7);
            twins.expectSame();
            if (testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace gs88
