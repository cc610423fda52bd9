/*
 * Runs short blocks through the fast runners and compares them with the generic runner, then
 * checks the registers, counters and output records for the case at hand. Input is mostly an
 * impulse on one channel, so the sample and output word in which it first appears reveal the path
 * it took. Most tests hold the unit on the per-sample step runner. Coefficients on other paths are
 * zeroed where they would blur the reading. State stays in the unit, so a second run continues
 * from the first.
 */
#include "synth/cm64/pdsp/pdsp_fast0_steps.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_fast_kit.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

using pdsp_kit::block_words;

// A program-0 unit held on the step runners; every input channel silent until a test routes one.
std::unique_ptr<PdspUnit> stepped_unit(int program = 0) {
    auto unit = pdsp_kit::chunk_ready_unit(program, false);
    // Without this setting the block could be taken by another runner, and the test would not
    // reach the steps it is about.
    unit->runner_switch = PdspRunnerSwitch::per_sample;
    return unit;
}

// Only `channel` carries `value`, and only in sample 0.
std::vector<uint32_t> impulse(uint32_t count, int channel, int32_t value) {
    return block_words(count, [&](uint32_t i, int c) { return i == 0 && c == channel ? uint32_t(value) : 0u; });
}

uint64_t calls_of(const PdspUnit& unit, int index) {
    return unit.fast_trace.handler_calls[size_t(index)];
}

// The first sample whose record carries something in `word`, or -1.
int first_sound(const std::vector<PdspOutputRecord>& out, int word) {
    // A caller's expected sample index is compared with this result, so silence must not look like
    // sample 0, hence -1.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i][size_t(word)] != 0) return int(i);
    }
    return -1;
}

TEST(PdspFast0Steps, AOneSampleCallAfterANewPageReadsTheFirstTapThroughTheOldPage) {
    auto unit = stepped_unit();
    // Overrides the helper's setting, because this case is about the choice made by the fast path.
    unit->runner_switch = PdspRunnerSwitch::fast;
    pdsp_kit::route_sends(*unit, 1, {6, 5}, {100, 90}, {true, true});
    // Marks the unit as already running, so the page latched earlier still applies to its first
    // sample.
    unit->running = 1;
    pdsp_kit::set_address(*unit, 0, 0x1000 | 0x0123);
    // Different words where the paged and the plain address of tap 0 point in the first two samples.
    for (int32_t k = 0; k < 4; ++k) {
        // The base drops before the read, hence base - 1 - k for sample k. The old page leads to
        // positive words and the new address to negative ones, so a read through the wrong page
        // changes the result visibly.
        unit->delay_memory[(unit->base - 1 - k + 0x0123) & 0x3FFF] = 0x100000 * (k + 1);
        unit->delay_memory[(unit->base - 1 - k + 0x1123) & 0x3FFF] = -0x80000 * (k + 1);
    }
    // The upper half has to repeat the lower one, since a read may be served from either.
    for (uint32_t k = 0; k < kPdspDelayWords; ++k) unit->delay_memory[k + kPdspDelayWords] = unit->delay_memory[k];
    unit->memory_silent = 0;
    const uint16_t base = unit->base;
    // One sample is the shortest run: the old page is used and the new one latched within the same
    // call. The two-sample run afterwards starts from those latches.
    const auto one = pdsp_kit::run_against_generic(*unit, impulse(1, 1, 0x1000));
    EXPECT_EQ(one.difference, "");
    EXPECT_EQ(one.out.size(), 1u);
    EXPECT_EQ(unit->base, uint16_t(base - 1));
    EXPECT_EQ(unit->latched_a0, uint16_t(base - 1 + unit->address_words[63]));
    EXPECT_EQ(unit->fast_trace.paged_calls, 1u);
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, impulse(2, 1, 0x1000)).difference, "");
}

TEST(PdspFast0Steps, TheQuietCountJudgesTheUnmaskedOutputs) {
    struct Case {
        int32_t r16;
        uint32_t input;
        bool outputs_on;
        uint32_t quiet;
    };
    // A count of 10 goes to 11 or back to 0. The limits fit outputs of register / 256 rounded
    // down, with -1 to 1 counted as quiet: 511 gives 1 and -256 gives -1, but 512 gives 2 and -257
    // gives -2. Muted outputs are judged by what they would have been, and an input of 0x40 resets
    // the count although register 16 is zero.
    const Case cases[] = {
        {511, 0, true, 11}, {-256, 0, true, 11}, {512, 0, true, 0},  {-257, 0, true, 0},
        {512, 0, false, 0}, {511, 0, false, 11}, {0, 0x40, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r16);
        SCOPED_TRACE(c.outputs_on);
        auto unit = stepped_unit();
        if (!c.outputs_on) unit->mode &= uint8_t(~kPdspModeOutputsOn);
        unit->registers[16] = c.r16;
        unit->quiet_count = 10;
        const auto r = pdsp_kit::run_against_generic(*unit, impulse(1, 12, int32_t(c.input)));
        EXPECT_EQ(r.difference, "");
        EXPECT_EQ(unit->quiet_count, c.quiet);
        if (!c.outputs_on) {
            EXPECT_EQ(r.out[0], PdspOutputRecord{});
        }
    }
}

