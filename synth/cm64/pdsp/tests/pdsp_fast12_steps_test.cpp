/*
 * Holds the step runners of programs 1 and 2 to the generic runner's results, mostly on units from
 * stepped_unit, which stay off the chunk path. A test sets coefficients, sends and carried
 * registers, lets run_against_generic run a block and report a difference string with the outputs,
 * then checks registers and trace counters worked out by hand. The comparison shows that results
 * are equal; the counters show which runner gave them. The first test looks at the handler tables
 * alone and runs no samples.
 */
#include "synth/cm64/pdsp/pdsp_fast12_steps.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/pdsp/pdsp_fast0_steps.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_fast_kit.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

using pdsp_kit::block_words;

// A chunk-ready unit could be run as chunks, so per_sample is set to send its blocks to the step
// runners these tests are about.
std::unique_ptr<PdspUnit> stepped_unit(int program) {
    auto unit = pdsp_kit::chunk_ready_unit(program, false);
    unit->runner_switch = PdspRunnerSwitch::per_sample;
    return unit;
}

// Gives `channel` the same word in every sample and the others zero; the cast passes a negative
// value as its two's complement word.
std::vector<uint32_t> only(uint32_t count, int channel, int32_t value) {
    return block_words(count, [&](uint32_t, int c) { return c == channel ? uint32_t(value) : 0u; });
}

TEST(PdspFast12Steps, EntriesThatComputeAlikeShareOneRunner) {
    for (int program = 0; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        // Bit 2 of an index is clear for a silent memory and bit 3 is set for a send into
        // registers 5 or 6. A silent block has no such send, so 8-11 and 24-27 can share the
        // runners of 0-3 and 16-19.
        for (int index = 0; index < 4; ++index) {
            EXPECT_EQ(pdsp_step_handler(program, index + 8), pdsp_step_handler(program, index));
            EXPECT_EQ(pdsp_step_handler(program, index + 24), pdsp_step_handler(program, index + 16));
        }
    }
    for (int index : {0, 2, 4, 6}) {
        EXPECT_EQ(pdsp_fast1_step_runners()[size_t(index)], pdsp_fast0_step_runners()[size_t(index)]);
        EXPECT_EQ(pdsp_fast2_step_runners()[size_t(index)], pdsp_fast0_step_runners()[size_t(index)]);
    }
    // Entries 1 and 3 are compared for program 2 alone; nothing is asserted here about program
    // 1's.
    for (int index : {1, 3})
        EXPECT_EQ(pdsp_fast2_step_runners()[size_t(index)], pdsp_fast0_step_runners()[size_t(index)]);
    // The equalities above would also pass if both tables were copies of program 0's, which these
    // two checks rule out.
    EXPECT_NE(pdsp_fast1_step_runners()[5], pdsp_fast0_step_runners()[5]);
    EXPECT_NE(pdsp_fast2_step_runners()[5], pdsp_fast0_step_runners()[5]);
}

TEST(PdspFast12Steps, ASilentRunnerWithoutSendsEmitsTheCarriedOutputsOnce) {
    for (int program = 1; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        auto unit = stepped_unit(program);
        unit->registers[16] = 0x123456;
        unit->registers[18] = -0x654321;
        const uint16_t base = unit->base;
        const auto r = pdsp_kit::run_against_generic(*unit, only(8, 31, 0));
        EXPECT_EQ(r.difference, "");
        // The counter goes up once for the whole block of eight samples, at index 0 of this
        // program's group of entries.
        EXPECT_EQ(unit->fast_trace.handler_calls[size_t(program * kPdspHandlerIndexes)], 1u);
        // An output is the register's top 16 bits, rounded down: 0x123456 gives 0x1234, and
        // -0x654321 gives -0x6544 rather than -0x6543.
        EXPECT_EQ(r.out[0][0], 0x1234);
        EXPECT_EQ(r.out[0][2], int16_t(-0x6544));
        for (size_t i = 1; i < r.out.size(); ++i) EXPECT_EQ(r.out[i], PdspOutputRecord{});
        EXPECT_EQ(unit->registers[16], 0);
        EXPECT_EQ(unit->registers[18], 0);
        EXPECT_EQ(unit->base, uint16_t(base - 8));
        EXPECT_EQ(unit->memory_silent, 1);
    }
}

TEST(PdspFast12Steps, Program1AddsRegister4sFullScaleTermsIntoTheOutputRegisters) {
    auto unit = stepped_unit(1);
    pdsp_kit::set_coefficient(*unit, 200, -128, true);
    pdsp_kit::set_coefficient(*unit, 212, -128, true);
    pdsp_kit::route_sends(*unit, 3, {16, 18}, {-1, 0}, {true, true});  // register 16 at -1 when step 200 joins it
    unit->registers[4] = -0x800000;
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, only(1, 3, 1)).difference, "");
    // Word 1 is 64 in 24 bits, and 64 x -1/128 = -0.5 rounds away from zero to -1. Register 4
    // negated is 0x800000, which must be limited to 0x7FFFFF before it joins: -1 + 0x7FFFFF =
    // 0x7FFFFE. Limiting only the sum would give 0x7FFFFF.
    EXPECT_EQ(unit->registers[16], 0x7FFFFE);
    EXPECT_EQ(unit->registers[18], 0x7FFFFF);
}

