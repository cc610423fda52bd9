// MIDI parsing, wire timing and the time-ordered event ring with its SysEx store.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/midi_input.hpp"
#include "synth/mu2000/engine/native_engine.hpp"

namespace smu2000 {
namespace {

// Answers no for every channel, so note-ons in the fixture's tests are timed as those of ordinary
// parts.
struct no_drums final : drum_channel_test {
    bool any_drum_part(uint8_t) const override { return false; }
};

// now_ is the sample time handed over with each byte and moves only when a test changes it; bytes
// sent at one now_ are spaced by the port's own wire clock. drain returns events in due order and
// empties the ring.
class MidiInput : public ::testing::Test {
protected:
    void send(std::initializer_list<uint8_t> bytes, int32_t port = 0) {
        for (uint8_t b : bytes) input_->receive_byte(b, port, now_, drums_);
    }
    void send_sysex(uint32_t body_length, uint8_t fill = 0x11, int32_t port = 0) {
        send({0xF0}, port);
        // Masked to 7 bits, since a byte of 0x80 or more would not be data.
        for (uint32_t i = 0; i < body_length; ++i) send({uint8_t((fill + i) & 0x7F)}, port);
        send({0xF7}, port);
    }
    std::vector<timed_event> drain() {
        std::vector<timed_event> events;
        while (input_->count() > 0) events.push_back(input_->pop());
        return events;
    }

