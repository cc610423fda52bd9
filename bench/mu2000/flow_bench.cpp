// Time per frame of every built MU2000 effect flow, in 32-frame calls and in single-frame calls, and of four blocks
// side by side for the flows that run so.
#include <benchmark/benchmark.h>

#include <array>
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

std::unique_ptr<effect_flow> configured_flow(const flow_case& c, flow_harness& harness) {
    auto flow = c.system ? create_system_flow(c.kind) : create_effect_flow(c.kind);
    flow->reset();
    c.configure(harness, *flow);
    return flow;
}

void run_flow(benchmark::State& state, const flow_case& c, int32_t call_frames) {
    synthetic_program_rom rom;
    c.prepare_rom(rom);
    flow_harness harness(rom);
    harness.use_standard_waves(signal_frames + 32);
    const auto flow = configured_flow(c, harness);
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

// Four blocks of one case side by side in 32-frame calls, each lane on noise of its own; the checksum covers every
// lane's samples of a fixed run.
void run_side_by_side(benchmark::State& state, const flow_case& c) {
    constexpr size_t lanes = 4;
    constexpr int32_t call_frames = 32;
    synthetic_program_rom rom;
    c.prepare_rom(rom);
    flow_harness harness(rom);
    harness.use_standard_waves(signal_frames + 32);
    std::array<std::unique_ptr<effect_flow>, lanes> owned;
    std::array<effect_flow*, lanes> flows;
    std::array<std::vector<float>, lanes> left, right, out_left, out_right;
    for (size_t l = 0; l < lanes; ++l) {
        owned[l] = configured_flow(c, harness);
        flows[l] = owned[l].get();
        left[l] = white_noise(signal_frames, uint32_t(1 + 2 * l));
        right[l] = white_noise(signal_frames, uint32_t(2 + 2 * l));
        out_left[l].assign(call_frames, 0.0f);
        out_right[l].assign(call_frames, 0.0f);
    }
    const shared_memory_view shared = harness.shared_memory();
    const auto call = [&](size_t at) {
        std::array<lane_signals, lanes> signals;
        for (size_t l = 0; l < lanes; ++l) {
            signals[l] = {left[l].data() + at, right[l].data() + at, out_left[l].data(), out_right[l].data(), shared};
        }
        flows[0]->process_side_by_side(flows, signals, call_frames);
    };
    uint32_t checksum = 2166136261u;
    for (size_t at = 0; at + size_t(call_frames) <= checked_frames; at += size_t(call_frames)) {
        call(at);
        for (size_t l = 0; l < lanes; ++l) {
            for (size_t i = 0; i < size_t(call_frames); ++i) {
                checksum = hash_sample(hash_sample(checksum, out_left[l][i]), out_right[l][i]);
            }
        }
    }
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
    size_t at = 0;
    for (auto _ : state) {
        call(at);
        benchmark::DoNotOptimize(out_left[0].data());
        benchmark::ClobberMemory();
        at = (at + size_t(call_frames)) % (signal_frames - 32);
    }
    // Seconds per frame of one block, printed with an SI prefix.
    state.counters["per_block_frame"] = benchmark::Counter(double(state.iterations()) * call_frames * lanes,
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
    for (const flow_case& c : flow_cases()) {
        synthetic_program_rom rom;
        c.prepare_rom(rom);
        flow_harness harness(rom);
        if (configured_flow(c, harness)->lane_family() == nullptr) continue;
        const std::string name = c.name + "/four_side_by_side_32_frame_calls";
        benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& s) { run_side_by_side(s, c); });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