TEST(PdspFast12Steps, AnOutputSendWindowSaturatesTheCarriedRegister) {
    for (int program = 1; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        auto unit = stepped_unit(program);
        pdsp_kit::route_sends(*unit, 0, {16, 18}, {64, 0}, {false, true});  // 0x200000 into node 0
        unit->registers[16] = 0x7F0000;
        const auto r = pdsp_kit::run_against_generic(*unit, only(1, 0, 0x1000));
        EXPECT_EQ(r.difference, "");
        // The node sum holds the send alone, 0x40000 x 64/8. Only with the carried 0x7F0000 does
        // it reach 0x9F0000, past the upper bound, so the limit must act where the two meet.
        EXPECT_EQ(unit->sample_nodes[0].sum[0], 0x200000);
        EXPECT_EQ(r.out[0][0], 0x7FFF);
    }
}

TEST(PdspFast12Steps, Program2SilentRunnerClearsRegister16AfterItsFirstRecord) {
    auto unit = stepped_unit(2);
    pdsp_kit::route_sends(*unit, 12, {18, 16}, {40, 0}, {true, true});
    unit->registers[16] = 0x100;
    const auto r = pdsp_kit::run_against_generic(*unit, only(4, 12, 0x300));
    EXPECT_EQ(r.difference, "");
    EXPECT_EQ(unit->fast_trace.handler_calls[size_t(2 * kPdspHandlerIndexes + 16)], 1u);
    // 0x100 is the smallest positive value that shows in an output, as 1. If the register were not
    // cleared, the later records would repeat it.
    EXPECT_EQ(r.out[0][0], 1);
    EXPECT_EQ(r.out[1][0], 0);
    EXPECT_EQ(r.out[3][0], 0);
}

TEST(PdspFast12Steps, ABaseWrappingPastZeroChangesNoAddress) {
    for (int program = 1; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        auto unit = stepped_unit(program);
        pdsp_kit::route_sends(*unit, 2, {6, 5}, {100, 90}, {true, true});
        // The base drops by one before each sample's accesses, so the fourth sample runs at
        // 0xFFFF. Delay addresses are taken modulo 0x4000, which divides 0x10000, so that is still
        // the word just below 0.
        unit->base = 3;
        EXPECT_EQ(pdsp_kit::run_against_generic(*unit, only(16, 2, 0x9000)).difference, "");
        EXPECT_EQ(unit->base, uint16_t(3 - 16));
    }
}

// Register 4 at 0x14000 (channel 28's 0x500 a sample late) through steps 200 (x 1/2) and 212 (x 1/4): register 0
// and both latches end at 0xA000 + 0x5000 = 0xF000, as the generic runner leaves them; a block later all are 0.
TEST(PdspFast12Steps, Program2KeepsItsFastPathsWhileChannel28CarriesSignal) {
    for (const PdspRunnerSwitch runner : {PdspRunnerSwitch::fast, PdspRunnerSwitch::per_sample}) {
        auto unit = pdsp_kit::chunk_ready_unit(2, false);
        unit->runner_switch = runner;
        pdsp_kit::set_coefficient(*unit, 200, 64, true);
        pdsp_kit::set_coefficient(*unit, 212, 32, true);
        pdsp_kit::route_sends(*unit, 2, {6, 5}, {100, 90}, {true, true});
        // Channel 28 speaks in the first sample only and reaches register 4 in the second, hence
        // two samples. Channel 2 keeps feeding the network in both.
        const std::vector<uint32_t> first = block_words(
            2, [](uint32_t i, int c) { return (c == 28 && i == 0 ? 0x500u : 0u) | (c == 2 ? 0x9000u : 0u); });
        EXPECT_EQ(pdsp_kit::run_against_generic(*unit, first).difference, "");
        EXPECT_EQ(unit->registers[0], 0xF000);
        EXPECT_EQ(unit->latch2, 0xF000);
        EXPECT_EQ(unit->latch3, 0xF000);
        EXPECT_EQ(pdsp_kit::run_against_generic(*unit, only(8, 2, 0x9000)).difference, "");
        EXPECT_EQ(unit->registers[0], 0);
        EXPECT_EQ(unit->latch2, 0);
        const auto& fallbacks = unit->fallback_samples;
        // Neither channel 28's signal nor the value register 4 carries over the block's end may
        // push samples onto the fallback; the 2 + 8 samples are counted below.
        EXPECT_EQ(fallbacks[kPdspFallbackUnsupportedChannel] + fallbacks[kPdspFallbackCarriedState], 0u);
        EXPECT_EQ(unit->block_samples, 10u);
    }
}

}  // namespace
