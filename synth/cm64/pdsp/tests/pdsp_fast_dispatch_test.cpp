/*
 * Checks how a block is assigned: to the silent, reduced or full chunk variant, to a split run, or
 * to a step runner chosen by index. The choice depends on the sends, the live channels, whether
 * the delay memory is all zero and how far the addresses allow samples to be computed together.
 * Tests steer these and read the decision from the fast_trace counters and chunk_samples, while
 * run_against_generic checks that the results stay equal. The memory scan and the hazard length
 * are also called directly.
 */
#include "synth/cm64/pdsp/pdsp_fast_dispatch.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_fast_kit.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

using pdsp_kit::block_words;

// Channel 0 into register 16 and channel 10 into register 18: signal on both outputs, nothing into the network.
void route_dry(PdspUnit& unit) {
    // The second send of each channel has coefficient 0, so it adds nothing to the register it
    // names.
    pdsp_kit::route_sends(unit, 0, {16, 18}, {60, 0}, {true, true});
    pdsp_kit::route_sends(unit, 10, {18, 16}, {-70, 0}, {true, true});
}

// Channel 0 into registers 6 and 5: the network is fed.
void route_wet(PdspUnit& unit) {
    pdsp_kit::route_sends(unit, 0, {6, 5}, {90, 50}, {true, false});
}

// `channels` is a bit mask. A live channel starts at 0x3000 or above and only rises, so none of
// its words is zero or negative.
std::vector<uint32_t> ramp(uint32_t count, uint32_t channels) {
    return block_words(count, [&](uint32_t i, int c) { return channels >> c & 1 ? 0x3000 + 977 * i + 31 * c : 0; });
}

TEST(PdspFastDispatch, AMemoryThatBecameSilentIsScannedOnceAndThenTrusted) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    route_dry(*unit);
    unit->memory_silent = 0;
    // The word is planted in both halves, 0x4000 apart, to keep the memory mirrored.
    unit->delay_memory[0x1234] = unit->delay_memory[0x5234] = 77;
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, ramp(32, 1)).difference, "");
    EXPECT_EQ(unit->fast_trace.variant_calls[kPdspVariantSilent], 0u);
    std::fill(unit->delay_memory.begin(), unit->delay_memory.end(), 0);
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, ramp(32, 1)).difference, "");
    EXPECT_EQ(unit->fast_trace.variant_calls[kPdspVariantSilent], 1u);
    EXPECT_EQ(unit->memory_silent, 1);
    // Once known silent the memory is not scanned again: a word planted behind the unit's back goes unseen.
    unit->delay_memory[0x2000] = 5;
    // Runs without the comparison: the silent variant relies on the mark agreeing with the memory,
    // which the planted word breaks, so only the choice of variant is checked.
    pdsp_kit::process(*unit, ramp(32, 1));
    EXPECT_EQ(unit->fast_trace.variant_calls[kPdspVariantSilent], 2u);
}

TEST(PdspFastDispatch, TheScanFindsAWordJustBeforeWhereItResumes) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    unit->memory_silent = 0;
    // A scan that goes up from 100 and wraps at the end comes to word 99 last, so stopping one
    // word early would call the memory silent. The position is left on the word found.
    unit->scan_position = 100;
    unit->delay_memory[99] = unit->delay_memory[99 + kPdspDelayWords] = -3;
    EXPECT_FALSE(pdsp_memory_is_silent(*unit));
    EXPECT_EQ(unit->scan_position, 99u);
}

