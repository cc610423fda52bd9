// Property: on random wave banks, start records and operations, the block path and the per-sample path give the
// same voices, outputs and mix after every block, hand-overs and re-renders included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "synth/gs88/tests/kit/voice_twins.hpp"

namespace gs88 {
namespace {

using testkit::VoiceRig;
using testkit::VoiceTwins;

class Scenario {
public:
    explicit Scenario(uint32_t seed) : random_(seed) {}

    uint32_t bits(int n) { return static_cast<uint32_t>(random_()) & ((1u << n) - 1); }
    bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

    // Bank 0 of any content; bank 1 sines; the rest of the image (voices may name banks past it) absent.
    void fillWaves(VoiceRig& rig, uint32_t seed) {
        std::mt19937 bytes(seed);
        std::vector<uint8_t>& image = rig.waves().image();
        for (size_t i = 0; i < testkit::kWaveBankSize; ++i) image[i] = static_cast<uint8_t>(bytes());
        for (uint32_t w = 0; w < 8; ++w) {
            rig.waves().placeWave(1, 40000 + 4096 * w, testkit::sineValues(16 + 40 * w, 30000, 4));
        }
    }

    uint16_t rateWord() {
        const uint32_t mode = below(4);  // 3 runs as the decay mode
        return static_cast<uint16_t>((mode << 14) | (bits(2) << 12) | (chance(20) ? bits(4) : bits(12)));
    }

    RampedStart ramped(uint32_t range) {
        RampedStart r{};
        r.value = below(range);
        r.target = chance(30) ? r.value : below(range);
        r.rate = makeRampRate(rateWord());
        r.rate.hold = chance(10) ? 1 : 0;
        return r;
    }

    uint32_t pitch() {
        if (chance(10)) return 0;
        return (11u << 14) + below(5u << 14);
    }

    VoiceStartParameters start() {
        VoiceStartParameters p{};
        const bool wild = chance(25);
        p.bankHigh = wild ? static_cast<uint8_t>(below(8)) : 0;
        p.bankLow = wild ? static_cast<uint8_t>(below(4)) : 1;
        const uint32_t base = 40000 + 4096 * below(8);
        p.startPosition = wild ? bits(20) : base + below(64);
        p.loopStart = wild ? bits(20) : base + below(200);
        p.loopEnd = chance(10) ? p.loopStart : (wild ? bits(20) : p.loopStart + below(400));
        p.reverse = chance(20) ? 1 : 0;
        p.alternateLoop = chance(30) ? 1 : 0;
        p.initialAccumulator = bits(18);
        p.waveShift = static_cast<uint8_t>(bits(2));
        p.filterMode = static_cast<uint8_t>(bits(2));
        p.additiveLevel = chance(20) ? 1 : 0;
        p.pitch = {pitch(), pitch(), makeRampRate(rateWord())};
        p.cutoff = ramped(0x40000);
        p.damping = ramped(0x100000);
        p.envelope = ramped(0x40000);
        p.envelope.rate.notifyAtEnd = chance(50) ? 1 : 0;
        p.level = ramped(0x40000);
        p.amplitudeTarget = bits(20);
        p.initialAmplitude = static_cast<uint16_t>(bits(16));
        for (auto& s : p.send) s = bits(10) | (bits(6) << 16);
        return p;
    }

