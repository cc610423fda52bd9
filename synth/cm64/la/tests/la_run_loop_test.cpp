/*
 * Drives the controller through its input path, its service step and its rendering, and checks
 * times, costs and counters. Bytes sent to the part wait as records, are taken out one by one with
 * a time, and are parsed into a ring of messages. Two clocks must agree throughout: the synth
 * counts samples and the controller counts 125 units per sample, so a block of 32 samples is 4000
 * units. Several tests set these clocks by hand to stand at a chosen block.
 */
#include "synth/cm64/la/la_run_loop.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/la/la_block_service.hpp"
#include "synth/cm64/la/la_command_schedule.hpp"
#include "synth/cm64/la/la_midi_input.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"
#include "synth/cm64/la/tests/kit/la_test_commands.hpp"

namespace {

class LaRunLoop : public ::testing::Test {
protected:
    // Builds a new part each time, so a test can call it again to start over from a fresh state.
    void SetUp() override { part = la_kit::make_part(la_kit::cm32l_slots(builder)); }
    LaController& controller() { return *part->controller; }
    LaSynth& synth() { return *part->synth; }

    // Empties the pending records without parsing them; records_pending counts records, so one
    // record can take several turns of the loop.
    std::vector<LaInputByte> takeAll() {
        std::vector<LaInputByte> bytes;
        while (controller().records_pending > 0) bytes.push_back(la_next_input_byte(controller()));
        return bytes;
    }

    // Declared before part, so it is destroyed after it.
    la_kit::ControlRomBuilder builder;
    std::unique_ptr<LaPart> part;
};

TEST_F(LaRunLoop, BytesArriveAtTheWireRate) {
    std::vector<uint8_t> sysex(26, 0x10);
    sysex.front() = 0xF0;
    sysex[1] = 0x41;
    sysex.back() = 0xF7;
    // Set before the send, because the byte times are counted from the sample clock at that
    // moment.
    part->sample_clock = 1000;
    la_kit::send(*part, sysex);
    const auto bytes = takeAll();
    ASSERT_EQ(bytes.size(), 26u);
    EXPECT_EQ(bytes[0].time, 1000u - 1 + 11);
    // A byte takes 256 / 25 = 10.24 samples, which is ten bits at MIDI's 31250 baud and 32000
    // samples a second. Whole sample times therefore lie 10 or 11 apart, and only the sum over 25
    // bytes is exact.
    for (size_t i = 1; i < bytes.size(); ++i) {
        const uint64_t gap = bytes[i].time - bytes[i - 1].time;
        EXPECT_TRUE(gap == 10 || gap == 11) << i << ": " << gap;
    }
    EXPECT_EQ(bytes[25].time - bytes[0].time, 256u) << "25 byte times take 256 samples";
}

TEST_F(LaRunLoop, RepeatedStatusIsDroppedUnlessTheRecordHoldsOnlyIt) {
    // The second record loses its 0x91 because the first had the same status. The third keeps it,
    // being nothing else, and 0x92 is kept as a change.
    la_kit::send(*part, {0x91, 60, 100});
    la_kit::send(*part, {0x91, 62, 100});
    la_kit::send(*part, {0x91});
    la_kit::send(*part, {0x92, 64, 100});
    std::vector<uint8_t> seen;
    for (const LaInputByte& b : takeAll()) seen.push_back(b.byte);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x91, 60, 100, 62, 100, 0x91, 0x92, 64, 100}));
}

TEST_F(LaRunLoop, RunningStatusRepeatsOneAndTwoDataByteMessages) {
    bool reset = false;
    int stored = 0;
    // Three messages come from 0xC1, two from 0x91 and two from 0xD1, seven in all. Those with a
    // single data byte are stored with 0xC0 in the place of the second.
    for (uint8_t b : {0xC1, 5, 6, 7, 0x91, 60, 100, 62, 0, 0xD1, 9, 10})
        stored += la_parse_byte(controller(), b, reset);
    EXPECT_EQ(stored, 7);
    const uint8_t expected[7][3] = {{0xC1, 5, 0xC0}, {0xC1, 6, 0xC0}, {0xC1, 7, 0xC0}, {0x91, 60, 100},
                                    {0x91, 62, 0},   {0xD1, 9, 0xC0}, {0xD1, 10, 0xC0}};
    for (const auto& m : expected) {
        const LaMessage& got = la_oldest_message(controller());
        EXPECT_EQ(got.status, m[0]);
        EXPECT_EQ(got.data1, m[1]);
        EXPECT_EQ(got.data2, m[2]);
        la_drop_oldest_message(controller());
    }
}

TEST_F(LaRunLoop, SysexOfMoreThan1024BytesIsDropped) {
    for (size_t length : {size_t(1024), size_t(1025)}) {
        SCOPED_TRACE(length);
        // Starts each length on a fresh part, so the message stored for 1024 bytes cannot be taken
        // for one of 1025.
        SetUp();
        std::vector<uint8_t> sysex(length, 0x01);
        sysex.front() = 0xF0;
        sysex[1] = 0x41;
        sysex.back() = 0xF7;
        la_kit::send(*part, sysex);
        bool reset = false;
        int stored = 0;
        for (const LaInputByte& b : takeAll()) stored += la_parse_byte(controller(), b.byte, reset);
        EXPECT_EQ(stored, length == 1024 ? 1 : 0);
        if (stored) {
            EXPECT_EQ(la_oldest_message(controller()).length, 1024u);
        }
        EXPECT_EQ(controller().reset_count, length == 1024 ? 0u : 1u);
    }
}