    no_drums drums_;
    uint64_t now_ = 1000;
    std::unique_ptr<midi_input> input_ = std::make_unique<midi_input>();
};

TEST_F(MidiInput, DueTimesFollowTheWireAndTheMessageKind) {
    struct timing_case {
        std::initializer_list<uint8_t> bytes;
        event_kind kind;
        uint8_t data1, data2;
        uint64_t due;
    };
    // Wire time is counted in 8000ths of a sample: a byte takes 112896, about 14.1 samples, and
    // 256000, or 32 samples, is added. Three bytes from 1000 give (8000000 + 338688 + 256000) /
    // 8000 = 1074, rounded down. A note-on is due 24 samples before that and a note-off 30. A
    // note-on of velocity 0 becomes a note-off, and a note-off's velocity is dropped.
    const timing_case cases[] = {
        {{0x90, 0x3C, 0x64}, event_kind::note_on, 0x3C, 0x64, 1050},
        {{0x80, 0x3C, 0x40}, event_kind::note_off, 0x3C, 0, 1044},
        {{0x90, 0x3C, 0x00}, event_kind::note_off, 0x3C, 0, 1044},
        {{0xB0, 0x07, 0x64}, event_kind::control_change, 0x07, 0x64, 1074},
        {{0xE0, 0x01, 0x40}, event_kind::pitch_bend, 0x01, 0x40, 1074},
        {{0xA0, 0x3C, 0x22}, event_kind::poly_pressure, 0x3C, 0x22, 1074},
        // Two bytes: 225,792 units, floor((8,000,000 + 481,792) / 8000) = 1060.
        {{0xC0, 0x05}, event_kind::program_change, 0x05, 0, 1060},
        {{0xD0, 0x33}, event_kind::channel_pressure, 0x33, 0, 1060},
    };
    for (const timing_case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        // A new input for each case, so neither the wire clock nor running status carries over.
        input_ = std::make_unique<midi_input>();
        send(c.bytes);
        ASSERT_EQ(input_->count(), 1u);
        const timed_event e = input_->pop();
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.data1, c.data1);
        EXPECT_EQ(e.data2, c.data2);
        EXPECT_EQ(e.time, c.due);
        EXPECT_EQ(e.channel, 0);
    }
}

TEST_F(MidiInput, RunningStatusNotesFollowTwoBytesLater) {
    send({0x93, 0x3C, 0x64, 0x3E, 0x64}, 2);
    const auto events = drain();
    ASSERT_EQ(events.size(), 2u);
    // Before rounding down and taking off the same 24, the times are 1074.3 and 1102.6, which
    // leaves 28.
    EXPECT_EQ(events[1].time - events[0].time, 28u);
    EXPECT_EQ(events[1].data1, 0x3E);
    EXPECT_EQ(events[0].channel, 2 * 16 + 3);
}

TEST_F(MidiInput, RealTimeBytesNeitherBreakNorDelayAMessage) {
    send({0x90, 0xF8, 0x3C, 0xFE, 0x64});
    ASSERT_EQ(input_->count(), 1u);
    EXPECT_EQ(input_->pop().time, 1050u);
    // Three bytes are charged, not five: the real-time bytes take no wire time.
    EXPECT_EQ(input_->port_clock(0), 8000u * 1000u + 3u * 112896u);
}

TEST_F(MidiInput, TheWireClockRunsOnFromABusyPortAndRestartsFromAnIdleOne) {
    send({0xB0, 0x07, 0x64});
    send({0xB0, 0x0A, 0x40});
    now_ = 5000;
    send({0xB0, 0x0B, 0x7F});
    const auto events = drain();
    ASSERT_EQ(events.size(), 3u);
    // At the second message the clock stands at 1042.3, ahead of now_, so counting goes on from
    // there and six bytes give 1116. By 5000 the clock lies in the past, and the third message
    // starts from now_.
    EXPECT_EQ(events[1].time, (8000u * 1000u + 6u * 112896u + 256000u) / 8000u);
    EXPECT_EQ(events[2].time, 5074u);
}

TEST_F(MidiInput, StrayBytesAreIgnored) {
    send({0x3C, 0x64});         // no running status yet
    send({0xF1, 0x90, 0xF3});   // system common bytes touch nothing
    // These two data bytes complete the note-on whose status byte came between the system common
    // bytes.
    send({0x3C, 0xF6, 0x64});
    send({0x90, 0x3C, 0x64}, 5);  // no such port
    ASSERT_EQ(input_->count(), 1u);
    EXPECT_EQ(input_->pop().kind, event_kind::note_on);
    EXPECT_EQ(input_->port_clock(4), 0u);
}

// The limit of 1024 does not count F0 and F7. The longer body leaves only a drop count, while an
// empty one is still queued, with length 0.
TEST_F(MidiInput, SysexBodiesUpToTheLimitAreQueuedLongerOnesLost) {
    send_sysex(1024, 0x01);
    send_sysex(1025, 0x02);
    send({0xF0, 0xF7});
    const auto events = drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, event_kind::sysex);
    EXPECT_EQ(events[0].sysex_length, 1024u);
    EXPECT_EQ(events[1].sysex_length, 0u);
    EXPECT_EQ(input_->drops().sysex_too_long, 1u);
}

TEST_F(MidiInput, ASysexKeepsItsBodyAndPortAndAStatusByteAbandonsIt) {
    send({0xC0, 0x01});
    send({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 4);
    send({0xF0, 0x43, 0x90, 0x01, 0xF7}, 1);  // the status byte ends the SysEx; F7 then does nothing
    // Running status is kept for each port: the 0x90 on port 1 leaves C0 in force on port 0, so
    // this lone byte makes a second program change.
    send({0x05});                              // running status C0 continues after the SysEx
    const auto events = drain();
    ASSERT_EQ(events.size(), 3u);
    const auto sysex = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == event_kind::sysex; });
    ASSERT_NE(sysex, events.end());
    // A SysEx event carries the bare port number here, not port x 16 plus a channel.
    EXPECT_EQ(sysex->channel, 4);
    EXPECT_EQ(sysex->sysex_length, 7u);
    const std::vector<uint8_t> body(input_->body(*sysex).begin(), input_->body(*sysex).end());
    EXPECT_EQ(body, (std::vector<uint8_t>{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.kind == event_kind::program_change; }),
              2);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.kind == event_kind::note_on; }), 0);
}