    // One random operation, recorded so that both twins receive it.
    std::function<void(VoiceRig&)> operation(int voices) {
        const int v = static_cast<int>(below(static_cast<uint32_t>(voices)));
        const int control = static_cast<int>(below(5));
        switch (below(8)) {
            case 0: {
                const VoiceStartParameters p = start();
                return [=](VoiceRig& rig) { rig.generator().startVoice(v, p); };
            }
            case 1: {
                RampRate r = makeRampRate(rateWord());
                r.notifyAtEnd = chance(50) ? 1 : 0;
                return [=](VoiceRig& rig) { rig.generator().setRamp(v, control, r); };
            }
            case 2:
            case 3: {
                const uint32_t target = control == kPitch ? pitch() : bits(18);
                return [=](VoiceRig& rig) { rig.generator().setTarget(v, control, target); };
            }
            case 4: {
                const bool hold = chance(50);
                return [=](VoiceRig& rig) { rig.generator().setHold(v, control, hold); };
            }
            case 5: {
                const uint32_t word = bits(10) | (bits(6) << 16);
                const int send = static_cast<int>(below(4));
                return [=](VoiceRig& rig) { rig.generator().setSend(v, send, word); };
            }
            case 6:
                return [=](VoiceRig& rig) { rig.generator().stopVoice(v); };
            default: {
                // The control layer's ordinary ending: the pitch falls to 0.
                return [=](VoiceRig& rig) { rig.generator().setTarget(v, kPitch, 0); };
            }
        }
    }

private:
    std::mt19937 random_;
};

using Apply = std::function<void(const std::function<void(VoiceRig&)>&)>;

// The scenario's waves, then a start on about two voices in three, given alike to every rig through apply.
void startVoices(Scenario& scenario, uint32_t seed, int voices, const Apply& apply) {
    apply([&](VoiceRig& rig) { scenario.fillWaves(rig, seed); });
    for (int v = 0; v < voices; v += 1 + static_cast<int>(scenario.below(2))) {
        const VoiceStartParameters p = scenario.start();
        apply([&](VoiceRig& rig) { rig.generator().startVoice(v, p); });
    }
}

// Whether voice v runs through its wave: active, awake, started and with an increment.
bool runsThroughWave(const VoiceGenerator& g, int v) {
    const VoiceSlot& voice = g.voice(v);
    return voice.active && !voice.asleep && voice.startStage >= 3 && g.group(v / kLanes).increment[v % kLanes] != 0;
}

// The running slots the generator keeps for its block path against the fields of each voice they stand for.
void expectRunningSlotsKept(const VoiceGenerator& g) {
    for (int group = 0; group < g.voiceCount() / kLanes; ++group) {
        uint8_t lanes = 0;
        for (int j = 0; j < kLanes; ++j) {
            const VoiceSlot& voice = g.voice(group * kLanes + j);
            if (voice.active && !voice.asleep && voice.startStage >= 3) lanes |= static_cast<uint8_t>(1u << j);
        }
        EXPECT_EQ(g.runningSlots(group), lanes) << "group " << group;
    }
}

TEST(VoiceEquivalence, BlockAndPerSamplePathsAgreeOnRandomVoices) {
    int blockLaneBlocks = 0;
    int cutBlocks = 0;
    int handOvers = 0;
    // The block path's control loop as the machine runs it, then on the baseline vectors.
    for (uint32_t run = 0; run < 12; ++run) {
        const uint32_t seed = 1 + run % 6;
        const bool baseline = run >= 6;
        SCOPED_TRACE(testing::Message() << "seed " << seed << (baseline ? ", baseline vectors" : ""));
        Scenario scenario(seed);
        const int voices = seed % 2 ? 24 : 64;
        VoiceTwins twins(2, voices);
        twins.block().generator().setBaselineVectors(baseline);
        startVoices(scenario, seed, voices, [&](const std::function<void(VoiceRig&)>& action) { twins.apply(action); });
        for (int round = 0; round < 160; ++round) {
            const int operations = static_cast<int>(scenario.below(6));
            for (int i = 0; i < operations; ++i) twins.apply(scenario.operation(voices));
            if (round == 100) twins.apply([](VoiceRig& rig) { rig.generator().setEventStepping(false); });
            if (round == 120) twins.apply([](VoiceRig& rig) { rig.generator().setEventStepping(true); });
            const int length = 1 + static_cast<int>(scenario.below(300));
            std::array<bool, kVoiceCount> moving{};
            const VoiceGenerator& block = twins.block().generator();
            expectRunningSlotsKept(block);
            for (int v = 0; v < voices; ++v) moving[v] = runsThroughWave(block, v);
            if (twins.render(length, !scenario.chance(10)) < std::min(length, kBlockLength)) ++cutBlocks;
            twins.expectSame();
            expectRunningSlotsKept(block);
            expectRunningSlotsKept(twins.reference().generator());
            if (testing::Test::HasFailure()) return;
            bool anyBlockLane = false;
            for (int v = 0; v < voices; ++v) {
                const bool onBlock = block.blockLanes(v / kLanes)[v % kLanes] != 0;
                anyBlockLane = anyBlockLane || onBlock;
                if (moving[v] && !onBlock) ++handOvers;
            }
            if (anyBlockLane) ++blockLaneBlocks;
        }
    }
    // The property only means something if the scenarios reach the block path, its cuts and its hand-overs.
    EXPECT_GT(blockLaneBlocks, 400);
    EXPECT_GT(cutBlocks, 50);
    EXPECT_GT(handOvers, 20);
    std::printf("blocks with block lanes %d, cut blocks %d, hand-overs %d\n", blockLaneBlocks, cutBlocks, handOvers);
}

// The fields of every voice slot that the paths move.
void expectSameVoices(const VoiceGenerator& a, const VoiceGenerator& b) {
    for (int v = 0; v < a.voiceCount(); ++v) {
        const VoiceSlot& x = a.voice(v);
        const VoiceSlot& y = b.voice(v);
        const bool same = x.active == y.active && x.startStage == y.startStage && x.waveEnded == y.waveEnded &&
                          x.position == y.position && x.direction == y.direction && x.asleep == y.asleep &&
                          x.hasWakeTime == y.hasWakeTime && x.wakeTime == y.wakeTime && x.resync == y.resync;
        EXPECT_TRUE(same) << "voice " << v;
    }
}

// One-sample blocks take a path of their own. Over random voices and operations, renders of one sample each on
// the block path agree sample by sample with the per-sample path and with renders in longer blocks, and all three
// leave the same groups and voices at the end of every longer block.
TEST(VoiceEquivalence, OneSampleRendersAgreeWithThePerSamplePathAndWithLongerBlocks) {
    int oneSampleBlockLanes = 0;
    int stoppedLanes = 0;
    int segmentEnds = 0;
    for (uint32_t run = 0; run < 8; ++run) {
        const uint32_t seed = 11 + run % 4;
        const bool baseline = run >= 4;
        SCOPED_TRACE(testing::Message() << "seed " << seed << (baseline ? ", baseline vectors" : ""));
        Scenario scenario(seed);
        const int voices = seed % 2 ? 24 : 64;
        VoiceRig single(2, voices);
        VoiceRig perSample(2, voices);
        VoiceRig blocks(2, voices);
        perSample.generator().setForcePerSample(true);
        single.generator().setBaselineVectors(baseline);
        blocks.generator().setBaselineVectors(baseline);
        const auto apply = [&](const std::function<void(VoiceRig&)>& action) {
            action(single);
            action(perSample);
            action(blocks);
        };
        startVoices(scenario, seed, voices, apply);
        std::vector<std::array<int32_t, kMixRows>> blockCells(kBlockLength);
        std::array<int32_t, kMixRows> singleCell;
        std::array<int32_t, kMixRows> perSampleCell;
        VoiceGenerator& one = single.generator();
        for (int round = 0; round < 60; ++round) {
            const int operations = static_cast<int>(scenario.below(6));
            for (int i = 0; i < operations; ++i) apply(scenario.operation(voices));
            if (round == 40) apply([](VoiceRig& rig) { rig.generator().setEventStepping(false); });
            if (round == 50) apply([](VoiceRig& rig) { rig.generator().setEventStepping(true); });
            const int length = 2 + static_cast<int>(scenario.below(120));
            const int n = blocks.generator().render(blockCells.data(), length, true);
            for (int s = 0; s < n; ++s) {
                std::array<bool, kVoiceCount> running{};
                std::array<bool, kVoiceCount> segmentWasDone{};
                for (int v = 0; v < voices; ++v) {
                    running[v] = runsThroughWave(one, v);
                    segmentWasDone[v] = one.isSegmentDone(v);
                }
                ASSERT_EQ(one.render(&singleCell, 1, true), 1);
                ASSERT_EQ(perSample.generator().render(&perSampleCell, 1, true), 1);
                ASSERT_EQ(singleCell, perSampleCell) << "round " << round << ", sample " << s;
                ASSERT_EQ(singleCell, blockCells[s]) << "round " << round << ", sample " << s;
                expectRunningSlotsKept(one);
                for (int v = 0; v < voices; ++v) {
                    const bool onBlock = one.blockLanes(v / kLanes)[v % kLanes] != 0;
                    oneSampleBlockLanes += onBlock ? 1 : 0;
                    stoppedLanes += running[v] && !onBlock && one.group(v / kLanes).increment[v % kLanes] == 0;
                    segmentEnds += !segmentWasDone[v] && one.isSegmentDone(v);
                }
            }
            for (int g = 0; g < voices / kLanes; ++g) {
                EXPECT_EQ(std::memcmp(&one.group(g), &perSample.generator().group(g), sizeof(GroupState)), 0)
                    << "round " << round << ", group " << g;
                EXPECT_EQ(std::memcmp(&one.group(g), &blocks.generator().group(g), sizeof(GroupState)), 0)
                    << "round " << round << ", group " << g;
            }
            expectSameVoices(one, perSample.generator());
            expectSameVoices(one, blocks.generator());
            expectRunningSlotsKept(blocks.generator());
            if (testing::Test::HasFailure()) return;
        }
    }
    // The property only means something if the one-sample renders carry block lanes, stop lanes at a pitch step
    // and end envelope segments.
    EXPECT_GT(oneSampleBlockLanes, 10000);
    EXPECT_GT(stoppedLanes, 5);
    EXPECT_GT(segmentEnds, 20);
    std::printf("one-sample block lanes %d, stopped lanes %d, segment ends %d\n", oneSampleBlockLanes, stoppedLanes,
                segmentEnds);
}

// Which lanes of one group move which control; every other control of every lane stands still.
struct LaneMotion {
    const char* name;
    uint8_t pitch;
    uint8_t level;
    uint8_t cutoff;
    uint8_t damping;
    uint8_t envelope;
};

RampedStart stillOrMoving(bool moving, uint32_t value, uint32_t target) {
    return {value, moving ? target : value, makeRampRate(0x0400)};
}

// The block twin on the baseline vectors or the machine's, and one sine placed in both twins' wave banks.
testkit::PlacedWave placeSineOnBothTwins(VoiceTwins& twins, bool baseline) {
    twins.block().generator().setBaselineVectors(baseline);
    testkit::PlacedWave wave{};
    twins.apply([&](VoiceRig& rig) { wave = rig.waves().placeWave(1, 40000, testkit::sineValues(64, 30000, 4)); });
    return wave;
}

// One group's lanes on a looping sine, each moving only what `motion` gives it.
VoiceStartParameters laneStart(const LaneMotion& motion, int lane, const testkit::PlacedWave& wave) {
    const auto moves = [&](uint8_t lanes) { return ((lanes >> lane) & 1) != 0; };
    VoiceStartParameters p{};
    p.bankLow = 1;
    p.startPosition = wave.start;
    p.loopStart = wave.start;
    p.loopEnd = wave.end;
    p.initialAccumulator = wave.initialAccumulator;
    p.pitch = stillOrMoving(moves(motion.pitch), 13u << 14, (13u << 14) + 3000 + 500 * static_cast<uint32_t>(lane));
    p.level = stillOrMoving(moves(motion.level), 0x30000, 0x10000);
    p.cutoff = stillOrMoving(moves(motion.cutoff), 0x30000, 0x20000);
    p.damping = stillOrMoving(moves(motion.damping), 0x40000, 0x8000);
    p.damping.target = moves(motion.damping) ? 0x8000 : 0x10000;  // the damping target is held x 4
    p.envelope = stillOrMoving(moves(motion.envelope), 0x20000, 0x38000);
    p.envelope.rate.hold = moves(motion.envelope) ? 0 : 1;
    p.amplitudeTarget = 0x20000;
    p.initialAmplitude = 0x1000;
    p.send = {0x200 | (0u << 16), 0x100 | (1u << 16), 0, 0};
    return p;
}

TEST(VoiceEquivalence, LanesOfAGroupMovingDifferentControlsAgreeWithThePerSamplePath) {
    const LaneMotion motions[] = {
        {"pitch on the even lanes", 0x55, 0, 0, 0, 0},       {"level on one lane", 0, 0x08, 0, 0, 0},
        {"envelope on the low half", 0, 0, 0, 0, 0x0F},      {"cutoff on the high half", 0, 0, 0xF0, 0, 0},
        {"damping on one lane", 0, 0, 0, 0x01, 0},           {"pitch and envelope apart", 0x0F, 0, 0, 0, 0xF0},
        {"each lane its own", 0x81, 0x42, 0x24, 0x18, 0x3C},
    };
    for (const bool baseline : {false, true}) {
        for (const LaneMotion& motion : motions) {
            SCOPED_TRACE(testing::Message() << motion.name << (baseline ? ", baseline vectors" : ""));
            VoiceTwins twins(2, 8);
            const testkit::PlacedWave wave = placeSineOnBothTwins(twins, baseline);
            for (int lane = 0; lane < kLanes; ++lane) {
                const VoiceStartParameters p = laneStart(motion, lane, wave);
                twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(lane, p); });
            }
            int wholeBlocks = 0;
            for (int block = 0; block < 40; ++block) {
                twins.render(37 + block % 5 * 11);
                twins.expectSame();
                if (testing::Test::HasFailure()) return;
                const Lanes& onBlock = twins.block().generator().blockLanes(0);
                if (std::all_of(onBlock.begin(), onBlock.end(), [](int32_t m) { return m != 0; })) ++wholeBlocks;
            }
            EXPECT_GT(wholeBlocks, 30);
        }
    }
}

