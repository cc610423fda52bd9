/*
 * Checks the chunk runner, which computes many samples in one pass, against the generic runner on
 * units made ready for it. Tests shape the unit through sends, addresses, carried registers or
 * memory contents, run a tone through run_against_generic and expect an empty difference. Since a
 * unit may also be run sample by sample with equal results, most tests check chunk_samples or a
 * variant counter too, to prove that a chunk did the work. Several repeat the check for each fast
 * program.
 */
#include "synth/cm64/pdsp/pdsp_fast_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "synth/cm64/pdsp/pdsp_fast_dispatch.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_fast_kit.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

using pdsp_kit::block_words;

// `channels` is a mask with one bit a channel. A live channel c starts at 0x9000 and climbs by
// 3001 x (c + 1) a sample, so channel 2 goes 36864, 45867 and so on. Later words pass 18 bits; the
// bits above 17 are ignored, so the tone also swings negative.
std::vector<uint32_t> tone(uint32_t count, uint32_t channels) {
    return block_words(count, [&](uint32_t i, int c) { return channels >> c & 1 ? 0x9000 + 3001 * i * (c + 1) : 0; });
}

bool all_zero(const std::vector<PdspOutputRecord>& out) {
    return std::all_of(out.begin(), out.end(), [](const PdspOutputRecord& r) { return r == PdspOutputRecord{}; });
}

// Channel 2 feeds the network through registers 6 and 5, while channel 12 goes straight to output
// registers 16 and 18 with opposite signs.
void route_into_network(PdspUnit& unit) {
    pdsp_kit::route_sends(unit, 2, {6, 5}, {100, 70}, {true, false});
    pdsp_kit::route_sends(unit, 12, {16, 18}, {40, -40}, {true, true});
}

TEST(PdspFastBlocks, OutputsOffGiveZeroRecordsButTheQuietCountFollowsTheValues) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    route_into_network(*unit);
    unit->mode &= uint8_t(~kPdspModeOutputsOn);
    unit->registers[16] = 0x7F0000;
    // Starts above zero so that the reset shows: without it the count would end at 40 + 32 = 72.
    unit->quiet_count = 40;
    const auto r = pdsp_kit::run_against_generic(*unit, tone(32, 0), 0);
    EXPECT_EQ(r.difference, "");
    EXPECT_TRUE(all_zero(r.out));
    EXPECT_EQ(unit->quiet_count, 31u);  // the loud first sample reset it; the register is empty after it
    EXPECT_EQ(unit->chunk_samples, 32u);
}

TEST(PdspFastBlocks, Channel31AddsIntoTheRegistersItsStepsName) {
    struct Case {
        const char* what;
        uint32_t channels;
    };
    const Case cases[] = {{"channel 31 live", 1u << 31 | 1u << 2}, {"channel 31 silent", 1u << 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = pdsp_kit::chunk_ready_unit(0, false);
        route_into_network(*unit);
        // Steps 254 and 0 work as a pair: 254 adds channel 31's product to the register it names
        // and leaves the sum pending, and step 0 stores it in the next sample. Steps 255 and 1 do
        // the same with the second pending value.
        pdsp_kit::set_selector(*unit, 0, 16);
        pdsp_kit::set_selector(*unit, 254, 16);
        pdsp_kit::set_selector(*unit, 1, 6);
        pdsp_kit::set_selector(*unit, 255, 6);
        pdsp_kit::set_coefficient(*unit, 254, 90, true);
        pdsp_kit::set_coefficient(*unit, 255, -60, false);
        const auto r = pdsp_kit::run_against_generic(*unit, tone(32, c.channels));
        EXPECT_EQ(r.difference, "");
        EXPECT_EQ(unit->chunk_samples, 32u);
        if (c.channels >> 31) {
            EXPECT_NE(unit->pending0, unit->registers[16]);
            EXPECT_NE(unit->pending1, unit->registers[6]);
        } else {
            // With channel 31 silent its product is zero, so the pending values are plain copies
            // of the registers named.
            EXPECT_EQ(unit->pending0, unit->registers[16]);
            EXPECT_EQ(unit->pending1, unit->registers[6]);
        }
        // Holds in both cases, so channel 31's term must go into pending1 and not into latch0.
        EXPECT_EQ(unit->latch0, unit->registers[6]);
    }
}

TEST(PdspFastBlocks, ARunOf26IsFollowedByARunOf6FromWhereItLeft) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    route_into_network(*unit);
    // The base falls by one a sample, so tap 5 reaches a word 26 samples after entry 17 wrote it.
    // A chunk handles tap 5 before entry 17, so a longer run would read the word before it was
    // written.
    pdsp_kit::set_address(*unit, 17, uint16_t(unit->address_words[5] - 26));
    ASSERT_EQ(pdsp_hazard_free_length(*unit, 0), 26);
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, tone(32, 1u << 2 | 1u << 12)).difference, "");
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, tone(32, 1u << 2 | 1u << 12)).difference, "");
    // Each 32-sample call is split into 26 + 6. The second call starts from the state the first
    // left, so a wrong hand-over between runs would show there too.
    EXPECT_EQ(unit->fast_trace.split_calls, 2u);
    EXPECT_EQ(unit->chunk_samples, 64u);
}

