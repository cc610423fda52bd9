/*
 * Drives a unit through three levels: the idle test, a block run with a fixed sample count, and
 * the outer process call that also honours the halt bit and the quiet count. Tests start from a
 * quiet unit whose program is not recognised, or from a recognised one. Expected results are
 * either written out by hand or come from running the generic runner on a copy. The unit carries
 * state between calls (base, latches, registers, delay memory, quiet count), so the order of calls
 * inside a test matters.
 */
#include "synth/cm64/pdsp/pdsp_block_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "synth/cm64/pdsp/pdsp_generic_runner.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

std::unique_ptr<PdspUnit> idle_unit() {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    return unit;
}

TEST(PdspIdle, OnlyAUnitWithNothingLeftInItIsIdle) {
    struct Case {
        const char* what;
        void (*disturb)(PdspUnit&);
        bool idle;
    };
    // Any leftover that could still change a later sample keeps the unit from being idle. The
    // delay-word case also clears memory_silent, because a flag of 1 vouches for a zero memory.
    // The last case shows that a cleared flag alone does not block idling: the memory is then
    // scanned and found to be zero.
    const Case cases[] = {
        {"fresh", [](PdspUnit&) {}, true},
        {"offset-binary inputs", [](PdspUnit& u) { u.mode &= uint8_t(~kPdspModeTwosComplement); }, false},
        {"a register", [](PdspUnit& u) { u.registers[30] = -1; }, false},
        {"the first pipeline result", [](PdspUnit& u) { u.pending0 = 1; }, false},
        {"the second pipeline result", [](PdspUnit& u) { u.pending1 = 1; }, false},
        {"latch 0", [](PdspUnit& u) { u.latch0 = 1; }, false},
        {"latch 1", [](PdspUnit& u) { u.latch1 = 1; }, false},
        {"a delay word", [](PdspUnit& u) { u.memory_silent = 0, u.delay_memory[0x2345] = 3; }, false},
        {"memory not known silent but zero", [](PdspUnit& u) { u.memory_silent = 0; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = idle_unit();
        c.disturb(*unit);
        EXPECT_EQ(pdsp_is_idle(*unit), c.idle);
    }
}

// The scan keeps its place between calls so that known data is not searched for again. From 0x3000
// it meets 0x3800 before 0x100, stays there while that word is nonzero, then passes the end and
// finds 0x100. Once a whole scan finds nothing, memory_silent becomes 1.
TEST(PdspIdle, MemoryScanStopsAtDataResumesThereAndWrapsAround) {
    auto unit = idle_unit();
    unit->memory_silent = 0;
    unit->scan_position = 0x3000;
    unit->delay_memory[0x100] = 5;
    unit->delay_memory[0x3800] = 7;
    EXPECT_FALSE(pdsp_is_idle(*unit));
    EXPECT_EQ(unit->scan_position, 0x3800u);
    EXPECT_FALSE(pdsp_is_idle(*unit));  // the word it stopped at still holds data
    EXPECT_EQ(unit->scan_position, 0x3800u);
    unit->delay_memory[0x3800] = 0;
    EXPECT_FALSE(pdsp_is_idle(*unit));
    EXPECT_EQ(unit->scan_position, 0x100u);
    unit->delay_memory[0x100] = 0;
    EXPECT_TRUE(pdsp_is_idle(*unit));
    EXPECT_EQ(unit->memory_silent, 1);
}

// A skipped run must leave the unit as if its samples had been executed. The base drops by one per
// sample, so by 32 here, and the last latched address is that new base plus address word 63. The
// page latch keeps the upper bits of address word 0: 0x7123 gives 0x7000.
TEST(PdspBlockRun, IdleRunsAreSkippedWithTheirLatchesAdvanced) {
    auto unit = idle_unit();
    pdsp_kit::set_step(*unit, 0, 0, false, 12);
    pdsp_kit::set_address(*unit, 0, 0x7123);
    pdsp_kit::set_address(*unit, 63, 0x0042);
    // Latch 2 does not count against idleness. The run is still skipped, and the 9 is gone
    // afterwards.
    unit->latch2 = 9;
    std::vector<uint32_t> in(32 * kPdspChannels, 0);
    // The records start as ones, so the zeros found later prove that the skip wrote them.
    std::vector<PdspOutputRecord> out(32, PdspOutputRecord{1, 1, 1, 1, 1, 1, 1, 1});
    unit->quiet_count = 100;
    pdsp_run_block(*unit, 32, in, out, ~0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const auto& r) { return r == PdspOutputRecord{}; }));
    EXPECT_EQ(unit->base, uint16_t(kPdspResetBase - 32));
    EXPECT_EQ(unit->latch2, 0);
    EXPECT_EQ(unit->latched_r0, 12);
    EXPECT_EQ(unit->latched_h0, 0x7000);
    EXPECT_EQ(unit->latched_a0, uint16_t(kPdspResetBase - 32 + 0x42));
    EXPECT_EQ(unit->running, 1);
    EXPECT_EQ(unit->quiet_count, 0u);
    EXPECT_EQ(unit->samples_run, 32u);
    EXPECT_EQ(unit->program_changed, 1);  // nothing was prepared
}

