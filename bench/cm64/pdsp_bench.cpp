// CM-32P effect DSP: the generic runner's cost per sample of one unit for each of the three recognised programs,
// with every input channel sending into the accumulators and carrying signal at -18 dB.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "synth/cm64/pdsp/pdsp_generic_runner.hpp"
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

}  // namespace