TEST_F(LaRunLoop, IdleServiceStepCostsItsSweep) {
    const uint64_t t = 123456;
    // The returned time is the one passed in plus 928 + 73 + 980 = 1981 units.
    EXPECT_EQ(la_service_partial(controller(), t + 48), t + 48 + 29 * 32 + 73 + 980);
    EXPECT_EQ(controller().service_cursor, 0);
}

TEST_F(LaRunLoop, PeriodicCostsFallAtTheBoundariesABlockCrosses) {
    struct Case {
        uint64_t block;  // sample clock of the block
        uint64_t cost;
    } cases[] = {
        {64, 0},          // 8000..12000 crosses nothing
        {96, 92},         // 12000..16000 crosses 12494
        {288, 92 + 184},  // 36000..40000 crosses 37482 and 39998
        {4192, 73 + 92},  // 524000..528000 crosses 2^19 and 524748
    };
    // A block at sample clock c covers the times c * 125 up to 4000 later. The crossings that cost
    // 92 are multiples of 12494: 37482 is 3 times and 524748 is 42 times that number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        synth().sample_clock = c.block;
        // Makes the block count as not yet taken. The second call goes without this and must add
        // no cost.
        controller().input_block = 0;
        EXPECT_EQ(la_take_input(controller(), 1000), 1000 + c.cost);
        EXPECT_EQ(la_take_input(controller(), 1000), 1000u) << "taken once per block";
    }
}

TEST_F(LaRunLoop, SilenceSkipsBlocksWithoutRendering) {
    la_kit::render(*part, 96 * 200);  // the group values settle
    const uint64_t before = synth().sample_clock;
    const auto out = la_kit::render(*part, 96);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(synth().sample_clock, before + 96);
    // Any work done by the controller would have moved its time past the exact multiple of the
    // sample clock.
    EXPECT_EQ(controller().time, synth().sample_clock * 125) << "no service step ran";
    EXPECT_EQ(part->sample_clock, before + 96);
}

TEST_F(LaRunLoop, QueuedCommandsSoundFromTheBlockAfterTheirTime) {
    la_kit::render(*part, 4096);
    // A partial on the heard pair 3, full level at once (a falling write to a higher target lands immediately).
    LaCommandQueue& q = *part->memory->queue;
    la_queue_push(q, la_kit::command(kLaCommandStartSynth, {5, 0, 0, 0, 3, 7, 0, 0}));
    la_queue_push(q, la_kit::pitch_command(5, 0x9000));
    la_queue_push(q, la_kit::command(kLaCommandLevels, {5, 255, 128}));
    la_queue_push(q, la_kit::ramp_command(0, 5, 255, true, 127));
    la_queue_push(q, la_kit::ramp_command(1, 5, 255, true, 127));
    // Lies 100 units into the block that starts at sample 4256, which is sample 160 of the render
    // below.
    const uint64_t t = (4096 + 5 * 32) * 125 + 100;  // within block 4096 + 160
    la_hand_over_queue(controller(), t, kLaFromMessage);
    const auto out = la_kit::render(*part, 512);
    // Due one block after the block of t; the bank output lags by one sample.
    const size_t first = 5 * 32 + 32 + 1;
    for (size_t i = 0; i < first; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    bool heard = false;
    for (size_t i = first; i < first + 32; ++i) heard |= out[i] != 0.0f;
    EXPECT_TRUE(heard);
}

TEST_F(LaRunLoop, RenderWritesSilenceWhereTheRingsRunShort) {
    la_run_until(controller(), 20 * 4000);
    synth().ring_fill = 0;
    // Filled with ones so that a zero afterwards shows that la_render wrote it.
    std::vector<float> left(96, 1.0f), right(96, 1.0f);
    la_render(*part, left.data(), right.data(), 96);
    for (size_t i = 0; i < 96; ++i) {
        ASSERT_EQ(left[i], 0.0f) << i;
        ASSERT_EQ(right[i], 0.0f) << i;
    }
}

TEST_F(LaRunLoop, MessageRingOverflowKeepsTheReadyTimesInStep) {
    // Reset messages (0xFF) are stored but never processed here: the ring overflows.
    const int sent = 22000;
    for (int i = 0; i < sent; ++i) la_kit::send(*part, {0xFF});
    uint64_t taken = 0;
    while (controller().records_pending > 0) {
        la_take_input(controller(), 0);
        EXPECT_EQ(controller().ready_count, controller().message_count);
        // Input is taken once per block, so the clock has to move on a block for the next call to
        // take more.
        synth().sample_clock += 32;
        ++taken;
    }
    EXPECT_GT(controller().reset_count, 0u);
    EXPECT_EQ(controller().ready_count, controller().message_count);
    EXPECT_EQ(controller().reset_count + controller().message_count, uint64_t(sent) + 1)
        << "every message stored or counted, plus the placeholder";
    // The placeholder is the oldest message in the ring, and it accounts for the extra one in the
    // sum above.
    EXPECT_EQ(la_oldest_message(controller()).status, 0xFE);
    EXPECT_GT(taken, 0u);
}

}  // namespace
