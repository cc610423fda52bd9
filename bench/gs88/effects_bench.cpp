// Cost of the system effect processor per internal frame: single mode with every kernel computing (idle
// optimisation on and off), dual mode (also with one module's chorus unused), and silence with the idle shortcuts;
// and the longest frames, those that clear a memory (a reverb flush's line clears, the lazy clear of the first
// silent skip).
// Each iteration is one frame, so Time reads as ns per frame; the label carries a checksum of the first 4096
// output frames, the same for the per-frame face and the block face.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "synth/gs88/effects/effect_processor.hpp"

namespace {

using gs88::EffectFrame;
using gs88::EffectProcessor;
using gs88::EffectSettings;
using gs88::EffectTap;
using gs88::MixCells;

// Reverb, chorus and delay all sounding.
EffectSettings everything(bool dual) {
    EffectSettings s;
    s.dualMode = dual ? 1 : 0;
    for (gs88::ReverbSettings* r : {&s.reverb0, &s.reverb1}) {
        const int32_t delays[4] = {142, 107, 379, 277};
        for (int k = 0; k < 4; ++k)
            r->diffuser[static_cast<size_t>(k)] = {3277, -3277, {static_cast<uint8_t>(k + 1), delays[k]}};
        r->tank[0] = {1638, 0, {12, 3720}, 2458, -2458, {5, 672}, {6, 4453}, 2048, -2048, {7, 1800}, 8192};
        r->tank[1] = {1638, 0, {8, 3163}, 2458, -2458, {9, 908}, {10, 4217}, 2048, -2048, {11, 2656}, 8192};
        r->outputTaps = {EffectTap{6, 266}, {6, 2974},  {7, 1913},  {8, 1996},
                         {10, 353},         {10, 3627}, {11, 1228}, {12, 2673}};
        r->outputGains.fill(4915);
        r->preDelay = {0, 100};
    }
    for (gs88::ChorusSettings* c : {&s.chorus0, &s.chorus1}) {
        c->centerA = c->centerB = 50 * 4096;
        c->depthA = c->depthB = 800;
        c->rate = 192;
        c->feedback = 512;
    }
    s.delay.leftTap = {14, 1000};
    s.delay.centerTap = {14, 2000};
    s.delay.rightTap = {14, 3000};
    s.delay.leftLevel = s.delay.rightLevel = s.delay.centerToLeft = s.delay.centerToRight = 4096;
    s.delay.feedback = 2048;
    for (int p = 0; p < 32; ++p)
        s.chorus0.partSend[static_cast<size_t>(p)] = s.delay.partSend[static_cast<size_t>(p)] = 1024;
    s.ramps0[gs88::ramp::master] = s.ramps1[gs88::ramp::master] = 128;
    return s;
}

std::vector<MixCells> noise(size_t frames) {
    std::mt19937 random(1);
    std::vector<MixCells> cells(frames);
    for (MixCells& c : cells) {
        for (int32_t& v : c) v = static_cast<int32_t>(random() % 8001) - 4000;
    }
    return cells;
}

uint32_t mix(uint32_t hash, const EffectFrame& f) {
    for (const int32_t v : {f.left, f.right, f.left2, f.right2}) hash = (hash ^ static_cast<uint32_t>(v)) * 16777619u;
    return hash;
}

void label(benchmark::State& state, uint32_t hash) {
    char text[32];
    std::snprintf(text, sizeof text, "checksum %08x", hash);
    state.SetLabel(text);
    state.SetItemsProcessed(state.iterations());
}

void frames(benchmark::State& state, bool dual, bool idle, bool silent) {
    auto processor = std::make_unique<EffectProcessor>();
    processor->setIdleOptimisation(idle);
    const EffectSettings settings = everything(dual);
    const std::vector<MixCells> input = noise(4096);
    const MixCells quiet{};
    EffectFrame out;
    // Warm up: ramps settled, lines filled (or, for the silent run, flushed back to silence).
    for (int i = 0; i < 60000; ++i) processor->processFrame(out, settings, input[static_cast<size_t>(i) % 4096], 0);
    if (silent) {
        for (int i = 0; i < 400000; ++i) processor->processFrame(out, settings, quiet, 0);
    }
    uint32_t hash = 2166136261u;
    size_t i = 0;
    for (auto _ : state) {
        processor->processFrame(out, settings, silent ? quiet : input[i % 4096], 0);
        // The checksum covers the first 4096 frames, so it compares across runs of any length.
        if (i++ < 4096) hash = mix(hash, out);
    }
    label(state, hash);
}

void singleComputing(benchmark::State& s) {
    frames(s, false, true, false);
}
void singleComputingIdleOff(benchmark::State& s) {
    frames(s, false, false, false);
}
void dualComputing(benchmark::State& s) {
    frames(s, true, true, false);
}
void dualComputingIdleOff(benchmark::State& s) {
    frames(s, true, false, false);
}
void singleSilentIdleOn(benchmark::State& s) {
    frames(s, false, true, true);
}
void singleSilentIdleOff(benchmark::State& s) {
    frames(s, false, false, true);
}
// The same runs through the block face, 256 calls a block as the synth's render loop gives them; Time reads as ns
// per frame here too.
// With chorusUnused, module 1's chorus takes nothing (its bus gain 0), as when none of that module's parts sends to
// it: it falls silent while the rest sounds.
void blocks(benchmark::State& state, bool dual, bool idle, bool silent, bool chorusUnused = false) {
    constexpr int kBlock = 256;
    auto processor = std::make_unique<EffectProcessor>();
    processor->setIdleOptimisation(idle);
    EffectSettings settings = everything(dual);
    if (chorusUnused) settings.chorus1.busGain = 0;
    const std::vector<MixCells> input = noise(4096);
    const std::vector<MixCells> quiet(kBlock);
    const std::vector<uint64_t> returns(kBlock, 0);
    std::vector<EffectFrame> out(kBlock);
    // The same warm-up as the per-frame runs, call for call.
    for (int i = 0; i < 60000; i += kBlock) {
        processor->processBlock(out.data(), settings, &input[static_cast<size_t>(i) % 4096], returns.data(),
                                std::min(kBlock, 60000 - i));
    }
    if (silent) {
        for (int i = 0; i < 400000; i += kBlock)
            processor->processBlock(out.data(), settings, quiet.data(), returns.data(), std::min(kBlock, 400000 - i));
    }
    uint32_t hash = 2166136261u;
    size_t i = 0;
    while (state.KeepRunningBatch(kBlock)) {
        processor->processBlock(out.data(), settings, silent ? quiet.data() : &input[i % 4096], returns.data(), kBlock);
        if (i < 4096) {
            for (const EffectFrame& f : out) hash = mix(hash, f);
        }
        i += kBlock;
    }
    label(state, hash);
}

void singleComputingBlocks(benchmark::State& s) {
    blocks(s, false, true, false);
}
void singleComputingIdleOffBlocks(benchmark::State& s) {
    blocks(s, false, false, false);
}
void dualComputingBlocks(benchmark::State& s) {
    blocks(s, true, true, false);
}
void dualComputingIdleOffBlocks(benchmark::State& s) {
    blocks(s, true, false, false);
}
void dualChorusUnusedBlocks(benchmark::State& s) {
    blocks(s, true, true, false, true);
}
void singleSilentIdleOnBlocks(benchmark::State& s) {
    blocks(s, false, true, true);
}
void singleSilentIdleOffBlocks(benchmark::State& s) {
    blocks(s, false, false, true);
}

BENCHMARK(singleComputing);
BENCHMARK(singleComputingIdleOff);
BENCHMARK(dualComputing);
BENCHMARK(dualComputingIdleOff);
BENCHMARK(singleSilentIdleOn);
BENCHMARK(singleSilentIdleOff);
BENCHMARK(singleComputingBlocks);
BENCHMARK(singleComputingIdleOffBlocks);
BENCHMARK(dualComputingBlocks);
BENCHMARK(dualComputingIdleOffBlocks);
BENCHMARK(dualChorusUnusedBlocks);
BENCHMARK(singleSilentIdleOnBlocks);
BENCHMARK(singleSilentIdleOffBlocks);

// The longest frames: a reverb flush clears lines 0..12 as clearModule does, and the first silent skip clears a
// whole memory. Each iteration dirties the memory (not timed) and then times the clear.
void reverbFlushClear(benchmark::State& state) {
    auto processor = std::make_unique<EffectProcessor>();
    const EffectSettings settings = everything(false);
    const std::vector<MixCells> input = noise(16);
    EffectFrame out;
    for (auto _ : state) {
        state.PauseTiming();
        processor->processFrame(out, settings, input[0], 0);
        state.ResumeTiming();
        processor->clearModule(0);
    }
    label(state, mix(2166136261u, out));
}
BENCHMARK(reverbFlushClear)->Unit(benchmark::kMicrosecond);

void lazyClearSkip(benchmark::State& state) {
    auto processor = std::make_unique<EffectProcessor>();
    const EffectSettings settings = everything(false);
    const std::vector<MixCells> input = noise(16);
    EffectFrame out;
    // With the ramps still at 0 every write would be 0 and leave the memory known to be zero.
    for (int i = 0; i < 60000; ++i) processor->processFrame(out, settings, input[static_cast<size_t>(i) % 16], 0);
    for (auto _ : state) {
        state.PauseTiming();
        processor->processFrame(out, settings, input[0], 0);
        state.ResumeTiming();
        processor->skipSilent(out, settings, 1);
    }
    label(state, mix(2166136261u, out));
}
BENCHMARK(lazyClearSkip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
