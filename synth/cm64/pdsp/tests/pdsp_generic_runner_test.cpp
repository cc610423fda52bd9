/*
 * Checks the generic runner and its arithmetic against results worked out by hand, which matters
 * because the fast paths are tested against this runner. Most tests start from a quiet unit and
 * set a few steps that lead a channel through a register, and in some cases the delay memory, to
 * an output. Input words become 24-bit values by a shift of 6, and outputs are the top 16 bits, so
 * an input of 0x10000 leaves at unity gain as 0x4000. The last test drops the hand-made routes and
 * checks ranges on random programs.
 */
#include "synth/cm64/pdsp/pdsp_generic_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"
#include "synth/cm64/pdsp/pdsp_step_write.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

using pdsp_kit::kQuiet;

// Three separate registers for the test routes; kQuiet is named where a step should contribute
// nothing.
constexpr uint8_t kX = 9;
constexpr uint8_t kY = 10;
constexpr uint8_t kZ = 11;

// Runs `samples` samples with channel words from `word_of(sample, channel)`.
template <class WordOf>
std::vector<PdspOutputRecord> run(PdspUnit& unit, uint32_t samples, WordOf word_of, uint32_t live = ~0u) {
    // The input is one row of kPdspChannels words a sample. `live` has one bit a channel, and a
    // channel whose bit is clear reads as zero whatever its word says.
    std::vector<uint32_t> in(size_t(samples) * kPdspChannels);
    for (uint32_t i = 0; i < samples; ++i) {
        for (int c = 0; c < kPdspChannels; ++c) in[size_t(i) * kPdspChannels + c] = word_of(i, c);
    }
    std::vector<PdspOutputRecord> out(samples);
    pdsp_run_generic(unit, samples, in, out, live);
    return out;
}

// Zero words mean silence only in two's complement mode; in offset binary a zero word is
// -0x800000.
std::vector<PdspOutputRecord> run_silent(PdspUnit& unit, uint32_t samples) {
    return run(unit, samples, [](uint32_t, int) { return 0u; });
}

// Channel 0 scaled by step 4 into register X, which output 0 reads at step 28.
void route_gain(PdspUnit& unit, int coefficient, bool shift4) {
    // A coefficient counts in 8ths, or in 128ths with shift4 set, so 8 unshifted is unity and 64
    // shifted is one half. The register named at step 4 is added to the product; kQuiet there
    // makes X a fresh load each sample and not a running sum.
    pdsp_kit::set_step(unit, 4, coefficient, shift4, kQuiet);
    pdsp_kit::set_step(unit, 6, 0, false, kX);
    pdsp_kit::set_step(unit, 28, 0, false, kX);
}

TEST(PdspArithmetic, ProductsRoundHalvesAwayFromZeroAndPassOrNegateExactly) {
    struct Case {
        int32_t coefficient, shift, x, expected;
    };
    // Shift 0 divides by 8 and shift 4 by 128. 4/8 = 0.5 becomes 1, 3/8 becomes 0 and 12/8 = 1.5
    // becomes 2, with negatives mirrored. The third case gives 0x800000: a product is not limited
    // to 24 bits, so that is left to pdsp_saturate.
    constexpr Case cases[] = {
        {8, 0, 123457, 123457},
        {-128, 4, 123457, -123457},
        {-128, 4, -0x800000, 0x800000},
        {1, 0, 4, 1},
        {1, 0, -4, -1},
        {1, 0, 3, 0},
        {1, 0, -3, 0},
        {1, 0, 12, 2},
        {127, 4, 0x7FFFFF, 0x7EFFFF},
        {64, 4, 0x100000, 0x80000},
        {-1, 0, 0x7FFFFF, -0x100000},  // -1048575.875
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coefficient << " " << c.shift << " " << c.x);
        EXPECT_EQ(pdsp_product(c.coefficient, c.shift, c.x), c.expected);
    }
    EXPECT_EQ(pdsp_saturate(0x800000), 0x7FFFFF);
    EXPECT_EQ(pdsp_saturate(-0x800001), -0x800000);
    EXPECT_EQ(pdsp_high_byte(0x7F0000), 127);
    EXPECT_EQ(pdsp_high_byte(-0x10000), -1);
}

