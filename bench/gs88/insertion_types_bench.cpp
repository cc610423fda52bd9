// Cost per sample of every insertion program: process on a noise signal and processSilence while idle.
// Run: gs88_insertion_types_bench; each iteration is one sample, so Time is the cost of one sample, and the label
// a checksum of the outputs plus one of a driven run whose coefficients change step by step. processRun takes the
// same signal in runs of 64 samples, as the unit gives a program sounding input: one iteration is one run, its
// checksum of the first 4096 outputs equals process's, and its driven checksum covers the driven blocks in runs.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/loaded_block.hpp"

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
void perSample(benchmark::State& state, uint32_t checksum, uint32_t drivenChecksum) {
    state.SetItemsProcessed(state.iterations());
    char label[48];
    std::snprintf(label, sizeof label, "checksum %08x driven %08x", checksum, drivenChecksum);
    state.SetLabel(label);
}

constexpr size_t kChecksumSamples = 4096;
constexpr uint32_t kHashStart = 2166136261u;

// FNV-1a over both outputs of a sample.
uint32_t mix(uint32_t hash, const int32_t out[2]) {
    for (int i = 0; i < 2; ++i) hash = (hash ^ static_cast<uint32_t>(out[i])) * 16777619u;
    return hash;
}

// The loaded block leaves the parts that only parameter steps open at rest, so the driven runs also play through
// blocks with more and more of the type's coefficients, scale bits and delay offsets rewritten at random.
constexpr int kDrivenStages = 8;
constexpr size_t kSamplesPerStage = 2048;

std::vector<CoefficientBlock> drivenBlocks(const InsertionTypeDescriptor& type) {
    std::mt19937 random(type.msb * 256u + type.lsb);
    std::vector<CoefficientBlock> blocks{loadedBlock(type)};
    for (int stage = 1; stage < kDrivenStages; ++stage) {
        CoefficientBlock block = blocks.back();
        const auto rewrite = [&] { return static_cast<int>(random() % kDrivenStages) < stage; };
        for (size_t i = 0; i < type.coefficientCount; ++i) {
            if (rewrite()) block.coefficients.set(i, static_cast<uint8_t>(random()));
            if (rewrite()) block.shiftFlags.set(i, (random() & 1) != 0);
        }
        for (size_t i = 0; i < type.delayOffsetCount; ++i) {
            if (rewrite()) block.delayOffsets[i] = static_cast<int16_t>(random());
        }
        blocks.push_back(block);
    }
    return blocks;
}

// The delay RAM's count and change window, which the unit reads between samples.
uint32_t mixBookkeeping(uint32_t hash, const DelayMemory& memory) {
    const int32_t values[2][2] = {{memory.nonZeroCount, static_cast<int32_t>(memory.lastChangePosition)},
                                  {memory.windowMin, memory.windowMax}};
    return mix(mix(hash, values[0]), values[1]);
}

// process on noise through every stage, then silence: process of zero until the program is idle, then
// processSilence. The delay RAM's bookkeeping counts as well as the outputs.
uint32_t drivenProcessChecksum(const InsertionTypeDescriptor& type, const std::vector<uint64_t>& input) {
    auto memory = std::make_unique<DelayMemory>();
    auto program = type.factory();
    const std::vector<CoefficientBlock> blocks = drivenBlocks(type);
    int32_t out[2];
    uint32_t checksum = kHashStart;
    size_t n = 0;
    for (const CoefficientBlock& block : blocks) {
        for (size_t i = 0; i < kSamplesPerStage; ++i, ++memory->writePosition) {
            program->process(out, block, *memory, input[n++ & 4095]);
            checksum = mixBookkeeping(mix(checksum, out), *memory);
        }
    }
    for (size_t i = 0; i < kSamplesPerStage; ++i, ++memory->writePosition) {
        if (program->isIdle(*memory, 0)) {
            program->processSilence(out, blocks.back(), *memory);
        } else {
            program->process(out, blocks.back(), *memory, 0);
        }
        checksum = mixBookkeeping(mix(checksum, out), *memory);
    }
    return checksum;
}