// Each port has its own wire clock, so all four messages start at 1000 and only their kind orders
// them. Equal due times keep the order of arrival.
TEST_F(MidiInput, EventsOfDifferentPortsAndKindsComeOutInTimeOrder) {
    send({0xB0, 0x07, 0x64}, 0);  // due 1074
    send({0x90, 0x3C, 0x64}, 1);  // due 1050
    send({0x80, 0x3C, 0x00}, 2);  // due 1044
    send({0x91, 0x40, 0x64}, 3);  // due 1050, after the note on port 1
    const auto events = drain();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].channel, 32);
    EXPECT_EQ(events[1].channel, 16);
    EXPECT_EQ(events[2].channel, 49);
    EXPECT_EQ(events[3].channel, 0);
}

TEST_F(MidiInput, AFullRingDropsTheNewEventAndKeepsTheQueuedInOrder) {
    for (uint32_t i = 0; i < 4096; ++i) {
        now_ = 10000 - i;  // later arrivals are due earlier, so every insertion moves the queue
        send({uint8_t(0xB0 | (i % 16)), 0x07, uint8_t(i & 0x7F)}, int32_t(i % 5));
    }
    EXPECT_EQ(input_->count(), 4096u);
    send({0xB0, 0x07, 0x01});
    EXPECT_EQ(input_->drops().ring_full, 1u);
    const auto events = drain();
    ASSERT_EQ(events.size(), 4096u);
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), [](auto& a, auto& b) { return a.time < b.time; }));
}

TEST_F(MidiInput, AStreamThatKeepsTheRingBusyLosesNoSysex) {
    // 400 bodies of 1,000 bytes pass while a note always waits, so the ring never runs empty.
    uint64_t delivered = 0;
    send({0x90, 0x3C, 0x64});
    for (int32_t i = 0; i < 400; ++i) {
        send_sysex(1000, uint8_t(i));
        now_ += 1000;
        send({0x90, 0x3C, 0x64});
        // Leaves the note just sent in the ring, so the space of popped bodies has to be reused
        // while the ring is still occupied; 400000 bytes pass in all, about three times what the
        // store holds at once.
        while (input_->count() > 1) {
            const timed_event e = input_->pop();
            if (e.kind != event_kind::sysex) continue;
            const auto body = input_->body(e);
            ASSERT_EQ(body.size(), 1000u);
            EXPECT_EQ(body[0], uint8_t(i) & 0x7F);
            // Byte n is the low 7 bits of i + n: for i = 0 the last one is 999 mod 128 = 103.
            EXPECT_EQ(body[999], uint8_t(i + 999) & 0x7F);
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, 400u);
    EXPECT_EQ(input_->drops().store_full, 0u);
}

// The store runs out long before the ring's 4096 events: 131 bodies fit, and the 132nd is lost
// without leaving an event.
TEST_F(MidiInput, MoreWaitingBodiesThanTheStoreHoldsAreDropped) {
    for (int32_t i = 0; i < 132; ++i) send_sysex(1000, uint8_t(i));
    EXPECT_EQ(input_->count(), 131u);
    EXPECT_EQ(input_->drops().store_full, 1u);
}

TEST(EngineMidiInput, ANoteOnForADrumPartIsDueThreeSamplesEarlier) {
    auto engine = std::make_unique<native_engine>();
    engine->params.parts[9].bytes[4] = 9;
    engine->params.parts[9].bytes[7] = 1;
    engine->params.parts[3].bytes[4] = 3;
    for (uint8_t b : {0x99, 0x24, 0x64, 0x93, 0x24, 0x64}) engine->receive_midi_byte(b, 0);
    ASSERT_EQ(engine->midi.count(), 2u);
    const timed_event drum = engine->midi.pop();
    const timed_event normal = engine->midi.pop();
    EXPECT_EQ(drum.channel, 9);
    // From time 0, three bytes give 594688 / 8000 = 74, less 24 for a note-on and 3 more for the
    // drum part. The other note ends six bytes in and is due at 116 - 24 = 92.
    EXPECT_EQ(drum.time, 47u);
    EXPECT_EQ(normal.time, (6u * 112896u + 256000u) / 8000u - 24u);
}

}  // namespace
}  // namespace smu2000