TEST(PdspArithmetic, InputWordsBecomeTwentyFourBitValues) {
    struct Case {
        uint32_t word;
        bool twos_complement;
        int32_t expected;
    };
    // The low 18 bits count, shifted up by 6: in two's complement 0x3FFFF is -1 and gives -64.
    // Offset binary takes off 0x20000 first, so 0x30000 gives 0x10000 << 6 = 0x400000.
    constexpr Case cases[] = {
        {0x00000, true, 0},          {0x00001, true, 64},        {0x1FFFF, true, 0x7FFFC0},
        {0x20000, true, -0x800000},  {0x3FFFF, true, -64},       {0x20000, false, 0},
        {0x00000, false, -0x800000}, {0x30000, false, 0x400000}, {0xFFFC0001, true, 64} /* bits above 17 */,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(pdsp_input_value(c.word, c.twos_complement ? 0x20000 : 0), c.expected);
    }
}

TEST(PdspGenericRunner, AllZeroProgramIsSilentAndCountsQuietSamples) {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_unit_init(*unit);
    unit->mode = kPdspModeTwosComplement | kPdspModeOutputsOn;
    const auto out = run_silent(*unit, 40);
    for (const auto& record : out) EXPECT_EQ(record, PdspOutputRecord{});
    // Each silent sample adds one to both counters and takes one off the base.
    EXPECT_EQ(unit->quiet_count, 40u);
    EXPECT_EQ(unit->samples_run, 40u);
    EXPECT_EQ(unit->base, uint16_t(kPdspResetBase - 40));
    EXPECT_EQ(unit->running, 1);
}

TEST(PdspGenericRunner, GainStepScalesTheInputAndSaturates) {
    struct Case {
        int coefficient;
        bool shift4;
        uint32_t word;
        int16_t out0;
    };
    constexpr Case cases[] = {
        {8, false, 0x10000, 0x4000},     // unity
        {-128, true, 0x10000, -0x4000},  // negation
        {64, true, 0x10000, 0x2000},     // one half
        {16, false, 0x10000, 0x7FFF},    // twice: past full scale, saturated
        {16, false, 0x30000, -0x8000},   // twice a negative word
        {127, false, 0x1FFFF, 0x7FFF},   // 0x7FFFFF becomes 0x7FFF
        {1, true, 0x00100, 0},           // 0x4000 / 128 = 128, below one output step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coefficient << " " << c.word);
        auto unit = std::make_unique<PdspUnit>();
        pdsp_kit::init_quiet_unit(*unit);
        route_gain(*unit, c.coefficient, c.shift4);
        const auto out = run(*unit, 2, [&](uint32_t, int ch) { return ch == 0 ? c.word : 0u; });
        // The second sample is read because it shows that X is replaced: if it added up, the unity
        // case would reach 0x800000 and saturate to 0x7FFF.
        EXPECT_EQ(out[1][0], c.out0);
        EXPECT_EQ(unit->quiet_count, 0u);
    }
}

TEST(PdspGenericRunner, OutputsStayZeroWhileDisabledAndDeadChannelsReadZero) {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    route_gain(*unit, 8, false);
    unit->mode = kPdspModeTwosComplement;
    auto out = run(*unit, 1, [](uint32_t, int ch) { return ch == 0 ? 0x10000u : 0u; });
    EXPECT_EQ(out[0], PdspOutputRecord{});
    // The mode bit blanks only the records; the steps still ran and left the input in X.
    EXPECT_EQ(unit->registers[kX], 0x400000);

    unit->mode = kPdspModeTwosComplement | kPdspModeOutputsOn;
    // Channel 0 still gets its word, but its bit is clear in the mask, so step 6 stores zero over
    // the 0x400000 left in X.
    out = run(
        *unit, 1, [](uint32_t, int ch) { return ch == 0 ? 0x10000u : 0u; }, ~1u);
    EXPECT_EQ(out[0][0], 0);
}