uint32_t drivenSilenceChecksum(const InsertionTypeDescriptor& type) {
    auto memory = std::make_unique<DelayMemory>();
    auto program = type.factory();
    int32_t out[2];
    uint32_t checksum = kHashStart;
    for (const CoefficientBlock& block : drivenBlocks(type)) {
        for (size_t i = 0; i < kSamplesPerStage; ++i, ++memory->writePosition) {
            program->processSilence(out, block, *memory);
            checksum = mix(checksum, out);
        }
    }
    return checksum;
}

void process(benchmark::State& state, const InsertionTypeDescriptor* type) {
    const CoefficientBlock block = loadedBlock(*type);
    auto memory = std::make_unique<DelayMemory>();
    auto program = type->factory();
    const std::vector<uint64_t> input = noiseInput();
    int32_t out[2];
    size_t n = 0;
    uint32_t checksum = kHashStart;
    for (auto _ : state) {
        program->process(out, block, *memory, input[n++ & 4095]);
        ++memory->writePosition;
        if (n <= kChecksumSamples) checksum = mix(checksum, out);
        benchmark::DoNotOptimize(out);
    }
    perSample(state, checksum, drivenProcessChecksum(*type, input));
}

constexpr int kRunSamples = 64;
using RunOutputs = std::array<int32_t, 2 * kRunSamples>;

uint32_t mixRun(uint32_t hash, const RunOutputs& out) {
    for (int i = 0; i < kRunSamples; ++i) hash = mix(hash, out.data() + 2 * i);
    return hash;
}

// The driven blocks in runs: the outputs of every sample, the delay RAM's bookkeeping after every run.
uint32_t drivenRunChecksum(const InsertionTypeDescriptor& type, const std::vector<uint64_t>& input) {
    auto memory = std::make_unique<DelayMemory>();
    auto program = type.factory();
    RunOutputs out;
    uint32_t checksum = kHashStart;
    size_t at = 0;
    for (const CoefficientBlock& block : drivenBlocks(type)) {
        for (size_t i = 0; i < kSamplesPerStage; i += kRunSamples, at = (at + kRunSamples) & 4095) {
            program->processRun(out.data(), block, *memory, input.data() + at, kRunSamples);
            checksum = mixBookkeeping(mixRun(checksum, out), *memory);
        }
    }
    return checksum;
}

void processRun(benchmark::State& state, const InsertionTypeDescriptor* type) {
    const CoefficientBlock block = loadedBlock(*type);
    auto memory = std::make_unique<DelayMemory>();
    auto program = type->factory();
    const std::vector<uint64_t> input = noiseInput();
    RunOutputs out;
    size_t at = 0;
    size_t checked = 0;
    uint32_t checksum = kHashStart;
    for (auto _ : state) {
        program->processRun(out.data(), block, *memory, input.data() + at, kRunSamples);
        if (checked < kChecksumSamples) {
            checksum = mixRun(checksum, out);
            checked += kRunSamples;
        }
        at = (at + kRunSamples) & 4095;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kRunSamples);
    char label[48];
    std::snprintf(label, sizeof label, "checksum %08x driven %08x", checksum, drivenRunChecksum(*type, input));
    state.SetLabel(label);
}

void processSilence(benchmark::State& state, const InsertionTypeDescriptor* type) {
    const CoefficientBlock block = loadedBlock(*type);
    auto memory = std::make_unique<DelayMemory>();
    auto program = type->factory();
    int32_t out[2];
    size_t n = 0;
    uint32_t checksum = kHashStart;
    for (auto _ : state) {
        program->processSilence(out, block, *memory);
        ++memory->writePosition;
        if (++n <= kChecksumSamples) checksum = mix(checksum, out);
        benchmark::DoNotOptimize(out);
    }
    perSample(state, checksum, drivenSilenceChecksum(*type));
}

const bool kRegistered = [] {
    for (const InsertionTypeDescriptor* type : gs88::insertionTypeTable()) {
        const std::string name = type->displayName;
        benchmark::RegisterBenchmark(("process/" + name).c_str(), process, type);
        benchmark::RegisterBenchmark(("processRun/" + name).c_str(), processRun, type);
        benchmark::RegisterBenchmark(("processSilence/" + name).c_str(), processSilence, type);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
