/*
 * Checks the proof that a program keeps a given set of registers, and optionally the delay memory,
 * at zero while certain channels are silent. Randomly disturbed programs are judged by
 * pdsp_validate, and those it accepts are then run by the generic runner to see whether the
 * promise holds. Hand-made programs pin down particular refusals, and the last test follows a
 * failed proof through pdsp_prepare and back. The random test checks soundness only: refusing a
 * program that would in fact behave is not an error.
 */
#include "synth/cm64/pdsp/pdsp_validate.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/pdsp/pdsp_generic_runner.hpp"
#include "synth/cm64/pdsp/pdsp_recognition.hpp"
#include "synth/cm64/pdsp/pdsp_step_write.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

constexpr uint32_t kCarriedZero = 0x00FA000F;  // registers 0-3, 17, 19-23

bool in(uint32_t mask, int bit) {
    return mask >> bit & 1;
}

// Starts the unit in an arbitrary state that meets the proof's premises, runs four samples of arbitrary input on
// the non-silent channels, and reports whether the proof's conclusions held after every sample.
bool conclusions_hold(PdspUnit& unit, uint32_t zero, uint32_t silent, bool memory_zero, std::mt19937& rng) {
    // Values span the signed 24-bit range, -0x800000 to 0x7FFFFF.
    const auto value = [&] { return int32_t(rng() % 0x1000000) - 0x800000; };
    for (int r = 0; r < kPdspRegisters; ++r) unit.registers[r] = in(zero, r) ? 0 : value();
    for (int32_t& w : unit.delay_memory) w = memory_zero ? 0 : value();
    unit.latch0 = value();
    // A premise of the proof, like the zero registers; the other three latches may hold anything.
    // The loop below demands it again after each sample, because it has to hold for the next one
    // too.
    unit.latch1 = 0;
    unit.latch2 = value();
    unit.latch3 = value();
    unit.latched_r0 = unit.selectors[0];
    // A pending value bound for a register in the zero set must itself be zero, or the starting
    // state would already break the premises.
    unit.pending0 = in(zero, unit.selectors[0]) ? 0 : value();
    unit.pending1 = in(zero, unit.selectors[1]) ? 0 : value();
    for (int sample = 0; sample < 4; ++sample) {
        const std::vector<uint32_t> inputs = pdsp_kit::random_inputs(1, ~silent, rng);
        std::vector<PdspOutputRecord> out(1);
        pdsp_run_generic(unit, 1, inputs, out, ~0u);
        for (int r = 0; r < kPdspRegisters; ++r) {
            if (in(zero, r) && unit.registers[r] != 0) return false;
        }
        if (unit.latch1 != 0) return false;
        if (in(zero, unit.selectors[0]) && unit.pending0 != 0) return false;
        if (in(zero, unit.selectors[1]) && unit.pending1 != 0) return false;
        if (memory_zero) {
            for (const int32_t w : unit.delay_memory) {
                if (w != 0) return false;
            }
        }
    }
    return true;
}

// The abstract run must be sound: whatever it proves, the program really does. Programs built from the
// templates and then disturbed at a few steps give both outcomes.
TEST(PdspValidate, WhatTheAbstractRunProvesHoldsForTheProgram) {
    // The generator is shared with conclusions_hold, which draws from it only for accepted
    // programs. A changed verdict in one trial therefore changes the programs of the trials after
    // it.
    std::mt19937 rng(42);
    int proved = 0;
    int refused = 0;
    for (int trial = 0; trial < 120; ++trial) {
        SCOPED_TRACE(trial);
        auto unit = std::make_unique<PdspUnit>();
        pdsp_kit::init_quiet_unit(*unit);
        pdsp_kit::load_program(*unit, pdsp_kit::template_program(trial % 3, rng, pdsp_kit::harmless_registers()));
        for (int k = 0; k < 1 + trial % 3; ++k) {
            const int step = int(rng() % 256);
            cm32p_dsp_write_step(
                *unit, step,
                pdsp_kit::step_word(int(rng() % 256) - 128, rng() & 1, uint8_t(rng() % 32), uint8_t(rng() % 16)));
        }
        // The shift binds tighter than the or, so channel 28 is silent in every trial and the rest
        // are random.
        const uint32_t silent = rng() | 1u << 28;
        const bool memory_zero = trial % 2 == 1;
        // Every fourth trial also claims registers 5 and 6 (0x60); these are even trials, so never
        // ones that claim zero memory.
        const uint32_t zero = kCarriedZero | (trial % 4 == 0 ? 0x60u : 0u);
        if (pdsp_validate(*unit, zero, silent, memory_zero)) {
            ++proved;
            EXPECT_TRUE(conclusions_hold(*unit, zero, silent, memory_zero, rng));
        } else {
            ++refused;
        }
    }
    // Without enough of both outcomes the test would prove little: with no acceptances,
    // conclusions_hold would never run.
    EXPECT_GT(proved, 10);
    EXPECT_GT(refused, 10);
}

TEST(PdspValidate, ARegisterFedFromOutsideTheZeroSetIsRefused) {
    auto unit = pdsp_kit::recognised_unit(0, 3);
    ASSERT_TRUE(pdsp_validate(*unit, kCarriedZero, 1u << 28, false));
    // Step 70 (a free step) now stores what it reads from a harmless register into register 17, which no later step
    // clears.
    pdsp_kit::set_selector(*unit, 70, 17);
    EXPECT_FALSE(pdsp_validate(*unit, kCarriedZero, 1u << 28, false));
}

TEST(PdspValidate, DelayMemoryStaysZeroOnlyWithoutInputIntoTheNetwork) {
    auto unit = pdsp_kit::recognised_unit(0, 4);
    EXPECT_FALSE(pdsp_validate(*unit, kCarriedZero, 1u << 28, true));
    // 0x70 adds registers 4 to 6 to the zero set, and all channels are silent, so nothing non-zero
    // is left to reach the memory.
    EXPECT_TRUE(pdsp_validate(*unit, kCarriedZero | 0x70, ~0u, true));
}

TEST(PdspPrepare, AFailedProofHandsTheProgramToTheGenericRunnerUntilTheNextChange) {
    auto unit = pdsp_kit::recognised_unit(0, 6);
    ASSERT_EQ(unit->program_index, 0);
    pdsp_kit::set_selector(*unit, 70, 17);
    // Step 70 counts as a change to channel 8, not to the structure, so it is the proof and not
    // the template match that turns the program down.
    EXPECT_EQ(unit->program_changed, 0);
    EXPECT_EQ(unit->changed_channels, 1u << 8);
    pdsp_prepare(*unit);
    EXPECT_EQ(unit->program_index, -1);
    EXPECT_EQ(unit->recheck_on_change, 1);
    EXPECT_EQ(unit->changed_channels, 0u);
    // No write came in between, so the refusal must stand.
    pdsp_prepare(*unit);
    EXPECT_EQ(unit->program_index, -1);

    // Register 9 lies outside the carried zero set, so the proof succeeds again and this single
    // write is enough to restore the program.
    pdsp_kit::set_selector(*unit, 70, 9);
    pdsp_prepare(*unit);
    EXPECT_EQ(unit->program_index, 0);
    EXPECT_EQ(unit->recheck_on_change, 0);
}

}  // namespace