TEST(PdspGenericRunner, OffsetBinaryInputsAreCentredOnTheMidWord) {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    route_gain(*unit, 8, false);
    unit->mode = kPdspModeOutputsOn;
    const uint32_t words[] = {0x20000, 0x30000, 0x10000};
    // The other channels get the mid word because that is zero in offset binary; a word of 0 would
    // feed them full negative scale.
    const auto out = run(*unit, 3, [&](uint32_t i, int ch) { return ch == 0 ? words[i] : 0x20000u; });
    EXPECT_EQ(out[0][0], 0);
    EXPECT_EQ(out[1][0], 0x4000);
    EXPECT_EQ(out[2][0], -0x4000);
}

// Delay line: step 176 feeds register X (channel 0, written at step 6) into D(44) at `offset`; group 4 (read
// into register Y at step 51, which output 2 reads at step 92) reads `delay` samples behind it. The program's
// other delay writes (zeros) go one word below, which a later sample reaches only after 0x3FFF samples.
void route_delay_line(PdspUnit& unit, uint16_t delay, uint16_t offset = 0) {
    route_gain(unit, 8, false);
    pdsp_kit::set_step(unit, 176, 0, false, kX);
    for (const int group : {13, 15, 17, 20, 21, 24, 28, 29, 30, 31, 36, 37, 38, 39, 43, 53}) {
        // With offset 0 the cast gives 0xFFFF, which the address mask turns into word 0x3FFF. A
        // zero written one below the line's own word is overwritten by the line in the next
        // sample, when the base has dropped by one.
        pdsp_kit::set_address(unit, group, uint16_t(offset - 1));
    }
    pdsp_kit::set_address(unit, 44, offset);
    // The base falls by one a sample, so a word written at `offset` now lies at `offset + delay`
    // after `delay` samples.
    pdsp_kit::set_address(unit, 4, uint16_t(offset + delay));
    // Coefficient 8 unshifted is unity here and at step 46, so the impulse should come back at its
    // own level.
    pdsp_kit::set_step(unit, 26, 8, false, kQuiet);
    pdsp_kit::set_step(unit, 46, 8, false, kQuiet);
    pdsp_kit::set_step(unit, 51, 0, false, kY);
    pdsp_kit::set_step(unit, 92, 0, false, kY);
}

TEST(PdspGenericRunner, DelayLineReturnsAnImpulseAfterItsLength) {
    for (const uint16_t delay : {uint16_t(1), uint16_t(37), uint16_t(0x3FFF)}) {
        SCOPED_TRACE(delay);
        auto unit = std::make_unique<PdspUnit>();
        pdsp_kit::init_quiet_unit(*unit);
        route_delay_line(*unit, delay);
        // The impulse enters at sample 1 as 0x200000, so its echo is 0x2000 at sample 1 + delay.
        // The run goes one sample past that to catch a second echo. 0x3FFF is the longest delay
        // that 0x4000 words can hold.
        const auto out = run(*unit, delay + 3u, [](uint32_t i, int ch) { return i == 1 && ch == 0 ? 0x08000u : 0u; });
        for (uint32_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i][2], i == 1u + delay ? 0x2000 : 0) << i;
        }
    }
}

TEST(PdspGenericRunner, DelayWritesLandInBothHalvesAndTheBaseWraps) {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    route_delay_line(*unit, 5, 0x3FFE);
    // The base is 1, 0 and then 0xFFFF in the first three samples, so the wrap falls early in the
    // run.
    unit->base = 2;
    const auto out = run(*unit, 12, [](uint32_t i, int ch) { return ch == 0 ? 0x100u * (i + 1) : 0u; });
    EXPECT_EQ(unit->base, uint16_t(2 - 12));
    // Sample i writes at (base_i + 0x3FFE) & 0x3FFF with base_i = 1 - i: 0x3FFF, 0x3FFE, ... 0x3FF4.
    for (uint32_t i = 0; i < 12; ++i) {
        // The subtraction wraps in unsigned arithmetic, and the mask keeps the low 14 bits, so the
        // address is right after i passes 1 as well.
        const uint32_t at = (1 - i + 0x3FFE) & 0x3FFF;
        EXPECT_EQ(unit->delay_memory[at], int32_t(0x100 * (i + 1)) << 6) << i;
        EXPECT_EQ(unit->delay_memory[at + 0x4000], unit->delay_memory[at]) << i;
    }
    // Sample 7 reads what sample 2 wrote five samples earlier, the word 0x300; up by 6 and down by
    // 8 makes a net shift of 2, giving 0xC0.
    EXPECT_EQ(out[7][2], (0x100 * 3) >> 2);
}