TEST(PdspBlockRun, RunsMatchTheGenericRunnerAndCountWhyTheyFellBack) {
    struct Case {
        const char* what;
        int program;
        void (*setup)(PdspUnit&);
        uint32_t live;
        // Samples handed to the generic runner, counted by reason: unrecognised program, irregular
        // routing, a routing not supported while its channel is live, and carried state. Carried
        // state may cost one sample, as with register 20, or the whole run, as with latch 1.
        std::array<uint64_t, 4> fallbacks;
    };
    const Case cases[] = {
        {"unrecognised program", 0, [](PdspUnit& u) { pdsp_kit::set_step(u, 2, 0, false, 3); }, ~0u, {32, 0, 0, 0}},
        {"irregular routing", 0, [](PdspUnit& u) { pdsp_kit::set_selector(u, 6, 9); }, ~0u, {0, 32, 0, 0}},
        {"channel into register 7 carrying signal",
         0,
         [](PdspUnit& u) { pdsp_kit::route_channel(u, 3, 7, 40, 8, 0); },
         ~0u,
         {0, 0, 32, 0}},
        {"channel into register 7 silent",
         0,
         [](PdspUnit& u) { pdsp_kit::route_channel(u, 3, 7, 40, 8, 0); },
         ~(1u << 3),
         {0, 0, 0, 0}},
        {"channel 28 in the register-4 program", 2, [](PdspUnit&) {}, ~0u, {0, 0, 0, 0}},
        {"channel 28 elsewhere", 1, [](PdspUnit&) {}, ~0u, {0, 0, 0, 0}},
        {"register 4 pending in the register-4 program",
         2,
         [](PdspUnit& u) { u.registers[4] = 5; },
         1u << 28 ^ ~0u,
         {0, 0, 0, 0}},
        {"register 0 left by the register-4 program", 2, [](PdspUnit& u) { u.registers[0] = 9; }, ~0u, {0, 0, 0, 0}},
        {"latch 1 carried", 0, [](PdspUnit& u) { u.latch1 = 3; }, ~0u, {0, 0, 0, 32}},
        {"register 20 carried for one sample", 0, [](PdspUnit& u) { u.registers[20] = 3; }, ~0u, {0, 0, 0, 1}},
        {"register 0 about to receive the first result",
         0,
         [](PdspUnit& u) {
             // The result waiting in pending0 goes to the register named by latched_r0, so this
             // pair makes register 0 change in the first sample.
             u.latched_r0 = 0;
             u.pending0 = 7;
         },
         ~0u,
         {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = pdsp_kit::recognised_unit(c.program, 7);
        c.setup(*unit);
        // The copy has to be taken after the setup and before the run, or the two runners would
        // start from different states.
        auto reference = std::make_unique<PdspUnit>(*unit);
        std::mt19937 rng(8);
        const std::vector<uint32_t> in = pdsp_kit::random_inputs(32, ~0u, rng);
        std::vector<PdspOutputRecord> out(32);
        std::vector<PdspOutputRecord> expected(32);
        pdsp_run_block(*unit, 32, in, out, c.live);
        pdsp_run_generic(*reference, 32, in, expected, c.live);
        EXPECT_EQ(unit->fallback_samples, c.fallbacks);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(unit->registers, reference->registers);
        EXPECT_EQ(unit->delay_memory, reference->delay_memory);
        EXPECT_EQ(unit->samples_run, 32u);
    }
}

TEST(PdspProcess, AHaltedUnitDoesNothing) {
    auto unit = pdsp_kit::recognised_unit(0, 1);
    unit->mode |= kPdspModeHalted;
    std::vector<uint32_t> in(64 * kPdspChannels, 0x1234);
    std::vector<PdspOutputRecord> out(64);
    EXPECT_EQ(pdsp_process(*unit, 64, in, out, ~0u), 0u);
    EXPECT_EQ(unit->samples_run, 0u);
    EXPECT_EQ(unit->base, kPdspResetBase);
}

TEST(PdspProcess, LongNearSilenceClearsTheUnitSoTheIdleSkipTakesOver) {
    auto unit = idle_unit();
    // A nonzero register rules out the idle skip, so these samples really run while the outputs
    // stay quiet.
    unit->registers[30] = 0x80;  // below one output step, and read by no step
    std::vector<uint32_t> in(1000 * kPdspChannels, 0);
    std::vector<PdspOutputRecord> out(1000);
    // 32 calls of 1000 samples and one of 767 bring the count to 0x7FFF, one sample short of the
    // clearing.
    uint32_t run = 0;
    while (run + 1000 <= 0x7FFF) run += pdsp_process(*unit, 1000, in, out, ~0u);
    run += pdsp_process(*unit, 0x7FFF - run, in, out, ~0u);
    EXPECT_EQ(unit->quiet_count, 0x7FFFu);
    EXPECT_EQ(unit->registers[30], 0x80);
    // Data is planted at one offset in both halves of the delay memory, 0x4000 words apart, to
    // show that the clearing wipes both. Of the next 40 samples the first runs and triggers it.
    unit->delay_memory[0x1234] = 0x55;
    unit->delay_memory[0x5234] = 0x55;
    EXPECT_EQ(pdsp_process(*unit, 40, in, out, ~0u), 40u);
    EXPECT_EQ(unit->delay_memory[0x1234], 0);
    EXPECT_EQ(unit->delay_memory[0x5234], 0);
    EXPECT_EQ(unit->registers[30], 0);
    EXPECT_EQ(unit->memory_silent, 1);
    EXPECT_EQ(unit->fallback_samples[kPdspFallbackUnrecognised], 0x8000u);  // the last 39 were skipped as idle
    EXPECT_EQ(unit->samples_run, 0x8000u + 39);
}

TEST(PdspProcess, OffsetBinaryRunsFeedSilentChannelsWordZero) {
    auto unit = idle_unit();
    // Assigning the mode, rather than setting a bit in it, drops the two's complement flag, so
    // 0x20000 now means zero.
    unit->mode = kPdspModeOutputsOn;
    // Channel 5 scaled by step 42 into register 9, which output 0 reads at step 28 of the next sample.
    pdsp_kit::set_step(*unit, 42, 8, false, pdsp_kit::kQuiet);
    pdsp_kit::set_step(*unit, 44, 0, false, 9);
    pdsp_kit::set_step(*unit, 28, 0, false, 9);
    std::vector<uint32_t> in(2 * kPdspChannels, 0x20000);
    std::vector<PdspOutputRecord> out(2);
    EXPECT_EQ(pdsp_process(*unit, 2, in, out, ~0u), 2u);
    EXPECT_EQ(out[1][0], 0);
    // With channel 5 not live, its 0x20000 in the buffer is ignored and word 0 is used, which
    // decodes to -131072. Times 8 (the coefficient) and 8 (the unshifted scale) that is -0x800000,
    // or -0x8000 at the output.
    EXPECT_EQ(pdsp_process(*unit, 2, in, out, ~(1u << 5)), 2u);
    EXPECT_EQ(out[1][0], -0x8000);
}

}  // namespace