TEST(PdspFast0Steps, AWindowSaturatesAfterEachTermOfItsNode) {
    auto unit = stepped_unit();
    pdsp_kit::route_sends(*unit, 0, {16, 18}, {1, 0}, {true, true});
    pdsp_kit::route_sends(*unit, 1, {16, 18}, {-2, 0}, {true, true});
    unit->registers[16] = 0x7FFFFF;
    // Channel 0 contributes +1 and channel 1 contributes -2. From 0x7FFFFF the first is lost to
    // saturation and the second gives 0x7FFFFD, whereas their plain sum of -1 would give 0x7FFFFE.
    const std::vector<uint32_t> words = block_words(1, [](uint32_t, int c) { return c == 0 ? 1u : c == 1 ? 2u : 0u; });
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, words).difference, "");
    const PdspSampleNode& node = unit->sample_nodes[0];
    EXPECT_EQ(std::min(node.upper[0], std::max(node.lower[0], node.sum[0] + 0x7FFFFF)), 0x7FFFFD);
}

TEST(PdspFast0Steps, InputsReachTheOutputsWhereTheProgramReadsTheirRegisters) {
    struct Case {
        const char* what;
        int channel;
        uint8_t reg;
        int word;
        int sample;
    };
    // The sample number tells on which side of the output read a send falls. Channel 0 reaches
    // register 16 before it is read and is heard at once, while channel 4 comes after the read and
    // is heard one sample later.
    const Case cases[] = {
        {"channel 0 into 16", 0, 16, 0, 0}, {"channel 4 into 16", 4, 16, 0, 1},   {"channel 10 into 16", 10, 16, 0, 1},
        {"channel 9 into 18", 9, 18, 2, 0}, {"channel 12 into 18", 12, 18, 2, 1}, {"channel 1 into 6", 1, 6, 0, 1},
        {"channel 1 into 5", 1, 5, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = stepped_unit();
        const uint8_t other = c.reg == 16 ? 18 : 16;
        // 120 * 8 * 0x1000 is 0x3C0000: well above one output step, yet below saturation. The
        // other send is parked on the second output register with a zero coefficient.
        pdsp_kit::route_sends(*unit, c.channel, {c.reg, other}, {120, 0}, {false, true});
        pdsp_kit::set_coefficient(*unit, 56, 0, false);  // no wet path: only the sends reach the outputs
        pdsp_kit::set_coefficient(*unit, 46, 0, false);
        const auto r = pdsp_kit::run_against_generic(*unit, impulse(4, c.channel, 0x1000));
        EXPECT_EQ(r.difference, "");
        EXPECT_EQ(first_sound(r.out, c.word), c.sample);
    }
}

TEST(PdspFast0Steps, Channel28ReachesTheOutputsThroughRegister4TwoAndThreeSamplesLate) {
    auto unit = stepped_unit();
    // The impulse of sample 0 is in register 4 when sample 1 multiplies it. Step 212's product
    // goes to register 5 and is heard in word 2 at sample 2; step 200's goes to register 6, which
    // reaches word 0 one sample later still.
    pdsp_kit::set_coefficient(*unit, 200, 100, true);
    pdsp_kit::set_coefficient(*unit, 212, 100, true);
    pdsp_kit::set_coefficient(*unit, 46, 0, false);
    pdsp_kit::set_coefficient(*unit, 56, 0, false);
    const auto r = pdsp_kit::run_against_generic(*unit, impulse(6, 28, 0x8000));
    EXPECT_EQ(r.difference, "");
    EXPECT_EQ(first_sound(r.out, 2), 2);
    EXPECT_EQ(first_sound(r.out, 0), 3);
}

TEST(PdspFast0Steps, Register4sTermsAreLimitedAsTheProgramOrdersThem) {
    // Step 200's term saturates before it joins register 6; step 212's joins register 5 unlimited.
    auto unit = stepped_unit();
    pdsp_kit::set_coefficient(*unit, 200, -128, true);
    pdsp_kit::set_coefficient(*unit, 212, -128, true);
    pdsp_kit::route_sends(*unit, 8, {6, 5}, {-1, -1}, {true, true});
    unit->registers[4] = -0x800000;
    const auto r = pdsp_kit::run_against_generic(*unit, impulse(1, 8, 1));
    EXPECT_EQ(r.difference, "");
    // Both products are 0x800000 and channel 8 adds -1 to each register. Register 6 receives the
    // product already cut to 0x7FFFFF and ends at 0x7FFFFE. Register 5 receives it whole, so the
    // -1 brings the sum to exactly 0x7FFFFF.
    EXPECT_EQ(unit->registers[6], 0x7FFFFE);
    EXPECT_EQ(unit->registers[5], 0x7FFFFF);
}

TEST(PdspFast0Steps, ASilentStateRunnerLoadsRegister4AndFeedsNothingElse) {
    auto unit = stepped_unit();
    // With both coefficients at zero, nothing leaves register 4. Channel 28 still has to be loaded
    // into it, but the samples can count as silent and the memory stays known silent.
    pdsp_kit::set_coefficient(*unit, 200, 0, true);
    pdsp_kit::set_coefficient(*unit, 212, 0, true);
    const auto r = pdsp_kit::run_against_generic(*unit, impulse(3, 28, 0x777));
    EXPECT_EQ(r.difference, "");
    // One call covers all three samples.
    EXPECT_EQ(calls_of(*unit, 1), 1u);
    EXPECT_EQ(unit->registers[4], 0);  // sample 2 loaded channel 28's silence
    EXPECT_EQ(unit->registers[5], 0);
    EXPECT_EQ(unit->registers[6], 0);
    EXPECT_EQ(unit->memory_silent, 1);
    EXPECT_EQ(unit->silent_samples, 3u);
}

TEST(PdspFast0Steps, Channel31LandsInRegister16OneSampleLaterAndWaitsAsAPendingResult) {
    auto unit = stepped_unit();
    // Steps 254 and 0 are the two ends of one send, as are 255 and 1, so they are set in pairs.
    pdsp_kit::set_selector(*unit, 0, 16);
    pdsp_kit::set_selector(*unit, 254, 16);
    pdsp_kit::set_selector(*unit, 1, 5);
    pdsp_kit::set_selector(*unit, 255, 5);
    pdsp_kit::set_coefficient(*unit, 254, 100, true);
    pdsp_kit::set_coefficient(*unit, 255, 50, true);
    pdsp_kit::set_coefficient(*unit, 46, 0, false);
    const auto r = pdsp_kit::run_against_generic(*unit, impulse(3, 31, 0x4000));
    EXPECT_EQ(r.difference, "");
    EXPECT_EQ(first_sound(r.out, 0), 1);
    // A fresh unit run for one sample stops between the product and its landing. The value, 100 *
    // 0x4000 / 2 = 819200, must then be left in pending0 for the next call, with register 16 still
    // zero.
    auto last = stepped_unit();
    pdsp_kit::set_selector(*last, 0, 16);
    pdsp_kit::set_selector(*last, 254, 16);
    pdsp_kit::set_selector(*last, 1, 5);
    pdsp_kit::set_selector(*last, 255, 5);
    pdsp_kit::set_coefficient(*last, 254, 100, true);
    EXPECT_EQ(
        pdsp_kit::run_against_generic(*last, block_words(1, [](uint32_t, int c) { return c == 31 ? 0x4000u : 0u; }))
            .difference,
        "");
    EXPECT_EQ(last->registers[16], 0);
    EXPECT_EQ(last->pending0, 100 * 0x4000 / 2);
}

TEST(PdspFast0Steps, TheLaterOperationOnAWordWins) {
    struct Case {
        const char* what;
        int entry, same_as;
    };
    const Case cases[] = {
        {"entry 13 on entry 15", 13, 15}, {"entry 53 on entry 17", 53, 17}, {"entry 53 on 39", 53, 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = stepped_unit();
        pdsp_kit::route_sends(*unit, 2, {6, 5}, {100, 90}, {true, true});
        // Makes two entries address the same delay word in a sample. A runner that reorders its
        // reads and writes would then use or leave the wrong value, which the generic runner,
        // going step by step, exposes.
        pdsp_kit::set_address(*unit, c.entry, unit->address_words[size_t(c.same_as)]);
        EXPECT_EQ(pdsp_kit::run_against_generic(*unit, impulse(8, 2, 0x9000)).difference, "");
    }
}

TEST(PdspFast0Steps, ReadsPastTheEndOfTheMemoryComeFromItsMirror) {
    auto unit = stepped_unit();
    pdsp_kit::route_sends(*unit, 2, {6, 5}, {100, 90}, {true, true});
    for (int g = 0; g < 10; ++g) pdsp_kit::set_address(*unit, g, uint16_t(0x3FF0 + g));
    // The base is close to the end of the memory and so are the first ten addresses: 0x3FF8 +
    // 0x3FF0 = 0x7FE8 lies past the first copy but inside the second.
    unit->base = 0x3FF8;
    // The flag must go down because data is written behind the unit's back.
    unit->memory_silent = 0;
    for (uint32_t k = 0; k < kPdspDelayWords; ++k) {
        // Neighbouring words differ by 97, so a read that is off by even one word changes the
        // result. Both halves get the same value, as the mirror requires.
        unit->delay_memory[k] = unit->delay_memory[k + kPdspDelayWords] = int32_t(k * 97) - 0x80000;
    }
    EXPECT_EQ(pdsp_kit::run_against_generic(*unit, impulse(32, 2, 0x9000)).difference, "");
    // The whole run went through the block path, and its latches must end empty, since a leftover
    // in latch 1 would push the next run to the generic runner.
    EXPECT_EQ(unit->block_samples, 32u);
    EXPECT_EQ(unit->memory_silent, 0);
    EXPECT_EQ(unit->latch1, 0);
    EXPECT_EQ(unit->latch2, 0);
    EXPECT_EQ(unit->latch3, 0);
}

}  // namespace
