// The reverb, chorus, delay and output stage as a listener meets them: where echoes fall, how a reverb decays
// and ends in exact silence, which tap feeds back, and what the EQ does to a signal.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "synth/gs88/tests/kit/effect_rig.hpp"
#include "test_kit/signal_measures.hpp"

namespace gs88 {
namespace {

using testkit::EffectRig;

// The outputs rest at this value rather than at 0, so the checks subtract it before they measure a
// peak, a ratio or an rms. Without that, silence would read as a signal of 32.
constexpr int32_t kOffset = 32;

// The call at which |left - offset| (or right) is largest.
int peakAt(const std::vector<EffectFrame>& frames, bool right = false, int from = 0) {
    int best = from;
    for (int i = from; i < static_cast<int>(frames.size()); ++i) {
        const EffectFrame& f = frames[static_cast<size_t>(i)];
        const EffectFrame& b = frames[static_cast<size_t>(best)];
        // The comparison is strict, so the earliest of several equal peaks wins, and a stretch
        // that stays at one level returns its own starting index.
        if (std::abs((right ? f.right : f.left) - kOffset) > std::abs((right ? b.right : b.left) - kOffset)) best = i;
    }
    return best;
}

// The impulse goes in at call 0 and frame i is the output of call i, so a peak's index reads
// directly as delay plus lag. Callers settle the ramps first; otherwise the gains would still be
// moving while the impulse passes.
std::vector<EffectFrame> impulseResponse(EffectRig& rig, int cell, int samples) {
    std::vector<EffectFrame> frames;
    frames.push_back(rig.stepCell(cell, 1000));
    for (int i = 1; i < samples; ++i) frames.push_back(rig.step());
    return frames;
}

// Only the delay sounds: the reverb and chorus levels are 0.
void delayOnly(EffectRig& rig) {
    // These are ramp targets and not the gains of the moment, which is why each test that calls
    // this helper settles the ramps before it sends anything.
    rig.settings.ramps0[ramp::reverbLevel] = 0;
    rig.settings.ramps0[ramp::chorusLevel] = 0;
    DelaySettings& d = rig.settings.delay;
    d.leftTap = {14, 1000};
    d.centerTap = {14, 2000};
    d.rightTap = {14, 3000};
}

TEST(EffectDelay, AnImpulseReappearsAtTheLeftCenterAndRightTaps) {
    struct Case {
        int32_t leftLevel, centerToLeft, centerToRight, rightLevel;
        int left, right;  // calls of the peaks: the tap delay plus the two-call lag
    };
    // The first case opens the outer taps and closes the centre one, and the second does the
    // reverse. With the centre tap sent to both sides, both channels must peak on the same call,
    // 2000 + 2 = 2002.
    for (const Case& c : {Case{8192, 0, 0, 8192, 1002, 3002}, Case{0, 8192, 8192, 0, 2002, 2002}}) {
        EffectRig rig;
        delayOnly(rig);
        DelaySettings& d = rig.settings.delay;
        d.leftLevel = c.leftLevel;
        d.centerToLeft = c.centerToLeft;
        d.centerToRight = c.centerToRight;
        d.rightLevel = c.rightLevel;
        ASSERT_TRUE(rig.settleRamps());
        const auto frames = impulseResponse(rig, 12, 4000);
        EXPECT_EQ(peakAt(frames), c.left);
        EXPECT_EQ(peakAt(frames, true), c.right);
        // Bus gain -16, the DC blocker's 8176 / 8192: -15968 at the tap.
        EXPECT_EQ(frames[static_cast<size_t>(c.left)].left - kOffset, -15968);
    }
}

TEST(EffectDelay, RepeatsFollowTheCenterTapsFeedback) {
    EffectRig rig;
    delayOnly(rig);
    rig.settings.delay.centerToLeft = 8192;
    rig.settings.delay.feedback = 4096;  // one half
    ASSERT_TRUE(rig.settleRamps());
    const auto frames = impulseResponse(rig, 12, 7000);
    // Each search starts beyond the previous echo, because a search from the beginning would find
    // the louder first one again. The echoes lie one centre delay apart: 2002, then 4002, then
    // 6002.
    const std::vector<int> peaks{peakAt(frames, false, 1500), peakAt(frames, false, 3000), peakAt(frames, false, 5000)};
    EXPECT_EQ(peaks, (std::vector<int>{2002, 4002, 6002}));
    const double first = frames[2002].left - kOffset;
    // One pass through the feedback scales the echo by 4096 / 8192, so the ratios to the first
    // echo are 0.5 and 0.25. The tolerance takes up integer rounding.
    for (int k = 1; k < 3; ++k) {
        const double repeat = frames[static_cast<size_t>(peaks[static_cast<size_t>(k)])].left - kOffset;
        EXPECT_NEAR(repeat / first, std::pow(0.5, k), 0.01) << k;
    }
}

TEST(EffectDelay, ClearingModeZeroesNinePointsOfTheLineEverySample) {
    EffectRig rig;
    delayOnly(rig);
    ASSERT_TRUE(rig.settleRamps());
    MixCells cells{};
    cells[12] = 1000;
    // The run is longer than the deepest position read below, 30000, so each of those reads meets
    // a sample written here and not the line's initial content.
    for (int i = 0; i < 40000; ++i) rig.step(cells);
    // Clearing is switched on for one call only, so the marks it leaves are those of a single
    // frame.
    rig.settings.delay.clearMode = 1;
    rig.step(cells);
    const EffectDelayMemory& m = rig.processor->memory(0);
    // The frame zeroed the points 3200 k behind its write position; one sample later they lie at 3200 k + 1.
    for (int k = 1; k <= 9; ++k) {
        EXPECT_EQ(m.read(14, 3200 * k + 1), 0) << k;
        // The neighbour one sample older must survive, which shows that a point is one sample
        // wide: for k = 1, delay 3201 reads 0 while 3202 keeps its value.
        EXPECT_NE(m.read(14, 3200 * k + 2), 0) << k;
    }
    EXPECT_NE(m.read(14, 30000), 0);
}

TEST(EffectDelay, WithNoSendAndSilentTapsTheOutputIsExactlyZeroAndTheLineKeepsGettingZeros) {
    EffectRig rig;
    delayOnly(rig);
    // The outer taps are opened fully, so a stray value reaching them from the line would be heard
    // rather than hidden by a level of 0.
    rig.settings.delay.leftLevel = rig.settings.delay.rightLevel = 8192;
    ASSERT_TRUE(rig.settleRamps());
    for (const EffectFrame& f : rig.silence(5000)) {
        ASSERT_EQ(f.left, kOffset);
        ASSERT_EQ(f.right, kOffset);
    }
    const EffectDelayMemory& m = rig.processor->memory(0);
    EXPECT_EQ(m.lastValue(14), 0);
    EXPECT_EQ(m.read(14, 1), 0);
    EXPECT_EQ(rig.processor->delayState().out, (std::array<int32_t, 2>{0, 0}));
}

// The reverb reduced to its pre-delay: output tap 1 reads line 1 (the gated pre-delay) as it is written.
void preDelayOnly(EffectRig& rig, int32_t preDelay) {
    ReverbSettings& r = rig.settings.reverb0;
    r.outputTaps[1] = {1, 0};
    r.outputGains = {0, 8192, 0, 0, 0, 0, 0, 0};
    r.preDelay = {0, preDelay};
    rig.settings.ramps0[ramp::reverbInput] = 256;
    rig.settings.ramps0[ramp::chorusLevel] = 0;
}

TEST(EffectReverb, PreDelayIsItsTimeTimes32Samples) {
    // The range is taken at both ends. Time 0 leaves the bare two-call lag, and time 127 gives 127
    // * 32 + 2 = 4066, still inside the 4200 calls recorded.
    for (const int time : {0, 1, 100, 127}) {
        SCOPED_TRACE(time);
        EffectRig rig;
        preDelayOnly(rig, time * 32);
        ASSERT_TRUE(rig.settleRamps());
        const auto frames = impulseResponse(rig, 10, 4200);
        EXPECT_EQ(peakAt(frames), time * 32 + 2);
        // The impulse of 1000 becomes -16000 through the bus gain of -16, and 8176 / 8192 of that
        // is -15968.75, which arrives as the integer -15968.
        EXPECT_EQ(frames[static_cast<size_t>(time * 32 + 2)].left - kOffset, -15968);
    }
}

TEST(EffectReverb, WithTheGateClosedTheDiffuserGetsOnlyItsOwnFeedback) {
    EffectRig rig;
    preDelayOnly(rig, 0);
    // Every program tap on the diffuser's and tanks' own lines; only the gate reads the pre-delay line.
    ReverbSettings& r = rig.settings.reverb0;
    for (int k = 0; k < 4; ++k) r.diffuser[static_cast<size_t>(k)] = {4096, -4096, {static_cast<uint8_t>(k + 1), 100}};
    for (int t = 0; t < 2; ++t) {
        const uint8_t n = static_cast<uint8_t>(5 + 4 * t);
        r.tank[static_cast<size_t>(t)] = {4096,
                                          4096,
                                          {static_cast<uint8_t>(t == 0 ? 12 : 8), 300},
                                          4096,
                                          -4096,
                                          {n, 200},
                                          {static_cast<uint8_t>(n + 1), 250},
                                          4096,
                                          -4096,
                                          {static_cast<uint8_t>(n + 2), 150},
                                          8192};
    }
    for (EffectTap& tap : r.outputTaps) tap = {3, 10};
    rig.settings.ramps0[ramp::reverbGate] = 0;
    ASSERT_TRUE(rig.settleRamps());
    MixCells cells{};
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
        // The modulo gives 0 to 2000, so the noise runs from -1000 to 1000. The fixed seed repeats
        // the same sequence on each run.
        cells[10] = static_cast<int32_t>(random() % 2001) - 1000;
        ASSERT_EQ(rig.step(cells).left, kOffset);
    }
    const EffectDelayMemory& m = rig.processor->memory(0);
    // The pre-delay line must hold signal, or the silence further on would only show that no send
    // had arrived.
    EXPECT_NE(m.lastValue(0), 0);
    for (int line = 1; line <= 12; ++line) EXPECT_EQ(m.lastValue(line), 0) << line;
}

// A small hall: four diffusers and two cross-coupled tanks with a loop gain well below 1.
void hall(EffectSettings& s) {
    ReverbSettings& r = s.reverb0;
    const std::array<int32_t, 4> diffuserDelays{142, 107, 379, 277};
    for (int k = 0; k < 4; ++k) {
        r.diffuser[static_cast<size_t>(k)] = {
            3277, -3277, {static_cast<uint8_t>(k + 1), diffuserDelays[static_cast<size_t>(k)]}};
    }
    // Gains are fractions of 8192, so 2458 is about 0.3, the diffusers' 3277 is 0.4 and the 2048
    // below is 0.25.
    const int32_t g = 2458;  // 0.3
    r.tank[0] = {1638, 0, {12, 3720}, g, -g, {5, 672}, {6, 4453}, 2048, -2048, {7, 1800}, 8192};
    r.tank[1] = {1638, 0, {8, 3163}, g, -g, {9, 908}, {10, 4217}, 2048, -2048, {11, 2656}, 8192};
    r.outputTaps = {EffectTap{6, 266}, {6, 2974}, {7, 1913}, {8, 1996}, {10, 353}, {10, 3627}, {11, 1228}, {12, 2673}};
    r.outputGains.fill(4915);
    r.preDelay = {0, 100};
}

// Noise from -4000 to 4000 goes to the dry cells and the effect sends together. The first silent
// call is frame number burst, which callers use as the origin for their windows.
std::vector<EffectFrame> burstThenSilence(EffectRig& rig, int burst, int silence, uint32_t seed = 11) {
    std::mt19937 random(seed);
    std::vector<EffectFrame> frames;
    MixCells cells{};
    for (int i = 0; i < burst; ++i) {
        for (const size_t c : {8u, 9u, 10u, 11u, 12u}) cells[c] = static_cast<int32_t>(random() % 8001) - 4000;
        frames.push_back(rig.step(cells));
    }
    for (int i = 0; i < silence; ++i) frames.push_back(rig.step());
    return frames;
}

// The range isn't checked, so from + count must not exceed the number of frames.
double leftRms(const std::vector<EffectFrame>& frames, size_t from, size_t count) {
    std::vector<double> left;
    for (size_t i = from; i < from + count; ++i) left.push_back(frames[i].left - kOffset);
    return test_kit::rms(left);
}

TEST(EffectReverb, DecaysAfterTheSendStopsAndIsFlushedToExactSilence) {
    EffectRig rig;
    hall(rig.settings);
    rig.settings.ramps0[ramp::chorusLevel] = 0;
    rig.settings.ramps0[ramp::delayLevel] = 0;
    ASSERT_TRUE(rig.settleRamps());
    const int burst = 8000;
    // The dry cells stop with the burst; what follows is the reverb alone.
    const auto frames = burstThenSilence(rig, burst, 300000);
    std::vector<double> windows;
    // The five windows follow one another without gaps from 4096 samples after the burst: 12096 to
    // 16191 first, and the last ends before 32576.
    for (size_t w = 0; w < 5; ++w)
        windows.push_back(leftRms(frames, static_cast<size_t>(burst + 4096) + w * 4096, 4096));
    for (size_t w = 1; w < windows.size(); ++w) EXPECT_LT(windows[w], windows[w - 1]) << w;
    // A level floor on the first window makes sure that the falling values above describe an
    // audible tail and not rounding residue.
    EXPECT_GT(windows[0], 100.0);

    // The flush: from some frame on every output is exactly the offset, and before it the output had stayed
    // within a window of 64 for 4096 samples.
    size_t silentFrom = frames.size();
    // Walking back from the end finds where the final unbroken silence begins. Scanning forward
    // could stop at a moment when the output merely crosses the offset. If the last frame isn't
    // silent, the index stays at the end and the next check fails.
    while (silentFrom > 0 && frames[silentFrom - 1].left == kOffset && frames[silentFrom - 1].right == kOffset)
        --silentFrom;
    ASSERT_LT(silentFrom, frames.size() - 1000);
    // Besides placing the flush after the burst, this keeps silentFrom - 4096 below from wrapping
    // around, since the index is unsigned.
    ASSERT_GT(silentFrom, static_cast<size_t>(burst + 4096));
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (size_t i = silentFrom - 4096; i < silentFrom - 2; ++i) {
        low = std::min(low, frames[i].left);
        high = std::max(high, frames[i].left);
    }
    EXPECT_LT(high - low, 64);
    // Silent outputs alone could hide a tail still circulating, so the state and the newest value
    // of each reverb line have to be 0 too.
    EXPECT_EQ(rig.processor->reverbState(0).out, (std::array<int32_t, 2>{0, 0}));
    for (int line = 0; line <= 12; ++line) EXPECT_EQ(rig.processor->memory(0).lastValue(line), 0) << line;
}

TEST(EffectSends, EachDcBlockerLeaksToExactlyZeroOnceItsSendStops) {
    // A constant send leaves each blocker holding the DC it removes; with the send gone that state leaks away
    // with the blocker's time constant of 8192 / 32 = 256 samples, all the way to 0 (a state below 256 is one
    // the truncated leak alone no longer moves). From the few hundred held here, four time constants suffice.
    struct Case {
        const char* name;
        int cell;
        int32_t (*dc)(const EffectProcessor&);
        int32_t (*lpf)(const EffectProcessor&);
    };
    const Case cases[] = {
        {"reverb", 10, [](const EffectProcessor& p) { return p.reverbState(0).dc; },
         [](const EffectProcessor& p) { return p.reverbState(0).lpf; }},
        {"chorus", 11, [](const EffectProcessor& p) { return p.chorusState(0).dc; },
         [](const EffectProcessor& p) { return p.chorusState(0).lpf; }},
        {"delay", 12, [](const EffectProcessor& p) { return p.delayState().dc; },
         [](const EffectProcessor& p) { return p.delayState().lpf; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig rig;
        ASSERT_TRUE(rig.settleRamps());
        // 20000 samples are about 78 time constants of 256, so the blocker has settled before its
        // held value is taken.
        for (int i = 0; i < 20000; ++i) rig.stepCell(c.cell, 37);
        const int32_t held = c.dc(*rig.processor);
        // The held state must be well away from 0, or the leak measured next would have nothing to
        // remove. The magnitude is compared because the state may have either sign.
        ASSERT_GT(std::abs(held), 64);
        int zeroAfter = -1;
        // The limit is four time constants, 4 * 256 = 1024, plus the two calls of lag. A result of
        // -1 means that the state never reached 0 in that time.
        for (int i = 0; i < 1024 + 2 && zeroAfter < 0; ++i) {
            rig.step();
            if (c.dc(*rig.processor) == 0 && c.lpf(*rig.processor) == 0) zeroAfter = i;
        }
        ASSERT_GE(zeroAfter, 0) << "held " << held << ", left " << c.dc(*rig.processor);
        // A long further silence checks that 0 is where the state stays and not a value it passes
        // through.
        rig.silence(5000);
        EXPECT_EQ(c.dc(*rig.processor), 0);
        EXPECT_EQ(c.lpf(*rig.processor), 0);
    }
}

TEST(EffectReverb, ADualModeCharacterChangeClearsOnlyThatModulesReverbLines) {
    EffectRig rig;
    rig.settings.dualMode = 1;
    for (ReverbSettings* r : {&rig.settings.reverb0, &rig.settings.reverb1}) r->diffuser[0].tap = {1, 10};
    rig.settings.chorus1.centerA = rig.settings.chorus1.centerB = 409600;
    ASSERT_TRUE(rig.settleRamps());
    MixCells cells{};
    for (int i = 0; i < 2000; ++i) {
        // The send steps through 1000 to 1600 because a constant one would be worn away by the DC
        // blockers and leave little in the lines.
        cells[8] = cells[12] = cells[13] = 1000 + (i % 7) * 100;
        rig.step(cells);
    }
    rig.processor->clearModule(1);
    const EffectDelayMemory& m0 = rig.processor->memory(0);
    const EffectDelayMemory& m1 = rig.processor->memory(1);
    for (int line = 0; line <= 12; ++line) {
        EXPECT_EQ(m1.lastValue(line), 0) << line;
        // Three depths are read, so resetting just the newest sample of each line wouldn't be
        // enough to pass.
        for (const int32_t d : {1, 5, 500}) EXPECT_EQ(m1.read(line, d), 0) << line;
    }
    EXPECT_NE(m1.read(13, 5), 0);
    EXPECT_NE(m0.read(1, 5), 0);
}

// The chorus with a fixed LFO: rate 0 and the phase at a quarter cycle.
void fixedChorus(EffectRig& rig, int32_t centerA, int32_t centerB, int32_t depth) {
    ChorusSettings& c = rig.settings.chorus0;
    // Centres are kept in 1/4096 of a sample, so 100 samples are stored as 409600.
    c.centerA = centerA * 4096;
    c.centerB = centerB * 4096;
    c.depthA = c.depthB = depth;
    c.rate = 0;
    rig.processor->setChorusPhase(0, 4194304);
    rig.settings.ramps0[ramp::reverbLevel] = 0;
}

TEST(EffectChorus, WithRate0BothTapsSitAtCenterPlusDepthOverEight) {
    EffectRig rig;
    fixedChorus(rig, 100, 100, 800);
    ASSERT_TRUE(rig.settleRamps());
    const auto frames = impulseResponse(rig, 11, 400);
    // The depth of 800 adds 800 / 8 = 100 samples to the centre of 100, and the two-call lag makes
    // it 202.
    EXPECT_EQ(peakAt(frames), 202);        // tap B, the left output
    EXPECT_EQ(peakAt(frames, true), 202);  // tap A, the right output
    EXPECT_EQ(rig.processor->chorusState(0).phase, 4194304);
}

TEST(EffectChorus, TapBIsTheFeedbackSourceInBothModes) {
    for (const bool dual : {false, true}) {
        // Single mode takes the chorus send from cell 11 and dual mode from cell 9.
        SCOPED_TRACE(dual);
        EffectRig rig;
        rig.settings.dualMode = dual ? 1 : 0;
        fixedChorus(rig, 50, 300, 0);
        rig.settings.chorus0.feedback = 4096;
        ASSERT_TRUE(rig.settleRamps());
        const auto frames = impulseResponse(rig, dual ? 9 : 11, 800);
        auto at = [&](int call, bool right) {
            return std::abs((right ? frames[static_cast<size_t>(call)].right : frames[static_cast<size_t>(call)].left) -
                            kOffset);
        };
        // B at 300 feeds back into the line one sample later: its repeat reaches A at 351 and B at 601; an A
        // feedback would put one at 101.
        EXPECT_GT(at(302, false), 1000);
        EXPECT_GT(at(603, false), 500);
        EXPECT_GT(at(52, true), 1000);
        EXPECT_GT(at(353, true), 500);
        // Feedback from tap A would arrive here, at 50 + 1 + 50 samples plus two calls of lag. The
        // bound is 100 and not 0 because a DC blocker leaves a small tail behind an impulse.
        EXPECT_LT(at(103, true), 100);
    }
}

TEST(EffectChorus, FallsSilentOnceTheLineHoldsNothingWithinReach) {
    EffectRig rig;
    fixedChorus(rig, 100, 100, 800);
    ASSERT_TRUE(rig.settleRamps());
    impulseResponse(rig, 11, 20000);
    const ChorusState& c = rig.processor->chorusState(0);
    EXPECT_EQ(c.out, (std::array<int32_t, 2>{0, 0}));
    EXPECT_EQ(c.tapB, 0);
    const EffectFrame f = rig.step();
    EXPECT_EQ(f.left, kOffset);
    EXPECT_EQ(f.right, kOffset);
    // Silence reached through the full computation alone wouldn't pass; the processor must have
    // counted at least one shortcut.
    EXPECT_GT(rig.processor->shortcuts(), 0);
}

TEST(EffectOutputStage, FlatEqPassesTheSignalAndAShelfShapesIt) {
    EffectRig rig;
    ASSERT_TRUE(rig.settleRamps());
    rig.stepCell(8, 1000);
    rig.step();
    // The third call carries the impulse at exactly 1000 * -16. The dry cell shows no loss to a DC
    // blocker, unlike the -15968 of the effect sends.
    EXPECT_EQ(rig.step().left, -16000 + kOffset);

    EffectRig shaped;
    shaped.settings.output[0].low0 = 4096;  // one half now
    shaped.settings.output[0].low1 = 2048;  // one quarter of the previous input
    ASSERT_TRUE(shaped.settleRamps());
    shaped.stepCell(8, 1000);
    shaped.step();
    EXPECT_EQ(shaped.step().left, -8000 + kOffset);
    // The quarter from low1 sounds one call after the half from low0, and the call after that is
    // back at the offset because neither term recirculates.
    EXPECT_EQ(shaped.step().left, -4000 + kOffset);
    EXPECT_EQ(shaped.step().left, kOffset);
}

TEST(EffectOutputStage, WithNoInputTheOutputsSettleAtTheOffset) {
    for (const bool dual : {false, true}) {
        EffectRig rig;
        rig.settings.dualMode = dual ? 1 : 0;
        ASSERT_TRUE(rig.settleRamps());
        const EffectFrame f = rig.step();
        EXPECT_EQ(f.left, kOffset);
        EXPECT_EQ(f.right, kOffset);
        EXPECT_EQ(f.left2, kOffset);
        EXPECT_EQ(f.right2, kOffset);
        // The send packs two 32-bit channels into one word, and each half rests at 32. The operand
        // is widened first, since a 32-bit value can't be shifted by 32.
        EXPECT_EQ(f.insertionSend, (uint64_t{32} << 32) | 32);
    }
}

TEST(EffectOutputStage, InDualModeTheDelayAndEqSettingsChangeNothing) {
    EffectRig plain;
    EffectRig changed;
    // Both rigs run in dual mode and differ only in the delay and output settings changed below,
    // so any difference between their frames must come from those.
    for (EffectRig* rig : {&plain, &changed}) rig->settings.dualMode = 1;
    changed.settings.delay.leftLevel = changed.settings.delay.rightLevel = 8192;
    changed.settings.delay.feedback = 6000;
    changed.settings.delay.centerTap = {14, 5};
    for (OutputStageSettings& o : changed.settings.output) {
        o.low0 = 1000;
        o.high1 = 3000;
        o.insertionToEq = 8192;
    }
    std::mt19937 random(5);
    MixCells cells{};
    for (int i = 0; i < 20000; ++i) {
        for (int32_t& c : cells) c = static_cast<int32_t>(random() % 4001) - 2000;
        // The generator yields 32-bit values, so the return signal fills the low half of the word
        // and leaves the high half 0.
        const uint64_t ret = random();
        ASSERT_EQ(plain.step(cells, ret), changed.step(cells, ret)) << i;
    }
}

}  // namespace
}  // namespace gs88
