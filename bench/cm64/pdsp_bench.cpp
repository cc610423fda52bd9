// CM-32P effect DSP: the cost per sample of one unit for each of the three recognised programs, with every input
// channel sending into the accumulators and carrying signal at -18 dB: the generic runner alone, and the block
// entry with the generic runner, the fast path's chunks or its step runners taking the blocks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/pdsp/pdsp_generic_runner.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_fast_kit.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

void BM_PdspGenericRunner(benchmark::State& state) {
    const int program = int(state.range(0));
    auto unit = pdsp_kit::recognised_unit(program, 12);
    constexpr uint8_t kAccumulators[] = {5, 6, 16, 18};
    for (int c = 0; c < 31; ++c) {
        pdsp_kit::route_channel(*unit, c, kAccumulators[c % 4], 2 + c % 5, kAccumulators[(c + 1) % 4], -3 - c % 4);
    }
    std::mt19937 rng(13);
    const std::vector<uint32_t> inputs = pdsp_kit::random_inputs(kPdspMaxRun, ~0u, rng, 0x4000);
    std::vector<PdspOutputRecord> out(kPdspMaxRun);
    // What a fixed stretch of 1024 blocks puts out, on a copy: the same on every run of a correct build.
    int64_t checksum = 0;
    {
        auto copy = std::make_unique<PdspUnit>(*unit);
        for (int block = 0; block < 1024; ++block) {
            pdsp_run_generic(*copy, kPdspMaxRun, inputs, out, ~0u);
            for (const PdspOutputRecord& r : out)
                checksum = ((checksum * 31 + r[0] * 7 + r[2]) % 1000003 + 1000003) % 1000003;
        }
    }
    for (auto _ : state) {
        pdsp_run_generic(*unit, kPdspMaxRun, inputs, out, ~0u);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns/sample"] = benchmark::Counter(double(state.iterations()) * kPdspMaxRun,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * kPdspMaxRun / 32000.0, benchmark::Counter::kIsRate);
    state.counters["checksum"] = double(checksum);
    state.counters["program"] = double(unit->program_index);
}
BENCHMARK(BM_PdspGenericRunner)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kNanosecond);

// A recognised unit in the state one renderer takes, with every input channel live: kind 0 sends only into the
// output registers (the silent variant), 1 has the optional coefficients zero (reduced), 2 is the whole network.
std::unique_ptr<PdspUnit> fast_unit(int program, int kind) {
    auto unit = pdsp_kit::chunk_ready_unit(program, kind == 1, 12);
    constexpr uint8_t kAccumulators[] = {5, 6, 16, 18};
    for (int c = 0; c < 31; ++c) {
        // Channel 9's first send may not go into register 18, which the program reads inside its window.
        const int turn = c == 9 ? 0 : c % 2;
        const uint8_t a = kind == 0 ? uint8_t(16 + 2 * turn) : kAccumulators[c % 4];
        const uint8_t b = kind == 0 ? uint8_t(18 - 2 * turn) : kAccumulators[(c + 1) % 4];
        pdsp_kit::route_sends(*unit, c, {a, b}, {2 + c % 5, -3 - c % 4}, {true, c % 3 == 0});
    }
    return unit;
}

// Blocks of 32 samples through the block entry with the given renderer switch: the generic runner, the fast path
// (chunks) or the fast path forced sample by sample. Args: program, unit kind, switch, live input channels.
void BM_PdspFastPath(benchmark::State& state) {
    const int program = int(state.range(0));
    auto unit = fast_unit(program, int(state.range(1)));
    unit->runner_switch = PdspRunnerSwitch(state.range(2));
    std::mt19937 rng(13);
    // Channel 28 stays silent: program 2 leaves the fast path while it carries signal.
    const uint32_t live = state.range(3) >= 31 ? ~(1u << 28) : (1u << state.range(3)) - 1;
    const std::vector<uint32_t> inputs = pdsp_kit::random_inputs(kPdspMaxRun, live, rng, 0x4000);
    std::vector<PdspOutputRecord> out(kPdspMaxRun);
    int64_t checksum = 0;
    {
        auto copy = std::make_unique<PdspUnit>(*unit);
        for (int block = 0; block < 1024; ++block) {
            pdsp_process(*copy, kPdspMaxRun, inputs, out, ~0u);
            for (const PdspOutputRecord& r : out)
                checksum = ((checksum * 31 + r[0] * 7 + r[2]) % 1000003 + 1000003) % 1000003;
        }
    }
    for (auto _ : state) {
        pdsp_process(*unit, kPdspMaxRun, inputs, out, ~0u);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns/sample"] = benchmark::Counter(double(state.iterations()) * kPdspMaxRun,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checksum"] = double(checksum);
    state.counters["chunked"] = double(unit->chunk_samples) / double(std::max<uint64_t>(1, unit->samples_run));
    state.counters["generic"] = double(unit->fallback_samples[0] + unit->fallback_samples[1] +
                                       unit->fallback_samples[2] + unit->fallback_samples[3]);
}
BENCHMARK(BM_PdspFastPath)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {4, 31}})
    ->ArgNames({"program", "kind", "switch", "live"})
    ->Unit(benchmark::kNanosecond);

}  // namespace