TEST(PdspFastBlocks, TheSilentVariantCarriesTheDirectPathsAndLeavesTheMemoryZero) {
    auto unit = pdsp_kit::chunk_ready_unit(0, false);
    // Neither send names register 5 or 6, so nothing enters the network and the zero memory can
    // stay zero.
    pdsp_kit::route_sends(*unit, 1, {16, 18}, {50, 30}, {true, true});
    unit->registers[16] = 0x123400;
    unit->registers[18] = -0x56700;
    const auto r = pdsp_kit::run_against_generic(*unit, tone(32, 1u << 1));
    EXPECT_EQ(r.difference, "");
    EXPECT_EQ(unit->fast_trace.variant_calls[kPdspVariantSilent], 1u);
    EXPECT_NE(r.out[0][0], 0);
    EXPECT_NE(r.out[0][2], 0);
    EXPECT_TRUE(std::all_of(unit->delay_memory.begin(), unit->delay_memory.end(), [](int32_t w) { return w == 0; }));
}

TEST(PdspFastBlocks, OneSampleChunksOfEveryProgramStartFromTheRegisters) {
    for (int program = 0; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        auto unit = pdsp_kit::chunk_ready_unit(program, false);
        route_into_network(*unit);
        // One sample leaves no later one to hide behind: values of both signs in the four
        // registers show whether the chunk loads what the unit carries instead of starting from
        // zero.
        unit->registers[5] = 0x1000;
        unit->registers[6] = -0x2000;
        unit->registers[16] = 0x30000;
        unit->registers[18] = -0x40000;
        EXPECT_EQ(pdsp_kit::run_against_generic(*unit, tone(1, 1u << 2 | 1u << 12)).difference, "");
        EXPECT_EQ(unit->chunk_samples, 1u);
    }
}

TEST(PdspFastBlocks, TapsCrossingTheMemorysEndInsideAChunkReadAndWriteBothHalves) {
    for (int program = 0; program < kPdspFastPrograms; ++program) {
        SCOPED_TRACE(program);
        auto unit = pdsp_kit::chunk_ready_unit(program, false);
        route_into_network(*unit);
        unit->base = 10;  // base + offset passes word 0 after ten samples
        // The mark has to be withdrawn before the memory is filled by hand, because a memory
        // marked silent is not scanned again.
        unit->memory_silent = 0;
        for (uint32_t k = 0; k < kPdspDelayWords; ++k) {
            // Both halves get the same word, as the mirrored memory requires. Values lie within
            // -2000 to 2000 and neighbours differ, so a read one word off changes the result.
            unit->delay_memory[k] = unit->delay_memory[k + kPdspDelayWords] = int32_t(k * 61 % 4001) - 2000;
        }
        EXPECT_EQ(pdsp_kit::run_against_generic(*unit, tone(32, 1u << 2 | 1u << 12)).difference, "");
        EXPECT_EQ(unit->chunk_samples, 32u);
    }
}

TEST(PdspFastBlocks, TheQuietCountOfAChunkJudgesTheTop16BitsOfEachOutput) {
    struct Case {
        int32_t r16;
        uint32_t quiet;
    };
    // Shifted down by 8, 0x1FF is 1 and -0x100 is -1, both quiet; 0x200 is 2 and -0x101 is -2,
    // both loud. A quiet sample takes the count from 10 to 11, a loud one sets it to 0.
    const Case cases[] = {{0x1FF, 11}, {0x200, 0}, {-0x100, 11}, {-0x101, 0}};
    for (int program = 0; program < kPdspFastPrograms; ++program) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program);
            SCOPED_TRACE(c.r16);
            auto unit = pdsp_kit::chunk_ready_unit(program, false);
            unit->registers[16] = c.r16;
            unit->quiet_count = 10;
            EXPECT_EQ(pdsp_kit::run_against_generic(*unit, tone(1, 0)).difference, "");
            EXPECT_EQ(unit->quiet_count, c.quiet);
            EXPECT_EQ(unit->chunk_samples, 1u);
        }
    }
}

TEST(PdspFastBlocks, FullScaleTermsMeetTheirLimitsAsTheProgramOrdersThem) {
    // Taps at full negative scale, the steps whose terms pass the upper bound at -128, the output gains
    // unshifted so that their terms leave the 24-bit range before the sends join them.
    for (int program = 0; program < kPdspFastPrograms; ++program) {
        for (bool reduced : {false, true}) {
            SCOPED_TRACE(program);
            SCOPED_TRACE(reduced);
            auto unit = pdsp_kit::chunk_ready_unit(program, reduced);
            // At -128/128 a tap of -0x800000 becomes 0x800000, one more than a 24-bit value can
            // hold, so the point at which each term is limited affects the result.
            for (int k : {50, 63, 107, 112}) {
                if (!(reduced && k == 107)) pdsp_kit::set_coefficient(*unit, k, -128, true);  // 107 is optional
            }
            pdsp_kit::set_coefficient(*unit, 46, 127, false);
            pdsp_kit::set_coefficient(*unit, 56, -127, false);
            // Unshifted, -128 means x -16: channel 4's first word is 0x240000 in 24 bits and its
            // term -0x2400000, far below the lower bound.
            pdsp_kit::route_sends(*unit, 4, {16, 6}, {-128, -128}, {false, false});
            pdsp_kit::route_sends(*unit, 2, {5, 18}, {127, 127}, {false, false});
            unit->registers[6] = -0x800000;
            unit->memory_silent = 0;
            std::fill(unit->delay_memory.begin(), unit->delay_memory.end(), -0x800000);
            EXPECT_EQ(pdsp_kit::run_against_generic(*unit, tone(32, 1u << 2 | 1u << 4)).difference, "");
            EXPECT_EQ(unit->chunk_samples, 32u);
        }
    }
}

}  // namespace
