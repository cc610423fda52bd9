// Cost of the insertion unit around its program and of the effect parameter queue's tick: one sample of the
// unit with its write queue empty (Thru, whose program does almost nothing, and Stereo Delay; with sound every
// other 64 samples, and idle in silence), the longest sample of a type change (the direct loading pass of Bass
// Multi, the largest step program), and a tick of an idle queue. The labels carry a checksum of the outputs or the
// figure measured.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "synth/gs88/effects/effect_parameters.hpp"
#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"

namespace {

using gs88::InsertionUnit;

struct Loaded {
    gs88::testkit::ControlRomBuilder builder;
    gs88::ControlRom rom{builder.image()};
    InsertionUnit unit{rom};
    uint64_t sample = 0;

    void stepOnce(uint64_t input) {
        if (sample++ % 256 == 0) unit.tickWait();
        int32_t out[2];
        unit.step(out, input);
    }
    void load(uint8_t msb, uint8_t lsb) {
        unit.setConnectRequested(true);
        unit.selectType(msb, lsb);
        unit.startTypeChange();
        for (int i = 0; i < 400000 && (unit.state() != 0 || unit.hasPendingChange()); ++i) {
            if (unit.state() == 0) unit.startTypeChange();
            stepOnce(0);
        }
    }
};

// Input sounds in alternate runs of 64 samples, or never (the idle unit).
void unitStep(benchmark::State& state, uint8_t msb, uint8_t lsb, bool silent = false) {
    auto rig = std::make_unique<Loaded>();
    rig->load(msb, lsb);
    uint32_t hash = 2166136261u;
    uint64_t i = 0;
    for (auto _ : state) {
        int32_t out[2];
        const uint64_t input = (i & 64) != 0 && !silent ? 0x0010000000100000ull : 0;
        rig->unit.step(out, input);
        if (i++ < 4096) hash = (hash ^ static_cast<uint32_t>(out[0] + out[1])) * 16777619u;
    }
    char label[32];
    std::snprintf(label, sizeof label, "checksum %08x", hash);
    state.SetLabel(label);
}
void unitStepThru(benchmark::State& s) {
    unitStep(s, 0x00, 0x00);
}
void unitStepStereoDelay(benchmark::State& s) {
    unitStep(s, 0x01, 0x50);
}
void unitStepThruIdle(benchmark::State& s) {
    unitStep(s, 0x00, 0x00, true);
}
void unitStepStereoDelayIdle(benchmark::State& s) {
    unitStep(s, 0x01, 0x50, true);
}
BENCHMARK(unitStepThru);
BENCHMARK(unitStepThruIdle);
BENCHMARK(unitStepStereoDelayIdle);
BENCHMARK(unitStepStereoDelay);

// The longest single sample while Bass Multi loads, measured by hand around each step.
void longestTypeChangeSample(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state) {
        auto rig = std::make_unique<Loaded>();
        rig->unit.setConnectRequested(true);
        rig->unit.selectType(0x04, 0x05);
        rig->unit.startTypeChange();
        for (int i = 0; i < 400000 && rig->unit.state() != 0; ++i) {
            const auto start = std::chrono::steady_clock::now();
            rig->stepOnce(0);
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
        }
    }
    char label[48];
    std::snprintf(label, sizeof label, "longest sample %.1f us", longest);
    state.SetLabel(label);
}
BENCHMARK(longestTypeChangeSample)->Unit(benchmark::kMillisecond)->Iterations(5);

void idleQueueTick(benchmark::State& state) {
    gs88::testkit::ControlRomBuilder builder;
    gs88::ControlRom rom(builder.image());
    auto processor = std::make_unique<gs88::EffectProcessor>();
    gs88::EffectParameters effects(rom);
    effects.settle(*processor);
    for (auto _ : state) effects.tick(*processor);
    char label[32];
    std::snprintf(label, sizeof label, "busy %d", effects.isBusy() ? 1 : 0);
    state.SetLabel(label);
}
BENCHMARK(idleQueueTick);

}  // namespace

BENCHMARK_MAIN();
