/*
 * Follows MIDI messages from cm64_midi_in to the LA controller. Arriving bytes go into one shared
 * store, and a queue entry keeps their offset and length. Scheduling turns the entries into events
 * with a due time in engine samples, and the block that reaches that time writes them to the
 * controller's input ring. The tests stop at these stages to check offsets, times, limits and the
 * count of refused bytes. Two of them set the store or the events directly instead of playing up
 * to the state they need.
 */
#include <gtest/gtest.h>

#include <vector>

#include "synth/cm64/tests/kit/cm64_module_fixture.hpp"

namespace {

class Cm64MidiQueue : public cm64_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_TRUE(create(cm64_kit::cm32l_files())) << message_;
    }

    static void send_bytes(const std::vector<uint8_t>& bytes) { cm64_midi_in(bytes.data(), int(bytes.size())); }

    // The message bytes of a queued message as stored.
    std::vector<uint8_t> stored(const Cm64QueuedMessage& q) {
        const uint8_t* at = module().store.data() + q.offset;
        return {at, at + q.length};
    }

    // Where the LA controller's next input record goes.
    uint32_t next_la_record() {
        const LaController& c = *module().la->controller;
        return (c.record_read + c.records_pending) % kLaInputRecords;
    }
    // The n records handed over from the one at `first` on (the ring keeps them after they are taken).
    std::vector<LaInputRecord> la_records(uint32_t first, uint32_t n) {
        const LaController& c = *module().la->controller;
        std::vector<LaInputRecord> records;
        for (uint32_t i = 0; i < n; ++i) records.push_back(c.input_records[(first + i) % kLaInputRecords]);
        // Fails the test unless n records came in since `first`. The comparison is modulo the
        // ring, so n must stay below kLaInputRecords to mean anything.
        EXPECT_EQ(next_la_record(), (first + n) % kLaInputRecords);
        return records;
    }
};

// The 50 bytes fit exactly: 65,486 + 50 = 65,536, the size of the store. The next 3 bytes find no
// room at the end, so the pending message moves to offset 0 and the new one goes in at 50. The
// queue entry's offset has to move along with its bytes.
TEST_F(Cm64MidiQueue, AMessageEndingAtTheStoresEndIsStoredInPlaceAndTheNextCompacts) {
    Cm64Module& m = module();
    m.store_fill = kCm64StoreBytes - 50;  // as if 65,486 bytes had passed through
    std::vector<uint8_t> sysex(50, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    send_bytes(sysex);
    ASSERT_EQ(m.queue.size(), 1u);
    EXPECT_EQ(m.queue[0].offset, kCm64StoreBytes - 50);
    EXPECT_EQ(m.store_fill, kCm64StoreBytes);
    send({0x91, 60, 100});
    ASSERT_EQ(m.queue.size(), 2u);
    EXPECT_EQ(m.queue[0].offset, 0u);  // moved to the front
    EXPECT_EQ(m.queue[1].offset, 50u);
    EXPECT_EQ(stored(m.queue[0]), sysex);
    EXPECT_EQ(stored(m.queue[1]), (std::vector<uint8_t>{0x91, 60, 100}));
    EXPECT_EQ(m.dropped_bytes, 0u);
}

// A refused message counts with its full length and takes no place in the queue, so the short one
// after it still gets in.
TEST_F(Cm64MidiQueue, MessagesTooLongForTheStoreAreRefused) {
    std::vector<uint8_t> huge(kCm64StoreBytes + 1, 0x22);
    huge.front() = 0xF0;
    send_bytes(huge);
    send({0x91, 60, 100});
    EXPECT_EQ(module().dropped_bytes, kCm64StoreBytes + 1);
    EXPECT_EQ(module().queue.size(), 1u);
}

TEST_F(Cm64MidiQueue, WithFourThousandNinetySixPendingTheNextIsRefusedUntilABlockHandsThemOver) {
    // 4096 messages of 3 bytes take 12,288 bytes, far less than the store holds, so it is the
    // number of messages that makes the next one fail.
    for (uint32_t i = 0; i < kCm64MaxPending; ++i) send({0x81, uint8_t(i & 0x7F), 0});
    EXPECT_EQ(module().dropped_bytes, 0u);
    send({0x91, 60, 100});
    EXPECT_EQ(module().dropped_bytes, 3u);
    EXPECT_EQ(module().queue.size(), kCm64MaxPending);
    render(96);  // due 64 samples on: handed over in the first call's third block
    EXPECT_TRUE(module().events.empty());
    // With no message left waiting, the store fills from 0 again.
    EXPECT_EQ(module().store_fill, 0u);
    send({0x91, 60, 100});
    EXPECT_EQ(module().dropped_bytes, 3u);
    EXPECT_EQ(module().queue.size(), 1u);
}

TEST_F(Cm64MidiQueue, MessagesBetweenTwoRendersShareADueTimeAndKeepTheirOrder) {
    render(960);
    const uint32_t first = next_la_record();
    send({0x91, 60, 100});
    send({0x91, 64, 100});
    send({0xB1, 7, 90});
    // Due times count from the output frames, not from the engine clock, which is already at 672
    // here. Events due at 704 therefore wait for the second block from now.
    cm64_schedule_events(module(), 96);
    const std::vector<Cm64Event>& e = module().events;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].time, e[1].time);
    EXPECT_EQ(e[1].time, e[2].time);
    EXPECT_LT(e[0].offset, e[1].offset);
    EXPECT_LT(e[1].offset, e[2].offset);
    // 960 frames at 48 kHz are 640 engine samples.
    EXPECT_EQ(e[0].time, 640u + 64u);
    while (!module().events.empty()) cm64_render_block(module());
    const std::vector<LaInputRecord> records = la_records(first, 3);
    for (const LaInputRecord& r : records) EXPECT_EQ(r.time, 704u);
    EXPECT_EQ(records[2].count, 3u);
}

