// Cost per sample of every available insertion program: process on a noise signal and processSilence while idle.
// Run: gs88_insertion_types_bench; each iteration is one sample, so Time is the cost of one sample.

#include <benchmark/benchmark.h>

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

// A digest of one second of the type's output on the noise signal, so that a faster but wrong program shows.
double outputChecksum(const InsertionTypeDescriptor& type, const std::vector<uint64_t>& input) {
    const CoefficientBlock block = loadedBlock(type);
    auto memory = std::make_unique<DelayMemory>();
    auto program = type.factory();
    uint32_t digest = 2166136261u;
    int32_t out[2];
    for (size_t n = 0; n < 48000; ++n) {
        program->process(out, block, *memory, input[n & 4095]);
        ++memory->writePosition;
        for (const int32_t v : out) digest = (digest ^ static_cast<uint32_t>(v)) * 16777619u;
    }
    return digest;
}

// One iteration is one sample: the Time column reads as ns per sample, items_per_second as samples per second.
void perSample(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
}

void process(benchmark::State& state, const InsertionTypeDescriptor* type) {
    const CoefficientBlock block = loadedBlock(*type);
    auto memory = std::make_unique<DelayMemory>();
    auto program = type->factory();
    const std::vector<uint64_t> input = noiseInput();
    int32_t out[2];
    size_t n = 0;
    for (auto _ : state) {
        program->process(out, block, *memory, input[n++ & 4095]);
        ++memory->writePosition;
        benchmark::DoNotOptimize(out);
    }
    perSample(state);
    state.counters["checksum"] = outputChecksum(*type, input);
}

void processSilence(benchmark::State& state, const InsertionTypeDescriptor* type) {
    const CoefficientBlock block = loadedBlock(*type);
    auto memory = std::make_unique<DelayMemory>();
    auto program = type->factory();
    int32_t out[2];
    for (auto _ : state) {
        program->processSilence(out, block, *memory);
        ++memory->writePosition;
        benchmark::DoNotOptimize(out);
    }
    perSample(state);
}

const bool kRegistered = [] {
    for (const InsertionTypeDescriptor* type : gs88::insertionTypeTable()) {
        if (!type->isAvailable()) continue;
        const std::string name = type->displayName;
        benchmark::RegisterBenchmark(("process/" + name).c_str(), process, type);
        benchmark::RegisterBenchmark(("processSilence/" + name).c_str(), processSilence, type);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