TEST(PdspFastDispatch, AccessesWhoseStageOrderContradictsTheProgramLimitTheRun) {
    struct Case {
        const char* what;
        int slot_a, slot_b, distance;  // address word b set to a's plus distance
        // Longest run expected for the full variant; 32 leaves a 32-sample block whole.
        int32_t full;
    };
    // A word at a distance of -d is reached by slot b first and by slot a d samples later. If the
    // stages handle a before b, a run may hold at most d samples: 5 in the first case, 31 in the
    // last. At distance 0 the clash lies inside one sample, so the length is 0 and no chunk is
    // possible.
    const Case cases[] = {
        {"tap 5 read before entry 17 is written 5 samples earlier", 5, 17, -5, 5},
        {"entry 17 written 5 samples before tap 5 reads it, stage order agrees", 5, 17, 5, 32},
        {"entry 20 and tap 22 of one stage in step order", 20, 22, 0, 32},
        {"entry 17 written after tap 16 is read in one sample", 17, 16, 0, 0},
        {"entry 36 written 31 samples before tap 32 reads it", 32, 36, -31, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = pdsp_kit::chunk_ready_unit(0, false);
        pdsp_kit::set_address(*unit, c.slot_b, uint16_t(unit->address_words[size_t(c.slot_a)] + c.distance));
        EXPECT_EQ(pdsp_hazard_free_length(*unit, 0), c.full);
    }
}

TEST(PdspFastDispatch, ARunOfFiveSendsLongCallsSampleBySampleAndTakesShortCallsWhole) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    route_wet(*unit);
    pdsp_kit::set_address(*unit, 17, uint16_t(unit->address_words[5] - 5));
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, ramp(32, 1)).difference, "");
    EXPECT_EQ(unit->fast_trace.variant_calls[kPdspVariantFull], 0u);
    EXPECT_EQ(unit->chunk_samples, 0u);
    // Four samples fit inside the limit of five, so the call runs as one chunk. Thirty-two would
    // need seven runs, and those went sample by sample above.
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, ramp(4, 1)).difference, "");
    EXPECT_EQ(unit->fast_trace.variant_calls[kPdspVariantFull], 1u);
    EXPECT_EQ(unit->fast_trace.split_calls, 0u);
    EXPECT_EQ(unit->chunk_samples, 4u);
}

TEST(PdspFastDispatch, AReducedProgramWithoutASafeReducedRunTakesTheFullVariant) {
    auto unit = pdsp_kit::chunk_ready_unit(0, true);
    route_wet(*unit);
    // Writes the reduced variant leaves out, off the cleared word.
    for (int g : {20, 21, 24, 31, 36, 37, 38, 39}) pdsp_kit::set_address(*unit, g, uint16_t(g * 256));
    // The second argument picks the variant, 1 for reduced and 0 for full. With no reduced run
    // possible, the block should still go to a full chunk and not to the step runners.
    EXPECT_EQ(pdsp_hazard_free_length(*unit, 1), 0);
    EXPECT_EQ(pdsp_hazard_free_length(*unit, 0), 32);
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, ramp(32, 1)).difference, "");
    EXPECT_EQ(unit->fast_trace.variant_calls[kPdspVariantFull], 1u);
    EXPECT_EQ(unit->fast_trace.variant_calls[kPdspVariantReduced], 0u);
}

TEST(PdspFastDispatch, ANewPageOfTheFirstAddressWordGoesSampleBySampleOnce) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    route_wet(*unit);
    unit->running = 1;
    pdsp_kit::set_address(*unit, 0, 0x1000);
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, ramp(32, 1)).difference, "");
    EXPECT_EQ(unit->fast_trace.paged_calls, 1u);
    EXPECT_EQ(unit->chunk_samples, 0u);
    // The first call has taken up the new page, so the same address word no longer holds back
    // chunks.
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, ramp(32, 1)).difference, "");
    EXPECT_EQ(unit->chunk_samples, 32u);
}

TEST(PdspFastDispatch, Channels31And28SetIndexBits1And0) {
    struct Case {
        const char* what;
        uint32_t channels;
        int index;
    };
    // 0x14 is bit 4 for sends into the output registers plus bit 2 for a memory that is not
    // silent; channel 31 adds 2 and channel 28 adds 1. Channel 31's own path into register 5 does
    // not set bit 3.
    const Case cases[] = {
        {"channel 0 into 16 and 18", 1u << 0, 0x14},
        {"and channel 31", 1u << 0 | 1u << 31, 0x16},
        {"and channel 28", 1u << 0 | 1u << 28, 0x15},
        {"both", 1u << 0 | 1u << 28 | 1u << 31, 0x17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = pdsp_kit::chunk_ready_unit(0, false);
        pdsp_kit::route_sends(*unit, 0, {16, 18}, {60, 40}, {true, true});
        pdsp_kit::set_selector(*unit, 0, 16);
        pdsp_kit::set_selector(*unit, 254, 16);
        pdsp_kit::set_selector(*unit, 1, 5);
        pdsp_kit::set_selector(*unit, 255, 5);
        pdsp_kit::set_coefficient(*unit, 254, 20, true);
        unit->memory_silent = 0;
        // One nonzero word, mirrored, is enough to set bit 2 in each case.
        unit->delay_memory[7] = unit->delay_memory[7 + kPdspDelayWords] = 1;
        unit->runner_switch = PdspRunnerSwitch::per_sample;
        EXPECT_EQ(pdsp_kit::run_against_generic(*unit, ramp(32, c.channels)).difference, "");
        // Program 0's entries come first in the counter array, so the index needs no program
        // offset.
        EXPECT_EQ(unit->fast_trace.handler_calls[size_t(c.index)], 1u);
    }
}

}  // namespace
