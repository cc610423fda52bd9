// Time per frame of every built MU2000 effect flow, in 32-frame calls and in single-frame calls.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"

namespace {

using namespace smu2000::native_fx;
using namespace smu2000::native_fx::testing;

constexpr size_t signal_frames = 1 << 15;
constexpr size_t checked_frames = 8192;

// FNV-1a over the bits of a sample, so that a change of a single sample shows.
uint32_t hash_sample(uint32_t hash, float sample) {
    uint32_t bits = std::bit_cast<uint32_t>(sample);
    for (int32_t b = 0; b < 4; ++b, bits >>= 8) hash = (hash ^ (bits & 0xFFu)) * 16777619u;
    return hash;
}

void run_flow(benchmark::State& state, const flow_case& c, int32_t call_frames) {
    synthetic_program_rom rom;
    c.prepare_rom(rom);
    flow_harness harness(rom);
    harness.use_standard_waves(signal_frames + 32);
    auto flow = c.system ? create_system_flow(c.kind) : create_effect_flow(c.kind);
    flow->reset();
    c.configure(harness, *flow);
    const std::vector<float> left = white_noise(signal_frames, 1);
    const std::vector<float> right = white_noise(signal_frames, 2);
    std::vector<float> out_left(32), out_right(32);
    const shared_memory_view shared = harness.shared_memory();
    // A fixed run first: the mean output magnitude over its frames shows a flow that went silent or wild, the
    // checksum of its samples a speed change that altered the output.
    double magnitude = 0;
    uint32_t checksum = 2166136261u;
    for (size_t at = 0; at + size_t(call_frames) <= checked_frames; at += size_t(call_frames)) {
        flow->process(left.data() + at, right.data() + at, harness.lfo_at(at), shared, out_left.data(),
                      out_right.data(), call_frames);
        for (size_t i = 0; i < size_t(call_frames); ++i) {
            magnitude += std::fabs(out_left[i]) + std::fabs(out_right[i]);
            checksum = hash_sample(hash_sample(checksum, out_left[i]), out_right[i]);
        }
    }
    state.counters["mean_out"] = magnitude / (2.0 * checked_frames);
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
    size_t at = 0;
    for (auto _ : state) {
        flow->process(left.data() + at, right.data() + at, harness.lfo_at(at), shared, out_left.data(),
                      out_right.data(), call_frames);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::ClobberMemory();
        at = (at + size_t(call_frames)) % (signal_frames - 32);
    }
    // Seconds per frame, printed with an SI prefix (53n is 53 ns).
    state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) * call_frames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
    for (const flow_case& c : flow_cases()) {
        for (int32_t frames : {32, 1}) {
            const std::string name = c.name + "/" + std::to_string(frames) + "_frame_calls";
            benchmark::RegisterBenchmark(name.c_str(), [&c, frames](benchmark::State& s) { run_flow(s, c, frames); });
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