// One-pole feedback: X += channel 0 at step 6, then step 148 scales X by 120/128 in place.
TEST(PdspGenericRunner, FeedbackLoopDecaysByItsCoefficient) {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    // Naming X here, where route_gain names kQuiet, adds the new product to what X already holds
    // and so closes the loop.
    pdsp_kit::set_step(*unit, 4, 8, false, kX);
    pdsp_kit::set_step(*unit, 6, 0, false, kX);
    // The output reads X at step 28, before step 148 scales it, so the first record shows the
    // input undiminished.
    pdsp_kit::set_step(*unit, 28, 0, false, kX);
    pdsp_kit::set_step(*unit, 144, 0, false, kX);
    pdsp_kit::set_step(*unit, 146, 120, true, kQuiet);
    pdsp_kit::set_step(*unit, 148, 0, false, kX);
    const auto out = run(*unit, 60, [](uint32_t i, int ch) { return i == 0 && ch == 0 ? 0x1FFFFu : 0u; });
    EXPECT_EQ(out[0][0], 0x7FFF);
    // 0.9375 per sample: half the level after ln 2 / -ln 0.9375 = 10.7 samples, a tenth after 35.7.
    int half = -1;
    int tenth = -1;
    for (int i = 0; i < 60; ++i) {
        if (half < 0 && out[i][0] <= 0x7FFF / 2) half = i;
        if (tenth < 0 && out[i][0] <= 0x7FFF / 10) tenth = i;
        if (i > 0) {
            EXPECT_LT(out[i][0], out[i - 1][0]);
        }
    }
    // 0.9375 to the 10th is 0.524 and to the 11th 0.492; to the 35th it is 0.104 and to the 36th
    // 0.098, so the thresholds are first met at samples 11 and 36.
    EXPECT_EQ(half, 11);
    EXPECT_EQ(tenth, 36);
}