// One lane's ramp of a control: its start, target, rate word and hold.
struct Ramp {
    const char* name;
    uint32_t value;
    uint32_t target;
    uint16_t rateWord;  // bits 14..15 mode, 12..13 rate shift, 0..11 mantissa
    bool hold;
};

// Eight lanes' pitch ramps, one group's.
struct PitchRamps {
    const char* name;
    Ramp lanes[kLanes];
};

TEST(VoiceEquivalence, PitchRampsOfEveryKindAgreeWithThePerSamplePath) {
    const PitchRamps groups[] = {
        // Every mode, rate shift and hold the pitch steps know, and the edges of the 18-bit pitch.
        {"every kind",
         {
             {"exponential up, rate shift 0", 12u << 14, (15u << 14) + 5000, 0x0FFF, false},
             {"exponential down at rate 0, creeping up by its nudge", 14u << 14, 13u << 14, 0x0000, false},
             {"linear up, rate shift 1", 12u << 14, 14u << 14, 0x5300, false},
             {"linear down, rate shift 2", 15u << 14, (12u << 14) + 77, 0x6FFF, false},
             {"linear held with a new target", 13u << 14, 14u << 14, 0x4200, true},
             {"exponential held", 13u << 14, 15u << 14, 0x0800, true},
             {"decay mode, rate shift 3", 15u << 14, 12u << 14, 0xB7FF, false},
             {"creeping into the top of the pitch at rate 0", 0x3FFF0, 0x3F000, 0x0000, false},
         }},
        // Linear ramps only (until lane 3 falls to 0 on an exponential ramp), whose steps leave out the
        // exponential forms.
        {"linear only",
         {
             {"linear up, rate shift 0", 12u << 14, (15u << 14) + 5000, 0x4FFF, false},
             {"linear down, rate shift 1", 15u << 14, (12u << 14) + 77, 0x5800, false},
             {"linear up, rate shift 2", 12u << 14, 14u << 14, 0x6400, false},
             {"linear down, rate shift 3", 15u << 14, 11u << 14, 0x7FFF, false},
             {"linear held with a new target", 13u << 14, 14u << 14, 0x4200, true},
             {"linear at rate 0", 13u << 14, 14u << 14, 0x4000, false},
             {"linear into the top of the pitch", 0x3F000, 0x3FFFF, 0x4FFF, false},
             {"linear down by the smallest steps", 14u << 14, (14u << 14) - 9, 0x4001, false},
         }},
    };
    for (const PitchRamps& ramps : groups) {
        for (const bool baseline : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << ramps.name << (baseline ? ", baseline vectors" : ", as the machine runs"));
            VoiceTwins twins(2, 8);
            const testkit::PlacedWave wave = placeSineOnBothTwins(twins, baseline);
            for (int lane = 0; lane < kLanes; ++lane) {
                const Ramp& ramp = ramps.lanes[lane];
                VoiceStartParameters p = testkit::loopingStart(wave, ramp.value, 1);
                p.pitch = {ramp.value, ramp.target, makeRampRate(ramp.rateWord)};
                p.pitch.rate.hold = ramp.hold ? 1 : 0;
                p.waveEndIsEvent = 0;
                twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(lane, p); });
            }
            const auto retarget = [&](int round) {
                twins.apply([&](VoiceRig& rig) {
                    for (int lane = 0; lane < kLanes; ++lane) {
                        if (lane == 3 && round > 3) continue;
                        const uint32_t mix =
                            static_cast<uint32_t>(lane) * 40503u + static_cast<uint32_t>(round) * 7919u;
                        rig.generator().setTarget(lane, kPitch, (11u << 14) + (mix & 0xFFFF) * 5);
                    }
                    if (round == 2) rig.generator().setHold(4, kPitch, false);
                    if (round == 3) {
                        // Lane 3 falls to pitch 0 and leaves the block path.
                        rig.generator().setRamp(3, kPitch, makeRampRate(0x0FFF));
                        rig.generator().setTarget(3, kPitch, 0);
                    }
                });
            };
            int block = 0;
            int blockLaneSamples = 0;
            for (int round = 0; round < 6; ++round) {
                for (int n : {256, 13, 100, 1, 8, 255, 37}) {
                    SCOPED_TRACE(testing::Message() << "round " << round << ", block " << block++ << " of " << n);
                    twins.render(n);
                    twins.expectSame();
                    if (testing::Test::HasFailure()) return;
                    for (int32_t m : twins.block().generator().blockLanes(0)) blockLaneSamples += m != 0 ? n : 0;
                }
                retarget(round);
            }
            EXPECT_EQ(twins.block().generator().group(0).increment[3], 0);
            // Every lane but the one that fell to 0 on the block path for most of the run.
            EXPECT_GT(blockLaneSamples, 7 * 6 * 600);
        }
    }
}

