// Cost per sample of every insertion program: process on a noise signal and processSilence while idle.
// Run: gs88_insertion_types_bench; each iteration is one sample, so Time is the cost of one sample, and the label
// a checksum of the outputs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/loaded_block.hpp"

namespace {

using gs88::CoefficientBlock;
using gs88::DelayMemory;
using gs88::InsertionTypeDescriptor;

using gs88::testkit::loadedBlock;

std::vector<uint64_t> noiseInput() {
    std::mt19937 random(1);
    std::vector<uint64_t> input(4096);
    for (auto& v : input) {
        const auto sample = [&] {
            return static_cast<uint32_t>(static_cast<int32_t>(random() % 0x800000) - 0x400000) & ~0x3Fu;
        };
        v = sample() | (static_cast<uint64_t>(sample()) << 32);
    }
    return input;
}

// One iteration is one sample: the Time column reads as ns per sample, items_per_second as samples per second.
// The label carries a checksum of the first 4096 outputs, so a run that computes something else shows it.
void perSample(benchmark::State& state, uint32_t checksum) {
    state.SetItemsProcessed(state.iterations());
    char label[32];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
}

constexpr size_t kChecksumSamples = 4096;

// FNV-1a over both outputs of a sample.
uint32_t mix(uint32_t hash, const int32_t out[2]) {
    for (int i = 0; i < 2; ++i) hash = (hash ^ static_cast<uint32_t>(out[i])) * 16777619u;
    return hash;
}

void process(benchmark::State& state, const InsertionTypeDescriptor* type) {
    const CoefficientBlock block = loadedBlock(*type);
    auto memory = std::make_unique<DelayMemory>();
    auto program = type->factory();
    const std::vector<uint64_t> input = noiseInput();
    int32_t out[2];
    size_t n = 0;
    uint32_t checksum = 2166136261u;
    for (auto _ : state) {
        program->process(out, block, *memory, input[n++ & 4095]);
        ++memory->writePosition;
        if (n <= kChecksumSamples) checksum = mix(checksum, out);
        benchmark::DoNotOptimize(out);
    }
    perSample(state, checksum);
}

void processSilence(benchmark::State& state, const InsertionTypeDescriptor* type) {
    const CoefficientBlock block = loadedBlock(*type);
    auto memory = std::make_unique<DelayMemory>();
    auto program = type->factory();
    int32_t out[2];
    size_t n = 0;
    uint32_t checksum = 2166136261u;
    for (auto _ : state) {
        program->processSilence(out, block, *memory);
        ++memory->writePosition;
        if (++n <= kChecksumSamples) checksum = mix(checksum, out);
        benchmark::DoNotOptimize(out);
    }
    perSample(state, checksum);
}

const bool kRegistered = [] {
    for (const InsertionTypeDescriptor* type : gs88::insertionTypeTable()) {
        const std::string name = type->displayName;
        benchmark::RegisterBenchmark(("process/" + name).c_str(), process, type);
        benchmark::RegisterBenchmark(("processSilence/" + name).c_str(), processSilence, type);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
