// The fast paths against the generic runner: random units of the three recognised programs, run block by block
// once on the generic runner and once through the fast paths (chunks where allowed, and always sample by sample),
// must leave the same outputs and unit after every block.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/pdsp/pdsp_lane_build.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_fast_kit.hpp"

namespace {

struct Reached {
    PdspFastTrace trace{};
    std::array<uint64_t, 4> fallbacks{};
    uint64_t chunk_samples = 0;

    void add(const PdspUnit& unit) {
        for (size_t k = 0; k < trace.variant_calls.size(); ++k)
            trace.variant_calls[k] += unit.fast_trace.variant_calls[k];
        trace.split_calls += unit.fast_trace.split_calls;
        trace.paged_calls += unit.fast_trace.paged_calls;
        for (size_t k = 0; k < trace.handler_calls.size(); ++k)
            trace.handler_calls[k] += unit.fast_trace.handler_calls[k];
        trace.plain_nodes += unit.fast_trace.plain_nodes;
        trace.saturating_nodes += unit.fast_trace.saturating_nodes;
        trace.one_pass_nodes += unit.fast_trace.one_pass_nodes;
        trace.term_nodes += unit.fast_trace.term_nodes;
        trace.scratch_closes += unit.fast_trace.scratch_closes;
        trace.entry_decodes += unit.fast_trace.entry_decodes;
        for (size_t k = 0; k < fallbacks.size(); ++k) fallbacks[k] += unit.fallback_samples[k];
        chunk_samples += unit.chunk_samples;
    }
};

// Runs `units` random units of `program` for `blocks` blocks each; every block compared exactly.
Reached run_differential(int program, PdspRunnerSwitch runner, int units, int blocks, uint32_t seed) {
    std::mt19937 rng(seed);
    Reached reached;
    for (int u = 0; u < units; ++u) {
        auto reference = pdsp_kit::random_fast_unit(program, rng);
        reference->runner_switch = PdspRunnerSwitch::generic;
        auto fast = std::make_unique<PdspUnit>(*reference);
        fast->runner_switch = runner;
        for (int b = 0; b < blocks; ++b) {
            const uint32_t count = 1 + rng() % kPdspMaxRun;
            const pdsp_kit::RandomBlock block = pdsp_kit::random_block(count, rng);
            std::vector<PdspOutputRecord> expected(count), out(count);
            pdsp_process(*reference, count, block.words, expected, block.mask);
            pdsp_process(*fast, count, block.words, out, block.mask);
            const std::string difference = pdsp_kit::unit_difference(*reference, *fast);
            if (out != expected || !difference.empty()) {
                ADD_FAILURE() << "program " << program << " unit " << u << " block " << b << " (" << count
                              << " samples): " << (out != expected ? "outputs " : "") << difference;
                return reached;
            }
            if (rng() % 3 == 0) {
                std::mt19937 writes(rng());
                std::mt19937 same = writes;
                pdsp_kit::random_block_write(*reference, writes);
                pdsp_kit::random_block_write(*fast, same);
            }
        }
        reached.add(*fast);
    }
    return reached;
}

// Program 2 keeps its fast paths while register 4 carries channel 28, which passes through register 0.
void expect_register4_scratch(const Reached& r, int program) {
    if (program == 2) {
        EXPECT_GT(r.trace.scratch_closes, 0u);
    } else {
        EXPECT_EQ(r.trace.scratch_closes, 0u);
    }
}

void expect_every_variant_and_fallback(const Reached& r) {
    EXPECT_GT(r.trace.variant_calls[kPdspVariantSilent], 0u);
    EXPECT_GT(r.trace.variant_calls[kPdspVariantReduced], 0u);
    EXPECT_GT(r.trace.variant_calls[kPdspVariantFull], 0u);
    EXPECT_GT(r.trace.split_calls, 0u);
    EXPECT_GT(r.trace.paged_calls, 0u);
    EXPECT_GT(r.chunk_samples, 0u);
    // Node sums that cannot leave 24 bits skip the saturation: both kinds of sum and of deferred evaluation ran.
    EXPECT_GT(r.trace.plain_nodes, 0u);
    EXPECT_GT(r.trace.saturating_nodes, 0u);
    EXPECT_GT(r.trace.one_pass_nodes, 0u);
    EXPECT_GT(r.trace.term_nodes, 0u);
    // Chunks took their rows both from the block entry's decoding of every channel and from their own.
    EXPECT_GT(r.trace.entry_decodes, 0u);
    EXPECT_LT(r.trace.entry_decodes, r.trace.variant_calls[0] + r.trace.variant_calls[1] + r.trace.variant_calls[2]);
    for (size_t k = 0; k < r.fallbacks.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(r.fallbacks[k], 0u);
    }
}

TEST(PdspFastDifferential, ChunksOfPrograms1And2EqualTheGenericRunner) {
    for (int program = 1; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        const Reached r = run_differential(program, PdspRunnerSwitch::fast, 400, 40, 10 + program);
        expect_every_variant_and_fallback(r);
        expect_register4_scratch(r, program);
    }
}

TEST(PdspFastDifferential, Program0ChunksEqualTheGenericRunner) {
    expect_every_variant_and_fallback(run_differential(0, PdspRunnerSwitch::fast, 400, 40, 1));
}

// A silent block has no live send into registers 5 or 6: entries 8-11 and 24-27 are never chosen.
bool reachable(int index, bool per_sample) {
    const bool silent = !(index & 4);
    return silent ? per_sample && !(index & 8) : true;
}

void expect_every_reachable_index(const Reached& r, int program, bool per_sample) {
    for (int index = 0; index < kPdspHandlerIndexes; ++index) {
        SCOPED_TRACE(index);
        const uint64_t calls = r.trace.handler_calls[size_t(program * kPdspHandlerIndexes + index)];
        if (reachable(index, per_sample)) {
            EXPECT_GT(calls, 0u);
        } else {
            EXPECT_EQ(calls, 0u);
        }
    }
}

TEST(PdspFastDifferential, Program0PerSampleEqualsTheGenericRunner) {
    const Reached r = run_differential(0, PdspRunnerSwitch::per_sample, 400, 30, 2);
    expect_every_reachable_index(r, 0, true);
    EXPECT_EQ(r.chunk_samples, 0u);
}

TEST(PdspFastDifferential, StepRunnersOfPrograms1And2EqualTheGenericRunner) {
    for (int program = 1; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        const Reached r = run_differential(program, PdspRunnerSwitch::per_sample, 400, 30, 20 + program);
        expect_every_reachable_index(r, program, true);
        expect_register4_scratch(r, program);
        EXPECT_EQ(r.chunk_samples, 0u);
        const Reached fast = run_differential(program, PdspRunnerSwitch::fast, 400, 30, 30 + program);
        uint64_t calls = 0;
        for (uint64_t c : fast.trace.handler_calls) calls += c;
        EXPECT_GT(calls, 0u);
    }
}

TEST(PdspFastDifferential, Program0StepRunnersTakeWhatChunksCannot) {
    const Reached r = run_differential(0, PdspRunnerSwitch::fast, 600, 30, 3);
    expect_every_reachable_index(r, 0, false);
}

// The baseline builds of every stage, which a processor with AVX2 never runs on its own.
TEST(PdspFastDifferential, BaselineBuildsEqualTheGenericRunner) {
    pdsp_limit_to_baseline(true);
    for (int program = 0; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        expect_every_variant_and_fallback(run_differential(program, PdspRunnerSwitch::fast, 300, 40, 40 + program));
        expect_every_reachable_index(run_differential(program, PdspRunnerSwitch::per_sample, 400, 30, 20 + program),
                                     program, true);
    }
    pdsp_limit_to_baseline(false);
}

// The generic runner's own builds give one result: the reference above is the same on every processor.
TEST(PdspFastDifferential, GenericRunnerBuildsAgree) {
    std::mt19937 rng(60);
    for (int u = 0; u < 100; ++u) {
        auto wide = pdsp_kit::random_fast_unit(int(rng() % kPdspFastPrograms), rng);
        wide->runner_switch = PdspRunnerSwitch::generic;
        auto base = std::make_unique<PdspUnit>(*wide);
        for (int b = 0; b < 20; ++b) {
            const uint32_t count = 1 + rng() % kPdspMaxRun;
            const pdsp_kit::RandomBlock block = pdsp_kit::random_block(count, rng);
            std::vector<PdspOutputRecord> expected(count), out(count);
            pdsp_process(*wide, count, block.words, expected, block.mask);
            pdsp_limit_to_baseline(true);
            pdsp_process(*base, count, block.words, out, block.mask);
            pdsp_limit_to_baseline(false);
            ASSERT_EQ(out, expected) << "unit " << u << " block " << b;
            ASSERT_EQ(pdsp_kit::unit_difference(*wide, *base), "") << "unit " << u << " block " << b;
        }
    }
}

}  // namespace