// Step 3 writes the interpolated read at latch 2 (the modulated tap) into X, which output 0 reads.
TEST(PdspGenericRunner, ModulatedTapInterpolatesBetweenNeighbouringWords) {
    struct Case {
        int32_t fraction;  // in 128ths
        int16_t out0;
    };
    // Words 0x100000 and 0x300000: a quarter of the way is 0x180000, half 0x200000.
    constexpr Case cases[] = {{0, 0x1000}, {32, 0x1800}, {64, 0x2000}, {127, 0x2FC0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        auto unit = std::make_unique<PdspUnit>();
        pdsp_kit::init_quiet_unit(*unit);
        pdsp_kit::set_step(*unit, 1, 8, false, kQuiet);
        pdsp_kit::set_step(*unit, 3, 0, false, kX);
        pdsp_kit::set_step(*unit, 28, 0, false, kX);
        unit->base = 0x101;  // 0x100 during the sample
        // The latch holds the whole offset from bit 12 up and the 7-bit fraction in bits 5 to 11.
        // Offset 5 makes the tap read the words 6 and 7 above the base, which are planted below.
        unit->latch2 = 5 << 12 | c.fraction << 5;
        unit->delay_memory[0x100 + 5 + 1] = 0x100000;
        unit->delay_memory[0x100 + 5 + 2] = 0x300000;
        // Fraction 127 gives 0x100000 + 0x200000 x 127/128 = 0x2FC000, which is 0x2FC0 at the
        // output: close to the second word but short of it.
        EXPECT_EQ(run_silent(*unit, 1)[0][0], c.out0);
    }
}

TEST(PdspGenericRunner, ReadsSeeWritesOfLowerStepsOnly) {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    // Step 49 overwrites X with Y; step 51's row reads X at step 48 (before) and adds Y read at step 46.
    pdsp_kit::set_step(*unit, 46, 0, false, kY);
    pdsp_kit::set_step(*unit, 47, 8, false, kQuiet);
    pdsp_kit::set_step(*unit, 48, 0, false, kX);
    pdsp_kit::set_step(*unit, 49, 8, false, kX);
    pdsp_kit::set_step(*unit, 51, 0, false, kZ);
    pdsp_kit::set_step(*unit, 92, 0, false, kZ);
    unit->registers[kX] = 0x10000;
    unit->registers[kY] = 0x50000;
    const auto out = run_silent(*unit, 1);
    // The old X plus Y is 0x10000 + 0x50000 = 0x60000. If step 48 already saw what step 49 writes,
    // the sum would be 0xA0000 and the output 0xA00.
    EXPECT_EQ(out[0][2], 0x600);
    EXPECT_EQ(unit->registers[kX], 0x50000);
}

TEST(PdspGenericRunner, ChannelThirtyOneLandsOneSampleLateThroughThePipeline) {
    auto unit = std::make_unique<PdspUnit>();
    pdsp_kit::init_quiet_unit(*unit);
    pdsp_kit::set_step(*unit, 0, 0, false, kX);  // P0 lands in X at step 0
    // Unity gain for channel 31, with kQuiet adding nothing, so the pending value is the channel's
    // word alone.
    pdsp_kit::set_step(*unit, 254, 8, false, kQuiet);
    pdsp_kit::set_step(*unit, 28, 0, false, kX);
    const auto out = run(*unit, 4, [](uint32_t i, int ch) { return ch == 31 ? 0x400u * (i + 1) : 0u; });
    EXPECT_EQ(out[0][0], 0);
    // Record i shows the word of sample i - 1: 0x400 x i, up by 6 and down by 8, is 0x100 x i.
    for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(out[i][0], int16_t(0x100 * i)) << i;
    // The last sample's word, 0x1000 shifted up by 6, is still waiting for the step 0 of a sample
    // that is not run.
    EXPECT_EQ(unit->pending0, 0x400 * 4 << 6);
}

TEST(PdspGenericRunner, AnyProgramKeepsEveryValueInTwentyFourBitsAndTheMemoryMirrored) {
    std::mt19937 rng(77);
    // Spans the whole 24-bit range, both ends included, so states at the limits can come up.
    const auto value = [&] { return int32_t(rng() % 0x1000000) - 0x800000; };
    const auto in_range = [](int32_t v) { return v >= -0x800000 && v <= 0x7FFFFF; };
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        auto unit = std::make_unique<PdspUnit>();
        pdsp_unit_init(*unit);
        unit->mode = kPdspModeTwosComplement | kPdspModeOutputsOn;
        for (int s = 0; s < kPdspSteps; ++s) cm32p_dsp_write_step(*unit, s, rng());
        for (int32_t& r : unit->registers) r = value();
        for (uint32_t i = 0; i < kPdspDelayWords; ++i) {
            // The memory has to start mirrored, since the check at the end is that running keeps
            // it so.
            unit->delay_memory[i] = unit->delay_memory[i + kPdspDelayWords] = value();
        }
        // The latches are set as well because at least latch2 steers a read address, so random
        // values send the modulated tap all over the memory.
        unit->latch0 = value();
        unit->latch1 = value();
        unit->latch2 = value();
        unit->latch3 = value();
        const std::vector<uint32_t> inputs = pdsp_kit::random_inputs(64, ~0u, rng);
        std::vector<PdspOutputRecord> out(64);
        pdsp_run_generic(*unit, 64, inputs, out, ~0u);
        EXPECT_TRUE(std::all_of(unit->registers.begin(), unit->registers.end(), in_range));
        for (const int32_t v :
             {unit->pending0, unit->pending1, unit->latch0, unit->latch1, unit->latch2, unit->latch3}) {
            EXPECT_TRUE(in_range(v));
        }
        for (uint32_t i = 0; i < kPdspDelayWords; ++i) {
            ASSERT_TRUE(in_range(unit->delay_memory[i])) << i;
            // Only the lower half is tested for range; being equal to it, the upper half is
            // covered too.
            ASSERT_EQ(unit->delay_memory[i], unit->delay_memory[i + kPdspDelayWords]) << i;
        }
    }
}

}  // namespace
