// The block face against the per-frame face: twin processors take the same calls, one call by call and one in
// blocks of 1 to 256, with sound, silence, silent skips and settings changes between blocks. Every output word,
// every call's shortcut count, the states and both delay memories must agree, and the insertion sends asked for
// ahead of a block must be those its frames hand back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/effects/mix_cells.hpp"

namespace gs88 {
namespace {

// Reverb, chorus and delay all sounding; the variants give taps at distance 0 (before and after their line's
// store in the program), taps shorter than a block, feedback that saturates on loud input, and taps reaching back
// nearly a line-length.
EffectSettings program(bool dual, int variant) {
    EffectSettings s;
    s.dualMode = dual ? 1 : 0;
    for (ReverbSettings* r : {&s.reverb0, &s.reverb1}) {
        const int32_t delays[4] = {142, 107, 379, 277};
        for (int k = 0; k < 4; ++k)
            r->diffuser[static_cast<size_t>(k)] = {3277, -3277, {static_cast<uint8_t>(k + 1), delays[k]}};
        r->tank[0] = {1638, -1200, {12, 3720}, 2458, -2458, {5, 672}, {6, 4453}, 2048, -2048, {7, 1800}, 8192};
        r->tank[1] = {1638, 900, {8, 3163}, 2458, -2458, {9, 908}, {10, 4217}, 2048, -2048, {11, 2656}, 8192};
        r->outputTaps = {EffectTap{6, 266}, {6, 2974},  {7, 1913},  {8, 1996},
                         {10, 353},         {10, 3627}, {11, 1228}, {12, 2673}};
        r->outputGains = {4915, -3000, 4915, 2000, 4915, 4915, -4000, 4915};
        r->preDelay = {0, 100};
        if (variant == 1) {
            r->preDelay = {0, 0};              // line 0 is stored before the gate reads it: this sample's word
            r->diffuser[1].tap = {1, 0};       // read before line 1's store: the word a line-length back
            r->tank[0].crossTap = {3, 0};      // after line 3's store
            r->tank[1].crossTap = {7, 0};      // the first tank half's line, this sample's word
            r->tank[1].lineTap = {10, 65536};  // distance 0 on a line stored later
            r->outputTaps[3] = {8, 0};         // after every store
            r->outputTaps[0] = {12, 0};        // before every store (in dual mode module 1's last line too)
            r->outputTaps[5] = {11, 0};        // after its line's store (module 1: read after its program)
            r->outputTaps[6] = {9, 0};         // module 1: read before its program
            r->diffuser[3].tap = {0, 0};       // line 0, which dual mode's program never stores
        }
        if (variant == 3) {
            // Feedback enough that full-scale input drives the damping into saturation.
            r->tank[0].dampFeedback = 7000;
            r->tank[1].dampFeedback = -7000;
            r->tank[0].dampInput = r->tank[1].dampInput = 8192;
        }
        if (variant == 7) {
            // Taps reaching back nearly a line-length: they read words that a run's own later samples overwrite,
            // before and after their lines' stores.
            r->diffuser[2].tap = {3, 65530};
            r->tank[0].apTap = {5, 65479};
            r->outputTaps[1] = {6, 65535};
        }
        if (variant == 2) {
            r->preDelay = {0, 7};
            r->diffuser[0].tap = {1, 5};
            r->outputTaps[5] = {9, 30};
        }
    }
    for (ChorusSettings* c : {&s.chorus0, &s.chorus1}) {
        c->centerA = c->centerB = (variant == 2 ? 9 : 50) * 4096;
        c->depthA = 800;
        c->depthB = 500;
        c->rate = 192;
        c->feedback = 512;
        c->efxSend = 3000;
    }
    s.delay.leftTap = {14, variant == 1 ? 65536 : 1000};
    s.delay.centerTap = {14, variant == 1 ? 0 : variant == 2 ? 11 : 2000};
    s.delay.rightTap = {14, 3000};
    s.delay.leftLevel = s.delay.rightLevel = s.delay.centerToLeft = s.delay.centerToRight = 4096;
    s.delay.feedback = 2048;
    s.delay.efxSend = 2000;
    s.reverb0.efxSend = 2500;
    // The left EQ's shelves without feedback (formed across time), the right's with.
    s.output[0].low1 = 1200;
    s.output[0].high0 = 7000;
    s.output[0].high1 = 700;
    s.output[1].high2 = -900;
    if (variant == 3) {
        // Shelves whose feedback saturates on full-scale input, and pre-LPFs with feedback.
        s.output[0].low2 = 6000;
        s.output[1].low2 = -5000;
        s.output[0].high2 = 5000;
        s.output[1].high0 = 16000;
        s.chorus0.lpfFeedback = s.delay.lpfFeedback = s.reverb0.lpfFeedback = 4000;
        // A DC blocker whose leak overshoots, so that its state saturates too.
        s.delay.dcFeedback = -12000;
    }
    s.output[0].insertionToEq = 4096;
    s.output[1].insertionBypass = 3000;
    for (int p = 0; p < 32; ++p) {
        s.chorus0.partSend[static_cast<size_t>(p)] = 1024 + 37 * p;
        s.delay.partSend[static_cast<size_t>(p)] = 2048 - 29 * p;
    }
    s.ramps0[ramp::master] = s.ramps1[ramp::master] = 128;
    s.extraRamp = 128;
    // A reverb whose input ramp is shut: it dies away and then takes its silent shortcut while the rest sounds.
    if (variant == 4) s.ramps0[ramp::reverbInput] = 0;
    // Chorus and delay given nothing to start with (no part sends, no bus, no insertion send): they die away and
    // take their silent shortcuts while the dry signal sounds, until sendsComeAndGo opens them.
    if (variant == 8) {
        for (int32_t* send : {&s.chorus0.busInput, &s.chorus0.efxSend, &s.delay.busInput, &s.delay.efxSend}) *send = 0;
        s.chorus0.partSend.fill(0);
        s.delay.partSend.fill(0);
    }
    // Dual mode: both choruses given nothing to start with (no bus, no insertion send), until
    // dualChorusInputsComeAndGo opens them.
    if (variant == 9) s.chorus0.busGain = s.chorus1.busGain = s.chorus0.efxSend = 0;
    // Gains that are whole multiples of 2^13, as the routing's usually are, each unlike the others beside it: a
    // product taken by another's gain shows. The left EQ is flat, the right keeps its feedback.
    if (variant == 10) {
        for (ReverbSettings* r : {&s.reverb0, &s.reverb1}) {
            r->busGain = fx::q13(-4.0);
            r->chorusSendGain = fx::q13(2.0);
            r->efxSend = fx::q13(3.0);
            r->delaySendGain = fx::q13(-1.0);
            r->outputGains = {8192, -8192, 16384, 0, -16384, 8192, 0, 24576};
        }
        for (ChorusSettings* c : {&s.chorus0, &s.chorus1}) {
            c->busGain = fx::q13(-8.0);
            c->efxSend = fx::q13(1.0);
        }
        s.chorus0.busInput = 0;
        s.delay.busGain = fx::q13(-2.0);
        s.delay.efxSend = fx::q13(-1.0);
        s.delay.leftLevel = 0;
        s.delay.rightLevel = fx::q13(1.0);
        s.output[0] = {fx::q13(2.0),  fx::q13(-8.0), fx::q13(1.0), 0, 0, fx::q13(1.0), 0, 0,
                       fx::q13(-4.0), fx::q13(2.0),  fx::q13(1.0), 32};
        s.output[1].insertionToEq = fx::q13(-2.0);
        s.output[1].reverbReturn = 0;
        s.insMonoGain = {fx::q13(3.0), fx::q13(-1.0)};
        s.secondGain = {fx::q13(-4.0), fx::q13(2.0)};
        // A pre-LPF that scales its input without feedback.
        s.delay.lpfInput = fx::q13(0.75);
    }
    return s;
}

// One of the sends opening or shutting, the reverb's with them: the chorus's bus, the delay's bus or part sends,
// the reverb's bus, the chorus's or the delay's insertion send, or the ramps of the chorus's sends to the delay and
// the reverb and of the delay's to the reverb, which then glide open or shut. A shut reverb bus leaves the reverb the
// chorus's and delay's sends only.
void sendsComeAndGo(EffectSettings& s, std::mt19937& random) {
    const auto toggle = [](int32_t& value, int32_t open) { value = value == 0 ? open : 0; };
    const auto toggleRamp = [&](ramp::Index i) { s.ramps0[i] = static_cast<int16_t>(s.ramps0[i] == 0 ? 200 : 0); };
    switch (random() % 9) {
        case 7:
            toggle(s.chorus0.efxSend, fx::q13(0.5));
            break;
        case 8:
            toggle(s.delay.efxSend, fx::q13(0.25));
            break;
        case 4:
            toggleRamp(ramp::chorusToDelay);
            break;
        case 5:
            toggleRamp(ramp::chorusToReverb);
            break;
        case 6:
            toggleRamp(ramp::delayToReverb);
            break;
        case 0:
            toggle(s.chorus0.busInput, fx::q13(1.0));
            break;
        case 1:
            toggle(s.delay.busInput, fx::q13(0.5));
            break;
        case 2:
            s.delay.partSend[random() % 32] = s.delay.partSend[0] == 0 ? 3000 : 0;
            break;
        default:
            toggle(s.reverb0.busGain, fx::q13(-16.0));
            break;
    }
}

// Dual mode: one of the choruses' inputs opening or shutting, module 0's bus or insertion send or module 1's bus.
// Module 1's input is soft, so that its conditioning comes to rest before its tracker settles: it then flushes its
// line while silent.
void dualChorusInputsComeAndGo(EffectSettings& s, std::mt19937& random) {
    const auto toggle = [](int32_t& value, int32_t open) { value = value == 0 ? open : 0; };
    switch (random() % 3) {
        case 0:
            toggle(s.chorus0.busGain, fx::q13(-16.0));
            break;
        case 1:
            toggle(s.chorus0.efxSend, 3000);
            break;
        default:
            toggle(s.chorus1.busGain, fx::q13(0.01));
            break;
    }
}

EffectTap randomTap(std::mt19937& random, int lines) {
    const uint32_t kind = random() % 4;
    const int32_t delay = kind == 0   ? 0
                          : kind == 1 ? static_cast<int32_t>(1 + random() % 40)
                                      : static_cast<int32_t>(random() % 5000);
    return {static_cast<uint8_t>(random() % static_cast<uint32_t>(lines)), delay};
}

// One settings change between blocks; in dual mode, to either module.
void change(EffectSettings& s, std::mt19937& random) {
    const bool dual = s.dualMode != 0;
    ReverbSettings& r = dual && random() % 2 == 0 ? s.reverb1 : s.reverb0;
    ChorusSettings& chorus = dual && random() % 2 == 0 ? s.chorus1 : s.chorus0;
    RampTargets& ramps = dual && random() % 2 == 0 ? s.ramps1 : s.ramps0;
    switch (random() % 7) {
        case 0:
            r.outputTaps[random() % 8] = randomTap(random, 13);
            break;
        case 1:
            r.diffuser[random() % 4].tap = randomTap(random, random() % 8 == 0 ? 15 : 13);
            break;
        case 2:
            chorus.rate = static_cast<int32_t>(random() % 2000);
            chorus.centerA = static_cast<int32_t>(random() % 300) * 4096 + static_cast<int32_t>(random() % 4096);
            chorus.depthB = static_cast<int32_t>(random() % 3000);
            break;
        case 3:
            ramps[random() % ramp::count] = static_cast<int16_t>(random() % 300);
            if (dual && random() % 4 == 0) s.extraRamp = static_cast<int16_t>(random() % 300);
            break;
        case 4:
            s.delay.clearMode = static_cast<uint8_t>(1 - s.delay.clearMode);
            s.delay.centerTap = randomTap(random, 15);
            break;
        case 5:
            s.output[random() % 2].low2 = static_cast<int32_t>(random() % 8000) - 4000;
            r.tank[random() % 2].dampFeedback = static_cast<int32_t>(random() % 12000) - 6000;
            break;
        default:
            r.preDelay = {0, static_cast<int32_t>(random() % 3 == 0 ? 0 : random() % 3000)};
            break;
    }
}

template <typename T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void expectSameMemory(const EffectDelayMemory& a, const EffectDelayMemory& b) {
    EXPECT_EQ(a.position(), b.position());
    EXPECT_EQ(a.allZero(), b.allZero());
    for (int line = 0; line < EffectDelayMemory::kLines; ++line) {
        EXPECT_EQ(std::memcmp(a.lineWords(line), b.lineWords(line), EffectDelayMemory::kLineWords * sizeof(int32_t)), 0)
            << "line " << line;
        EXPECT_EQ(a.lastValue(line), b.lastValue(line)) << "line " << line;
        EXPECT_EQ(a.sinceChange(line), b.sinceChange(line)) << "line " << line;
        EXPECT_EQ(a.sinceLoud(line), b.sinceLoud(line)) << "line " << line;
    }
}

void expectSameState(const EffectProcessor& a, const EffectProcessor& b) {
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        expectSameMemory(a.memory(m), b.memory(m));
        EXPECT_TRUE(sameBytes(a.reverbState(m), b.reverbState(m)));
        EXPECT_TRUE(sameBytes(a.chorusState(m), b.chorusState(m)));
        EXPECT_EQ(a.rampValues(m), b.rampValues(m));
    }
    EXPECT_TRUE(sameBytes(a.delayState(), b.delayState()));
    EXPECT_TRUE(sameBytes(a.eqState(), b.eqState()));
    EXPECT_EQ(a.sampleCount(), b.sampleCount());
}

// Each of the cells through processFrame, one call at a time: its frame and the shortcuts counted after it.
void processOneByOne(EffectProcessor& byFrame, const EffectSettings& settings, const std::vector<MixCells>& cells,
                     const std::vector<uint64_t>& returns, std::vector<EffectFrame>& frames,
                     std::vector<int32_t>& counts) {
    frames.resize(cells.size());
    counts.resize(cells.size());
    for (size_t t = 0; t < cells.size(); ++t) {
        byFrame.processFrame(frames[t], settings, cells[t], returns[t]);
        counts[t] = byFrame.shortcuts();
    }
}

// The cells through processFrame one call at a time and through processBlock in one call: the block must give the
// same frames and count the same shortcuts after each of them.
testing::AssertionResult blockAsOneByOne(EffectProcessor& byFrame, EffectProcessor& byBlock,
                                         const EffectSettings& settings, const std::vector<MixCells>& cells,
                                         const std::vector<uint64_t>& returns) {
    std::vector<EffectFrame> expected;
    std::vector<int32_t> expectedCounts;
    processOneByOne(byFrame, settings, cells, returns, expected, expectedCounts);
    std::vector<EffectFrame> got(cells.size());
    std::vector<int32_t> gotCounts(cells.size(), -1);
    byBlock.processBlock(got.data(), settings, cells.data(), returns.data(), static_cast<int>(cells.size()),
                         gotCounts.data());
    for (size_t t = 0; t < cells.size(); ++t) {
        if (!(expected[t] == got[t])) return testing::AssertionFailure() << "frame of call " << t;
        if (expectedCounts[t] != gotCounts[t]) return testing::AssertionFailure() << "shortcuts after call " << t;
    }
    return testing::AssertionSuccess();
}

struct Case {
    const char* name;
    bool dual;
    bool idleOptimisation;
    int variant;
    uint32_t seed;
    bool kernels;  // whether the block kernels must have taken part of the calls
};

class BlockFace : public testing::TestWithParam<Case> {};

TEST_P(BlockFace, GivesWhatTheCallsOneByOneGive) {
    const Case& c = GetParam();
    std::mt19937 random(c.seed);
    auto byFrame = std::make_unique<EffectProcessor>();
    auto byBlock = std::make_unique<EffectProcessor>();
    byFrame->setIdleOptimisation(c.idleOptimisation);
    byBlock->setIdleOptimisation(c.idleOptimisation);
    EffectSettings settings = program(c.dual, c.variant);
    std::vector<MixCells> cells;
    std::vector<uint64_t> returns;
    std::vector<EffectFrame> expected;
    std::vector<int32_t> expectedCounts;
    std::vector<EffectFrame> got;
    std::vector<int32_t> gotCounts;
    std::vector<uint64_t> sendsAhead;
    for (int segment = 0; segment < 400; ++segment) {
        SCOPED_TRACE(segment);
        // Changes pile up, and many stop the kernels (short taps, gliding ramps): now and then the program returns.
        if (random() % 5 == 0) change(settings, random);
        if (random() % 12 == 0) settings = program(c.dual, c.variant);
        // The gate closing and opening again, as a reverb change does: it glides for thousands of calls.
        if (c.variant == 5 && random() % 4 == 0) {
            int16_t& gate = settings.ramps0[ramp::reverbGate];
            gate = static_cast<int16_t>(gate == 0 ? 256 : 0);
        }
        // The reverb time and level changing as a reverb SysEx changes them: feedback and level glide for long.
        if (c.variant == 6 && random() % 4 == 0) {
            int16_t& feedback = settings.ramps0[ramp::reverbFeedback];
            feedback = static_cast<int16_t>(feedback == 380 ? 200 + random() % 100 : 380);
            int16_t& level = settings.ramps0[ramp::reverbLevel];
            level = static_cast<int16_t>(random() % 3 == 0 ? level : random() % 400);
        }
        if (c.variant == 8 && random() % 3 == 0) sendsComeAndGo(settings, random);
        if (c.variant == 9 && random() % 3 == 0) dualChorusInputsComeAndGo(settings, random);
        const uint32_t kind = random() % 10;
        if (kind == 0) {
            const bool can = byFrame->canSkip(settings, 0);
            ASSERT_EQ(can, byBlock->canSkip(settings, 0));
            if (can) {
                const uint32_t n = 1 + random() % 100000;
                EffectFrame a;
                EffectFrame b;
                byFrame->skipSilent(a, settings, n);
                byBlock->skipSilent(b, settings, n);
                ASSERT_EQ(a, b);
            }
            continue;
        }
        // Mostly sound; long silences let the effects die away, flush and become skippable.
        const bool sound = kind < 6;
        const int n = kind == 9 ? 1 + static_cast<int>(random() % 4) : 1 + static_cast<int>(random() % 256);
        const int repeats = sound ? 1 : 1 + static_cast<int>(random() % 40);
        for (int r = 0; r < repeats; ++r) {
            cells.assign(static_cast<size_t>(n), MixCells{});
            returns.assign(static_cast<size_t>(n), 0);
            // In the loud program, half the sound is a full-scale square wave in every cell: the saturations in the
            // DC blockers, pre-LPFs, damping and shelves act now and then inside a run.
            const bool loud = sound && c.variant == 3 && random() % 2 == 0;
            const uint32_t period = 5 + random() % 60;
            // Some sound comes with no insertion effect sounding: every return 0, but for the one held from before.
            const bool returning = random() % 3 != 0;
            // With the sends coming and going, sound starts within the block: the sends' onset falls inside a run,
            // and the insertion's returns may come before the cells do.
            const size_t onset = c.variant == 8 ? random() % cells.size() : 0;
            const size_t returnsOnset = c.variant == 8 ? random() % cells.size() : 0;
            if (loud) {
                for (size_t t = 0; t < cells.size(); ++t) {
                    const bool high = ((static_cast<uint32_t>(t) + period / 2) / period) % 2 == 0;
                    cells[t].fill(high ? 0x7FFFFF : -0x800000);
                    if (random() % 3 == 0) returns[t] = (uint64_t{random() % 20001} << 32) | (random() % 20001);
                }
            } else if (sound) {
                for (size_t t = onset; t < cells.size(); ++t) {
                    for (int32_t& v : cells[t]) v = static_cast<int32_t>(random() % 8001) - 4000;
                    if (random() % 50 == 0)
                        cells[t][static_cast<size_t>(random() % 64)] = static_cast<int32_t>(random());
                }
                for (size_t t = std::min(onset, returnsOnset); t < cells.size(); ++t) {
                    if (returning && random() % 4 == 0)
                        returns[t] = (uint64_t{random() % 20001} << 32) | (random() % 20001);
                }
            }
            processOneByOne(*byFrame, settings, cells, returns, expected, expectedCounts);
            got.assign(cells.size(), EffectFrame{});
            gotCounts.assign(cells.size(), -1);
            // The sends the block will hand back, asked for ahead of it as the insertion effect does.
            sendsAhead.assign(cells.size(), 0);
            byBlock->insertionSends(sendsAhead.data(), settings, cells.data(), n);
            // Half the blocks are given those sends, as the engine gives them, and must hand back the same frames.
            const bool given = random() % 2 == 0;
            byBlock->processBlock(got.data(), settings, cells.data(), returns.data(), n, gotCounts.data(),
                                  given ? sendsAhead.data() : nullptr);
            for (size_t t = 0; t < cells.size(); ++t) {
                ASSERT_EQ(expected[t], got[t]) << "call " << t << " of " << n;
                ASSERT_EQ(expectedCounts[t], gotCounts[t]) << "call " << t << " of " << n;
                ASSERT_EQ(sendsAhead[t], got[t].insertionSend) << "call " << t << " of " << n;
            }
            ASSERT_EQ(byFrame->shortcuts(), byBlock->shortcuts());
        }
        if (segment % 100 == 99) {
            expectSameState(*byFrame, *byBlock);
            if (HasFailure()) return;
        }
    }
    expectSameState(*byFrame, *byBlock);
    if (c.kernels) {
        EXPECT_GT(byBlock->blockKernelCalls(), 0u);
    } else {
        EXPECT_EQ(byBlock->blockKernelCalls(), 0u);
    }
}

constexpr Case kCases[] = {
    {"single", false, true, 0, 1, true},
    {"single_idle_off", false, false, 0, 2, true},
    {"single_zero_distances", false, true, 1, 3, true},
    {"single_zero_distances_idle_off", false, false, 1, 4, true},
    {"single_short_taps", false, true, 2, 5, true},
    {"single_loud", false, true, 3, 8, true},
    {"single_loud_idle_off", false, false, 3, 9, true},
    {"single_reverb_shut", false, true, 4, 10, true},
    {"single_reverb_shut_idle_off", false, false, 4, 11, true},
    {"single_gate_gliding", false, true, 5, 12, true},
    {"single_gate_gliding_idle_off", false, false, 5, 13, true},
    {"single_time_and_level_gliding", false, true, 6, 21, true},
    {"single_time_and_level_gliding_idle_off", false, false, 6, 22, true},
    {"single_far_taps", false, true, 7, 23, true},
    {"single_far_taps_idle_off", false, false, 7, 24, true},
    {"single_sends_come_and_go", false, true, 8, 27, true},
    {"single_sends_come_and_go_idle_off", false, false, 8, 28, true},
    {"single_whole_gains", false, true, 10, 31, true},
    {"single_whole_gains_idle_off", false, false, 10, 32, true},
    {"dual", true, true, 0, 6, true},
    {"dual_idle_off", true, false, 0, 14, true},
    {"dual_zero_distances", true, true, 1, 7, true},
    {"dual_zero_distances_idle_off", true, false, 1, 15, true},
    {"dual_short_taps", true, true, 2, 16, true},
    {"dual_loud", true, true, 3, 17, true},
    {"dual_loud_idle_off", true, false, 3, 18, true},
    {"dual_reverb_shut", true, true, 4, 19, true},
    {"dual_gate_gliding", true, true, 5, 20, true},
    {"dual_far_taps", true, true, 7, 25, true},
    {"dual_far_taps_idle_off", true, false, 7, 26, true},
    {"dual_choruses_come_and_go", true, true, 9, 29, true},
    {"dual_choruses_come_and_go_idle_off", true, false, 9, 30, true},
    {"dual_whole_gains", true, true, 10, 33, true},
};

INSTANTIATE_TEST_SUITE_P(Programs, BlockFace, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The delay silent while the chorus sounds, until the chorus's send to the delay glides open from 0: the block face
// must wake the delay in the same call as the calls one by one.
TEST(BlockFaceWaking, ASilentDelayWakesAsTheChorusSendToItGlidesOpen) {
    std::mt19937 random(41);
    auto byFrame = std::make_unique<EffectProcessor>();
    auto byBlock = std::make_unique<EffectProcessor>();
    EffectSettings settings = program(false, 8);
    settings.chorus0.busInput = fx::kUnity;
    std::vector<MixCells> cells(64);
    std::vector<uint64_t> returns(64, 0);
    bool delaySounded = false;
    for (int block = 0; block < 400; ++block) {
        // Long enough for the delay's line to fall quiet beyond its taps; then its send from the chorus opens.
        if (block == 200) settings.ramps0[ramp::chorusToDelay] = 200;
        for (MixCells& c : cells) {
            for (int32_t& v : c) v = static_cast<int32_t>(random() % 8001) - 4000;
        }
        ASSERT_TRUE(blockAsOneByOne(*byFrame, *byBlock, settings, cells, returns)) << "block " << block;
        delaySounded = delaySounded || byFrame->delayState().out != std::array<int32_t, 2>{};
        if (block == 199) {
            ASSERT_FALSE(delaySounded);
        }
    }
    EXPECT_TRUE(delaySounded);
    expectSameState(*byFrame, *byBlock);
}

// Dual mode, every unit at rest and silent after a long silence: sound then comes into one input alone, a reverb's or
// a chorus's bus cell or the insertion return (which reaches module 0's reverb alone), within a block. The block face
// must wake that unit, and a woken chorus its reverb through its send, in the same call as the calls one by one.
struct WakeCase {
    const char* name;
    size_t cell;  // the one cell that sounds; none for the insertion return alone
    bool insertionReturn;
};

class BlockFaceDualWaking : public testing::TestWithParam<WakeCase> {};

TEST_P(BlockFaceDualWaking, AUnitWakesAsItsInputComes) {
    const WakeCase& c = GetParam();
    std::mt19937 random(43);
    auto byFrame = std::make_unique<EffectProcessor>();
    auto byBlock = std::make_unique<EffectProcessor>();
    EffectSettings settings = program(true, 0);
    settings.chorus0.efxSend = 0;
    settings.reverb0.efxSend = 2500;
    // Module 1's chorus sends to its reverb, module 0's not.
    settings.ramps1[ramp::chorusToReverb] = 200;
    constexpr int kBlock = 200;
    std::vector<MixCells> cells(kBlock);
    std::vector<uint64_t> returns(kBlock, 0);
    const auto run = [&](int block) {
        ASSERT_TRUE(blockAsOneByOne(*byFrame, *byBlock, settings, cells, returns)) << "block " << block;
    };
    // A burst on every cell, then silence long enough that every unit flushes and comes to rest.
    for (int block = 0; block < 1200; ++block) {
        for (size_t t = 0; t < cells.size(); ++t) {
            for (int32_t& v : cells[t]) v = block < 20 ? static_cast<int32_t>(random() % 8001) - 4000 : 0;
        }
        run(block);
        if (HasFailure()) return;
    }
    const uint64_t kernelCalls = byBlock->blockKernelCalls();
    // The one input, from a call within the block on.
    const size_t onset = 1 + random() % (kBlock - 2);
    for (int block = 1200; block < 1210; ++block) {
        for (size_t t = 0; t < cells.size(); ++t) {
            const bool sounding = block > 1200 || t >= onset;
            cells[t].fill(0);
            if (sounding && !c.insertionReturn) cells[t][c.cell] = static_cast<int32_t>(random() % 8001) - 4000;
            returns[t] = sounding && c.insertionReturn ? (uint64_t{random() % 20001} << 32) | (random() % 20001) : 0;
        }
        run(block);
        if (HasFailure()) return;
    }
    expectSameState(*byFrame, *byBlock);
    EXPECT_GT(byBlock->blockKernelCalls(), kernelCalls);
}

constexpr WakeCase kWakeCases[] = {
    {"reverb_0_bus", dualCell::reverbBus0, false},
    {"reverb_1_bus", dualCell::reverbBus1, false},
    {"chorus_0_bus", dualCell::chorusBus0, false},
    {"chorus_1_bus", dualCell::chorusBus1, false},
    {"insertion_return", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Inputs, BlockFaceDualWaking, testing::ValuesIn(kWakeCases),
                         [](const testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

// A burst of sound and then silence until the effects have died away, flushed and become skippable: in the tails
// the kernels take the runs of the units gone silent, of a reverb whose settled tracker cannot flush yet and of EQs
// at rest. The block face, in blocks of random length, keeps step with the calls one by one throughout and becomes
// skippable at the same call.
struct TailCase {
    const char* name;
    bool dual;
    int variant;
    uint32_t seed;
    int burst;      // calls
    int amplitude;  // of the cells
    // The right EQ's low shelf feeding back at -1, its input scaled down: a short soft burst leaves it ringing,
    // within its tracker's window, until the tracker settles and flushes it.
    bool eqRings;
};

class BlockFaceTails : public testing::TestWithParam<TailCase> {};

TEST_P(BlockFaceTails, DieAwayAsTheCallsOneByOne) {
    const TailCase& c = GetParam();
    std::mt19937 random(c.seed);
    auto byFrame = std::make_unique<EffectProcessor>();
    auto byBlock = std::make_unique<EffectProcessor>();
    EffectSettings settings = program(c.dual, c.variant);
    if (c.eqRings) {
        settings.output[1].low2 = -fx::kUnity;
        settings.output[1].dryGain = fx::kUnity / 16;
    }
    const int kBurst = c.burst;
    constexpr int kLongestTail = 1 << 20;
    std::vector<MixCells> cells;
    std::vector<uint64_t> returns;
    int done = 0;
    bool skippable = false;
    while (!skippable && done < kBurst + kLongestTail) {
        const int n = 1 + static_cast<int>(random() % 256);
        cells.assign(static_cast<size_t>(n), MixCells{});
        returns.assign(static_cast<size_t>(n), 0);
        for (size_t t = 0; t < cells.size() && done + static_cast<int>(t) < kBurst; ++t) {
            for (int32_t& v : cells[t])
                v = static_cast<int32_t>(random() % static_cast<uint32_t>(2 * c.amplitude + 1)) - c.amplitude;
            if (!c.eqRings) returns[t] = (uint64_t{random() % 20001} << 32) | (random() % 20001);
        }
        ASSERT_TRUE(blockAsOneByOne(*byFrame, *byBlock, settings, cells, returns)) << "after call " << done;
        done += n;
        skippable = byFrame->canSkip(settings, 0);
        ASSERT_EQ(skippable, byBlock->canSkip(settings, 0)) << "after call " << done;
    }
    EXPECT_TRUE(skippable);
    expectSameState(*byFrame, *byBlock);
    EXPECT_GT(byBlock->blockKernelCalls(), static_cast<uint64_t>(done - kBurst) / 2);
}

constexpr TailCase kTailCases[] = {
    {"every_send", false, 0, 31, 3000, 100000, false},
    {"no_chorus_or_delay_send", false, 8, 32, 3000, 100000, false},
    {"reverb_shut", false, 4, 33, 3000, 100000, false},
    {"eq_ringing", false, 8, 34, 50, 50, true},
    {"dual_every_send", true, 0, 35, 3000, 100000, false},
    {"dual_no_chorus_input", true, 9, 36, 3000, 100000, false},
    // A tail soon soft, whose reverbs fall silent by their inputs.
    {"dual_soft_burst", true, 0, 37, 50, 50, false},
};

INSTANTIATE_TEST_SUITE_P(Programs, BlockFaceTails, testing::ValuesIn(kTailCases),
                         [](const testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

// A ramp gliding from one target to another within the kernels' runs, at the step rule's edges: rising from 0 and
// falling to it (where the rule aims at the target itself), a step short of its target, across the last target aimed
// one above, to a negative target and to the largest, held halfway, and turned back while still gliding. Its value
// after every block and every word must be those of the calls one by one, and it must land where they land.
struct GlideCase {
    const char* name;
    ramp::Index ramp;
    int16_t from;
    int16_t to;
    int16_t then;  // the target halfway through the glide
};

class BlockFaceGlides : public testing::TestWithParam<GlideCase> {};

TEST_P(BlockFaceGlides, StepAsTheCallsOneByOne) {
    const GlideCase& c = GetParam();
    std::mt19937 random(51);
    auto byFrame = std::make_unique<EffectProcessor>();
    auto byBlock = std::make_unique<EffectProcessor>();
    EffectSettings settings = program(false, 0);
    settings.ramps0[c.ramp] = c.from;
    std::vector<MixCells> cells;
    std::vector<uint64_t> returns;
    int done = 0;
    const auto run = [&](int calls) {
        for (const int end = done + calls; done < end;) {
            const int n = 1 + static_cast<int>(random() % 256);
            cells.assign(static_cast<size_t>(n), MixCells{});
            returns.assign(static_cast<size_t>(n), 0);
            for (MixCells& row : cells) {
                for (int32_t& v : row) v = static_cast<int32_t>(random() % 8001) - 4000;
            }
            ASSERT_TRUE(blockAsOneByOne(*byFrame, *byBlock, settings, cells, returns)) << "after call " << done;
            done += n;
            ASSERT_EQ(byFrame->rampValues(0), byBlock->rampValues(0)) << "after call " << done;
        }
    };
    // Every ramp settles first, the master and the reverb's input among them, so that the kernels take the runs.
    run(40000);
    ASSERT_EQ(byBlock->rampValues(0)[c.ramp], c.from * 64);
    const uint64_t kernelCalls = byBlock->blockKernelCalls();
    settings.ramps0[c.ramp] = c.to;
    run(300);
    const int32_t halfway = byBlock->rampValues(0)[c.ramp];
    settings.ramps0[c.ramp] = c.then;
    run(20000);
    expectSameState(*byFrame, *byBlock);
    EXPECT_EQ(byBlock->rampValues(0)[c.ramp], c.then == ramp::kHold ? halfway : c.then * 64);
    EXPECT_GT(byBlock->blockKernelCalls() - kernelCalls, 20000u);
}

constexpr GlideCase kGlideCases[] = {
    {"level_rises_from_0", ramp::reverbLevel, 0, 400, 400},
    {"level_falls_to_0", ramp::reverbLevel, 400, 0, 0},
    {"a_step_short", ramp::chorusLevel, 100, 101, 101},
    {"past_the_last_target_aimed_above", ramp::delayLevel, 510, 511, 511},
    {"to_a_negative_target", ramp::reverbFeedback, 380, -300, -300},
    {"to_the_largest_target", ramp::chorusToDelay, 0, 32767, 32767},
    {"held_halfway", ramp::reverbGate, 0, 256, ramp::kHold},
    {"turned_back_halfway", ramp::delayToReverb, 0, 300, 100},
    {"turned_up_halfway", ramp::chorusInput, 256, 0, 200},
};

INSTANTIATE_TEST_SUITE_P(Ramps, BlockFaceGlides, testing::ValuesIn(kGlideCases),
                         [](const testing::TestParamInfo<GlideCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gs88
