// The MU2000 engine with its whole effect section busy: 128 voices sounding (all four sample formats, per-frame
// pitch modulation), voices on every send and on all four insertion inputs, and all seven blocks running and
// sounding (the insertions on records that make them sound). Each benchmark times a fixed stream of 96-frame
// output calls (88 or 89 engine frames each), the same on every run, and reports the real-time factor, the 99th
// percentile and the worst call, with a checksum of the output of a fixed run. The "events" runs put an effect
// type change, an XG reset or a burst of effect parameter changes into every 64th call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

#include "synth/mu2000/tests/kit/busy_effect_scene.hpp"

namespace {

using namespace smu2000;
using testing::block_kinds;
using testing::hash_sample;
using busy_engine = testing::busy_effect_scene;

const block_kinds& reset_types = testing::reset_block_kinds;
const block_kinds& heaviest_types = testing::heaviest_block_kinds;
constexpr bool sounding_insertions = true;

// Sixteen rounds of the six events that bring the scene back to its types: 12.3 seconds of output.
constexpr int32_t timed_calls = 16 * 6 * 64;

// The timed stream is also the checked one: its output is hashed between the timed calls.
void render_with_effects(benchmark::State& state, const block_kinds& kinds, bool events) {
    busy_engine busy(kinds, sounding_insertions);
    for (int32_t call = 0; call < 200; ++call) busy.render_call();  // past the power-on switches
    std::vector<double> micros;
    micros.reserve(timed_calls);
    uint32_t checksum = 2166136261u;
    float peak = 0.0f;
    int32_t call = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (events && call % 64 == 63) busy.event(call / 64);
        busy.render_call();
        const auto t1 = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        checksum = busy.hash(checksum);
        peak = std::max(peak, busy.peak());
        ++call;
    }
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
    state.counters["peak_out"] = peak;
    const double total_us = std::accumulate(micros.begin(), micros.end(), 0.0);
    std::sort(micros.begin(), micros.end());
    state.counters["mean_us"] = total_us / double(micros.size());
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["worst_us"] = micros.back();
    state.counters["x_real_time"] = double(micros.size()) * 96.0 / 48000.0 / (total_us * 1e-6);
}

void reset_types_render(benchmark::State& state) {
    render_with_effects(state, reset_types, state.range(0) != 0);
}
BENCHMARK(reset_types_render)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("events")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(timed_calls);

void heaviest_kinds_render(benchmark::State& state) {
    render_with_effects(state, heaviest_types, state.range(0) != 0);
}
BENCHMARK(heaviest_kinds_render)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("events")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(timed_calls);

// The effect section alone: one 32-frame sub-block of the effect bus with noise on all eight buses of both areas.
void effect_bus_sub_block(benchmark::State& state) {
    const block_kinds& kinds = state.range(0) != 0 ? heaviest_types : reset_types;
    busy_engine busy(kinds, sounding_insertions);
    for (int32_t call = 0; call < 200; ++call) busy.render_call();
    native_engine& e = busy.engine();
    mix_buses areas{};
    uint32_t noise = 1;
    for (bus_area& area : areas) {
        for (auto& row : area.rows) {
            for (float& x : row) {
                noise = noise * 1664525u + 1013904223u;
                x = float(int32_t(noise >> 9) - (1 << 22)) * 0x1p-25f;
            }
        }
    }
    std::array<float, 32> left{}, right{};
    uint32_t checksum = 2166136261u;
    for (int32_t block = 0; block < 1000; ++block) {
        e.bus.process(32, areas[0], areas[1], e, left.data(), right.data());
        for (size_t i = 0; i < 32; ++i) checksum = hash_sample(hash_sample(checksum, left[i]), right[i]);
    }
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
    for (auto _ : state) {
        e.bus.process(32, areas[0], areas[1], e, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) * 32.0 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(effect_bus_sub_block)->Arg(0)->Arg(1)->ArgName("heaviest")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
