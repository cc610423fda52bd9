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
    // Channel 28 stays silent, as it did when program 2 left its fast paths while it carried signal.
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

namespace {

// One step runner on a unit whose inputs select its handler index (bit 0: channel 28 live; bit 1: channel 31
// live; bit 2: not silent; bit 3: a send into registers 5 and 6; bit 4: into 16 and 18), against the generic
// runner on the same unit and input. Args: program, index, switch (1 generic, 2 the step runners). The counter
// "index" is the handler index the step runners were called with most.
void BM_PdspStepRunner(benchmark::State& state) {
    const int program = int(state.range(0));
    const int index = int(state.range(1));
    const bool live = index & 4;
    auto unit = pdsp_kit::chunk_ready_unit(program, false, 12);
    unit->runner_switch = PdspRunnerSwitch(state.range(2));
    if (!live) {
        pdsp_kit::set_coefficient(*unit, 200, 0, true);
        pdsp_kit::set_coefficient(*unit, 212, 0, true);
    }
    if (index & 8) pdsp_kit::route_sends(*unit, 2, {6, 5}, {70, -50}, {true, false});
    if (index & 16) pdsp_kit::route_sends(*unit, 3, {16, 18}, {60, 40}, {true, true});
    const uint8_t first = live ? 5 : 16;
    pdsp_kit::set_selector(*unit, 0, first);
    pdsp_kit::set_selector(*unit, 254, first);
    pdsp_kit::set_selector(*unit, 1, 18);
    pdsp_kit::set_selector(*unit, 255, 18);
    pdsp_kit::set_coefficient(*unit, 254, 30, true);
    pdsp_kit::set_coefficient(*unit, 255, -30, true);
    const uint32_t channels = 1u << 2 | 1u << 3 | (index & 1 ? 1u << 28 : 0) | (index & 2 ? 1u << 31 : 0);
    std::mt19937 rng(14);
    const std::vector<uint32_t> inputs = pdsp_kit::random_inputs(kPdspMaxRun, channels, rng, 0x4000);
    std::vector<PdspOutputRecord> out(kPdspMaxRun);
    for (auto _ : state) {
        if (live) unit->registers[6] = 0x1000;  // keeps the network fed, so the block is never silent
        pdsp_process(*unit, kPdspMaxRun, inputs, out, ~0u);
        benchmark::DoNotOptimize(out.data());
    }
    const auto& calls = unit->fast_trace.handler_calls;
    const auto row = calls.begin() + program * kPdspHandlerIndexes;
    state.counters["index"] = double(std::max_element(row, row + kPdspHandlerIndexes) - row);
    state.counters["ns/sample"] = benchmark::Counter(double(state.iterations()) * kPdspMaxRun,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PdspStepRunner)
    ->ArgsProduct({{0, 1, 2},
                   {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31},
                   {1, 2}})
    ->ArgNames({"program", "index", "switch"})
    ->Unit(benchmark::kNanosecond);

}  // namespace