// One lane's envelope segment: the moves a block's span keeps in registers (exponential, decay past its start,
// held lanes), ending on samples inside the spans, in the first group; in the second, among them, those that need
// the whole step (a linear segment, a held linear segment's new step, an additive level).
struct EnvelopeSegment {
    Ramp ramp;
    bool notify;
    bool additive;
};

TEST(VoiceEquivalence, EnvelopeSegmentsOfEveryKindAgreeWithThePerSamplePath) {
    const EnvelopeSegment segments[] = {
        {{"exponential up, reporting its end", 0x20000, 0x20400, 0x0FFF, false}, true, false},
        {{"exponential down at rate shift 2", 0x30000, 0x08000, 0x2800, false}, true, false},
        {{"exponential, no report", 0x10000, 0x38000, 0x0010, false}, false, false},
        {{"decay, reporting its end", 0x00800, 0, 0x8FFF, false}, true, false},
        {{"decay at rate shift 1", 0x30000, 0, 0x9040, false}, true, false},
        {{"held", 0x18000, 0x30000, 0x0100, true}, false, false},
        {{"linear, held", 0x18000, 0x30000, 0x4100, true}, false, false},
        {{"exponential up at rate 0", 0x30000, 0x30010, 0x0000, false}, true, false},
        {{"linear", 0x10000, 0x30000, 0x4400, false}, true, false},
        {{"exponential on an additive level", 0x08000, 0x30000, 0x0200, false}, true, true},
        {{"exponential", 0x20000, 0x20400, 0x0FFF, false}, true, false},
        {{"decay", 0x00800, 0, 0x8FFF, false}, true, false},
        {{"linear, held", 0x18000, 0x30000, 0x4100, true}, false, false},
        {{"decay, no report", 0x30000, 0, 0x9040, false}, false, false},
        {{"held", 0x18000, 0x30000, 0x0100, true}, false, false},
        {{"exponential down", 0x30000, 0x08000, 0x2800, false}, true, false},
    };
    constexpr int kVoices = static_cast<int>(std::size(segments));
    for (const bool baseline : {false, true}) {
        SCOPED_TRACE(baseline ? "baseline vectors" : "as the machine runs");
        VoiceTwins twins(2, kVoices);
        twins.block().generator().setBaselineVectors(baseline);
        testkit::PlacedWave wave{};
        twins.apply([&](VoiceRig& rig) { wave = rig.waves().placeWave(1, 40000, testkit::sineValues(64, 30000, 4)); });
        for (int lane = 0; lane < kVoices; ++lane) {
            const EnvelopeSegment& segment = segments[lane];
            VoiceStartParameters p = testkit::loopingStart(wave, 14u << 14, 1);
            p.envelope = {segment.ramp.value, segment.ramp.target, makeRampRate(segment.ramp.rateWord)};
            p.envelope.rate.notifyAtEnd = segment.notify ? 1 : 0;
            p.envelope.rate.hold = segment.ramp.hold ? 1 : 0;
            p.additiveLevel = segment.additive ? 1 : 0;
            p.waveEndIsEvent = 0;
            twins.apply([&](VoiceRig& rig) { rig.generator().startVoice(lane, p); });
        }
        // Each round new segments: ended lanes start again, others turn; the held linear lanes take a new target.
        const auto nextSegments = [&](int round) {
            twins.apply([&](VoiceRig& rig) {
                for (int lane = 0; lane < kVoices; ++lane) {
                    const EnvelopeSegment& segment = segments[lane];
                    const int32_t value = rig.generator().controlValue(lane, kEnvelope);
                    const bool decay = (segment.ramp.rateWord >> 14) == 2;
                    const uint32_t target = decay ? 0 : value < 0x20000 ? 0x30000 : 0x10000;
                    // The held linear and the decay lanes every other round, so that the first group's spans
                    // right after new segments also run in registers.
                    if (round % 2 == 1 && (lane == 6 || lane == 13 || decay)) continue;
                    if (lane == 6 || lane == 13) {
                        rig.generator().setTarget(lane, kEnvelope, target + static_cast<uint32_t>(round) * 64);
                        continue;
                    }
                    RampRate rate = makeRampRate(segment.ramp.rateWord);
                    rate.notifyAtEnd = segment.notify ? 1 : 0;
                    rate.hold = segment.ramp.hold ? 1 : 0;
                    if (decay && value <= 1) {
                        VoiceStartParameters p = testkit::loopingStart(wave, 14u << 14, 1);
                        p.envelope = {segment.ramp.value + static_cast<uint32_t>(round) * 256, 0, rate};
                        p.waveEndIsEvent = 0;
                        rig.generator().startVoice(lane, p);
                    } else {
                        rig.generator().setRamp(lane, kEnvelope, rate);
                        rig.generator().setTarget(lane, kEnvelope, target);
                    }
                }
            });
        };
        int block = 0;
        int ends = 0;
        for (int round = 0; round < 8; ++round) {
            for (int n : {256, 13, 100, 1, 8, 255, 37}) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", block " << block++ << " of " << n);
                const int rendered = twins.render(n);
                ends += rendered < n ? 1 : 0;
                twins.expectSame();
                if (testing::Test::HasFailure()) return;
            }
            nextSegments(round);
        }
        // Segments reported their ends inside blocks.
        EXPECT_GT(ends, 8);
    }
}

}  // namespace
}  // namespace gs88
