// Idle detection and silent skipping: when the processor may skip, what a skip leaves behind, what keeps it from
// skipping, and that the idle optimisation changes no output beyond its flushes.

#include "synth/gs88/effects/effect_idle.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "synth/gs88/tests/kit/effect_rig.hpp"

namespace gs88 {
namespace {

using testkit::EffectRig;

// Reverb, chorus and delay all sounding, with line lengths that keep their reach within a few thousand samples.
void everything(EffectSettings& s) {
    ReverbSettings& r = s.reverb0;
    const std::array<int32_t, 4> delays{142, 107, 379, 277};
    for (int k = 0; k < 4; ++k)
        r.diffuser[static_cast<size_t>(k)] = {
            3277, -3277, {static_cast<uint8_t>(k + 1), delays[static_cast<size_t>(k)]}};
    r.tank[0] = {1638, 0, {12, 3720}, 2458, -2458, {5, 672}, {6, 4453}, 2048, -2048, {7, 1800}, 8192};
    r.tank[1] = {1638, 0, {8, 3163}, 2458, -2458, {9, 908}, {10, 4217}, 2048, -2048, {11, 2656}, 8192};
    r.outputTaps = {EffectTap{6, 266}, {6, 2974}, {7, 1913}, {8, 1996}, {10, 353}, {10, 3627}, {11, 1228}, {12, 2673}};
    r.outputGains.fill(4915);
    r.preDelay = {0, 100};
    s.chorus0.centerA = s.chorus0.centerB = 50 * 4096;
    s.chorus0.depthA = s.chorus0.depthB = 800;
    s.chorus0.rate = 192;
    s.chorus0.feedback = 512;
    s.delay.leftTap = {14, 1000};
    s.delay.centerTap = {14, 2000};
    s.delay.rightTap = {14, 3000};
    s.delay.leftLevel = s.delay.rightLevel = s.delay.centerToLeft = s.delay.centerToRight = 4096;
    s.delay.feedback = 2048;
    s.ramps0[ramp::chorusToReverb] = 64;
    s.ramps0[ramp::delayToReverb] = 64;
}

void burst(EffectRig& rig, int samples, uint32_t seed) {
    std::mt19937 random(seed);
    MixCells cells{};
    for (int i = 0; i < samples; ++i) {
        for (const size_t c : {8u, 9u, 10u, 11u, 12u, 20u, 52u})
            cells[c] = static_cast<int32_t>(random() % 8001) - 4000;
        rig.step(cells);
    }
}

// Silent samples until canSkip, at most limit; the number taken.
int untilSkippable(EffectRig& rig, int limit) {
    for (int i = 0; i < limit; ++i) {
        if (rig.processor->canSkip(rig.settings, 0)) return i;
        rig.step();
    }
    return -1;
}

TEST(EffectIdle, SkippingBecomesPossibleOnlyOnceEverythingHasDiedAway) {
    EffectRig rig;
    everything(rig.settings);
    ASSERT_TRUE(rig.settleRamps());
    rig.silence(4);
    EXPECT_TRUE(rig.processor->canSkip(rig.settings, 0));
    burst(rig, 6000, 1);
    EXPECT_FALSE(rig.processor->canSkip(rig.settings, 0));
    const int waited = untilSkippable(rig, 400000);
    const char* blockers = rig.processor->idleBlockers(rig.settings, false);
    ASSERT_GT(waited, 4096) << (blockers != nullptr ? blockers : "");
    const EffectProcessor& p = *rig.processor;
    EXPECT_TRUE(reverbTapsQuiet(p.memory(0), rig.settings.reverb0, true));
    EXPECT_TRUE(delayTapsQuiet(p.memory(0), rig.settings.delay));
    EXPECT_TRUE(p.eqState()[0].atRest() && p.eqState()[1].atRest());
    EXPECT_EQ(p.idleBlockers(rig.settings, false), nullptr);
}

TEST(EffectIdle, AConstantCellOrAnInsertionReturnKeepsItFromSkipping) {
    EffectRig rig;
    ASSERT_TRUE(rig.settleRamps());
    MixCells cells{};
    cells[8] = 1;
    for (int i = 0; i < 20000; ++i) rig.step(cells);
    EXPECT_FALSE(rig.processor->canSkip(rig.settings, 0));
    rig.silence(10);
    EXPECT_TRUE(rig.processor->canSkip(rig.settings, 0));
    EXPECT_FALSE(rig.processor->canSkip(rig.settings, 5));
    rig.step({}, 7);
    EXPECT_FALSE(rig.processor->canSkip(rig.settings, 0));
    EXPECT_STREQ(rig.processor->idleBlockers(rig.settings, false), "insertion return; ");
}

TEST(EffectIdle, SkippingLeavesTheChorusLfoWhereComputingWouldHave) {
    EffectRig computed;
    EffectRig skipped;
    for (EffectRig* rig : {&computed, &skipped}) {
        rig->settings.chorus0.rate = 8128;
        rig->settings.chorus0.depthA = rig->settings.chorus0.depthB = 5120;
        rig->settings.chorus0.centerA = rig->settings.chorus0.centerB = 3121152;
        ASSERT_TRUE(rig->settleRamps(400000));
    }
    ASSERT_EQ(computed.processor->sampleCount(), skipped.processor->sampleCount());
    const int n = 100003;
    computed.silence(n);
    EffectFrame held;
    skipped.processor->skipSilent(held, skipped.settings, n);
    const ChorusState& a = computed.processor->chorusState(0);
    const ChorusState& b = skipped.processor->chorusState(0);
    EXPECT_EQ(a.phase, b.phase);
    EXPECT_EQ(a.positionA, b.positionA);
    EXPECT_EQ(a.positionB, b.positionB);
    EXPECT_EQ(computed.processor->memory(0).position(), skipped.processor->memory(0).position());
    EXPECT_EQ(computed.step(), skipped.step());
}

TEST(EffectIdle, TheLongestSkipAdvancesTheLfoIn64Bits) {
    EffectRig once;
    EffectRig twice;
    for (EffectRig* rig : {&once, &twice}) {
        rig->settings.chorus0.rate = 8128;
        rig->processor->setChorusPhase(0, 12345);
    }
    const uint32_t n = 0x7FFFFFFF;
    EffectFrame held;
    once.processor->skipSilent(held, once.settings, n);
    twice.processor->skipSilent(held, twice.settings, 0x40000000);
    twice.processor->skipSilent(held, twice.settings, 0x3FFFFFFF);
    EXPECT_EQ(once.processor->chorusState(0).phase, twice.processor->chorusState(0).phase);
    // (2^31 - 1) x 8128 + 12345, taken to 24 bits and sign-extended.
    const int64_t steps = int64_t{0x7FFFFFFF} * 8128 + 12345;
    const int32_t low24 = static_cast<int32_t>(steps & 0xFFFFFF);
    EXPECT_EQ(once.processor->chorusState(0).phase, low24 >= 0x800000 ? low24 - 0x1000000 : low24);
}

TEST(EffectIdle, TheFirstSkipAfterSoundClearsTheMemoryOnce) {
    EffectRig rig;
    everything(rig.settings);
    ASSERT_TRUE(rig.settleRamps());
    burst(rig, 3000, 2);
    EXPECT_FALSE(rig.processor->memory(0).allZero());
    ASSERT_GT(untilSkippable(rig, 400000), 0);
    EffectFrame held;
    rig.processor->skipSilent(held, rig.settings, 1000);
    EXPECT_TRUE(rig.processor->memory(0).allZero());
    for (int line = 0; line < 15; ++line) {
        for (const int32_t d : {1, 100, 30000, 65535}) ASSERT_EQ(rig.processor->memory(0).read(line, d), 0);
    }
    const uint32_t position = rig.processor->memory(0).position();
    rig.processor->skipSilent(held, rig.settings, 500);
    EXPECT_TRUE(rig.processor->memory(0).allZero());
    EXPECT_EQ(rig.processor->memory(0).position(), position + 500);
    EXPECT_EQ(held, rig.step());
}

TEST(EffectIdle, BlockersAreNamedInOrder) {
    EffectRig fresh;
    fresh.processor->setIdleOptimisation(false);
    EXPECT_STREQ(fresh.processor->idleBlockers(fresh.settings, true),
                 "idle skipping off; insertion return; held out1 0 0; level ramp; ");

    EffectRig rig;
    everything(rig.settings);
    ASSERT_TRUE(rig.settleRamps());
    burst(rig, 5000, 3);
    const std::string blockers = rig.processor->idleBlockers(rig.settings, false);
    size_t at = 0;
    for (const char* reason : {"held out1 ", "mix cells; ", "reverb state; ", "reverb taps; ", "chorus; ",
                               "delay state; ", "delay taps; ", "eq state; "}) {
        const size_t found = blockers.find(reason, at);
        ASSERT_NE(found, std::string::npos) << reason << " in " << blockers;
        at = found;
    }
}

// Two processors on the same input, one without the idle optimisation.
struct Pair {
    EffectRig on;
    EffectRig off;
    Pair() {
        off.processor->setIdleOptimisation(false);
        for (EffectRig* rig : {&on, &off}) everything(rig->settings);
    }
};

TEST(EffectIdle, TheOptimisationChangesNoOutputBeforeAFlushAndLittleAfter) {
    Pair pair;
    std::mt19937 random(8);
    MixCells cells{};
    int32_t largest = 0;
    for (int i = 0; i < 250000; ++i) {
        const bool sound = i < 20000;
        for (const size_t c : {8u, 9u, 10u, 11u, 12u, 52u})
            cells[c] = sound ? static_cast<int32_t>(random() % 8001) - 4000 : 0;
        const EffectFrame a = pair.on.step(cells);
        const EffectFrame b = pair.off.step(cells);
        // No flush can come before the trackers have seen 4096 samples without input.
        if (i < 20000 + 4096) {
            ASSERT_EQ(a, b) << i;
        } else {
            largest = std::max({largest, std::abs(a.left - b.left), std::abs(a.right - b.right)});
        }
    }
    // A flush zeroes line values within +-63; what the eight output taps, the chorus and the delay make of them.
    EXPECT_LE(largest, 63 * 8);
}

TEST(EffectIdle, CachesAndShortcutsNeverChangeAWord) {
    Pair pair;
    // Constant inputs: the kernels reach steady states, so the caches and the steady shortcuts take over; no
    // tracker sees silence, so nothing is flushed.
    MixCells cells{};
    cells[8] = 50;
    cells[10] = 100;
    cells[11] = -100;
    cells[12] = 100;
    int shortcuts = 0;
    for (int i = 0; i < 300000; ++i) {
        ASSERT_EQ(pair.on.step(cells), pair.off.step(cells)) << i;
        shortcuts += pair.on.processor->shortcuts();
    }
    EXPECT_GT(shortcuts, 0);
}

// A run of updates at once leaves the tracker as the same updates one by one: its count, and its window, which the
// updates after it probe. The runs' quiet tails either hold the window throughout or break it on the way.
TEST(SilenceTracking, ARunOfUpdatesLeavesWhatTheUpdatesOneByOneLeave) {
    struct Case {
        const char* name;
        int warmUp;     // no-input updates at 0 before the run
        int lastInput;  // the run's last sample with input, -1 for none
        int32_t base;   // where the outputs sit
        int32_t swing;  // how far they move over the run
        int breakAt;    // the sample from which they jump out of the window, -1 for none
    };
    const Case cases[] = {
        {"quiet tail after an input", 0, 5, 1000, 40, -1},
        {"tail breaks the window midway", 0, 5, 1000, 20, 30},
        {"counting already, no input in the run", 200, -1, 0, 63, -1},
        {"counting already, the first sample breaks the window", 200, -1, 500, 0, 0},
        {"window as wide as it may be", 10, 2, -7, 63, -1},
        {"one wider than it may be", 10, 2, -7, 64, -1},
        {"the count reaches its cap", 4060, -1, 3, 10, -1},
        {"full-scale outputs", 0, 0, -0x800000, 0, 40},
        {"input in the last sample", 0, 63, 100, 10, -1},
        {"never counted, no input", 0, -1, 100, 30, -1},
    };
    constexpr int kRun = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> inputs(kRun, 0), left(kRun), right(kRun);
        for (int t = 0; t < kRun; ++t) {
            if (t <= c.lastInput && t % 3 == 0) inputs[static_cast<size_t>(t)] = 1000 + t;
            const int32_t wave = c.swing * ((t * 7) % 11) / 10 - c.swing / 2;
            const int32_t jump = c.breakAt >= 0 && t >= c.breakAt ? 0x7FFFFF - c.base : 0;
            left[static_cast<size_t>(t)] = c.base + wave + jump;
            right[static_cast<size_t>(t)] = c.base - wave / 2 + jump / 2;
        }
        if (c.lastInput >= 0) inputs[static_cast<size_t>(c.lastInput)] = 1;
        SilenceTracker run, oneByOne;
        for (int i = 0; i < c.warmUp; ++i) {
            run.update(true, 0, 0);
            oneByOne.update(true, 0, 0);
        }
        run.updateRun(inputs.data(), kRun, left.data(), right.data());
        for (int t = 0; t < kRun; ++t) {
            const size_t i = static_cast<size_t>(t);
            oneByOne.update(inputs[i] == 0, left[i], right[i]);
        }
        ASSERT_EQ(run.count(), oneByOne.count());
        // Each edge of each channel's window probed a unit at a time: a window that differs resets at another probe.
        for (const auto& [dl, dr] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            SilenceTracker a = run, b = oneByOne;
            for (int32_t k = 1; k <= 70; ++k) {
                const int32_t probeLeft = left.back() + dl * k;
                const int32_t probeRight = right.back() + dr * k;
                EXPECT_EQ(a.update(true, probeLeft, probeRight), b.update(true, probeLeft, probeRight)) << k;
                ASSERT_EQ(a.count(), b.count()) << dl << " " << dr << " " << k;
            }
        }
    }
}

}  // namespace
}  // namespace gs88