// The fraction is cut before the 64 is added: 100 frames are 66.67 engine samples, so 66 + 64 =
// 130.
TEST_F(Cm64MidiQueue, AMessageArrivingBeforeOutputFrameFIsDueTwoThirdsOfFLaterPlus64) {
    struct Case {
        uint32_t frames;
        uint64_t due;
    };
    // floor(F x 32000 / 48000) + 64, worked out by hand.
    const Case cases[] = {{0, 64}, {1, 64}, {2, 65}, {3, 66}, {100, 130}, {959, 703}, {4801, 3264}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // Each case needs a new module, since the due time depends on the frames rendered since it
        // was built.
        cm64_destroy();
        ASSERT_TRUE(create(cm64_kit::cm32l_files()));
        float left[96];
        float right[96];
        // Chunks of at most 96 frames, with a shorter last one, reach counts such as 4801 = 50 x
        // 96 + 1.
        for (uint32_t done = 0; done < c.frames;) {
            const uint32_t n = std::min<uint32_t>(96, c.frames - done);
            cm64_render_chunk(module(), left, right, n);
            done += n;
        }
        send({0x91, 60, 100});
        cm64_schedule_events(module(), 96);
        ASSERT_EQ(module().events.size(), 1u);
        EXPECT_EQ(module().events[0].time, c.due);
    }
}

// Only the byte at index 4 changes, from 42h to 12h, and only in the stored copy. The 301-byte
// message begins with the same five bytes, so its length is what keeps it unchanged; 9 bytes is
// one too few.
TEST_F(Cm64MidiQueue, ASetSentWithCommand42OfTenTo300BytesGoesOnAsADataSet) {
    const std::vector<uint8_t> ten = {0xF0, 0x41, 0x10, 0x16, 0x42, 0x10, 0x00, 0x16, 0x5A, 0xF7};
    send_bytes(ten);
    std::vector<uint8_t> expected = ten;
    expected[4] = 0x12;
    std::vector<uint8_t> long301(301, 0x01);
    for (size_t i = 0; i < 5; ++i) long301[i] = ten[i];
    long301.back() = 0xF7;
    send_bytes(long301);
    std::vector<uint8_t> nine(ten.begin(), ten.end() - 1);
    send_bytes(nine);
    ASSERT_EQ(module().queue.size(), 3u);
    EXPECT_EQ(stored(module().queue[0]), expected);
    EXPECT_EQ(stored(module().queue[1]), long301);
    EXPECT_EQ(stored(module().queue[2]), nine);
    EXPECT_EQ(ten[4], 0x42);  // the caller's bytes stay as they were
}

// Event times are on the engine clock and reach the LA clock as a distance from the block's start.
// An event 100 samples late gets distance 0, and the one at +5 that follows one at +10 is raised
// to +10, which keeps the records in time order.
TEST_F(Cm64MidiQueue, LateEventsTakeTheBlockStartAndLaTimesNeverDecrease) {
    render(960);
    Cm64Module& m = module();
    const uint64_t start = m.engine_clock;
    const uint64_t la_start = m.la->sample_clock;
    // All three events point at these same 3 bytes, so only their times can tell the records
    // apart.
    m.store[0] = 0x91;
    m.store[1] = 60;
    m.store[2] = 100;
    m.events.push_back({start - 100, 0, 3});  // late
    m.events.push_back({start + 10, 0, 3});
    m.events.push_back({start + 5, 0, 3});  // stamped earlier than the one before
    const uint32_t first = next_la_record();
    cm64_hand_over_events(m);
    const std::vector<LaInputRecord> records = la_records(first, 3);
    EXPECT_EQ(records[0].time, la_start);
    EXPECT_EQ(records[1].time, la_start + 10);
    EXPECT_EQ(records[2].time, la_start + 10);
}

// A zero length or a null pointer leaves queue and store alone and does not count as dropped
// bytes.
TEST_F(Cm64MidiQueue, EmptyMessagesAreIgnored) {
    const uint8_t bytes[] = {0x91, 60, 100};
    cm64_midi_in(bytes, 0);
    cm64_midi_in(nullptr, 3);
    cm64_queue_midi(module(), bytes, 0, 0);
    EXPECT_TRUE(module().queue.empty());
    EXPECT_EQ(module().store_fill, 0u);
    EXPECT_EQ(module().dropped_bytes, 0u);
}

}  // namespace
